// Filter expressions on their own: the grammar, its errors and the SQL it gives.
#include "db_fixture.h"

#include "platform/db/collation.h"
#include "platform/db/filter_expression.h"

namespace qz::db::test {

using qz::rtl::Variant;

namespace {

FilterExpression bound(const QString& text) {
    FilterExpression e = FilterExpression::parse(text);
    e.bind([](const QString& name) {
        FilterField f;
        const QString n = name.toUpper();
        f.index = n == QLatin1String("N")   ? 0
                  : n == QLatin1String("S") ? 1
                  : n == QLatin1String("D") ? 2
                                            : -1;
        if (f.index < 0) throw EDatabaseError(QStringLiteral("Field '%1' not found").arg(name));
        f.type = f.index == 0 ? FieldType::Integer : f.index == 1 ? FieldType::String : FieldType::Date;
        f.sqlName = QLatin1Char('"') + n + QLatin1Char('"');
        f.noCaseColumn = f.index == 1;
        return f;
    });
    return e;
}

} // namespace

TEST(FilterExpression, InvalidTextNamesTheTextAndPosition) {
    for (const char* bad : {"N =", "N = 'x", "(N = 1", "N = 1)", "FOO(N) = 1", "N IS 5", "N NOT 5",
                            "N = 1 AND", "S = [x", "N # 1"}) {
        try {
            FilterExpression::parse(QString::fromUtf8(bad));
            ADD_FAILURE() << "no error for " << bad;
        } catch (const EDatabaseError& e) {
            EXPECT_TRUE(e.message().contains(QString::fromUtf8(bad)) &&
                        e.message().contains(QStringLiteral("position")))
                << e.message().toStdString();
        }
    }
    EXPECT_THROW(bound(QStringLiteral("X = 1")), EDatabaseError);
    EXPECT_THROW(bound(QStringLiteral("N = 'abc'")), EDatabaseError); // not an integer
}

TEST(FilterExpression, EvaluatesWithThreeValuedLogic) {
    const auto coll = Collation::get(QStringLiteral("ANSI:de_DE"));
    const Dataset::Values row{Variant::null(), Variant("Müller"), Variant::fromDate(45000)};
    auto test = [&](const char* text, bool ci = false) {
        FilterOptions o;
        o.caseInsensitive = ci;
        return bound(QString::fromUtf8(text)).matches([&](int i) { return row[size_t(i)]; }, *coll, o);
    };
    EXPECT_FALSE(test("N = 1"));
    EXPECT_FALSE(test("NOT (N = 1)")); // unknown stays unknown
    EXPECT_TRUE(test("N IS NULL OR N = 1"));
    EXPECT_TRUE(test("S = 'Mü*'"));
    EXPECT_FALSE(test("S = 'mü*'"));
    EXPECT_TRUE(test("S = 'mü*'", true));
    EXPECT_TRUE(test("S = 'MÜLLER'", true));
    EXPECT_TRUE(test("UPPER(S) = 'MÜLLER' AND LENGTH(S) = 6 AND SUBSTRING(S, 2, 2) = 'ül'"));
    EXPECT_TRUE(test("D = '15.03.2023'"));
    EXPECT_TRUE(test("YEAR(D) = 2023 AND D > '2023-01-01'"));
}

TEST(FilterExpression, SqlKeepsMarkersInTextOrder) {
    std::vector<Variant> params;
    const QString sql = bound(QStringLiteral("N > 1 AND (S = 'a' OR N IN (4, 5)) AND S = 'x*'"))
                            .toSql(params, FilterOptions());
    EXPECT_EQ(sql,
              QStringLiteral(
                  "(((\"N\" > ?) AND ((\"S\" = ? AND \"S\" = ? COLLATE BINARY) OR (\"N\" IN (?, ?)))) AND "
                  "(substr(\"S\", 1, 1) = ? COLLATE BINARY))"));
    ASSERT_EQ(params.size(), 6u);
    EXPECT_EQ(params[0].toInt(), 1);
    EXPECT_EQ(params[1].toString(), QStringLiteral("a"));
    EXPECT_EQ(params[3].toInt(), 4);
    EXPECT_EQ(params[5].toString(), QStringLiteral("x"));
    params.clear();
    FilterOptions noPartial;
    noPartial.noPartialCompare = true;
    bound(QStringLiteral("S = 'x*'")).toSql(params, noPartial);
    EXPECT_EQ(params.at(0).toString(), QStringLiteral("x*"));
}

} // namespace qz::db::test

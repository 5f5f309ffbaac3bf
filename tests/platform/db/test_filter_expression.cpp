// Filter expressions on their own: the grammar, its errors and the SQL it gives.
#include "db_fixture.h"

#include "platform/db/collation.h"
#include "platform/db/filter_expression.h"

namespace qz::db::test {

using qz::rtl::Variant;

namespace {

// Parses the text and binds it to three made-up columns: N (integer, index 0), S (text, 1) and D
// (date, 2). matches() asks for values by these indexes, so every row in the tests must list its
// values in that order. Names are found in any case; an unknown one throws while binding.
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

// The separator stands between the parts only, so 3 parts "1" with " + " give "1 + 1 + 1".
QString repeatedFilterText(const QString& part, int count, const QString& separator = QString()) {
    QStringList parts;
    for (int i = 0; i < count; ++i)
        parts << part;
    return parts.join(separator);
}

// A dataset in memory with the single column N, for trying filters without a database. load(3)
// gives the rows 1, 2 and 3.
class FilterNumberDataset : public Dataset {
public:
    FilterNumberDataset() { fieldDefs().add(QStringLiteral("N"), FieldType::Integer); }
    void load(int rows) {
        for (int i = 1; i <= rows; ++i)
            memAppend({Variant(i)});
    }
};

} // namespace

// Each text nests through a different construct: parentheses, NOT, the minus sign and function
// calls. All must end in an error with a position instead of exhausting the stack.
TEST(FilterExpression, DeepNestingIsRefused) {
    const QString deep[] = {
        repeatedFilterText(QStringLiteral("("), 2000) + QStringLiteral("N = 1") +
            repeatedFilterText(QStringLiteral(")"), 2000),
        repeatedFilterText(QStringLiteral("NOT "), 5000) + QStringLiteral("N = 1"),
        QStringLiteral("N = ") + repeatedFilterText(QStringLiteral("-"), 5000) + QStringLiteral("1"),
        repeatedFilterText(QStringLiteral("UPPER("), 2000) + QStringLiteral("S") +
            repeatedFilterText(QStringLiteral(")"), 2000) + QStringLiteral(" = 'A'"),
    };
    for (const QString& text : deep) {
        try {
            FilterExpression::parse(text);
            ADD_FAILURE() << "no error for " << text.left(20).toStdString();
        } catch (const EDatabaseError& e) {
            // Only the start of the message is printed on failure, as the filter texts run to
            // thousands of characters.
            EXPECT_TRUE(e.message().contains(QStringLiteral("nested too deeply at position")))
                << e.message().left(200).toStdString();
        }
    }
    FilterNumberDataset ds;
    ds.load(3);
    ds.open();
    // The dataset refuses the text when the filter is set, before filtering is switched on.
    EXPECT_THROW(ds.setFilter(deep[0]), EDatabaseError);
    // Nesting as people write it stays fine.
    ds.setFilter(repeatedFilterText(QStringLiteral("("), 40) + QStringLiteral("N = 2") +
                 repeatedFilterText(QStringLiteral(")"), 40));
    // Forty levels are accepted, and of the rows 1 to 3 only N = 2 remains.
    ds.setFiltered(true);
    EXPECT_EQ(ds.recordCount(), 1);
}

// Unlike nesting, a chain of equal operators may be very long. Parsing, binding, evaluating,
// copying and writing SQL must all manage 50000 terms, which one recursive call per term could
// fail to do.
TEST(FilterExpression, LongChainsNeedNoDeepRecursion) {
    const auto coll = Collation::get(QStringLiteral("ANSI:de_DE"));
    const Dataset::Values row{Variant(7), Variant("x"), Variant::null()};
    const auto valueOf = [&](int i) { return row[size_t(i)]; };
    const int terms = 50000;
    // N = 1 OR N = 2 OR ... OR N = 50000, and the same with AND <>.
    QStringList ors, ands, allOf;
    // With N = 7 in the row, ors has one true term and ands one false term. allOf excludes 8 to
    // 50007, so each of its terms is true.
    for (int i = 1; i <= terms; ++i) {
        ors << QStringLiteral("N = %1").arg(i);
        ands << QStringLiteral("N <> %1").arg(i);
        allOf << QStringLiteral("N <> %1").arg(i + 7);
    }
    const FilterExpression anyOf = bound(ors.join(QStringLiteral(" OR ")));
    EXPECT_TRUE(anyOf.matches(valueOf, *coll, FilterOptions()));
    EXPECT_FALSE(bound(ands.join(QStringLiteral(" AND "))).matches(valueOf, *coll, FilterOptions()));
    EXPECT_TRUE(bound(allOf.join(QStringLiteral(" AND "))).matches(valueOf, *coll, FilterOptions()));
    // The SQL is made from a copy, which must carry the whole chain with its values.
    const FilterExpression copy = anyOf;
    std::vector<Variant> params;
    const QString sql = copy.toSql(params, FilterOptions());
    // Stops the test if the count is wrong, since back() needs a vector that is not empty.
    ASSERT_EQ(params.size(), size_t(terms));
    EXPECT_EQ(params.back().toInt(), terms);
    // The chain groups from the left, so all parentheses stand in front: 49999 for the ORs and one
    // for the first comparison make 50000.
    EXPECT_TRUE(
        sql.startsWith(repeatedFilterText(QStringLiteral("("), terms) + QStringLiteral("\"N\" = ?) OR")));
    // Sums, products and concatenations.
    EXPECT_TRUE(bound(QStringLiteral("N * 2 = ") +
                      repeatedFilterText(QStringLiteral("1"), terms, QStringLiteral(" + ")) +
                      QStringLiteral(" - ") + QString::number(terms - 14))
                    .matches(valueOf, *coll, FilterOptions()));
    // S is "x", one character, so the joined text is as long as the number of terms.
    EXPECT_TRUE(bound(QStringLiteral("LENGTH(") +
                      repeatedFilterText(QStringLiteral("S"), terms, QStringLiteral(" || ")) +
                      QStringLiteral(") = ") + QString::number(terms))
                    .matches(valueOf, *coll, FilterOptions()));
    EXPECT_TRUE(bound(QStringLiteral("N = 7 * ") +
                      repeatedFilterText(QStringLiteral("1"), terms, QStringLiteral(" * ")))
                    .matches(valueOf, *coll, FilterOptions()));
}

// The row holds N = 10, S = "ab" and D null. The results depend on grouping from the left and on
// null running through a chain.
TEST(FilterExpression, ChainsKeepTheirOrderAndNulls) {
    const auto coll = Collation::get(QStringLiteral("ANSI:de_DE"));
    const Dataset::Values row{Variant(10), Variant("ab"), Variant::null()};
    auto test = [&](const char* text) {
        return bound(QString::fromUtf8(text))
            .matches([&](int i) { return row[size_t(i)]; }, *coll, FilterOptions());
    };
    // (10 - 3) - 2 is 5; grouped from the right it would be 9.
    EXPECT_TRUE(test("N - 3 - 2 = 5"));
    // (10 / 5) * 2 is 4; grouped from the right it would be 1.
    EXPECT_TRUE(test("N / 5 * 2 = 4"));
    // The sum comes first, and its result 11 is then joined as text.
    EXPECT_TRUE(test("N + 1 || 'x' = '11x'"));
    EXPECT_TRUE(test("S || 'c' || S = 'abcab'"));
    EXPECT_FALSE(test("N + D - 1 = 9 OR N + D - 1 <> 9")); // Null anywhere in the chain
    // One true term decides an OR, even after an unknown one.
    EXPECT_TRUE(test("N = 1 OR D = 1 OR N = 10"));
    EXPECT_FALSE(test("NOT (N = 1 OR D = 1 OR N = 2)")); // unknown stays unknown
    // True AND unknown is unknown. Only together with the negated form below, which does not match
    // either, does this differ from plain false.
    EXPECT_FALSE(test("N = 10 AND D = 1 AND N = 10"));
    EXPECT_FALSE(test("NOT (N = 10 AND D = 1 AND N = 10)"));
    // Here N = 11 is false, which decides the AND despite the unknown term, so the negation below
    // matches.
    EXPECT_FALSE(test("N = 10 AND D = 1 AND N = 11"));
    EXPECT_TRUE(test("NOT (N = 10 AND D = 1 AND N = 11)"));
    std::vector<Variant> params;
    EXPECT_EQ(bound(QStringLiteral("N - 3 - S || 'x' = 'y'")).toSql(params, FilterOptions()),
              QStringLiteral("((((\"N\" - ?) - \"S\") || ?) = ? COLLATE BINARY)"));
}

// Parsing alone must refuse these texts, the unknown function FOO included, and the message must
// quote the whole text.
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
    // This text is well formed; the error comes from binding, where the column X is not found.
    EXPECT_THROW(bound(QStringLiteral("X = 1")), EDatabaseError);
    EXPECT_THROW(bound(QStringLiteral("N = 'abc'")), EDatabaseError); // not an integer
}

// The row holds N null, S "Müller" and D 45000, which is 15.03.2023. An unknown result counts as
// no match.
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
    // A star at the end compares only the beginning of the text. Ignoring case must cover umlauts
    // too, as the "MÜLLER" check shows.
    EXPECT_TRUE(test("S = 'Mü*'"));
    EXPECT_FALSE(test("S = 'mü*'"));
    EXPECT_TRUE(test("S = 'mü*'", true));
    EXPECT_TRUE(test("S = 'MÜLLER'", true));
    // Length and position count characters, and positions start at 1.
    EXPECT_TRUE(test("UPPER(S) = 'MÜLLER' AND LENGTH(S) = 6 AND SUBSTRING(S, 2, 2) = 'ül'"));
    // Date literals are understood in German and in ISO form.
    EXPECT_TRUE(test("D = '15.03.2023'"));
    EXPECT_TRUE(test("YEAR(D) = 2023 AND D > '2023-01-01'"));
}

TEST(FilterExpression, SqlKeepsMarkersInTextOrder) {
    std::vector<Variant> params;
    const QString sql = bound(QStringLiteral("N > 1 AND (S = 'a' OR N IN (4, 5)) AND S = 'x*'"))
                            .toSql(params, FilterOptions());
    // The comparison with 'a' appears twice, the second time with binary collation, so 'a' is
    // bound twice. The six values are 1, a, a, 4, 5, x, in the order of the question marks. 'x*'
    // becomes a comparison of the first character.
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
    // Without partial comparison the star is an ordinary character and stays in the bound value.
    noPartial.noPartialCompare = true;
    bound(QStringLiteral("S = 'x*'")).toSql(params, noPartial);
    EXPECT_EQ(params.at(0).toString(), QStringLiteral("x*"));
}

} // namespace qz::db::test

// Field names as the schema declares them and as a statement writes them, the same on every
// driver (PostgreSQL folds unquoted names to lower case).
#include "db_fixture.h"

namespace qz::db::test {

namespace {

QStringList fieldNames(Dataset& ds, int count = -1) {
    QStringList out;
    for (Field* f : ds.fields())
        if (count < 0 || out.size() < count) out << f->fieldName();
    return out;
}

} // namespace

TEST_P(DbTest, FieldNamesAreTheDeclaredOnesForTablesAndQueries) {
    addAddress(1, QStringLiteral("Müller"), QStringLiteral("Müller KG"));
    const QStringList declared{QStringLiteral("K_NUMMER"), QStringLiteral("K_KURZ"),
                               QStringLiteral("K_NAME")};
    auto t = table(QStringLiteral("adressen"));
    t->open();
    EXPECT_EQ(fieldNames(*t, 3), declared);
    auto all = query(QStringLiteral("SELECT * FROM adressen"));
    all->open();
    EXPECT_EQ(fieldNames(*all, 3), declared);
    auto settings = query(QStringLiteral("SELECT id, nl, ordner FROM vrax3ini"));
    settings->open();
    EXPECT_EQ(fieldNames(*settings),
              (QStringList{QStringLiteral("ID"), QStringLiteral("NL"), QStringLiteral("ORDNER")}));

    // Computed columns are named as the statement writes them.
    struct Case {
        const char* sql;
        QStringList names;
    };
    const Case cases[] = {
        {"SELECT count(*) AS Anzahl FROM adressen", {QStringLiteral("Anzahl")}},
        {"SELECT k_nummer, a.k_kurz, K_NAME AS Name, max(k_nummer), k_nummer + 1 FROM adressen a "
         "GROUP BY k_nummer, a.k_kurz, K_NAME",
         {QStringLiteral("K_NUMMER"), QStringLiteral("K_KURZ"), QStringLiteral("Name"),
          QStringLiteral("max(k_nummer)"), QStringLiteral("k_nummer + 1")}},
        {"SELECT count(*) AS \"Anzahl Zeilen\", 'x' AS Art FROM adressen ORDER BY Art",
         {QStringLiteral("Anzahl Zeilen"), QStringLiteral("Art")}},
        {"SELECT s.x, s.Anzahl FROM (SELECT k_nummer AS x, count(*) AS Anzahl FROM adressen "
         "GROUP BY k_nummer) s",
         {QStringLiteral("x"), QStringLiteral("Anzahl")}},
    };
    for (const Case& c : cases) {
        auto q = query(QString::fromUtf8(c.sql));
        q->open();
        EXPECT_EQ(fieldNames(*q, int(c.names.size())), c.names) << c.sql;
    }

    // After "*" the columns are no longer counted; an alias still keeps its spelling.
    auto star = query(QStringLiteral("SELECT a.*, 1 AS Eins FROM kd_deb a"));
    star->open();
    EXPECT_EQ(fieldNames(*star, 5),
              (QStringList{QStringLiteral("K_NUMMER"), QStringLiteral("K_KURZ"), QStringLiteral("KREDITOR"),
                           QStringLiteral("DEBITOR"), QStringLiteral("NL")}));
    EXPECT_TRUE(fieldNames(*star).contains(QStringLiteral("Eins")))
        << fieldNames(*star).join(QLatin1Char(',')).toStdString();

    // Quoted names in any case reach the column, as on SQLite.
    auto quoted = query(QStringLiteral("SELECT \"k_name\" FROM \"ADRESSEN\" WHERE \"K_Nummer\" = 1"));
    quoted->open();
    EXPECT_EQ(quoted->fields().first()->asString(), QStringLiteral("Müller KG"));
    EXPECT_EQ(quoted->fields().first()->fieldName(), QStringLiteral("K_NAME"));
}

} // namespace qz::db::test

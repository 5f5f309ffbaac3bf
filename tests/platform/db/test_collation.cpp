// Case rules and order of the collations.
#include "db_fixture.h"

#include "platform/db/collation.h"

#include <QCollator>
#include <QRandomGenerator>

namespace qz::db::test {

// The fixed seed repeats the same 2000 pairs in every run, so a failure can be reproduced.
TEST(Collation, FastPathAgreesWithTheLocaleOrder) {
    // Texts of letters, digits and blanks skip the collator; the order must be the same.
    const auto coll = Collation::get(QStringLiteral("ANSI:de_DE"));
    QCollator icu{QLocale(QStringLiteral("de_DE"))};
    icu.setCaseSensitivity(Qt::CaseInsensitive);
    const QString alphabet = QStringLiteral("aAbBzZ09 5mM");
    QRandomGenerator rng(42);
    for (int i = 0; i < 2000; ++i) {
        QString a, b;
        // bounded(5) gives 0 to 4 and the loop counts down through 0, so a text has 1 to 5
        // characters and is never empty.
        for (int k = int(rng.bounded(5)); k >= 0; --k)
            a += alphabet[int(rng.bounded(alphabet.size()))];
        for (int k = int(rng.bounded(5)); k >= 0; --k)
            b += alphabet[int(rng.bounded(alphabet.size()))];
        const int fast = coll->compareNoCase(a, b);
        const int slow = icu.compare(a, b);
        // QCollator promises only the sign of its result, so it is reduced to -1, 0 or 1;
        // compareNoCase() must return exactly these values.
        EXPECT_EQ(fast, slow < 0 ? -1 : (slow > 0 ? 1 : 0)) << a.toStdString() << " / " << b.toStdString();
    }
}

TEST(Collation, LocaleCaseRulesAndLike) {
    const auto de = Collation::get(QStringLiteral("ANSI:de_DE"));
    const auto tr = Collation::get(QStringLiteral("ANSI:tr_TR"));
    EXPECT_EQ(collationLocale(QString()), QStringLiteral("de_DE"));
    EXPECT_EQ(collationLocale(QStringLiteral("OEM:tr_TR")), QStringLiteral("tr_TR"));
    // Upper-casing can lengthen a text: six characters become seven.
    EXPECT_EQ(de->toUpper(QStringLiteral("straße")), QStringLiteral("STRASSE"));
    EXPECT_EQ(tr->toLower(QStringLiteral("I")), QStringLiteral("ı"));
    EXPECT_EQ(tr->toUpper(QStringLiteral("i")), QStringLiteral("İ"));
    EXPECT_EQ(de->compareNoCase(QStringLiteral("ÄRGER"), QStringLiteral("ärger")), 0);
    EXPECT_NE(de->compare(QStringLiteral("ÄRGER"), QStringLiteral("ärger")), 0);
    // ü sorts with u and so before z; by code point it would come after.
    EXPECT_LT(de->compare(QStringLiteral("Müller"), QStringLiteral("Mz")), 0);
    EXPECT_NE(tr->compareNoCase(QStringLiteral("ISPARTA"), QStringLiteral("isparta")), 0);
    EXPECT_EQ(tr->compareNoCase(QStringLiteral("İSTANBUL"), QStringLiteral("istanbul")), 0);
    struct Like {
        const char* pattern;
        const char* text;
        bool match;
    };
    // The rows show that matching ignores case, that % also stands for no characters at all, that
    // _ takes exactly one character, even an ü, and that a backslash makes the following %
    // literal.
    const Like likes[] = {{"mü%", "MÜLLER", true},  {"%ler", "Müller", true}, {"m_ller", "Müller", true},
                          {"%x%", "Müller", false}, {"", "", true},           {"%", "", true},
                          {"a\\%", "a%", true},     {"a\\%", "ab", false}};
    for (const Like& l : likes)
        EXPECT_EQ(de->like(QString::fromUtf8(l.pattern), QString::fromUtf8(l.text), QLatin1Char('\\')),
                  l.match)
            << l.pattern << " " << l.text;
}

} // namespace qz::db::test

// Filling the lookup boxes' SQL templates: every placeholder becomes a parameter, a quoted
// placeholder stands for its whole literal, and the LIKE escape of typed texts.
#include "foundation/qzLookupSqlTemplate.h"

#include "platform/rtl/exceptions.h"

#include <gtest/gtest.h>

using qz::rtl::Variant;

namespace {

QString u8(const char* s) {
    return QString::fromUtf8(s);
}

TEST(LookupSqlTemplate, PlaceholdersBecomeParameters) {
    struct Case {
        const char* tpl;
        QList<Variant> values;
        const char* sql;
        QList<Variant> params;
    } cases[] = {
        {"SELECT k FROM a WHERE k_kurz = '%s'",
         {Variant(u8("o'b"))},
         "SELECT k FROM a WHERE k_kurz = :qzp1",
         {Variant(u8("o'b"))}},
        {"WHERE katid = %s AND k LIKE '%s'",
         {Variant(15), Variant(u8("x%"))},
         "WHERE katid = :qzp1 AND k LIKE :qzp2",
         {Variant(15), Variant(u8("x%"))}},
        // A bare text placeholder is bound too: the typed text never becomes SQL.
        {"WHERE k = %s", {Variant(u8("x' OR 1=1 --"))}, "WHERE k = :qzp1", {Variant(u8("x' OR 1=1 --"))}},
        // The whole literal is the value: text around the placeholder, doubled quotes, %%.
        {"WHERE k LIKE 'a''%s%%' AND n = 'it''s'",
         {Variant(u8("b"))},
         "WHERE k LIKE :qzp1 AND n = 'it''s'",
         {Variant(u8("a'b%"))}},
        {"SELECT 100 %% 7, %d", {Variant(3)}, "SELECT 100 % 7, :qzp1", {Variant(3)}},
        {"SELECT 1", {Variant(u8("unused"))}, "SELECT 1", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tpl);
        const tqzFilledSql f = qzFillSqlTemplate(u8(c.tpl), c.values);
        EXPECT_EQ(f.sql, u8(c.sql));
        ASSERT_EQ(f.params.size(), c.params.size());
        for (qsizetype i = 0; i < f.params.size(); ++i) {
            EXPECT_EQ(f.params.at(i).second.kind(), c.params.at(i).kind());
            EXPECT_EQ(f.params.at(i).second.toString(), c.params.at(i).toString());
        }
    }
}

TEST(LookupSqlTemplate, TooFewValuesNameTheTemplate) {
    try {
        qzFillSqlTemplate(u8("WHERE a = %s AND b = '%s'"), {Variant(1)});
        FAIL() << "no error";
    } catch (const qz::rtl::EConvertError& e) {
        EXPECT_TRUE(e.message().contains(u8("WHERE a = %s"))) << e.message().toStdString();
    }
}

TEST(LookupSqlTemplate, EscapesOnlyWhereTheTemplateDeclaresIt) {
    EXPECT_TRUE(qzSqlTemplateEscapes(u8("WHERE k LIKE '%s' escape '\\'")));
    EXPECT_FALSE(qzSqlTemplateEscapes(u8("WHERE k LIKE '%s'")));
    EXPECT_FALSE(qzSqlTemplateEscapes(u8("WHERE k = 'ESCAPE'")));
    EXPECT_EQ(qzLikeEscape(u8("a_b%c\\d")), u8("a\\_b\\%c\\\\d"));
}

} // namespace

// Conformance of fields on every driver: types with the Windows system's numbers, sizes,
// conversions, null handling and blob streams.
#include "db_fixture.h"

#include "platform/rtl/datetime.h"
#include "platform/rtl/format_settings.h"

namespace qz::db::test {

using qz::rtl::Variant;

namespace {

// A table with a column of every kind, made through the dialect (ADS column types).
void createTyped(Connection& c) {
    // Column v has no type, and the tests expect it back as FieldType::Variant. The column names
    // are the keys passed to fieldByName below, and the error message test looks for 'i' in
    // quotes, so renaming a column means changing the tests too.
    c.execute(QStringLiteral(
        "CREATE TABLE typed (id AUTOINC, s CHAR(5), ci CICHAR(10), m MEMO, i INTEGER, si SHORTINT, "
        "big BIGINT, f DOUBLE, c MONEY, b LOGICAL, d DATE, t TIME, ts TIMESTAMP, bl BLOB, v)"));
}

} // namespace

// One row is written through t and read back through a second table object r, opened after post(),
// so the values compared have passed through the database. SQL statements then check the stored
// form and the types a query reports.
TEST_P(DbTest, FieldTypesHaveTheWindowsNumbersAndRoundTrip) {
    createTyped(*conn_);
    auto t = table(QStringLiteral("typed"));
    t->open();
    // The enumerator and the number are checked separately: dataType() could be right while
    // dataTypeNumber() gives a different number.
    struct Expect {
        const char* name;
        FieldType type;
        int number;
    };
    // CHAR and CICHAR both come back as String with number 1, so the type alone does not tell that
    // ci ignores case.
    const Expect types[] = {
        {"id", FieldType::AutoInc, 14},   {"s", FieldType::String, 1},  {"ci", FieldType::String, 1},
        {"m", FieldType::Memo, 16},       {"i", FieldType::Integer, 3}, {"si", FieldType::SmallInt, 2},
        {"big", FieldType::LargeInt, 25}, {"f", FieldType::Float, 6},   {"c", FieldType::Currency, 7},
        {"b", FieldType::Boolean, 5},     {"d", FieldType::Date, 9},    {"t", FieldType::Time, 10},
        {"ts", FieldType::DateTime, 11},  {"bl", FieldType::Blob, 15},  {"v", FieldType::Variant, 32}};
    for (const Expect& e : types) {
        Field* f = t->fieldByName(QString::fromLatin1(e.name));
        EXPECT_EQ(f->dataType(), e.type) << e.name;
        EXPECT_EQ(f->dataTypeNumber(), e.number) << e.name;
    }
    // The size counts characters, not bytes: "Mülle", read back below, has 5 characters but takes
    // 6 bytes in UTF-8.
    EXPECT_EQ(t->fieldByName(QStringLiteral("s"))->size(), 5);
    // The id is never assigned here; the check after reading only asks for a value above 0, as the
    // column numbers itself.
    EXPECT_TRUE(t->fieldByName(QStringLiteral("id"))->readOnly());

    // Whole days and the time of day as a fraction add up to one number, so stamp - day gives the
    // time alone: 13:45:10.250 is 49510.25 / 86400, about 0.573.
    const qz::rtl::TDateTime day = qz::rtl::EncodeDate(2024, 3, 5);
    const qz::rtl::TDateTime stamp = day + qz::rtl::EncodeTime(13, 45, 10, 250);
    t->append();
    // Text that is too long is shortened without an exception, unlike the number 70000 for si in
    // the next test.
    t->fieldByName(QStringLiteral("s"))->setAsString(QStringLiteral("Müllerstraße")); // cut to 5 characters
    t->fieldByName(QStringLiteral("ci"))->setAsString(QStringLiteral("AbC"));
    t->fieldByName(QStringLiteral("m"))->setAsString(QString(10000, QLatin1Char('x')));
    // The leading blank must not hinder the conversion to 42.
    t->fieldByName(QStringLiteral("i"))->setAsString(QStringLiteral(" 42"));
    t->fieldByName(QStringLiteral("si"))->setAsInteger(-7);
    // Too large for 32 bits, so a conversion through int on the way would show up in the
    // comparison below.
    t->fieldByName(QStringLiteral("big"))->setAsLargeInt(9000000000LL);
    // The comma is the decimal separator when text becomes a number; 1.5 is expected back.
    t->fieldByName(QStringLiteral("f"))->setAsString(QStringLiteral("1,5"));
    // The raw value counts ten-thousandths. Comparing raw numbers below keeps floating-point
    // rounding out of the check.
    t->fieldByName(QStringLiteral("c"))->setAsCurrency(qz::rtl::Currency::fromRaw(123456789)); // 12345,6789
    t->fieldByName(QStringLiteral("b"))->setAsBoolean(true);
    t->fieldByName(QStringLiteral("d"))->setAsDateTime(stamp); // a date field keeps the date
    t->fieldByName(QStringLiteral("t"))->setAsDateTime(stamp);
    // The text has no milliseconds, so the value expected back is built with 0 for them and not
    // from stamp.
    t->fieldByName(QStringLiteral("ts"))->setAsString(QStringLiteral("05.03.2024 13:45:10"));
    // The length has to be given, because the bytes begin with a zero, where a plain C string
    // would end.
    t->fieldByName(QStringLiteral("bl"))->setAsBytes(QByteArray("\x00\x01\xff", 3));
    t->fieldByName(QStringLiteral("v"))->setValue(Variant(17));
    t->post();

    auto r = table(QStringLiteral("typed"));
    r->open();
    EXPECT_EQ(r->fieldByName(QStringLiteral("s"))->asString(), QStringLiteral("Mülle"));
    EXPECT_EQ(r->fieldByName(QStringLiteral("m"))->asString().size(), 10000);
    // The value was assigned as text, yet the field must hand it back as an integer variant.
    EXPECT_EQ(r->fieldByName(QStringLiteral("i"))->value().kind(), Variant::Kind::Integer);
    EXPECT_EQ(r->fieldByName(QStringLiteral("i"))->asInteger(), 42);
    EXPECT_EQ(r->fieldByName(QStringLiteral("si"))->asInteger(), -7);
    EXPECT_EQ(r->fieldByName(QStringLiteral("big"))->asLargeInt(), 9000000000LL);
    EXPECT_DOUBLE_EQ(r->fieldByName(QStringLiteral("f"))->asFloat(), 1.5);
    EXPECT_EQ(r->fieldByName(QStringLiteral("c"))->asCurrency().raw, 123456789);
    EXPECT_EQ(r->fieldByName(QStringLiteral("c"))->value().kind(), Variant::Kind::Currency);
    EXPECT_TRUE(r->fieldByName(QStringLiteral("b"))->asBoolean());
    EXPECT_EQ(r->fieldByName(QStringLiteral("b"))->asString(), QStringLiteral("True"));
    EXPECT_DOUBLE_EQ(r->fieldByName(QStringLiteral("d"))->asDateTime(), day);
    EXPECT_EQ(r->fieldByName(QStringLiteral("d"))->asString(), QStringLiteral("05.03.2024"));
    // The tolerance of 1e-9 days is about 0.09 milliseconds, so losing the 250 milliseconds would
    // fail here.
    EXPECT_NEAR(r->fieldByName(QStringLiteral("t"))->asDateTime(), stamp - day, 1e-9);
    EXPECT_NEAR(r->fieldByName(QStringLiteral("ts"))->asDateTime(), day + qz::rtl::EncodeTime(13, 45, 10, 0),
                1e-9);
    EXPECT_EQ(r->fieldByName(QStringLiteral("bl"))->asBytes(), QByteArray("\x00\x01\xff", 3));
    EXPECT_EQ(r->fieldByName(QStringLiteral("v"))->asInteger(), 17);
    EXPECT_GT(r->fieldByName(QStringLiteral("id"))->asInteger(), 0);

    // Dates are stored as ISO text, readable by any SQL tool and comparable in SQL.
    EXPECT_EQ(scalar(QStringLiteral("SELECT '[' || CAST(ts AS SQL_CHAR) || ']' FROM typed")).toString(),
              QStringLiteral("[2024-03-05 13:45:10.000]"));
    // The date parameter must reach the database in the same form as the stored text, or the
    // equality finds no row.
    EXPECT_EQ(
        scalar(QStringLiteral("SELECT count(*) FROM typed WHERE d = :d"), {Variant::fromDate(day)}).toInt(),
        1);
    // A query reads the declared types as well; computed columns get the type of their values.
    auto q = query(QStringLiteral(
        "SELECT d, c, max(ts) AS last, count(*) AS n, 'x' || s AS label FROM typed GROUP BY d, c, s"));
    q->open();
    EXPECT_EQ(q->fieldByName(QStringLiteral("d"))->dataType(), FieldType::Date);
    EXPECT_EQ(q->fieldByName(QStringLiteral("c"))->dataType(), FieldType::Currency);
    // No column called last is declared; the date type has to come through max().
    EXPECT_EQ(q->fieldByName(QStringLiteral("last"))->dataType(), FieldType::DateTime);
    EXPECT_EQ(q->fieldByName(QStringLiteral("n"))->dataType(), FieldType::Integer);
    EXPECT_EQ(q->fieldByName(QStringLiteral("label"))->asString(), QStringLiteral("xMülle"));
}

// The first half works on an appended record before it is posted, the second on the stored row.
// The last part runs on SQLite only.
TEST_P(DbTest, NullsAndConversionErrorsNameTheField) {
    createTyped(*conn_);
    auto t = table(QStringLiteral("typed"));
    t->open();
    t->append();
    Field* i = t->fieldByName(QStringLiteral("i"));
    Field* d = t->fieldByName(QStringLiteral("d"));
    EXPECT_TRUE(i->isNull());
    EXPECT_TRUE(i->oldValue().isNull());
    // Null reads as 0, empty text or false without an exception, so code that must tell null from
    // zero has to ask isNull().
    EXPECT_EQ(i->asInteger(), 0);
    EXPECT_EQ(i->asString(), QString());
    EXPECT_FALSE(t->fieldByName(QStringLiteral("b"))->asBoolean());
    i->setAsInteger(5);
    i->setAsString(QString()); // empty text makes a number null
    EXPECT_TRUE(i->isNull());
    try {
        // The message must name both the refused text and the field, each in single quotes.
        i->setAsString(QStringLiteral("abc"));
        FAIL();
    } catch (const qz::rtl::EConvertError& e) {
        EXPECT_TRUE(e.message().contains(QStringLiteral("'abc'")) &&
                    e.message().contains(QStringLiteral("'i'")))
            << e.message().toStdString();
    }
    // A day that does not exist is refused and not carried over into March.
    EXPECT_THROW(d->setAsString(QStringLiteral("31.02.2024")), qz::rtl::EConvertError);
    EXPECT_THROW(t->fieldByName(QStringLiteral("si"))->setAsInteger(70000), EDatabaseError);
    EXPECT_TRUE(i->isNull()); // a refused value changes nothing
    // A value the field's validation refuses is put back; the handler sees the new one.
    i->onValidate = [](Field& f) {
        if (f.asInteger() == 13) throw EDatabaseError(QStringLiteral("13 is refused"));
    };
    // The 7 gives the refused 13 a value to fall back to: afterwards the field must hold 7, not
    // null and not 13.
    i->setAsInteger(7);
    EXPECT_THROW(i->setAsInteger(13), EDatabaseError);
    EXPECT_EQ(i->asInteger(), 7);
    // The handler goes before clear(), so it plays no part in the rest of the test.
    i->onValidate = nullptr;
    i->clear();
    t->post();

    // Nulls are stored as NULL and found as such.
    EXPECT_EQ(scalar(QStringLiteral("SELECT count(*) FROM typed WHERE i IS NULL AND d IS NULL")).toInt(), 1);
    t->first();
    EXPECT_TRUE(t->fieldByName(QStringLiteral("ts"))->isNull());
    // Locating null has to find the null row, which a plain SQL "i = NULL" would never do.
    EXPECT_TRUE(t->locate(QStringLiteral("i"), Variant::null()));

    // A value that does not fit the column's type is refused on both drivers ...
    EXPECT_THROW(conn_->execute(QStringLiteral("UPDATE typed SET i = 'kaputt'")), EDatabaseError);
    EXPECT_THROW(conn_->execute(QStringLiteral("UPDATE typed SET d = 'gestern'")), EDatabaseError);
    if (conn_->session().dialect() == sql::Target::PostgreSQL) return;
    // ... and one an older SQLite file holds is reported when read.
    conn_->session().executeNative(QStringLiteral("PRAGMA ignore_check_constraints = ON"));
    // The same values as refused above, now let through because the check constraints are off.
    // They are switched on again right after this statement.
    conn_->execute(QStringLiteral("UPDATE typed SET i = 'kaputt', d = 'gestern'"));
    conn_->session().executeNative(QStringLiteral("PRAGMA ignore_check_constraints = OFF"));
    t->refresh();
    // value() hands out the stored text as it is; the typed getters below are what report the
    // error.
    EXPECT_EQ(t->fieldByName(QStringLiteral("i"))->value().toString(), QStringLiteral("kaputt"));
    try {
        (void)t->fieldByName(QStringLiteral("i"))->asInteger();
        FAIL();
    } catch (const qz::rtl::EConvertError& e) {
        EXPECT_TRUE(e.message().contains(QStringLiteral("kaputt"))) << e.message().toStdString();
    }
    EXPECT_THROW((void)t->fieldByName(QStringLiteral("d"))->asDateTime(), qz::rtl::EConvertError);
}

TEST_P(DbTest, BlobStreamsAndDisplayFormats) {
    createTyped(*conn_);
    auto t = table(QStringLiteral("typed"));
    t->open();
    t->append();
    {
        // A write stream ends in two ways here: close() for the blob, destruction for the memo.
        // Both happen inside this block, before post(), so the contents belong to the posted
        // record.
        auto out = t->fieldByName(QStringLiteral("bl"))->createBlobStream(QIODevice::WriteOnly);
        out->write("PDF-", 4);
        // Zero bytes count like any others: 4 + 3 gives the 7 bytes read back below.
        out->write(QByteArray(3, '\0'));
        out->close();
        auto memo = t->fieldByName(QStringLiteral("m"))->createBlobStream(QIODevice::WriteOnly);
        // The memo's stream carries UTF-8 bytes, while asString() gives the decoded text.
        memo->write(QStringLiteral("Grüße").toUtf8());
    } // the memo stream stores its text when it goes away
    t->fieldByName(QStringLiteral("f"))->setAsFloat(1234.5);
    t->fieldByName(QStringLiteral("c"))->setAsFloat(12.5);
    t->fieldByName(QStringLiteral("ts"))
        ->setAsDateTime(qz::rtl::EncodeDate(2024, 12, 24) + qz::rtl::EncodeTime(18, 30, 0, 0));
    t->post();
    t->first();
    auto in = t->fieldByName(QStringLiteral("bl"))->createBlobStream(QIODevice::ReadOnly);
    EXPECT_EQ(in->readAll(), QByteArray("PDF-\0\0\0", 7));
    EXPECT_EQ(t->fieldByName(QStringLiteral("m"))->asString(), QStringLiteral("Grüße"));

    Field* f = t->fieldByName(QStringLiteral("f"));
    // The display format affects displayText() only; text() stays plain, without grouping or
    // padded decimals.
    f->setDisplayFormat(QStringLiteral("#,##0.00"));
    EXPECT_EQ(f->displayText(), QStringLiteral("1.234,50"));
    EXPECT_EQ(f->text(), QStringLiteral("1234,5"));
    Field* ts = t->fieldByName(QStringLiteral("ts"));
    // Minutes are "nn", since "mm" already means the month.
    ts->setDisplayFormat(QStringLiteral("dd.mm.yyyy hh:nn"));
    EXPECT_EQ(ts->displayText(), QStringLiteral("24.12.2024 18:30"));
    Field* b = t->fieldByName(QStringLiteral("b"));
    // The posted record must be put into edit mode before b can be assigned; cancel() at the end
    // drops that change.
    t->edit();
    b->setAsBoolean(false);
    // The text for true comes before the semicolon, the one for false after it.
    b->setDisplayFormat(QStringLiteral("Ja;Nein"));
    EXPECT_EQ(b->displayText(), QStringLiteral("Nein"));
    // The handler receives the text already formatted and changes it in place, so the brackets go
    // around "1.234,50". The flag lets it leave the text for editing alone.
    f->onGetText = [](Field&, QString& text, bool display) {
        if (display) text = QStringLiteral("[") + text + QStringLiteral("]");
    };
    EXPECT_EQ(f->displayText(), QStringLiteral("[1.234,50]"));
    t->cancel();
}

} // namespace qz::db::test

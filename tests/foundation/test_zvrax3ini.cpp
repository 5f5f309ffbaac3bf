/*
 * Tests a settings store that keeps one row per branch, module, user, folder and name in a
 * database table. Each test gets its own database, and the component works on the fixture's
 * connection. Tests write through the component and check the stored rows with plain SQL, or
 * change rows with SQL and read them through the component. This separates what is stored from
 * what the component reports, which matters for snapshots, doubled rows and typed values. The
 * branch and table name are state of the component and apply to every later call.
 */
#include "foundation/zvrax3ini.h"

#include "platform/db/db_error.h"
#include "platform/rtl/datetime.h"
#include "platform/rtl/format_settings.h"
#include "tests/support/erp_db.h"

#include <gtest/gtest.h>

using qz::rtl::Variant;

namespace {

class SettingsTableTest : public ::testing::Test {
protected:
    // The connection has to be open on the test database before the component gets it, and the
    // component keeps the pointer. Since ini is declared after conn, it is destroyed first.
    void SetUp() override {
        db.connect(conn);
        ini.Initialize(&conn);
    }

    // The rows as "NL|MODUL|BENUTZER|ORDNER|NAME|WERT|INFO" in key order.
    QStringList rows() {
        tqzAdsQuery q;
        q.setConnection(&conn);
        q.setSqlText(
            QStringLiteral("SELECT NL, MODUL, BENUTZER, ORDNER, NAME, WERT, INFO FROM VRAX3INI ORDER BY ID"));
        q.open();
        QStringList out;
        for (q.first(); !q.eof(); q.next()) {
            QStringList cells;
            // A null has its own mark, because an empty text and a missing one would otherwise
            // look alike in the joined row.
            for (qz::db::Field* f : q.fields())
                cells << (f->isNull() ? QStringLiteral("<null>") : f->asString());
            out << cells.join(QLatin1Char('|'));
        }
        return out;
    }
    // Reads the kind column separately, so that most tests can compare rows without it.
    QStringList kinds() {
        tqzAdsQuery q;
        q.setConnection(&conn);
        q.setSqlText(QStringLiteral("SELECT WERTTYP FROM VRAX3INI ORDER BY ID"));
        q.open();
        QStringList out;
        for (q.first(); !q.eof(); q.next())
            out << (q.fields().front()->isNull() ? QStringLiteral("<null>") : q.fields().front()->asString());
        return out;
    }

    // Writes past the component: names keep their case, and INFO and WERTTYP stay null. Tests use
    // it for rows the component itself would not write in that form.
    void insertRow(int nl, int modul, int benutzer, const QString& ordner, const QString& name,
                   const QString& wert) {
        conn.execute(
            QStringLiteral(
                "INSERT INTO VRAX3INI (NL, MODUL, BENUTZER, ORDNER, NAME, WERT) VALUES (?, ?, ?, ?, ?, ?)"),
            {nl, modul, benutzer, ordner, name, wert});
    }

    qz::test::ErpDatabase db;
    tqzAdsConnection conn;
    tZVrax3Ini ini;
};

TEST_F(SettingsTableTest, ReadOrCreateWritesDefaultAndGermanDescriptionOnce) {
    // Without a row the caller's default comes back, here 2.
    EXPECT_EQ(ini.readini(3, -1, QStringLiteral("Buchung"), QStringLiteral("Runden"), 2).toInt(), 2);
    EXPECT_TRUE(rows().isEmpty()); // reading writes nothing

    // Creates the missing row from the default and returns that default. Folder and name are
    // stored in lower case, while the description keeps its spelling.
    EXPECT_EQ(ini.checkcreatevalue(3, -1, QStringLiteral("Buchung"), QStringLiteral("Runden"),
                                   QStringLiteral("Nachkommastellen beim Runden"), 2)
                  .toInt(),
              2);
    EXPECT_EQ(rows(), QStringList({QStringLiteral("0|3|-1|buchung|runden|2|Nachkommastellen beim Runden")}));
    // Once it exists, the stored value wins over another default.
    ini.writeini(3, -1, QStringLiteral("buchung"), QStringLiteral("runden"), QString(), 4);
    EXPECT_EQ(ini.checkcreatevalue(3, -1, QStringLiteral("Buchung"), QStringLiteral("Runden"),
                                   QStringLiteral("x"), 2)
                  .toInt(),
              4);
    EXPECT_EQ(rows().size(), 1);

    // The description is an output that is filled only when the row exists. The marker text shows
    // that the second call, for a missing name, does not even clear it.
    QString description = QStringLiteral("unchanged");
    EXPECT_EQ(
        ini.read_withdescription(3, -1, QStringLiteral("BUCHUNG"), QStringLiteral("runden"), 0, description)
            .toInt(),
        4);
    EXPECT_EQ(description, QStringLiteral("Nachkommastellen beim Runden"));
    description = QStringLiteral("unchanged");
    EXPECT_EQ(
        ini.read_withdescription(3, -1, QStringLiteral("buchung"), QStringLiteral("fehlt"), 7, description)
            .toInt(),
        7);
    EXPECT_EQ(description, QStringLiteral("unchanged"));
}

TEST_F(SettingsTableTest, WriteStoresLowerCaseAndKeepsDescriptionWhenBlank) {
    // Folder and name are trimmed and put in lower case, but the value keeps its capitals. The
    // read below finds the row in yet another spelling.
    EXPECT_TRUE(ini.writeini(-1, -1, QStringLiteral(" TriggerUnits "), QStringLiteral("Tools"),
                             QStringLiteral("Skripteinheit"), QStringLiteral("unit Tools;")));
    EXPECT_EQ(rows(), QStringList({QStringLiteral("0|-1|-1|triggerunits|tools|unit Tools;|Skripteinheit")}));
    EXPECT_EQ(
        ini.readini(-1, -1, QStringLiteral("TRIGGERUNITS"), QStringLiteral("tOOLS"), QString()).toString(),
        QStringLiteral("unit Tools;"));

    // Two blanks count as no description, so the value changes and the old description stays.
    // Updating a setting therefore does not require knowing its text.
    ini.writeini(-1, -1, QStringLiteral("triggerunits"), QStringLiteral("tools"), QStringLiteral("  "),
                 QStringLiteral("v2"));
    EXPECT_EQ(rows(), QStringList({QStringLiteral("0|-1|-1|triggerunits|tools|v2|Skripteinheit")}));
    ini.writeini(-1, -1, QStringLiteral("triggerunits"), QStringLiteral("tools"), QStringLiteral("Neu"),
                 QStringLiteral("v3"));
    EXPECT_EQ(rows(), QStringList({QStringLiteral("0|-1|-1|triggerunits|tools|v3|Neu")}));

    // Branch, module and user each separate a setting.
    ini.setqzNL(2);
    EXPECT_EQ(
        ini.readini(-1, -1, QStringLiteral("triggerunits"), QStringLiteral("tools"), QStringLiteral("none"))
            .toString(),
        QStringLiteral("none"));
    ini.writeini(-1, -1, QStringLiteral("triggerunits"), QStringLiteral("tools"), QString(),
                 QStringLiteral("nl2"));
    // Back to branch 0, since the existence checks below are meant for its row and not the one
    // just written.
    ini.setqzNL(0);
    EXPECT_FALSE(ini.valueexists(1, -1, QStringLiteral("triggerunits"), QStringLiteral("tools")));
    EXPECT_FALSE(ini.valueexists(-1, 5, QStringLiteral("triggerunits"), QStringLiteral("tools")));
    EXPECT_TRUE(ini.valueexists(-1, -1, QStringLiteral("TriggerUnits"), QStringLiteral("Tools")));
    EXPECT_TRUE(ini.keyexists(-1, -1, QStringLiteral("TRIGGERUNITS")));
    EXPECT_FALSE(ini.keyexists(-1, -1, QStringLiteral("andere")));
    // One row for each of the two branches; the repeated writes added none.
    EXPECT_EQ(rows().size(), 2);
}

// A database that held doubled rows before one row per setting was kept has no unique index.
TEST_F(SettingsTableTest, DuplicatesReadAndWriteTheFirstRowInKeyOrder) {
    // The index would refuse the second of the two rows below, which differ from each other only
    // in case and value.
    conn.execute(QStringLiteral("DROP INDEX VRAX3INI_SETTING"));
    insertRow(0, 1, -1, QStringLiteral("f"), QStringLiteral("n"), QStringLiteral("erste"));
    insertRow(0, 1, -1, QStringLiteral("F"), QStringLiteral("N"), QStringLiteral("zweite"));
    EXPECT_EQ(ini.readini(1, -1, QStringLiteral("f"), QStringLiteral("n"), QString()).toString(),
              QStringLiteral("erste"));
    // The write goes to the same row that the read found. The second row keeps its value and is
    // neither merged nor deleted.
    ini.writeini(1, -1, QStringLiteral("f"), QStringLiteral("n"), QString(), QStringLiteral("neu"));
    EXPECT_EQ(rows(), QStringList({QStringLiteral("0|1|-1|f|n|neu|<null>"),
                                   QStringLiteral("0|1|-1|F|N|zweite|<null>")}));

    // A table without a key column is read in the database's row order.
    conn.executeScript(QStringLiteral("CREATE TABLE ALTINI (NL INTEGER, MODUL INTEGER, BENUTZER INTEGER, "
                                      "ORDNER VARCHAR(100), NAME VARCHAR(100), WERT TEXT, INFO TEXT);"
                                      "INSERT INTO ALTINI VALUES (0, 1, -1, 'f', 'n', 'alt1', NULL);"
                                      "INSERT INTO ALTINI VALUES (0, 1, -1, 'f', 'n', 'alt2', NULL)"));
    // This table has neither the key column nor the one for the kind of value, and the component
    // still has to read and write it.
    ini.setqzDBTableName(QStringLiteral("ALTINI"));
    EXPECT_EQ(ini.readini(1, -1, QStringLiteral("f"), QStringLiteral("n"), QString()).toString(),
              QStringLiteral("alt1"));
    ini.writeini(1, -1, QStringLiteral("f"), QStringLiteral("n"), QString(), QStringLiteral("neu"));
    // Two equal names give two entries, and just the first was changed by the write.
    EXPECT_EQ(ini.values(1, -1, QStringLiteral("f")),
              QStringList({QStringLiteral("neu"), QStringLiteral("alt2")}));
}

TEST_F(SettingsTableTest, DeleteRemovesExactlyTheNamedSetting) {
    // The two names differ only in the apostrophe. If it were dropped or badly quoted, reading or
    // deleting one would hit the other.
    ini.writeini(1, -1, QStringLiteral("kunden"), QStringLiteral("oneil"), QString(), QStringLiteral("ohne"));
    ini.writeini(1, -1, QStringLiteral("kunden"), QStringLiteral("o'neil"), QString(), QStringLiteral("mit"));
    ini.writeini(1, -1, QStringLiteral("kunden"), QStringLiteral("x"), QString(), QStringLiteral("x"));
    EXPECT_EQ(ini.readini(1, -1, QStringLiteral("kunden"), QStringLiteral("O'Neil"), QString()).toString(),
              QStringLiteral("mit"));

    EXPECT_TRUE(ini.valuedelete(1, -1, QStringLiteral("Kunden"), QStringLiteral("O'Neil")));
    EXPECT_FALSE(ini.valueexists(1, -1, QStringLiteral("kunden"), QStringLiteral("o'neil")));
    EXPECT_TRUE(ini.valueexists(1, -1, QStringLiteral("kunden"), QStringLiteral("oneil")));
    // A name that reads like SQL is only a name.
    EXPECT_TRUE(ini.valuedelete(1, -1, QStringLiteral("kunden"), QStringLiteral("x' OR '1'='1")));
    // The delete above reported success although it matched no row. Pasted into the statement as
    // text, its condition would have removed the whole folder; both remaining names are still
    // there.
    EXPECT_EQ(ini.names(1, -1, QStringLiteral("kunden")),
              QStringList({QStringLiteral("oneil"), QStringLiteral("x")}));
}

// Inside a snapshot each setting is read once: a change made past the component shows in the
// next run only, the component's own writes, creations and deletes at once.
TEST_F(SettingsTableTest, ASnapshotReadsEachSettingOnceAndKeepsItsOwnChanges) {
    // Upper case on purpose of the lookup: the stored folder is setup, and snapshot entries have
    // to match it just as the table does.
    const QString setup = QStringLiteral("SETUP");
    insertRow(0, 1, -1, QStringLiteral("setup"), QStringLiteral("a"), QStringLiteral("1"));
    auto read = [&](const char* name) {
        return ini.readini(1, -1, setup, QString::fromLatin1(name), Variant(QStringLiteral("none")));
    };
    {
        // The snapshot starts with this object and ends with the closing brace, so the reads after
        // the block go to the table again.
        const tZVrax3Ini::Snapshot run(&ini);
        EXPECT_EQ(read("a").toString(), QStringLiteral("1"));
        conn.execute(QStringLiteral("UPDATE VRAX3INI SET WERT = '2' WHERE NAME = 'a'"));
        EXPECT_EQ(read("a").toString(), QStringLiteral("1"));
        // That b is missing is remembered as well. The row inserted next stays unseen, and the
        // second read gives the default again.
        EXPECT_EQ(read("b").toString(), QStringLiteral("none"));
        insertRow(0, 1, -1, QStringLiteral("setup"), QStringLiteral("b"), QStringLiteral("x"));
        EXPECT_EQ(read("b").toString(), QStringLiteral("none"));
        {
            // The inner snapshot sees what the outer one has already read, and its end does not
            // end the outer one. A function that opens its own can thus be called inside another.
            const tZVrax3Ini::Snapshot inner(&ini);
            EXPECT_EQ(read("a").toString(), QStringLiteral("1"));
        }
        EXPECT_EQ(read("a").toString(), QStringLiteral("1"));

        // A written value has to show at once and with its kind, as a double and not as text.
        ini.writeini(1, -1, setup, QStringLiteral("c"), QString(), 0.5);
        EXPECT_EQ(read("c").kind(), Variant::Kind::Double);
        EXPECT_DOUBLE_EQ(read("c").toDouble(), 0.5);
        // d is not in the table yet, so it is created. The snapshot must take up the new value
        // even though the setting was missing before.
        EXPECT_EQ(ini.checkcreatevalue(1, -1, setup, QStringLiteral("d"), QStringLiteral("neu"), 7).toInt(),
                  7);
        EXPECT_EQ(read("d").toString(), QStringLiteral("7"));
        ini.writeini(1, -1, setup, QStringLiteral("d"), QString(), 8);
        EXPECT_EQ(read("d").toString(), QStringLiteral("8"));
        // After the delete c counts as missing, so the value held since the write must not come
        // back.
        EXPECT_TRUE(ini.valuedelete(1, -1, setup, QStringLiteral("c")));
        EXPECT_EQ(read("c").toString(), QStringLiteral("none"));
    }
    // The changes made by SQL show now: 2 for a, and x for b.
    EXPECT_EQ(read("a").toString(), QStringLiteral("2"));
    EXPECT_EQ(read("b").toString(), QStringLiteral("x"));
    // c is gone, and d holds the later value 8 with the description from its creation.
    EXPECT_EQ(rows(), (QStringList{QStringLiteral("0|1|-1|setup|a|2|<null>"),
                                   QStringLiteral("0|1|-1|setup|b|x|<null>"),
                                   QStringLiteral("0|1|-1|setup|d|8|neu")}));
}

TEST_F(SettingsTableTest, ListingsByUserInTableOrder) {
    ini.writeini(2, 5, QStringLiteral("farben"), QStringLiteral("hintergrund"), QString(),
                 QStringLiteral("blau"));
    ini.writeini(2, 5, QStringLiteral("farben"), QStringLiteral("text"), QString(),
                 QStringLiteral("schwarz"));
    ini.writeini(2, 7, QStringLiteral("farben"), QStringLiteral("hintergrund"), QString(),
                 QStringLiteral("rot"));
    ini.writeini(2, 7, QStringLiteral("farben"), QStringLiteral("leer"), QString(), QString());
    // A row in another folder, which must not turn up in the listings below.
    ini.writeini(2, 7, QStringLiteral("andere"), QStringLiteral("a"), QString(), QStringLiteral("b"));

    // The listing is limited to one user and follows the order in which the rows were written.
    EXPECT_EQ(ini.values(2, 5, QStringLiteral("Farben")),
              QStringList({QStringLiteral("blau"), QStringLiteral("schwarz")}));
    EXPECT_EQ(ini.names(2, 5, QStringLiteral("farben")),
              QStringList({QStringLiteral("hintergrund"), QStringLiteral("text")}));
    // User -2 stands for all users here. The values of both follow each other in table order, and
    // the empty value keeps its place.
    EXPECT_EQ(
        ini.values(2, -2, QStringLiteral("farben")),
        QStringList({QStringLiteral("blau"), QStringLiteral("schwarz"), QStringLiteral("rot"), QString()}));
    // hintergrund is listed twice, once per user, so the names line up with the four values above.
    EXPECT_EQ(ini.names(2, -2, QStringLiteral("farben")).size(), 4);
    EXPECT_EQ(ini.names2values(2, 5, QStringLiteral("farben")),
              QStringList({QStringLiteral("hintergrund=blau"), QStringLiteral("text=schwarz")}));
    // -2: the later row of a name replaces the earlier value in place; an empty value drops it.
    EXPECT_EQ(ini.names2values(2, -2, QStringLiteral("farben")),
              QStringList({QStringLiteral("hintergrund=rot"), QStringLiteral("text=schwarz")}));
    // User -3 also covers all users but shows whose row won. hintergrund is first set by user 5
    // and then replaced by user 7, giving 7 -> (rot). leer stays in the list, as its entry has
    // text even though the value is empty.
    EXPECT_EQ(ini.names2values(2, -3, QStringLiteral("farben")),
              QStringList({QStringLiteral("hintergrund=7 -> (rot)"), QStringLiteral("text=5 -> (schwarz)"),
                           QStringLiteral("leer=7 -> ()")}));
    // -3 means nothing special outside names2values.
    EXPECT_TRUE(ini.names(2, -3, QStringLiteral("farben")).isEmpty());
}

TEST_F(SettingsTableTest, LastSettingsRoundTrip) {
    // Nothing is saved yet, so the given default comes back.
    EXPECT_EQ(ini.lastsettings_load(4, 9, QStringLiteral("Filter"), QStringLiteral("alle")).toString(),
              QStringLiteral("alle"));
    EXPECT_TRUE(ini.lastsettings_save(4, 9, QStringLiteral("Filter"), QStringLiteral("offen")));
    // Same module and name for another user; the loads below show that neither user's choice
    // replaces the other's.
    EXPECT_TRUE(ini.lastsettings_save(4, 10, QStringLiteral("Filter"), QStringLiteral("bezahlt")));
    EXPECT_EQ(ini.lastsettings_load(4, 9, QStringLiteral("filter"), QString()).toString(),
              QStringLiteral("offen"));
    EXPECT_EQ(ini.lastsettings_load(4, 10, QStringLiteral("filter"), QString()).toString(),
              QStringLiteral("bezahlt"));
    // These settings are ordinary rows in a fixed folder with a fixed description. The argument
    // becomes the name, in lower case.
    EXPECT_EQ(rows().first(), QStringLiteral("0|4|9|lastsettings|filter|offen|Status Auswahlfeld"));
}

TEST_F(SettingsTableTest, ReentryFailsClearlyInsteadOfWaiting) {
    // The connect inside the outer read runs this handler, which calls the component again.
    conn.close();
    // Takes the message from inside the handler, so it can be checked after the outer call has
    // ended.
    QString inner;
    // The exception is caught inside the handler. If it escaped, it would end the outer read as
    // well, which has to finish normally.
    conn.afterConnect = [&](qz::db::Connection&) {
        try {
            ini.writeini(1, 1, QStringLiteral("f"), QStringLiteral("n"), QString(), 1);
        } catch (const EZVrax3IniBusy& e) {
            inner = e.message();
        }
    };
    EXPECT_EQ(ini.readini(1, 1, QStringLiteral("f"), QStringLiteral("n"), 5).toInt(), 5);
    // The message names both the refused call and the one still running, which helps to find the
    // place where the calls are nested.
    EXPECT_TRUE(inner.contains(QLatin1String("writeini"))) << inner.toStdString();
    EXPECT_TRUE(inner.contains(QLatin1String("readini"))) << inner.toStdString();
    EXPECT_FALSE(ini.isBusy());
    // The handler refers to the local inner, while conn belongs to the fixture and lives longer.
    conn.afterConnect = nullptr;

    // Errors clear the busy mark: the next call runs.
    ini.setqzDBTableName(QStringLiteral("fehlt"));
    EXPECT_THROW(ini.readini(1, 1, QStringLiteral("f"), QStringLiteral("n"), 0), qz::db::EDatabaseError);
    EXPECT_FALSE(ini.isBusy());
    // The name contains a second statement. It has to be refused as a table name and not run; the
    // last write of this test shows that the table still exists.
    ini.setqzDBTableName(QStringLiteral("vrax3ini; DROP TABLE VRAX3INI"));
    EXPECT_THROW(ini.writeini(1, 1, QStringLiteral("f"), QStringLiteral("n"), QString(), 0),
                 qz::db::EDatabaseError);
    // An empty name and a null connection mean keep or default: the name is vrax3ini again and the
    // connection stays the one set before.
    ini.setqzDBTableName(QString());
    ini.Initialize(nullptr);
    EXPECT_EQ(ini.qzDBTableName(), QStringLiteral("vrax3ini"));
    EXPECT_EQ(ini.ADSConnection(), &conn);
    EXPECT_TRUE(ini.writeini(1, 1, QStringLiteral("f"), QStringLiteral("n"), QString(), 3));
}

// Puts the process formats back as they were.
class FormatSettingsGuard {
public:
    ~FormatSettingsGuard() { qz::rtl::formatSettings() = fSaved; }

private:
    // The copy is taken when the guard is created, so the guard has to come before the first
    // change of the formats.
    qz::rtl::FormatSettings fSaved = qz::rtl::formatSettings();
};

// Decimal point and month first, the opposite of the tool defaults with their decimal comma and
// day first. A value stored in the format of one would be misread under the other.
qz::rtl::FormatSettings pointFormats() {
    qz::rtl::FormatSettings f;
    f.decimalSeparator = QLatin1Char('.');
    f.thousandSeparator = QLatin1Char(',');
    f.dateSeparator = QLatin1Char('/');
    f.shortDateFormat = QStringLiteral("mm/dd/yyyy");
    return f;
}

TEST_F(SettingsTableTest, NumbersDatesAndBooleansReadBackAsValuesUnderAnyFormats) {
    FormatSettingsGuard guard;
    const qz::rtl::TDateTime day = qz::rtl::EncodeDate(2024, 3, 5);
    // A date counts days and a time is a fraction of a day, so adding them gives one moment.
    const qz::rtl::TDateTime moment = day + qz::rtl::EncodeTime(10, 30, 15, 0);
    // The nested loops cover all four pairs of writing and reading formats. The second writing
    // round overwrites the rows of the first, so six rows remain at the end.
    const qz::rtl::FormatSettings formats[] = {pointFormats(), qz::rtl::FormatSettings::toolDefaults()};
    // Written under one set of formats, read under each.
    for (const qz::rtl::FormatSettings& writing : formats) {
        qz::rtl::formatSettings() = writing;
        ini.writeini(1, -1, QStringLiteral("werte"), QStringLiteral("mwst"), QStringLiteral("Steuersatz"),
                     0.19);
        ini.writeini(1, -1, QStringLiteral("werte"), QStringLiteral("betrag"), QString(),
                     qz::rtl::Currency::fromDouble(12.34));
        // A date without a time part is stored as the day alone, while the moment below also keeps
        // hours to milliseconds.
        ini.writeini(1, -1, QStringLiteral("werte"), QStringLiteral("ab"), QString(), Variant::fromDate(day));
        ini.writeini(1, -1, QStringLiteral("werte"), QStringLiteral("zeit"), QString(),
                     Variant::fromDate(moment));
        ini.writeini(1, -1, QStringLiteral("werte"), QStringLiteral("an"), QString(), true);
        ini.writeini(1, -1, QStringLiteral("werte"), QStringLiteral("text"), QString(),
                     QStringLiteral("1.50"));
        for (const qz::rtl::FormatSettings& reading : formats) {
            qz::rtl::formatSettings() = reading;
            auto read = [&](const char* name) {
                return ini.readini(1, -1, QStringLiteral("werte"), QString::fromLatin1(name), Variant());
            };
            // Calculating with the value shows that it is a number; 0.19 read with the wrong
            // separator would not give 19.
            EXPECT_DOUBLE_EQ(read("mwst").toDouble() * 100, 19.0);
            EXPECT_DOUBLE_EQ(read("betrag").toDouble(), 12.34);
            EXPECT_EQ(read("ab").kind(), Variant::Kind::Date);
            EXPECT_DOUBLE_EQ(read("ab").toDateTime(), day);
            // The time passes through text with milliseconds, so it is compared within 1e-9 of a
            // day, less than a tenth of one.
            EXPECT_NEAR(read("zeit").toDateTime(), moment, 1e-9);
            EXPECT_EQ(read("an").kind(), Variant::Kind::Boolean);
            EXPECT_TRUE(read("an").toBool());
            // A text stays the text it was, even when it looks like a number.
            EXPECT_EQ(read("text").kind(), Variant::Kind::String);
            EXPECT_EQ(read("text").toString(), QStringLiteral("1.50"));
            // Listings give the values as text in the process formats.
            EXPECT_EQ(ini.values(1, -1, QStringLiteral("werte")).first(), Variant(0.19).toString());
        }
    }
    // WERT holds plain texts that do not depend on the formats, WERTTYP their kinds; texts and
    // whole numbers have none.
    EXPECT_EQ(rows(),
              (QStringList{QStringLiteral("0|1|-1|werte|mwst|0.19|Steuersatz"),
                           QStringLiteral("0|1|-1|werte|betrag|12.34|<null>"),
                           QStringLiteral("0|1|-1|werte|ab|2024-03-05|<null>"),
                           QStringLiteral("0|1|-1|werte|zeit|2024-03-05 10:30:15.000|<null>"),
                           QStringLiteral("0|1|-1|werte|an|True|<null>"),
                           QStringLiteral("0|1|-1|werte|text|1.50|<null>")}));
    // A date with and without time has the same kind; the form of the text tells them apart. The
    // last row is the text.
    EXPECT_EQ(kinds(), (QStringList{QStringLiteral("double"), QStringLiteral("currency"), QStringLiteral("date"),
                                    QStringLiteral("date"), QStringLiteral("boolean"), QStringLiteral("<null>")}));
    // Overwriting a typed value with a text drops the kind.
    ini.writeini(1, -1, QStringLiteral("werte"), QStringLiteral("mwst"), QString(), QStringLiteral("0.19"));
    EXPECT_EQ(ini.readini(1, -1, QStringLiteral("werte"), QStringLiteral("mwst"), Variant()).kind(),
              Variant::Kind::String);
    // A whole number is stored without a kind, so toInt has to convert it from what was read.
    ini.writeini(1, -1, QStringLiteral("werte"), QStringLiteral("nr"), QString(), 42);
    EXPECT_EQ(ini.readini(1, -1, QStringLiteral("werte"), QStringLiteral("nr"), Variant()).toInt(), 42);
}

TEST_F(SettingsTableTest, TextsOfEarlierVersionsStayReadable) {
    FormatSettingsGuard guard;
    // The expected texts in the table depend on these formats: decimal comma, and day before
    // month.
    qz::rtl::formatSettings() = qz::rtl::FormatSettings::toolDefaults();
    struct Case {
        const char* stored;
        const char* kind_; // WERTTYP
        Variant::Kind kind;
        const char* asText; // under the tool formats
    };
    // The kind decides, not the look of the text: 0.19 alone stays a text, but with double it
    // becomes a number, shown as 0,19. DOUBLE works like double. A 13th month or an unknown kind
    // falls back to the text without an error.
    const Case cases[] = {
        // What earlier versions and other programs stored (no kind) stays the text it was.
        {"0.19", nullptr, Variant::Kind::String, "0.19"},
        {"9.99", nullptr, Variant::Kind::String, "9.99"},
        {"2024-03-05", nullptr, Variant::Kind::String, "2024-03-05"},
        {"007", nullptr, Variant::Kind::String, "007"},
        {"true", nullptr, Variant::Kind::String, "true"},
        // Texts with a kind; a text that does not read as its kind stays as it is.
        {"0.19", "double", Variant::Kind::Double, "0,19"},
        {"-1e+20", "DOUBLE", Variant::Kind::Double, "-1E20"},
        {"2024-03-05", "date", Variant::Kind::Date, "05.03.2024"},
        {"False", "boolean", Variant::Kind::Boolean, "False"},
        {"abc", "double", Variant::Kind::String, "abc"},
        {"2024-13-05", "date", Variant::Kind::String, "2024-13-05"},
        {"5", "unknown", Variant::Kind::String, "5"},
    };
    int n = 0;
    for (const Case& c : cases) {
        // Each case gets a name of its own, alt1, alt2 and so on, so the update below hits just
        // its row.
        const QString name = QStringLiteral("alt%1").arg(++n);
        insertRow(0, 2, -1, QStringLiteral("alt"), name, QString::fromLatin1(c.stored));
        // Cases without a kind keep the null from the insert, as in rows written before the column
        // was used.
        if (c.kind_)
            conn.execute(QStringLiteral("UPDATE VRAX3INI SET WERTTYP = ? WHERE NAME = ?"),
                         {QString::fromLatin1(c.kind_), name});
        // The default is an empty Variant, so a row that was not found would fail the kind check
        // instead of passing as text.
        const Variant v = ini.readini(2, -1, QStringLiteral("alt"), name, Variant());
        EXPECT_EQ(v.kind(), c.kind) << c.stored;
        EXPECT_EQ(v.toString(), QString::fromLatin1(c.asText)) << c.stored;
    }
}

TEST_F(SettingsTableTest, QueryComponentAndMissingConnection) {
    // The query has ini as its owner, but the test deletes it first through the pointer, before
    // the fixture goes away.
    std::unique_ptr<tqzAdsQuery> q(ini.CreateQueryComponent());
    EXPECT_EQ(q->owner(), &ini);
    EXPECT_EQ(q->connection(), &conn);
    // The query comes with live editing, a fresh record count and filters respected in counting,
    // so callers need not set these themselves.
    EXPECT_TRUE(q->requestLive());
    EXPECT_TRUE(q->freshRecordCount());
    EXPECT_EQ(q->filterCounting(), qz::db::SqlDataset::FilterCounting::RESPECT_WHEN_COUNTING);

    // Never initialized, so it has no connection. The read reports a database error instead of
    // returning the default, and the busy mark is cleared again.
    tZVrax3Ini lonely;
    EXPECT_THROW(lonely.readini(1, 1, QStringLiteral("f"), QStringLiteral("n"), 0), qz::db::EDatabaseError);
    EXPECT_FALSE(lonely.isBusy());
}

} // namespace

// erptrigger.qztf_vcard_savecontacts from scripts, over an ERP database with one customer and
// its contact persons.
#include "foundation/qzADSSQLfunctionContainer.h"
#include "foundation/qzAdsTable.h"
#include "interfaces/vCard.h"
#include "platform/text/text_codec.h"
#include "platform/ui/message_dialog.h"
#include "tests/support/erp_db.h"
#include "tests/support/qt_application_env.h"
#include "tests/support/utf8.h"
#include "trigger/zqzERPTriggerSystem.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace qz::interfaces;
using qz::test::q;

namespace {

// Exercises the vCard export the way a customer script does: call() wraps an argument list in a
// small script, runs it in the trigger system and returns the result as text. The tests then parse
// the written file with read() or look at its undecoded start with bytes(). SetUp connects the
// database, passes the connection to the trigger system and inserts the customers and persons that
// the expected values come from. Each test has its own temporary directory, so files merge only
// within one test.
struct VcardSaveContacts : ::testing::Test {
    // Members are destroyed in reverse order, so the trigger system goes before the connection it
    // points to, and the connection before the database.
    qz::test::ErpDatabase db;
    tqzAdsConnection conn;
    tqzERPTriggerSystem ts;
    qz::rtl::Component form;
    QTemporaryDir dir;
    QStringList dialogs;

    void SetUp() override {
        db.connect(conn);
        ts.setADSConnection(&conn);
        // Answers every message with its default button, so that a dialog cannot block the run.
        // The handler captures this fixture and must be removed in TearDown.
        qz::ui::setMessageHandler([this](const qz::ui::MessageRequest& r) {
            dialogs << r.text;
            return r.defaultResult;
        });
        // The blanks around country, email and person name check trimming, and the all-blank
        // mobile number and person name count as empty. If the insert fails, the fatal assertion
        // keeps the test body from running.
        ASSERT_TRUE(ts.qzSQL()->RunQuery(
            q("SCRIPT: INSERT INTO ADRESSEN (K_NUMMER, K_NAME, K_NAME1, K_NAME2, K_STRASSE, K_STRASSE2, "
              "K_LAND, "
              "K_PLZ, K_ORT, K_ORTSTEIL, K_AP, K_TEL, K_FAX, K_EMAIL, K_HOMEPAGE, K_MOBIL) VALUES (4711, "
              "'Spedition', 'Nord', '', 'Hafenstraße 5', '', ' DE ', '20457', 'Hamburg', 'Altona', "
              "'Frau Schulz', '040 123', '040 123', ' info@nord.example ', 'https://nord.example', '   ');"
              "INSERT INTO ADRESSEN (K_NUMMER, K_NAME, K_AP) VALUES (4712, 'Leer', '');"
              "INSERT INTO AP_KATEGORIEN (APKID, KATEGORIE) VALUES (7, 'Disposition');"
              "INSERT INTO KD03 (MINDEX, K_NUMMER, NAME, TELEFON, EMAIL, GEBDATUM, APKID) VALUES "
              "(1, 4711, ' Jan Meyer ', '040 555', 'jan@nord.example', '1980-02-29', 7);"
              "INSERT INTO KD03 (MINDEX, K_NUMMER, NAME, TELEFON) VALUES (2, 4711, '  ', '1');"
              "INSERT INTO KD03 (MINDEX, K_NUMMER, NAME, MOBIL) VALUES (3, 4711, 'Eva Roth', '0170 1')"),
            false));
    }
    // The handler outlives the fixture unless it is cleared, and would then refer to a destroyed
    // object.
    void TearDown() override { qz::ui::setMessageHandler({}); }

    QString file(const char* name) const { return dir.filePath(QLatin1String(name)); }
    // erptrigger.qztf_vcard_savecontacts(args) from a script; its result, or "E:" + message.
    QString call(const QString& args) {
        // args is pasted in unchanged, so it has to be valid script syntax with its strings
        // already quoted. The count goes through IntToStr so that success and the "E:" message are
        // both strings.
        const QString script = q("function Go: Variant;\rbegin\r try\r  Result := "
                                 "IntToStr(erptrigger.qztf_vcard_savecontacts(") +
                               args +
                               q("));\r except\r  on E: Exception do Result := 'E:' + E.Message;\r end;\r"
                                 "end;\rbegin end.");
        return ts.onlyscript_ReturnValue(&form, script, q("none"), q("Go")).toString();
    }
    QString quoted(const QString& s) const { return u'\'' + s + u'\''; }
    // Uses EXPECT because a fatal assertion is not allowed in a function that returns a value; if
    // the file cannot be opened, the failure is recorded and empty text is parsed.
    TvContactsCollection read(const QString& path) const {
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << path.toStdString();
        TvCard card;
        card.InsertFromText(qz::text::decodeAuto(f.readAll(), qz::text::Encoding::Ansi));
        return card.vContacts;
    }
    QByteArray bytes(const QString& path) const {
        QFile f(path);
        f.open(QIODevice::ReadOnly);
        return f.readAll();
    }
};

} // namespace

TEST_F(VcardSaveContacts, MainContactFromTheCustomer) {
    // The arguments are customer number, person index, all-contacts flag, target, version and
    // encoding. Index 0 without the flag gives just the main contact.
    EXPECT_EQ(call(q("4711, 0, False, ") + quoted(file("main.vcf")) + q(", 30, 4")), q("1"));
    const TvContactsCollection contacts = read(file("main.vcf"));
    ASSERT_EQ(contacts.Count(), 1);
    const TvContact& c = contacts.Items(0);
    EXPECT_EQ(c.ID, q("qzerp4711_main"));
    EXPECT_EQ(c.FullName, q("Frau Schulz"));
    // Joined from K_NAME and K_NAME1; the empty K_NAME2 must not leave a trailing blank. The city
    // below is built likewise from K_ORT and K_ORTSTEIL.
    EXPECT_EQ(c.Company, q("Spedition Nord"));
    EXPECT_EQ(c.WebsiteURL, q("https://nord.example"));
    ASSERT_EQ(c.Addresses.Count(), 1);
    EXPECT_EQ(c.Addresses.Items(0).City, q("Hamburg Altona"));
    EXPECT_EQ(c.Addresses.Items(0).Country, q("DE"));
    EXPECT_EQ(c.Addresses.Items(0).Street, q("Hafenstraße 5"));
    // The same number as voice and fax gives two telephones; a blank mobile none.
    ASSERT_EQ(c.PhoneNumbers.Count(), 2);
    EXPECT_EQ(c.PhoneNumbers.Items(0).PhoneType, phoneTypeBit(ptVoice));
    EXPECT_EQ(c.PhoneNumbers.Items(1).PhoneType, phoneTypeBit(ptFax));
    EXPECT_EQ(c.Emails.Items(0).EmailAddress, q("info@nord.example"));
    // Encoding 4 puts the UTF-8 byte order mark first. The literal is split because B and E are
    // hex digits and would otherwise be read as part of the \xBF escape.
    EXPECT_TRUE(bytes(file("main.vcf"))
                    .startsWith("\xEF\xBB\xBF"
                                "BEGIN:VCARD\r\nVERSION:3.0\r\n"));
}

TEST_F(VcardSaveContacts, ContactPersonsAndRepeatedLoadMerges) {
    // The prefix asks for merging into an existing file. It works in either case: lower here,
    // upper in the last test.
    const QString target = q("load:") + file("all.vcf");
    // Index 3 with all contacts: every person with a name, and the main contact.
    EXPECT_EQ(call(q("4711, 3, True, ") + quoted(target) + q(", 40, 2")), q("3"));
    // The second run finds the same IDs and must still give 3, not 6.
    EXPECT_EQ(call(q("4711, 3, True, ") + quoted(target) + q(", 40, 2")), q("3"));
    EXPECT_TRUE(bytes(file("all.vcf")).startsWith("\xFF\xFE"));
    const TvContactsCollection contacts = read(file("all.vcf"));
    ASSERT_EQ(contacts.Count(), 3);
    EXPECT_EQ(contacts.Items(0).ID, q("qzerp4711_main"));
    // Two runs must not double the lists inside a contact either.
    EXPECT_EQ(contacts.Items(0).PhoneNumbers.Count(), 2);
    EXPECT_EQ(contacts.Items(0).Addresses.Count(), 1);
    const TvContact& jan = contacts.Items(1);
    // The ID is made of the customer number and MINDEX. Person 2 has a blank name and is left out,
    // so the next ID ends in _3.
    EXPECT_EQ(jan.ID, q("qzerp4711_1"));
    EXPECT_EQ(jan.FullName, q("Jan Meyer"));
    // Looked up in AP_KATEGORIEN through the person's APKID 7.
    EXPECT_EQ(jan.JobTitle, q("Disposition"));
    EXPECT_EQ(qz::rtl::toQDateTime(jan.BirthDay).date(), QDate(1980, 2, 29));
    EXPECT_EQ(jan.vCardVersion, vv40);
    EXPECT_EQ(contacts.Items(2).ID, q("qzerp4711_3"));
    // Eva Roth has no GEBDATUM, and 0 stands for no birthday.
    EXPECT_EQ(contacts.Items(2).BirthDay, 0);
    EXPECT_EQ(contacts.Items(2).PhoneNumbers.Items(0).PhoneType, phoneTypeBit(ptCell));

    // One person by index; the merge keeps the other contacts of the file.
    EXPECT_EQ(call(q("4711, 1, False, ") + quoted(target) + q(", 40, 2")), q("3"));
    // The call above returned 3 although it exported one person, so the result counts the contacts
    // in the merged file.
    EXPECT_EQ(read(file("all.vcf")).Count(), 3);
}

TEST_F(VcardSaveContacts, VersionsEncodingsAndNothingToWrite) {
    // A null versionLine means that no VERSION line may appear, which version 0 asks for; 99 ends
    // up as 4.0. The big-endian UTF-16 start contains a zero byte, so its length of 4 is given
    // explicitly, as a plain C string would end there.
    struct Case {
        int version, encoding;
        const char* versionLine;
        QByteArray start;
    } cases[] = {{99, 0, "VERSION:4.0", "BEGIN:VCARD\r\nVERSION:4.0"},
                 {0, 1, nullptr, "BEGIN:VCARD\r\nN:"},
                 {21, 4, "VERSION:2.1",
                  "\xEF\xBB\xBF"
                  "BEGIN"},
                 {30, 5, "VERSION:3.0",
                  QByteArray("\xFE\xFF\x00"
                             "B",
                             4)},
                 {30, 3, "VERSION:3.0", "BEGIN:VCARD"}};
    int n = 0;
    for (const Case& tc : cases) {
        const QString path = file("v") + QString::number(++n) + q(".vcf");
        EXPECT_EQ(call(q("4711, 0, False, %1, %2, %3").arg(quoted(path)).arg(tc.version).arg(tc.encoding)),
                  q("1"));
        const QByteArray b = bytes(path);
        EXPECT_TRUE(b.startsWith(tc.start)) << tc.version << " " << tc.encoding;
        // UTF-7 consists of ASCII bytes only, with ß written as +AN8-, so the decoder has to be
        // told about it.
        const QString text =
            qz::text::decodeAuto(b, tc.encoding == 3 ? qz::text::Encoding::Utf7 : qz::text::Encoding::Ansi);
        EXPECT_EQ(text.contains(q("VERSION:")), tc.versionLine != nullptr);
        if (tc.versionLine) {
            EXPECT_TRUE(text.contains(QLatin1String(tc.versionLine)));
        }
        // Encoding 1 has no ß and writes a question mark in its place.
        EXPECT_TRUE(text.contains(tc.encoding == 1 ? q("Hafenstra?e 5") : q("Hafenstraße 5"))) << tc.encoding;
        // read() does not ask for UTF-7, but the company name is plain letters and a blank, which
        // look the same in that encoding.
        EXPECT_EQ(read(path).Items(0).Company, q("Spedition Nord")) << tc.encoding;
    }
    // Customer 0, an empty target and an unknown customer all return 0 and raise no error.
    EXPECT_EQ(call(q("0, 0, False, ") + quoted(file("x.vcf")) + q(", 30, 0")), q("0"));
    EXPECT_EQ(call(q("4711, 0, False, '', 30, 0")), q("0"));
    EXPECT_EQ(call(q("999, 0, False, ") + quoted(file("x.vcf")) + q(", 30, 0")), q("0"));
    // No persons and an empty contact name: nothing to write.
    EXPECT_EQ(call(q("4712, 0, True, ") + quoted(file("x.vcf")) + q(", 30, 0")), q("0"));
    // The three calls that name x.vcf share this check: with nothing to write, not even an empty
    // file may be left.
    EXPECT_FALSE(QFile::exists(file("x.vcf")));
    // LOAD: of a missing file creates it under the name after the prefix.
    EXPECT_EQ(call(q("4711, 0, False, ") + quoted(q("LOAD:") + file("neu.vcf")) + q(", 30, 0")), q("1"));
    EXPECT_TRUE(QFile::exists(file("neu.vcf")));
    // File errors reach the script.
    EXPECT_TRUE(
        call(q("4711, 0, False, ") + quoted(file("no/such/dir/y.vcf")) + q(", 30, 0")).startsWith(q("E:")));
}

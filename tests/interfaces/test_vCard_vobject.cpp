// Our vCard files against python3-vobject, which reads and writes the format independently.
#include "interfaces/vCard.h"
#include "platform/rtl/datetime.h"
#include "tests/support/utf8.h"

#include <QBuffer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace qz::interfaces;
using qz::test::q;

namespace {

// Checks vCard exchange with python3-vobject in both directions. One test saves a sample contact
// in three format versions, lets a Python process parse each file and print it as JSON, and
// compares that with the values put in. The other captures a card that vobject serialises to
// standard output and loads those bytes through TvCard. Both Python programs are handed to the
// interpreter as text with -c, so no script files are needed, and both tests skip when vobject
// cannot be imported.
const char* const kVobjectPython = "/usr/bin/python3";

// Reads a file with vobject and prints each card's properties as JSON: name -> list of
// {value, params, singletons, raw} (raw: the property's serialised value text).
const char* const kVobjectReader = R"PY(
import sys, json, vobject
out = []
for card in vobject.readComponents(open(sys.argv[1], encoding='utf-8').read()):
    props = {}
    for name, lines in card.contents.items():
        items = []
        for l in lines:
            v = l.value
            if name == 'n':
                v = [v.family, v.given, v.additional, v.prefix, v.suffix]
            elif name == 'adr':
                v = [v.box, v.extended, v.street, v.city, v.region, v.code, v.country]
            elif isinstance(v, bytes):
                v = len(v)
            elif not isinstance(v, (str, list)):
                v = str(v)
            items.append({'value': v, 'params': {k.upper(): p for k, p in l.params.items()},
                          'singletons': [s.upper() for s in l.singletonparams]})
        props[name] = items
    out.append(props)
print(json.dumps(out))
)PY";

// vobject's own 3.0 output, folded at 75 octets, for our reader.
const char* const kVobjectWriter = R"PY(
import sys, vobject
c = vobject.vCard()
c.add('n').value = vobject.vcard.Name(family='Schmidt', given='Anna')
c.add('fn').value = 'Anna Schmidt, Vertrieb Süd'
c.add('note').value = 'Eine lange Notiz, die über mehrere Zeilen gefaltet wird\nzweite Zeile ' * 3
t = c.add('tel'); t.value = '+49 89 123'; t.type_param = 'WORK'
e = c.add('email'); e.value = 'anna@example.de'; e.type_param = 'INTERNET'
a = c.add('adr'); a.value = vobject.vcard.Address(street='Lange Straße 1', city='München', code='80331', country='DE')
sys.stdout.write(c.serialize())
)PY";

// QProcess::execute returns the exit code, or a negative number when the program cannot be
// started, so a missing interpreter and a missing module both give false.
bool vobjectAvailable() {
    return QProcess::execute(QString::fromLatin1(kVobjectPython),
                             {QStringLiteral("-c"), QStringLiteral("import vobject")}) == 0;
}

// With -c the file becomes sys.argv[1] of the reader script. A failed run is reported here without
// stopping; output that is not JSON then yields an empty array, which the caller's size check
// catches.
QJsonArray vobjectRead(const QString& file) {
    QProcess p;
    p.start(QString::fromLatin1(kVobjectPython),
            {QStringLiteral("-c"), QString::fromLatin1(kVobjectReader), file});
    // The exit code and the collected output are only meaningful once the process has ended.
    p.waitForFinished(60000);
    const QByteArray err = p.readAllStandardError();
    EXPECT_EQ(p.exitCode(), 0) << err.constData();
    return QJsonDocument::fromJson(p.readAllStandardOutput()).array();
}

// A property the card lacks passes through as an empty array and an empty object, so the caller's
// comparison fails on an empty value instead of crashing. Names are given in lower case, as the
// reader script reports them.
QJsonObject vobjectFirst(const QJsonObject& card, const char* name) {
    return card.value(QLatin1String(name)).toArray().at(0).toObject();
}

// The test calls this again to work out the expected REV, so the values must stay fixed; a current
// timestamp here would make the two calls differ. Commas, umlauts and a two-line note make
// escaping and encoding matter.
TvContact vobjectSample(TvCardVersion v) {
    TvContact c;
    c.vCardVersion = v;
    c.LastName = q("Müller");
    c.FirstName = QStringLiteral("Hans");
    c.MiddleName = QStringLiteral("P");
    c.FullName = q("Hans Müller, Spedition");
    c.Company = QStringLiteral("Spedition Nord");
    c.JobTitle = QStringLiteral("Disponent");
    c.ID = QStringLiteral("K-1001");
    c.WebsiteURL = QStringLiteral("https://spedition.example/?a=1");
    c.BirthDay = qz::rtl::EncodeDate(1970, 5, 17);
    c.Updated = qz::rtl::EncodeDate(2024, 1, 31) + qz::rtl::EncodeTime(12, 30, 45, 0);
    c.Categories = {QStringLiteral("Kunde"), QStringLiteral("Lieferant A")};
    c.Note = {QStringLiteral("erste Zeile"), QStringLiteral("zweite, mit Komma")};
    c.GeoLocation = {48.1, 11.5};
    c.Emails.Add({QStringLiteral("hans@spedition.example"), ftWork, true});
    // Two phone types are combined as bits; the raw 2.1 line in the test expects both, as
    // VOICE,FAX.
    c.PhoneNumbers.Add(
        {QStringLiteral("+49 40 1234"), phoneTypeBit(ptVoice) | phoneTypeBit(ptFax), true, ftWork});
    TvAddress& a = c.Addresses.Add();
    a.Street = q("Hafenstraße 5");
    a.City = QStringLiteral("Hamburg");
    a.PostCode = QStringLiteral("20457");
    a.Country = QStringLiteral("DE");
    a.AddressType = ftWork;
    // QImage allocates its pixels uninitialised, so the fill is what gives the picture defined
    // content.
    QImage image(16, 16, QImage::Format_RGB32);
    image.fill(Qt::darkGreen);
    c.setPhoto(image, "PNG");
    return c;
}

// Returns the first physical line that starts with key, without joining folded continuations, so
// it suits short properties. Splitting at the line feed leaves a carriage return at the end, which
// trimmed() removes. No match gives a null string.
QString vobjectRawLine(const QString& file, const QString& key) {
    QFile f(file);
    f.open(QIODevice::ReadOnly);
    for (const QByteArray& l : f.readAll().split('\n'))
        if (l.startsWith(key.toLatin1())) return QString::fromUtf8(l).trimmed();
    return QString();
}

} // namespace

TEST(VCardVobject, OurFilesReadByVobject) {
    if (!vobjectAvailable()) GTEST_SKIP() << "python3-vobject not installed";
    QTemporaryDir dir;
    for (TvCardVersion v : {vv21, vv30, vv40}) {
        // Adds the version number to each failure message, since the same checks run for all
        // three.
        SCOPED_TRACE(int(v));
        TvCard card;
        card.ProdID = QStringLiteral("-//Norquell//Vrax3//DE");
        card.vContacts.Add(vobjectSample(v));
        const QString file = dir.filePath(QStringLiteral("v%1.vcf").arg(int(v)));
        card.SaveToFile(file);
        const QJsonArray cards = vobjectRead(file);
        // This must stop the test, because everything below reads card 0.
        ASSERT_EQ(cards.size(), 1);
        const QJsonObject c = cards.at(0).toObject();
        EXPECT_EQ(vobjectFirst(c, "fn").value(QStringLiteral("value")).toString(),
                  q("Hans Müller, Spedition"));
        // The reader script lists the name as family, given, additional, prefix, suffix, so index
        // 0 is the last name and 1 the first name.
        const QJsonArray n = vobjectFirst(c, "n").value(QStringLiteral("value")).toArray();
        EXPECT_EQ(n.at(0).toString(), q("Müller"));
        EXPECT_EQ(n.at(1).toString(), QStringLiteral("Hans"));
        EXPECT_EQ(vobjectFirst(c, "uid").value(QStringLiteral("value")).toString(), QStringLiteral("K-1001"));
        EXPECT_EQ(vobjectFirst(c, "email").value(QStringLiteral("value")).toString(),
                  QStringLiteral("hans@spedition.example"));
        EXPECT_EQ(vobjectFirst(c, "tel").value(QStringLiteral("value")).toString(),
                  QStringLiteral("+49 40 1234"));
        // Order from the reader script: box, extended, street, city, region, code, country. Street
        // is therefore index 2, city 3 and country 6.
        const QJsonArray adr = vobjectFirst(c, "adr").value(QStringLiteral("value")).toArray();
        EXPECT_EQ(adr.at(2).toString(), q("Hafenstraße 5"));
        EXPECT_EQ(adr.at(3).toString(), QStringLiteral("Hamburg"));
        EXPECT_EQ(adr.at(6).toString(), QStringLiteral("DE"));
        // Cuts off whatever follows the seconds and drops the separators: 2024-01-31T12:30:45Z
        // becomes 20240131T123045. The expected value is converted to UTC before it is formatted.
        EXPECT_EQ(vobjectFirst(c, "rev")
                      .value(QStringLiteral("value"))
                      .toString()
                      .left(19)
                      .remove(u'-')
                      .remove(u':'),
                  qz::rtl::toQDateTime(vobjectSample(v).Updated).toUTC().toString(u"yyyyMMddTHHmmss"));
        // The reader script replaces decoded bytes by their length. A photo left as text would
        // arrive as a JSON string, for which toInt() gives 0, so this passes only if vobject
        // really decoded the picture.
        EXPECT_GT(vobjectFirst(c, "photo").value(QStringLiteral("value")).toInt(), 40);
        const QString note = vobjectFirst(c, "note").value(QStringLiteral("value")).toString();
        EXPECT_TRUE(note.startsWith(QStringLiteral("erste Zeile\nzweite, mit Komma"))) << note.toStdString();
        if (v == vv21) {
            // vobject keeps the bare 2.1 type words as singletons: compare the raw line.
            EXPECT_EQ(vobjectRawLine(file, QStringLiteral("TEL")),
                      QStringLiteral("TEL;VOICE,FAX;PREF:+49 40 1234"));
        }
        // Version 4.0 writes the position as a geo: URI with a comma; the other two use latitude
        // and longitude separated by a semicolon.
        if (v == vv40)
            EXPECT_EQ(vobjectRawLine(file, QStringLiteral("GEO")), QStringLiteral("GEO:geo:48.1,11.5"));
        else
            EXPECT_EQ(vobjectFirst(c, "geo").value(QStringLiteral("value")).toString(),
                      QStringLiteral("48.1;11.5"));
    }
}

TEST(VCardVobject, VobjectFoldedOutputReadByUs) {
    if (!vobjectAvailable()) GTEST_SKIP() << "python3-vobject not installed";
    QProcess p;
    // The writer script contains umlauts and must be converted as UTF-8, whereas the reader script
    // is plain ASCII and gets by with Latin-1.
    p.start(QString::fromLatin1(kVobjectPython), {QStringLiteral("-c"), QString::fromUtf8(kVobjectWriter)});
    p.waitForFinished(60000);
    ASSERT_EQ(p.exitCode(), 0) << p.readAllStandardError().constData();
    QBuffer b;
    b.setData(p.readAllStandardOutput());
    // A fold is a line break followed by a blank. Without one in the input, the test would no
    // longer exercise unfolding.
    ASSERT_TRUE(b.data().contains("\r\n ")) << "vobject output is expected to be folded";
    b.open(QIODevice::ReadOnly);
    TvCard card;
    card.LoadFromStream(b);
    ASSERT_EQ(card.vContacts.Count(), 1);
    const TvContact& c = card.vContacts.Items(0);
    EXPECT_EQ(c.FullName, q("Anna Schmidt, Vertrieb Süd"));
    EXPECT_EQ(c.LastName, QStringLiteral("Schmidt"));
    EXPECT_EQ(c.FirstName, QStringLiteral("Anna"));
    // The text is repeated three times with one line break in each, so "zweite Zeile" and the next
    // "Eine lange Notiz" share a line and four note lines result. trimmed() drops the blank after
    // the last repetition, which the loaded note is expected not to have.
    EXPECT_EQ(
        c.Note.join(u'\n'),
        q("Eine lange Notiz, die über mehrere Zeilen gefaltet wird\nzweite Zeile ").repeated(3).trimmed());
    ASSERT_EQ(c.Addresses.Count(), 1);
    EXPECT_EQ(c.Addresses.Items(0).Street, q("Lange Straße 1"));
    EXPECT_EQ(c.Addresses.Items(0).City, q("München"));
    EXPECT_EQ(c.Addresses.Items(0).Country, QStringLiteral("DE"));
    ASSERT_EQ(c.PhoneNumbers.Count(), 1);
    EXPECT_EQ(c.PhoneNumbers.Items(0).PhoneNumber, QStringLiteral("+49 89 123"));
    EXPECT_EQ(c.PhoneNumbers.Items(0).FieldType, ftWork);
    EXPECT_EQ(c.Emails.Items(0).EmailAddress, QStringLiteral("anna@example.de"));
}

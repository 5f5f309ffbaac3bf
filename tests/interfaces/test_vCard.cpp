/*
 * Checks the vCard classes by writing contacts as text, reading them back and comparing both the
 * exact lines and the restored fields. A TvCard holds the contacts, and the vCardVersion of each
 * contact selects the syntax in which it is written. Four small helpers carry most tests: two work
 * on strings, one splits the output into lines, and one sends a contact through a byte stream, so
 * that the character encoding is covered as well. Reader tests feed fixed cards instead, among
 * them folded, escaped, wrongly encoded and invalid ones. The remaining tests cover photos, files,
 * the XML form of the collections and the base64 functions.
 */
#include "interfaces/vCard.h"
#include "interfaces/vCardBase64.h"
#include "platform/rtl/datetime.h"
#include "platform/rtl/exceptions.h"
#include "platform/text/text_codec.h"
#include "tests/support/utf8.h"

#include <QBuffer>
#include <QDateTime>
#include <QFile>
#include <QPainter>
#include <QTemporaryDir>
#include <QTimeZone>
#include <gtest/gtest.h>

using namespace qz::interfaces;
using qz::test::q;

namespace {

// Works on strings only, so the byte encoding plays no part here; tests that depend on it use the
// round trip or a buffer of their own.
QString vcardTestWrite(const TvContact& c) {
    TvCard card;
    card.vContacts.Add(c);
    return card.SaveToString();
}

// Clears the card first, so that Items(0) is the first contact of this text even when a test uses
// the same card several times. The returned pointer is the caller's own card, so there is nothing
// to free.
TvCard* vcardTestRead(TvCard& card, const QString& text) {
    card.vContacts.Clear();
    card.InsertFromText(text);
    return &card;
}

// Reduces both kinds of line end to one before splitting. Folded lines are not joined: a
// continuation stays an entry of its own with its leading blank.
QStringList vcardTestLines(const QString& text) {
    QString t = text;
    t.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    return t.split(u'\n');
}

// Writes to bytes and reads them into a second card, so nothing can be carried over except through
// the stream. The contact is returned by value because that card ends with the function.
TvContact vcardTestRoundTrip(const TvContact& c) {
    TvCard card;
    card.vContacts.Add(c);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadWrite);
    card.SaveToStream(buffer);
    // Writing leaves the position at the end of the buffer; without going back the reader would
    // find no data.
    buffer.seek(0);
    TvCard back;
    back.LoadFromStream(buffer);
    // EXPECT rather than ASSERT, since the fatal form returns without a value and cannot be used
    // in a function that returns one. A value that ended its card early would show up here as a
    // wrong count.
    EXPECT_EQ(back.vContacts.Count(), 1);
    return back.vContacts.Items(0);
}

} // namespace

TEST(VCardWriter, NamesFullNameNoteOrgAndPhone) {
    TvContact c;
    c.LastName = QStringLiteral("Doe");
    c.FirstName = QStringLiteral("John");
    c.MiddleName = QStringLiteral("Q");
    const QStringList lines = vcardTestLines(vcardTestWrite(c));
    EXPECT_EQ(lines.at(0), QStringLiteral("BEGIN:VCARD"));
    EXPECT_EQ(lines.at(1), QStringLiteral("VERSION:3.0"));
    // N is always written with its five parts, so the two unused ones at the end leave their
    // semicolons.
    EXPECT_EQ(lines.at(2), QStringLiteral("N:Doe;John;Q;;"));
    const TvContact back = vcardTestRoundTrip(c);
    EXPECT_EQ(back.LastName, QStringLiteral("Doe"));
    EXPECT_EQ(back.FirstName, QStringLiteral("John"));
    EXPECT_EQ(back.MiddleName, QStringLiteral("Q"));

    TvContact empty;
    // A contact without a name still gets an FN line, with a single blank as its value. The reader
    // turns this blank back into an empty string, so it does not appear as a name.
    EXPECT_TRUE(vcardTestLines(vcardTestWrite(empty)).contains(QStringLiteral("FN: ")));
    EXPECT_EQ(vcardTestRoundTrip(empty).FullName, QString());

    TvContact n21;
    n21.vCardVersion = vv21;
    // The equals sign introduces an escape in quoted-printable text, so version 2.1 has to write
    // it as "=3D": "a=b" becomes "a=3Db". The round trip below undoes it.
    n21.Note = {QStringLiteral("a=b")};
    EXPECT_TRUE(
        vcardTestLines(vcardTestWrite(n21)).contains(QStringLiteral("NOTE;ENCODING=QUOTED-PRINTABLE:a=3Db")));
    EXPECT_EQ(vcardTestRoundTrip(n21).Note, QStringList{QStringLiteral("a=b")});

    TvCard card;
    vcardTestRead(card,
                  QStringLiteral("BEGIN:VCARD\nVERSION:3.0\nORG:Firma;Abteilung\nTEL;TYPE=TEXTPHONE:123\n"
                                 "END:VCARD\n"));
    ASSERT_EQ(card.vContacts.Count(), 1);
    EXPECT_EQ(card.vContacts.Items(0).Company, QStringLiteral("Firma"));
    // The single type TEXTPHONE sets two bits, so code that compares PhoneType with one bit for
    // equality would miss this number.
    EXPECT_EQ(card.vContacts.Items(0).PhoneNumbers.Items(0).PhoneType,
              phoneTypeBit(ptText) | phoneTypeBit(ptTextPhone));
}

TEST(VCardWriter, PhotoPiecesGeoAndRevision) {
    TvContact c;
    // One hundred characters do not fit on one line. The expected text shows a piece of 74 and one
    // of 26, each behind the blank that marks a continuation.
    c.setPhotoBase64(QString(100, u'A'));
    c.vCardVersion = vv40;
    c.GeoLocation = {48.1, 11.5};
    const QString text = vcardTestWrite(c);
    EXPECT_TRUE(text.contains(QStringLiteral("PHOTO;ENCODING=BASE64;TYPE=JPEG:\r\n ") + QString(74, u'A') +
                              QStringLiteral("\r\n ") + QString(26, u'A') + QStringLiteral("\r\nEND:VCARD")));
    EXPECT_TRUE(vcardTestLines(text).contains(QStringLiteral("GEO:geo:48.1,11.5")));
    const TvContact back = vcardTestRoundTrip(c);
    // An exact comparison of doubles is intended: the written decimal text has to lead back to the
    // same value.
    EXPECT_EQ(back.GeoLocation.Latitude, 48.1);
    EXPECT_EQ(back.GeoLocation.Longitude, 11.5);
    EXPECT_EQ(back.PhotoBase64(), QString(100, u'A'));

    // REV is written and read as UTC.
    TvCard card;
    vcardTestRead(card, QStringLiteral("BEGIN:VCARD\nREV:2024-01-31T12:30:45Z\nEND:VCARD\n"));
    // Compared in UTC, so the result does not depend on the time zone of the machine running the
    // test.
    const QDateTime rev = qz::rtl::toQDateTime(card.vContacts.Items(0).Updated);
    EXPECT_EQ(rev.toUTC(), QDateTime(QDate(2024, 1, 31), QTime(12, 30, 45), QTimeZone::utc()));
    TvContact r;
    r.Updated = card.vContacts.Items(0).Updated;
    EXPECT_TRUE(vcardTestLines(vcardTestWrite(r)).contains(QStringLiteral("REV:2024-01-31T12:30:45Z")));
    vcardTestRead(card, QStringLiteral("BEGIN:VCARD\nREV:20240131T123045\nEND:VCARD\n"));
    // Without the "Z" the same digits are taken as local time, as the QDateTime without a time
    // zone on the other side shows.
    EXPECT_EQ(qz::rtl::toQDateTime(card.vContacts.Items(0).Updated),
              QDateTime(QDate(2024, 1, 31), QTime(12, 30, 45)));
}

TEST(VCardWriter, EscapedValuesCannotEndTheCard) {
    TvContact c;
    c.vCardVersion = vv30;
    // If the line breaks were written as they are, the middle line would end the card and the last
    // one would open another. Escaped, the value stays on its own line and the round trip still
    // finds one contact.
    c.FullName = QStringLiteral("A, B\nEND:VCARD\nBEGIN:VCARD");
    c.Company = QStringLiteral("C:\\Pfad, Firma");
    c.Note = {QStringLiteral("eins, zwei"), QStringLiteral("END:VCARD"), QStringLiteral("back\\slash")};
    c.Categories = {QStringLiteral("Kunde A"), QStringLiteral("x,y")};
    // A reference into the contact, not a copy. It stays in use as the expected value in the loop
    // below, so no further address may be added to this contact in between.
    TvAddress& a = c.Addresses.Add();
    a.Street = QStringLiteral("Hauptstr. 1, Hinterhaus");
    a.City = QStringLiteral("München");
    a.Country = QStringLiteral("DE");
    a.MailingLabel = {QStringLiteral("Hauptstr. 1"), QStringLiteral("80331 München")};
    a.AddressType = ftWork;
    c.Emails.Add({QStringLiteral("x@y.de"), ftOther, false});
    // The forms escape differently, so the same contact goes through every one of them; the
    // version is printed with a failure to tell which form broke.
    for (TvCardVersion v : {vvNone, vv21, vv30, vv40}) {
        c.vCardVersion = v;
        const TvContact back = vcardTestRoundTrip(c);
        EXPECT_EQ(back.Emails.Items(0), c.Emails.Items(0)) << v;
        EXPECT_EQ(back.FullName, c.FullName) << v;
        EXPECT_EQ(back.Company, c.Company) << v;
        EXPECT_EQ(back.Note, c.Note) << v;
        EXPECT_EQ(back.Categories, c.Categories) << v;
        ASSERT_EQ(back.Addresses.Count(), 1);
        EXPECT_EQ(back.Addresses.Items(0), a) << v;
    }
}

TEST(VCardReader, QuotedPrintableByCharsetOnlyWhereDeclared) {
    TvCard card;
    // The note ends its first line with "=", a soft line break that is removed when decoding. The
    // blank at the start of the next line is text here and not a fold mark, so it remains as the
    // space before "Köln".
    const QByteArray latin1 =
        "BEGIN:VCARD\r\nVERSION:2.1\r\n"
        "NOTE;ENCODING=QUOTED-PRINTABLE;CHARSET=ISO-8859-1:Gr=FC=DFe aus=\r\n K=F6ln\r\n"
        "LABEL;QUOTED-PRINTABLE;CHARSET=UTF-8:Stra=C3=9Fe=0D=0AOrt\r\n"
        "URL:https://x.example/?a=3D1\r\nEND:VCARD\r\n";
    QBuffer b;
    b.setData(latin1);
    b.open(QIODevice::ReadOnly);
    card.LoadFromStream(b);
    const TvContact& c = card.vContacts.Items(0);
    EXPECT_EQ(c.Note, QStringList{q("Grüße aus K\u00f6ln")});
    // The URL declares no encoding, so "=3D" is part of the address. Decoding it here as well
    // would change the link to "?a=1".
    EXPECT_EQ(c.WebsiteURL, QStringLiteral("https://x.example/?a=3D1"));
}

TEST(VCardReader, BirthdayForms) {
    struct Case {
        const char* value;
        // Missing parts are filled with the first month or day, so "1985-04" gives 1 April. A date
        // without a year gets 1604, which is a leap year, so that 29 February remains possible
        // too. A time of day does not move the date: 23:10 UTC on 15 October stays the 15th in
        // every zone.
        QDate date;
    } cases[] = {{"19850412", {1985, 4, 12}},
                 {"1985-04-12", {1985, 4, 12}},
                 {"1985-04", {1985, 4, 1}},
                 {"1985", {1985, 1, 1}},
                 {"--0412", {1604, 4, 12}},
                 {"19531015T231000Z", {1953, 10, 15}},
                 {"1985-04-12T10:00:00", {1985, 4, 12}}};
    for (const Case& tc : cases) {
        TvCard card;
        vcardTestRead(card, QStringLiteral("BEGIN:VCARD\nBDAY:%1\nEND:VCARD\n").arg(QLatin1String(tc.value)));
        EXPECT_EQ(qz::rtl::toQDateTime(card.vContacts.Items(0).BirthDay).date(), tc.date) << tc.value;
    }
    TvContact c;
    c.BirthDay = qz::rtl::EncodeDate(1985, 4, 12);
    // The reader accepts several forms, but the writer uses only the one without hyphens.
    EXPECT_TRUE(vcardTestLines(vcardTestWrite(c)).contains(QStringLiteral("BDAY:19850412")));
}

TEST(VCardReader, BadValuesRaiseNamingTheLineAndKeepEarlierContacts) {
    // One value of each kind that has to be converted. The last one has the right shape but a
    // month 13 and a day 45, so checking the pattern alone would let it pass.
    for (const char* bad : {"BDAY:12.04.1985", "GEO:abc;1", "REV:2024-13-45T00:00:00Z"}) {
        TvCard card;
        const QString text =
            QStringLiteral("BEGIN:VCARD\nFN:Eins\nEND:VCARD\nBEGIN:VCARD\nFN:Zwei\n%1\nEND:VCARD\n")
                .arg(QLatin1String(bad));
        try {
            card.InsertFromText(text);
            ADD_FAILURE() << bad;
        } catch (const qz::rtl::EConvertError& e) {
            // Lines are counted from 1 over the whole text, not within a card: three lines of the
            // first card, then BEGIN and FN of the second, which makes the bad line the sixth.
            EXPECT_TRUE(e.message().contains(QStringLiteral("line 6"))) << e.message().toStdString();
            EXPECT_TRUE(e.message().contains(QLatin1String(bad)));
        }
        // The exception does not undo what was read. The finished contact stays, and so does the
        // one in which the error occurred, so a caller that catches the error has to expect a
        // partly filled last contact.
        ASSERT_EQ(card.vContacts.Count(), 2);
        EXPECT_EQ(card.vContacts.Items(0).FullName, QStringLiteral("Eins"));
    }
}

TEST(VCardReader, FoldedLinesAndAnsiFallback) {
    TvCard card;
    vcardTestRead(card, QStringLiteral("BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Sehr langer\r\n  Name\r\n"
                                       "NOTE:eins\\nzw\r\n\tei\r\nEND:VCARD\r\n"));
    // A fold takes away the line end and exactly one blank or tab. Of the two blanks before "Name"
    // the second one belongs to the text; without it the words would run together.
    EXPECT_EQ(card.vContacts.Items(0).FullName, QStringLiteral("Sehr langer Name"));
    // The escaped "\n" inside the value separates the entries of the list, while the fold within
    // "zwei" leaves no trace.
    EXPECT_EQ(card.vContacts.Items(0).Note, (QStringList{QStringLiteral("eins"), QStringLiteral("zwei")}));

    QBuffer b;
    // In this encoding the "ü" is a single byte that does not form valid UTF-8, and the card
    // declares no character set. The reader has to notice this and fall back to ANSI.
    b.setData(qz::text::encode(q("BEGIN:VCARD\nFN:Müller\nEND:VCARD\n"), qz::text::Encoding::Ansi));
    b.open(QIODevice::ReadOnly);
    card.LoadFromStream(b);
    EXPECT_EQ(card.vContacts.Items(0).FullName, q("Müller"));
}

TEST(VCardPhoto, JpegBytesKeptMetafileKeptUrlReadBack) {
    QImage image(32, 24, QImage::Format_RGB32);
    image.fill(Qt::blue);
    // The painter is a temporary and ends with this statement, so the image is no longer being
    // painted on when it is saved below.
    QPainter(&image).drawLine(0, 0, 31, 23);
    QByteArray jpeg;
    QBuffer jb(&jpeg);
    jb.open(QIODevice::WriteOnly);
    // A lossy quality on purpose: encoding the picture a second time would give other bytes, so
    // the equality checked below shows that the original data was passed on.
    image.save(&jb, "JPEG", 40);
    TvContact c;
    c.vCardVersion = vv40;
    c.setPhotoBase64(vCardBase64Encode(jpeg));
    TvContact back = vcardTestRoundTrip(c);
    // Photo() is called before the second round trip, so the test also covers that merely looking
    // at the picture does not replace the stored bytes.
    ASSERT_FALSE(back.Photo().isNull());
    EXPECT_EQ(back.Photo().size(), QSize(32, 24));
    TvContact again = vcardTestRoundTrip(back);
    EXPECT_EQ(vCardBase64Decode(again.PhotoBase64()), jpeg);
    EXPECT_FALSE(vcardTestWrite(c).contains(QStringLiteral(":\n\r\n")));

    // A replaced image is written in the photo type.
    QImage png(8, 8, QImage::Format_ARGB32);
    png.fill(Qt::red);
    // Setting an image together with a format changes PhotoType as well; the base64 text written
    // afterwards is in that format and no longer the JPEG data.
    back.setPhoto(png, "PNG");
    EXPECT_EQ(back.PhotoType, itPNG);
    TvContact replaced = vcardTestRoundTrip(back);
    EXPECT_TRUE(vCardBase64Decode(replaced.PhotoBase64()).startsWith("\x89PNG"));
    EXPECT_EQ(replaced.PhotoType, itPNG);

    QByteArray wmf("\xD7\xCD\xC6\x9A", 4);
    wmf.append(QByteArray(60, '\x01'));
    TvContact meta;
    meta.setPhotoBase64(vCardBase64Encode(wmf));
    TvContact metaBack = vcardTestRoundTrip(meta);
    // Data that cannot be turned into an image gives a null picture but no loss: the bytes are
    // still there and are written again. Code that shows the photo has to test for null.
    EXPECT_TRUE(metaBack.Photo().isNull());
    EXPECT_EQ(vCardBase64Decode(metaBack.PhotoBase64()), wmf);

    for (TvCardVersion v : {vv21, vv30, vv40}) {
        TvContact u;
        u.vCardVersion = v;
        u.PhotoEncoding = feExternalURL;
        u.PhotoType = itPNG;
        // The address contains "=3D" on purpose. If it were decoded as quoted-printable on the way
        // back, or its "&" were altered, the comparison in the loop would fail.
        u.PhotoURL = QStringLiteral("https://example.com/p.png?size=3D&x=1");
        u.Emails.Add({QStringLiteral("a@b.de"), ftWork, true});
        const TvContact ub = vcardTestRoundTrip(u);
        EXPECT_EQ(ub.PhotoEncoding, feExternalURL) << v;
        EXPECT_EQ(ub.PhotoURL, u.PhotoURL) << v;
        EXPECT_EQ(ub.PhotoType, itPNG) << v;
        EXPECT_EQ(ub.Emails.Items(0), u.Emails.Items(0)) << v;
    }
}

TEST(VCardFiles, SaveToFileErrorsAndSingleContactInAnsi) {
    QTemporaryDir dir;
    TvCard card;
    TvContact& c = card.vContacts.Add();
    c.FullName = q("Jürgen");
    EXPECT_THROW(card.SaveToFile(dir.filePath(QStringLiteral("no/such/dir/x.vcf"))), qz::rtl::EInOutError);
    // The two overloads behave differently for the same impossible path: the one for the whole
    // card raises, the one for a single contact returns without an error. A caller of the second
    // cannot rely on an exception.
    EXPECT_NO_THROW(card.SaveToFile(dir.filePath(QStringLiteral("no/such/dir/x.vcf")), c));
    const QString one = dir.filePath(QStringLiteral("one.vcf"));
    card.SaveToFile(one, c);
    QFile f(one);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray bytes = f.readAll();
    // The single-contact overload writes "ü" as one ANSI byte; in UTF-8 there would be two.
    EXPECT_TRUE(bytes.contains("FN:J\xFCrgen"));
    EXPECT_TRUE(bytes.endsWith("END:VCARD\r\n"));
    const QString all = dir.filePath(QStringLiteral("all.vcf"));
    card.SaveToFile(all);
    TvCard back;
    back.LoadFromFile(all);
    EXPECT_EQ(back.vContacts.Items(0).FullName, q("Jürgen"));
    EXPECT_THROW(back.LoadFromFile(dir.filePath(QStringLiteral("missing.vcf"))), qz::rtl::EInOutError);
}

TEST(VCardXml, CollectionsRoundTripWithTextTypeAndPoBox) {
    TvPhoneCollection phones;
    // The types are a bit set, so one number can be text and fax at once, while work or home is
    // kept in a separate field.
    phones.Add({QStringLiteral("+49 1"), phoneTypeBit(ptText) | phoneTypeBit(ptFax), true, ftWork});
    phones.Add({QStringLiteral("2"), phoneTypeBit(ptCell), false, ftOther});
    const QString px = phones.ToXml();
    // In the XML form a set flag is written as -1, not as 1 or "true".
    EXPECT_TRUE(px.contains(QStringLiteral("<IsText>-1</IsText>")));
    TvPhoneCollection pb;
    pb.LoadFromXml(px);
    EXPECT_EQ(pb, phones);

    TvAddressCollection addrs;
    TvAddress& a = addrs.Add();
    a.POBox = QStringLiteral("PF 12");
    a.Street = QStringLiteral("Weg 1");
    a.City = q("Köln");
    a.AddressType = ftWork;
    a.MailingLabel = {QStringLiteral("Z1"), QStringLiteral("Z2")};
    TvAddressCollection ab;
    ab.LoadFromXml(addrs.ToXml());
    EXPECT_EQ(ab, addrs);

    TvEmailCollection mails;
    mails.Add({QStringLiteral("x@y.de"), ftOther, true});
    TvEmailCollection mb;
    // An entry that must disappear: loading replaces the collection and does not add to it.
    mb.Add({QStringLiteral("old@y.de"), ftHome, false});
    mb.LoadFromXml(mails.ToXml());
    EXPECT_EQ(mb, mails);
    EXPECT_THROW(mb.LoadFromXml(QStringLiteral("<webdavcollection><emails><email><preferred>vielleicht"
                                               "</preferred></email></emails></webdavcollection>")),
                 qz::rtl::EConvertError);
    // The failed load has left the earlier content in place, so the collection changes only once
    // the whole XML has been read without error.
    EXPECT_EQ(mb, mails);
}

// U+FEFF is a character of the text wherever it stands (a byte-order mark only at the start of
// a file): a street that begins with one, read from a file that has its own, keeps it through
// the XML form.
TEST(VCardXml, TextsBeginningWithByteOrderMarkKeepIt) {
    TvCard card;
    // The literal is split after each mark because a hex escape in C++ takes in all hex digits
    // that follow. Joined to "BEGIN", the letters B and E would become part of the escape.
    QByteArray bytes("\xEF\xBB\xBF"
                     "BEGIN:VCARD\r\nADR;TYPE=HOME:;;\xEF\xBB\xBF"
                     "BEGHIN:;;;;\r\nEMAIL:\xEF\xBB\xBFx@y.de\r\nEND:VCARD\r\n");
    QBuffer buffer(&bytes);
    ASSERT_TRUE(buffer.open(QIODevice::ReadOnly));
    card.LoadFromStream(buffer);
    ASSERT_EQ(card.vContacts.Count(), 1);
    const TvContact& c = card.vContacts.Items(0);
    ASSERT_EQ(c.Addresses.Count(), 1);
    // The mark at the start of the file is gone, the one in the street is kept. The colon in the
    // value is kept too, since only the first one on the line separates name and value.
    EXPECT_EQ(c.Addresses.Items(0).Street, QString(QChar(0xFEFF)) + QStringLiteral("BEGHIN:"));
    TvAddressCollection addresses;
    addresses.LoadFromXml(c.Addresses.ToXml());
    EXPECT_EQ(addresses, c.Addresses);
    TvEmailCollection mails;
    mails.LoadFromXml(c.Emails.ToXml());
    EXPECT_EQ(mails, c.Emails);
}

TEST(VCardBase64, StopsAtFirstCharacterOutsideTheAlphabet) {
    EXPECT_EQ(vCardBase64Decode(QStringLiteral("SGFsbG8=")), QByteArray("Hallo"));
    // Four characters stand for three bytes, so the part before the blank gives "Hal". The rest is
    // dropped without an error, which means that line breaks have to be removed before decoding.
    EXPECT_EQ(vCardBase64Decode(QStringLiteral("SGFs bG8=")), QByteArray("Hal"));
    EXPECT_EQ(vCardBase64Encode("Hallo"), QStringLiteral("SGFsbG8="));
}

TEST(VCardReader, FoldInsideUtf8SequenceAndRfcExamples) {
    TvCard card;
    QBuffer b;
    // The fold falls between the two bytes of "ü". The lines therefore have to be joined as bytes
    // before the text is decoded; decoding line by line would leave two broken characters.
    b.setData("BEGIN:VCARD\r\nVERSION:3.0\r\nFN:M\xC3\r\n \xBCller\r\nEND:VCARD\r\n");
    b.open(QIODevice::ReadOnly);
    card.LoadFromStream(b);
    EXPECT_EQ(card.vContacts.Items(0).FullName, q("Müller"));

    // RFC 2426 section 7 (3.0) and RFC 6350 section 8 (4.0).
    vcardTestRead(card, QStringLiteral(
                            "BEGIN:vCard\r\nVERSION:3.0\r\nFN:Frank Dawson\r\nORG:Lotus Development "
                            "Corporation\r\nADR;TYPE=WORK,POSTAL,PARCEL:;;6544 Battleford Drive\r\n"
                            " ;Raleigh;NC;27613-3502;U.S.A.\r\nTEL;TYPE=VOICE,MSG,WORK:+1-919-676-9515\r\n"
                            "EMAIL;TYPE=INTERNET,PREF:Frank_Dawson@Lotus.com\r\nURL:http://home.earthlink."
                            "net/~fdawson\r\nEND:vCard\r\n"
                            "BEGIN:VCARD\r\nVERSION:4.0\r\nFN:Simon Perreault\r\nN:Perreault;Simon;;;ing. "
                            "jr,M.Sc.\r\nBDAY:--0203\r\nGENDER:M\r\nTEL;VALUE=uri;TYPE=\"work,voice\";PREF=1:"
                            "tel:+1-418-656-9254;ext=102\r\nGEO;TYPE=work:geo:46.772673,-71.282945\r\n"
                            "ADR;TYPE=work:;Suite D2-630;2875 Laurier;\r\n Quebec;QC;G1V 2M2;Canada\r\n"
                            "END:VCARD\r\n"));
    ASSERT_EQ(card.vContacts.Count(), 2);
    const TvContact& frank = card.vContacts.Items(0);
    EXPECT_EQ(frank.Company, QStringLiteral("Lotus Development Corporation"));
    EXPECT_EQ(frank.Addresses.Items(0).Street, QStringLiteral("6544 Battleford Drive"));
    EXPECT_EQ(frank.Addresses.Items(0).Country, QStringLiteral("U.S.A."));
    EXPECT_EQ(frank.Addresses.Items(0).AddressType, ftWork);
    // MSG and WORK are also listed for this number but add no bit to PhoneType; likewise POSTAL
    // and PARCEL leave the address type at work.
    EXPECT_EQ(frank.PhoneNumbers.Items(0).PhoneType, phoneTypeBit(ptVoice));
    EXPECT_TRUE(frank.Emails.Items(0).Preferred);
    EXPECT_EQ(frank.WebsiteURL, QStringLiteral("http://home.earthlink.net/~fdawson"));
    const TvContact& simon = card.vContacts.Items(1);
    EXPECT_EQ(simon.vCardVersion, vv40);
    EXPECT_EQ(simon.LastName, QStringLiteral("Perreault"));
    // The same rule as for the other birthdays without a year: "--0203" becomes 3 February 1604.
    EXPECT_EQ(qz::rtl::toQDateTime(simon.BirthDay).date(), QDate(1604, 2, 3));
    EXPECT_DOUBLE_EQ(simon.GeoLocation.Latitude, 46.772673);
    EXPECT_DOUBLE_EQ(simon.GeoLocation.Longitude, -71.282945);
    // The second part of ADR is read into Number, whatever it contains, and the third into Street.
    EXPECT_EQ(simon.Addresses.Items(0).Number, QStringLiteral("Suite D2-630"));
    // The address is folded right before the city. The one blank there belongs to the fold, so the
    // city must not begin with a space.
    EXPECT_EQ(simon.Addresses.Items(0).City, QStringLiteral("Quebec"));
    EXPECT_EQ(simon.Addresses.Items(0).Country, QStringLiteral("Canada"));
}

// Structured values (N, ADR, ORG) are split at the separators no backslash escapes, and then
// their parts are unescaped: "\;" and "\," stand for the characters themselves.
// A semicolon inside a part of N, ADR or ORG is written as "\;", so that it stays in its part.
TEST(VCardWriter, SemicolonsInStructuredPartsStayInTheirPart) {
    TvContact c;
    c.vCardVersion = vv30;
    c.LastName = QStringLiteral("M;ller");
    c.FirstName = QStringLiteral("Hans");
    c.Company = QStringLiteral("Semi;colon AG");
    TvAddress& a = c.Addresses.Add();
    a.Street = QStringLiteral("Weg 1; Hof");
    a.City = QStringLiteral("Köln");
    a.AddressType = ftWork;
    const QStringList lines = vcardTestLines(vcardTestWrite(c));
    EXPECT_TRUE(lines.contains(QStringLiteral("N:M\\;ller;Hans;;;"))) << lines.join(u'|').toStdString();
    EXPECT_TRUE(lines.contains(QStringLiteral("ORG:Semi\\;colon AG"))) << lines.join(u'|').toStdString();
    // ADR has seven parts. Only the semicolon inside the street is escaped, so the six separators
    // can still be counted by a reader.
    EXPECT_TRUE(lines.contains(QStringLiteral("ADR;TYPE=WORK:;;Weg 1\\; Hof;Köln;;;")))
        << lines.join(u'|').toStdString();
    for (TvCardVersion v : {vvNone, vv21, vv30, vv40}) {
        c.vCardVersion = v;
        const TvContact back = vcardTestRoundTrip(c);
        EXPECT_EQ(back.LastName, c.LastName) << v;
        EXPECT_EQ(back.FirstName, c.FirstName) << v;
        EXPECT_EQ(back.Company, c.Company) << v;
        ASSERT_EQ(back.Addresses.Count(), 1);
        EXPECT_EQ(back.Addresses.Items(0), a) << v;
    }
}

TEST(VCardReader, EscapedSeparatorsInStructuredValues) {
    TvCard card;
    vcardTestRead(card,
                  q("BEGIN:VCARD\r\nVERSION:3.0\r\n"
                    "N:M\\;ller\\, Jr.;Hans;Peter;;\r\n"
                    "ORG:Semi\\;colon AG\\, Köln;Abteilung\r\n"
                    "ADR;TYPE=WORK:;Haus 2\\; Hof;Weg 1\\, links;Evil semicolon city\\;;NRW;50667;DE\r\n"
                    "TITLE:a\\,b\r\nEND:VCARD\r\n"));
    ASSERT_EQ(card.vContacts.Count(), 1);
    const TvContact& c = card.vContacts.Items(0);
    // With the opposite order, unescaping first and splitting then, the last name would end at "M"
    // and the remaining parts would each move on by one.
    EXPECT_EQ(c.LastName, q("M;ller, Jr."));
    EXPECT_EQ(c.FirstName, q("Hans"));
    EXPECT_EQ(c.MiddleName, q("Peter"));
    EXPECT_EQ(c.Company, q("Semi;colon AG, Köln"));
    EXPECT_EQ(c.JobTitle, q("a,b"));
    ASSERT_EQ(c.Addresses.Count(), 1);
    const TvAddress& a = c.Addresses.Items(0);
    EXPECT_EQ(a.POBox, QString());
    EXPECT_EQ(a.Number, q("Haus 2; Hof"));
    EXPECT_EQ(a.Street, q("Weg 1, links"));
    // The hard case: an escaped semicolon stands directly before a real separator. The first
    // belongs to the city, the second ends it, and the region after it must still be "NRW".
    EXPECT_EQ(a.City, q("Evil semicolon city;"));
    EXPECT_EQ(a.Region, q("NRW"));
    EXPECT_EQ(a.PostCode, q("50667"));
    EXPECT_EQ(a.Country, q("DE"));

    // Without escapes ORG is its first part, as before.
    vcardTestRead(card, q("BEGIN:VCARD\r\nORG:Firma;Abteilung\r\nEND:VCARD\r\n"));
    EXPECT_EQ(card.vContacts.Items(0).Company, q("Firma"));
}

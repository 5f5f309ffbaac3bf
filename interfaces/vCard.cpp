/*
 * Writes contacts as vCard text, reads them back, and converts the e-mail, phone and address
 * collections to and from XML. Writing goes through ContactText, where the contact's vCardVersion
 * decides how parameters are spelled. Reading goes from bytes to text in InsertFromStream, then to
 * logical lines, then to fields in InsertFromText, which carries a photo or its URL over several
 * lines. The load methods clear the contact list first, the insert methods append. A photo is held
 * as Base64 text, decoded image and original bytes, so that an unchanged picture is written from
 * its original bytes.
 */
#include "interfaces/vCard.h"

#include "interfaces/vCardBase64.h"
#include "platform/rtl/exceptions.h"
#include "platform/text/text_codec.h"

#include <QBuffer>
#include <QDateTime>
#include <QFile>
#include <QFileDevice>
#include <QIODevice>
#include <QLocale>
#include <QSaveFile>
#include <QTimeZone>

namespace qz::interfaces {

namespace {

// With the blank that marks a continuation line, a piece of 74 gives a line of 75 characters
// before its line end.
constexpr int kVcardPhotoPieceLength = 74;
// Shorter data is not searched for a signature and counts as no image.
constexpr int kVcardMinImageBytes = 44;

// RFC 6350 text escapes: backslash, line breaks and (where asked) commas; in the parts of a
// structured value (N, ADR, ORG) also semicolons, which would otherwise split the part.
QString vcardEscape(const QString& s, bool commas = true, bool semicolons = false) {
    QString out;
    out.reserve(s.size());
    for (qsizetype i = 0; i < s.size(); ++i) {
        const QChar c = s.at(i);
        if (c == u'\\')
            out += QStringLiteral("\\\\");
        else if (c == u'\r') {
            // A CR LF pair gives a single \n because the LF is skipped here; a lone CR or a lone
            // LF gives one as well.
            out += QStringLiteral("\\n");
            if (i + 1 < s.size() && s.at(i + 1) == u'\n') ++i;
        } else if (c == u'\n')
            out += QStringLiteral("\\n");
        else if (c == u',' && commas)
            out += QStringLiteral("\\,");
        else if (c == u';' && semicolons)
            out += QStringLiteral("\\;");
        else
            out += c;
    }
    return out;
}

// Undoes vcardEscape: "\\", "\n", "\N" and "\,"; in the parts of a structured value
// (N, ADR, ORG) also "\;". Other backslashes stay.
QString vcardUnescape(const QString& s, bool structured = false) {
    // Without a backslash there is nothing to undo.
    if (!s.contains(u'\\')) return s;
    QString out;
    out.reserve(s.size());
    for (qsizetype i = 0; i < s.size(); ++i) {
        const QChar c = s.at(i);
        if (c == u'\\' && i + 1 < s.size()) {
            const QChar n = s.at(i + 1);
            // Both characters of a pair are consumed together. An escaped backslash followed by
            // the letter n therefore gives a backslash and an n, not a line break.
            if (n == u'\\' || n == u',' || (structured && n == u';')) {
                out += n;
                ++i;
                continue;
            }
            if (n == u'n' || n == u'N') {
                out += u'\n';
                ++i;
                continue;
            }
        }
        out += c;
    }
    return out;
}

// Quoted-printable of the 2.1 notes and labels: "=", CR and LF only.
QString vcardQpEncode(const QString& s) {
    // The "=" must be replaced first: done last, it would also encode the "=" of the =0D and =0A
    // just inserted.
    QString out = s;
    out.replace(u'=', QStringLiteral("=3D"));
    out.replace(u'\r', QStringLiteral("=0D"));
    out.replace(u'\n', QStringLiteral("=0A"));
    return out;
}

// Backslashes and commas escaped, line breaks left to the quoted-printable coding.
QString vcardEscapeQp(const QString& s) {
    // Backslashes go first, otherwise the backslash put before each comma would be doubled.
    QString out = s;
    out.replace(u'\\', QStringLiteral("\\\\"));
    out.replace(u',', QStringLiteral("\\,"));
    return out;
}

// Gives 0 to 15, or -1 for any other character, by which vcardQpDecode tells a code from a plain
// "=".
int vcardHexDigit(QChar c) {
    if (c >= u'0' && c <= u'9') return c.unicode() - '0';
    if (c >= u'A' && c <= u'F') return c.unicode() - 'A' + 10;
    if (c >= u'a' && c <= u'f') return c.unicode() - 'a' + 10;
    return -1;
}

// Full quoted-printable decoding; the coded bytes are text in the given charset.
QString vcardQpDecode(const QString& s, const QString& charset) {
    QString out;
    // Bytes of consecutive codes collect here and are decoded together, because one character may
    // need several of them: =C3=BC is a single character in UTF-8, and neither byte is valid
    // alone.
    QByteArray bytes;
    auto flush = [&] {
        if (bytes.isEmpty()) return;
        if (charset.isEmpty() || charset.compare(u"UTF-8", Qt::CaseInsensitive) == 0)
            out += QString::fromUtf8(bytes);
        else {
            // A charset that the decoder refuses falls back to the Ansi encoding, so an unknown
            // name does not end the import.
            try {
                out += text::decodeCodePage(bytes, charset.toLatin1().constData());
            } catch (const text::CodePageError&) {
                out += text::decode(bytes, text::Encoding::Ansi);
            }
        }
        bytes.clear();
    };
    for (qsizetype i = 0; i < s.size(); ++i) {
        // An "=" without two hex digits after it stays in the text. With them, =41 gives 4 * 16 +
        // 1 = 65, the letter A.
        if (s.at(i) == u'=' && i + 2 < s.size() + 0 && vcardHexDigit(s.at(i + 1)) >= 0 &&
            vcardHexDigit(s.at(i + 2)) >= 0) {
            bytes.append(char(vcardHexDigit(s.at(i + 1)) * 16 + vcardHexDigit(s.at(i + 2))));
            i += 2;
            continue;
        }
        // The collected bytes stand before this character, so they are decoded first to keep the
        // order.
        flush();
        out += s.at(i);
    }
    // A value that ends in a code still has its bytes waiting here.
    flush();
    return out;
}

// Gives the shortest text that reads back as the same double, so a position does not change by
// being written and read.
QString vcardNumber(double d) {
    return QString::number(d, 'g', QLocale::FloatingPointShortest);
}

// Both spellings contain the word PREF, and the reader looks for no more than that.
QString vcardPrefParam(TvCardVersion v, bool preferred) {
    if (!preferred) return QString();
    return v == vv21 ? QStringLiteral(";PREF") : QStringLiteral(";TYPE=PREF");
}

QString vcardTypeParam(TvCardVersion v, TvFieldType t) {
    const QString word = t == ftHome   ? QStringLiteral("HOME")
                         : t == ftWork ? QStringLiteral("WORK")
                                       : QString();
    // Without a version the word stands as a parameter of its own, OTHER included, so that
    // "ADR" and "EMAIL;TYPE=INTERNET" stay apart from it.
    if (v == vvNone) return QStringLiteral(";TYPE=") + (t == ftOther ? QStringLiteral("OTHER") : word);
    return (v == vv21 ? QStringLiteral(";") : QStringLiteral(";TYPE=")) + word;
}

// The name serves twice in ContactText: as the type on the PHOTO line and as the format handed to
// QImage::save.
QString vcardImageTypeName(TvImageType t) {
    switch (t) {
    case itGIF:
        return QStringLiteral("GIF");
    case itPNG:
        return QStringLiteral("PNG");
    case itJPEG:
        break;
    }
    return QStringLiteral("JPEG");
}

// The image format by signature (the platform's picture formats), empty when none.
QByteArray vcardImageFormat(const QByteArray& b) {
    if (b.size() < kVcardMinImageBytes) return QByteArray();
    if (b.startsWith("\xFF\xD8")) return "JPEG";
    if (b.startsWith("\x89PNG")) return "PNG";
    if (b.startsWith("GIF8")) return "GIF";
    if (b.startsWith("BM")) return "BMP";
    // The length is passed because a plain literal would end at its first zero byte.
    if (b.startsWith(QByteArray("\x00\x00\x01\x00", 4))) return "ICO";
    if (b.startsWith("II*") || b.startsWith("MM\x00*")) return "TIFF";
    if (b.startsWith("\xD7\xCD\xC6\x9A") || b.startsWith(QByteArray("\x01\x00\x00\x00", 4)) ||
        b.startsWith(QByteArray("\x01\x00\x09\x00", 4)))
        return "WMF";
    return QByteArray();
}

} // namespace

// Dropping the original bytes and their key makes ContactText encode the new image instead of
// writing the old data. A format other than JPEG, JPG, GIF or PNG leaves PhotoType as it was.
// photoBase64_ stays, but ContactText prefers a photo_ that is not null.
void TvContact::setPhoto(const QImage& image, const QByteArray& format) {
    photo_ = image;
    photoBytes_.clear();
    photoBytesKey_ = 0;
    const QByteArray f = format.toUpper();
    if (f == "JPEG" || f == "JPG")
        PhotoType = itJPEG;
    else if (f == "GIF")
        PhotoType = itGIF;
    else if (f == "PNG")
        PhotoType = itPNG;
}

// Stores the text without decoding it. As photo_ is null afterwards, ContactText writes this text
// as it was given.
void TvContact::setPhotoBase64(const QString& text) {
    photoBase64_ = text;
    photo_ = QImage();
    photoBytes_.clear();
    photoBytesKey_ = 0;
}

TvCard::TvCard(rtl::Component* owner) : rtl::Component(owner) {}

// Collects one card in t. The lines end with LF, apart from the inline photo with its CR LF, and
// END:VCARD has no line end: the save methods add their own.
QString TvCard::ContactText(const TvContact& c) const {
    const TvCardVersion v = c.vCardVersion;
    QString t;
    auto line = [&t](const QString& s) {
        t += s;
        t += u'\n';
    };
    line(QStringLiteral("BEGIN:VCARD"));
    if (v == vv21)
        line(QStringLiteral("VERSION:2.1"));
    else if (v == vv30)
        line(QStringLiteral("VERSION:3.0"));
    else if (v == vv40)
        line(QStringLiteral("VERSION:4.0"));
    // Version 4.0 carries the sort string as a parameter of N; the other versions get a
    // SORT-STRING line further down.
    QString n = QStringLiteral("N");
    if (v == vv40 && !c.SortString.isEmpty())
        n += QStringLiteral(";SORT-STRING=") + vcardEscape(c.SortString);
    // Semicolons separate the five name parts, so one inside a part is escaped: the last name A;B
    // is written as A\;B and stays a single part.
    auto part = [](const QString& value) { return vcardEscape(value, true, true); };
    line(n + u':' + part(c.LastName) + u';' + part(c.FirstName) + u';' + part(c.MiddleName) + u';' +
         part(c.NamePrefix) + u';' + part(c.NameSuffix));
    // A full name of blanks counts as missing and is replaced by first and last name with a blank
    // between them.
    const QString fullName = c.FullName.trimmed().isEmpty() ? c.FirstName + u' ' + c.LastName : c.FullName;
    line(QStringLiteral("FN:") + vcardEscape(fullName));
    // An empty value gives no line. The flags go on to vcardEscape: identifiers and URLs keep
    // their commas as they are, and ORG, a structured value, also has its semicolons escaped.
    auto optional = [&line](const char* key, const QString& value, bool commas, bool semicolons = false) {
        if (!value.isEmpty()) line(QLatin1String(key) + vcardEscape(value, commas, semicolons));
    };
    optional("UID:", c.ID, false);
    optional("NICKNAME:", c.NickName, true);
    optional("ORG:", c.Company, true, true);
    optional("TITLE:", c.JobTitle, true);
    optional("ROLE:", c.Profession, true);
    optional("URL;WORK:", c.WebsiteURL, false);
    optional("SOURCE:", c.Source, true);
    optional("TZ:", c.TimeZone, false);
    // A date value of 0 means not set: the birthday is then left out, while REV below takes the
    // current time.
    if (c.BirthDay != 0)
        line(QStringLiteral("BDAY:") + rtl::toQDateTime(c.BirthDay).date().toString(u"yyyyMMdd"));
    const QDateTime rev = c.Updated != 0 ? rtl::toQDateTime(c.Updated) : QDateTime::currentDateTime();
    // The time is written in UTC and marked with Z, by which vcardParseRevision knows that it has
    // to convert it back to local time.
    line(QStringLiteral("REV:") + rev.toUTC().toString(u"yyyy-MM-ddTHH:mm:ss") + u'Z');
    if (!ProdID.isEmpty()) line(QStringLiteral("PRODID:") + vcardEscape(ProdID, false));
    if (!c.Categories.isEmpty()) {
        // Each category is escaped before joining, so the bare commas are the separators: "a,b"
        // and "c" give a\,b,c.
        QStringList cats;
        for (const QString& cat : c.Categories)
            cats << vcardEscape(cat);
        line(QStringLiteral("CATEGORIES:") + cats.join(u','));
    }
    if (!c.Note.isEmpty()) {
        // For 2.1 the line breaks are kept until vcardQpEncode writes them as =0A; the other
        // versions put the two characters \n after each line.
        if (v == vv21)
            line(QStringLiteral("NOTE;ENCODING=QUOTED-PRINTABLE:") +
                 vcardQpEncode(vcardEscapeQp(c.Note.join(u'\n'))));
        else {
            QString note;
            for (const QString& l : c.Note)
                note += vcardEscape(l) + QStringLiteral("\\n");
            line(QStringLiteral("NOTE:") + note);
        }
    }
    if (c.GeoLocation.Latitude != 0 && c.GeoLocation.Longitude != 0) {
        // The position 52.5 and 13.4 is written as geo:52.5,13.4 in version 4.0 and as 52.5;13.4
        // otherwise. The GEO branch of InsertFromText makes the same distinction.
        line(QStringLiteral("GEO:") + (v == vv40 ? QStringLiteral("geo:") : QString()) +
             vcardNumber(c.GeoLocation.Latitude) + (v == vv40 ? u',' : u';') +
             vcardNumber(c.GeoLocation.Longitude));
    }
    // This falls back to the stored FullName, not to the name built for FN, so a contact with
    // neither a sort string nor a full name gets no SORT-STRING line.
    const QString sortString = c.SortString.isEmpty() ? c.FullName : c.SortString;
    if (!sortString.isEmpty() && v != vv40) line(QStringLiteral("SORT-STRING:") + vcardEscape(sortString));
    for (const TvAddress& a : c.Addresses) {
        QString adr =
            QStringLiteral("ADR") + vcardPrefParam(v, a.Preferred) + vcardTypeParam(v, a.AddressType);
        if (v == vv40 && !a.MailingLabel.isEmpty()) {
            adr += QStringLiteral(";LABEL=\"");
            // Double quotes are taken out of the label because the whole parameter stands between
            // double quotes.
            for (const QString& l : a.MailingLabel)
                adr += vcardEscape(QString(l).remove(u'"'), false) + QStringLiteral("\\n");
            adr += u'"';
        }
        auto part = [](const QString& value) { return vcardEscape(value, true, true); };
        // The order of the parts must match the fields array in InsertFromText; changing one
        // without the other would move values into the wrong fields.
        adr += u':' + part(a.POBox) + u';' + part(a.Number) + u';' + part(a.Street) + u';' + part(a.City) +
               u';' + part(a.Region) + u';' + part(a.PostCode) + u';' + part(a.Country);
        line(adr);
        // The LABEL line has to follow its own ADR before the next one is written, because the
        // reader gives a label to the address read last.
        if (v != vv40 && !a.MailingLabel.isEmpty())
            line(QStringLiteral("LABEL;ENCODING=QUOTED-PRINTABLE:") +
                 vcardQpEncode(vcardEscapeQp(a.MailingLabel.join(u'\n'))));
    }
    // Indexed by TvPhoneType from ptText to ptTextPhone, so the order must follow that
    // enumeration. InsertFromText has the same list for reading.
    static const char* const phoneWords[] = {"TEXT", "VOICE", "FAX", "CELL", "VIDEO", "PAGER", "TEXTPHONE"};
    for (const TvPhone& p : c.PhoneNumbers) {
        QStringList words;
        // PhoneType is a set of bits and several words may apply: with the voice and cell bits a
        // 3.0 line starts with TEL;TYPE=VOICE,CELL.
        for (int i = ptText; i <= ptTextPhone; ++i)
            if (p.PhoneType & phoneTypeBit(TvPhoneType(i))) words << QLatin1String(phoneWords[i]);
        QString tel = QStringLiteral("TEL");
        if (!words.isEmpty())
            tel += (v == vv21 ? QStringLiteral(";") : QStringLiteral(";TYPE=")) + words.join(u',');
        line(tel + vcardPrefParam(v, p.Preferred) + u':' + vcardEscape(p.PhoneNumber, false));
    }
    for (const TvEmail& e : c.Emails) {
        line((v == vv21 ? QStringLiteral("EMAIL;INTERNET") : QStringLiteral("EMAIL;TYPE=INTERNET")) +
             vcardPrefParam(v, e.Preferred) + vcardTypeParam(v, e.EmailType) + u':' +
             vcardEscape(e.EmailAddress, false));
    }
    // InsertFromText finds the two parameters by "TYPE=" and "X-USER=", compared without regard to
    // case.
    for (const TvSocialItem& s : c.SocialProfile)
        line(QStringLiteral("X-SOCIALPROFILE;type=") + s.Service + QStringLiteral(";x-user=") + s.User +
             u':' + vcardEscape(s.URI, false));
    // Photo: the original bytes while the image is unchanged, else the image in its type.
    QString photoText = c.photoBase64_;
    if (!c.photo_.isNull()) {
        // QImage gives an image a new cacheKey when it is changed, so an equal key means that
        // photo_ is still the picture decoded from photoBytes_.
        if (!c.photoBytes_.isEmpty() && c.photo_.cacheKey() == c.photoBytesKey_)
            photoText = vCardBase64Encode(c.photoBytes_);
        else {
            // The image is encoded in memory in the format that PhotoType names. The same name
            // goes into the PHOTO line below, so the two agree.
            QByteArray bytes;
            QBuffer buffer(&bytes);
            buffer.open(QIODevice::WriteOnly);
            c.photo_.save(&buffer, vcardImageTypeName(c.PhotoType).toLatin1().constData());
            photoText = vCardBase64Encode(bytes);
        }
    }
    const QString type = vcardImageTypeName(c.PhotoType);
    // PhotoEncoding selects the source, and when the selected one is empty no PHOTO line is
    // written, even if the other has content.
    if (c.PhotoEncoding == feInternalBase64 && !photoText.isEmpty()) {
        t += (v == vv21 ? QStringLiteral("PHOTO;ENCODING=b;TYPE=")
                        : QStringLiteral("PHOTO;ENCODING=BASE64;TYPE=")) +
             type + u':';
        // The data starts on the line after the header. Each piece begins with a blank, so the
        // reader joins it to the PHOTO line again: 150 characters make pieces of 74, 74 and 2.
        t += QStringLiteral("\r\n");
        for (qsizetype i = 0; i < photoText.size(); i += kVcardPhotoPieceLength)
            t += u' ' + photoText.mid(i, kVcardPhotoPieceLength) + QStringLiteral("\r\n");
    } else if (c.PhotoEncoding == feExternalURL && !c.PhotoURL.isEmpty()) {
        // VALUE=URI last, so that the reader finds the URL after "VALUE=URI:".
        QString header = v == vv21   ? QStringLiteral("PHOTO;") + type
                         : v == vv40 ? QStringLiteral("PHOTO;MEDIATYPE=image/") + type.toLower()
                                     : QStringLiteral("PHOTO;TYPE=") + type;
        line(header + QStringLiteral(";VALUE=URI:") + vcardEscape(c.PhotoURL, false));
    }
    t += QStringLiteral("END:VCARD");
    return t;
}

// Ends each card with LF, whereas SaveToStream uses CR LF.
QString TvCard::SaveToString() const {
    QString out;
    for (const TvContact& c : vContacts)
        out += ContactText(c) + u'\n';
    return out;
}

// A buffer or file is emptied and rewound first, so the cards replace its content; any other
// device is written from where it stands. A short write raises an exception, and cards written
// before it remain in the stream.
void TvCard::SaveToStream(QIODevice& Stream) const {
    if (auto* buffer = qobject_cast<QBuffer*>(&Stream)) {
        buffer->buffer().clear();
        buffer->seek(0);
    } else if (auto* file = qobject_cast<QFileDevice*>(&Stream)) {
        file->resize(0);
        file->seek(0);
    }
    for (const TvContact& c : vContacts) {
        const QByteArray bytes = (ContactText(c) + QStringLiteral("\r\n")).toUtf8();
        if (Stream.write(bytes) != bytes.size())
            throw rtl::EInOutError(
                QStringLiteral("vCard: cannot write the stream: %1").arg(Stream.errorString()));
    }
}

void TvCard::SaveToFile(const QString& FileName) const {
    QSaveFile file(FileName);
    if (!file.open(QIODevice::WriteOnly))
        throw rtl::EInOutError(
            QStringLiteral("Cannot create file \"%1\": %2").arg(FileName, file.errorString()));
    // QSaveFile writes to a temporary file that takes the place of FileName on commit. When
    // SaveToStream throws, commit is not reached and an existing file keeps its content.
    SaveToStream(file);
    if (!file.commit())
        throw rtl::EInOutError(
            QStringLiteral("Cannot write file \"%1\": %2").arg(FileName, file.errorString()));
}

// Writes a single contact in the Ansi encoding, whereas the form for the whole list writes UTF-8.
// InsertFromStream takes bytes that are not valid UTF-8 as Ansi.
void TvCard::SaveToFile(const QString& FileName, const TvContact& Contact) const {
    QSaveFile file(FileName);
    if (!file.open(QIODevice::WriteOnly)) return;
    file.write(text::encode(ContactText(Contact) + QStringLiteral("\r\n"), text::Encoding::Ansi));
    file.commit();
}

void TvCard::LoadFromFile(const QString& FileName) {
    QFile file(FileName);
    if (!file.open(QIODevice::ReadOnly))
        throw rtl::EInOutError(
            QStringLiteral("Cannot open file \"%1\": %2").arg(FileName, file.errorString()));
    // The list is cleared once the file is open, so a file that cannot be opened leaves the
    // contacts as they were. A bad value in the text shows up later, when the old contacts are
    // already gone.
    vContacts.Clear();
    InsertFromStream(file);
}

void TvCard::LoadFromStream(QIODevice& Stream) {
    vContacts.Clear();
    InsertFromStream(Stream);
}

void TvCard::InsertFromFile(const QString& FileName) {
    QFile file(FileName);
    if (!file.open(QIODevice::ReadOnly))
        throw rtl::EInOutError(
            QStringLiteral("Cannot open file \"%1\": %2").arg(FileName, file.errorString()));
    InsertFromStream(file);
}

void TvCard::InsertFromStream(QIODevice& Stream) {
    QByteArray bytes = Stream.readAll();
    // Other programs fold at 75 octets, which may split a UTF-8 sequence: unfold the bytes then.
    if (!text::isValidUtf8(bytes)) {
        // The unfolded copy is used only when it turns out to be valid UTF-8: C3, CR LF, blank, BC
        // becomes the valid pair C3 BC. Otherwise the bytes go on as they came and are read as
        // Ansi.
        QByteArray unfolded = bytes;
        // The CR LF forms must go first, because removing LF and blank alone would leave the CR
        // behind.
        unfolded.replace("\r\n ", "").replace("\r\n\t", "").replace("\n ", "").replace("\n\t", "");
        if (text::isValidUtf8(unfolded)) bytes = unfolded;
    }
    if (text::isValidUtf8(bytes))
        InsertFromText(text::decode(bytes, text::Encoding::Utf8));
    else
        InsertFromText(text::decode(bytes, text::Encoding::Ansi));
}

namespace {

// A logical line that remembers where it began, so that vcardBadValue can name the place in the
// input.
struct VcardLine {
    QString text;
    int number = 0; // first physical line, from 1
};

// Returns what stands between the first ";" and the first ":", so TEL;TYPE=CELL:123 gives
// TYPE=CELL. The result is empty when the first ";" comes after the colon, as it then belongs to
// the value. Without a colon everything after the ";" is returned.
QString vcardParams(const QString& line) {
    const qsizetype colon = line.indexOf(u':');
    const qsizetype semi = line.indexOf(u';');
    if (semi < 0 || (colon >= 0 && semi > colon)) return QString();
    return colon < 0 ? line.mid(semi + 1) : line.mid(semi + 1, colon - semi - 1);
}

// Looks at the parameters and not at the value, so a note that mentions the word does not switch
// the decoding on.
bool vcardIsQuotedPrintable(const QString& line) {
    return vcardParams(line).contains(u"QUOTED-PRINTABLE", Qt::CaseInsensitive);
}

// Physical lines to logical ones: RFC 6350 folding (a line starting with a blank or tab
// continues the previous one) and quoted-printable soft line breaks ("=" at the end).
std::vector<VcardLine> vcardLogicalLines(const QString& text) {
    QString all = text;
    // CR LF has to be replaced before the lone CR; the other way round each pair would become two
    // line ends with an empty line between them.
    all.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    all.replace(u'\r', u'\n');
    const QStringList physical = all.split(u'\n');
    std::vector<VcardLine> lines;
    bool softBreak = false;
    for (int i = 0; i < physical.size(); ++i) {
        const QString& p = physical.at(i);
        // The soft break is tested before the folding rule: after it the next line is joined
        // whole, and a blank at its start is data that must stay.
        if (!lines.empty() && softBreak)
            lines.back().text += p;
        else if (!lines.empty() && !p.isEmpty() && (p.at(0) == u' ' || p.at(0) == u'\t'))
            lines.back().text += p.mid(1);
        else
            lines.push_back({p, i + 1});
        VcardLine& last = lines.back();
        // The test runs on the joined line, which still has its parameters at the start, so a
        // value may continue over many soft breaks.
        softBreak = last.text.endsWith(u'=') && vcardIsQuotedPrintable(last.text);
        // The "=" only marks the break and would otherwise end up in the middle of the value.
        if (softBreak) last.text.chop(1);
    }
    return lines;
}

QString vcardAfterColon(const QString& line) {
    const qsizetype colon = line.indexOf(u':');
    return colon < 0 ? QString() : line.mid(colon + 1);
}

// The first `separator` of s that no backslash escapes; -1 when there is none.
qsizetype vcardIndexOfUnescaped(const QString& s, QChar separator) {
    for (qsizetype i = 0; i < s.size(); ++i) {
        // The character after a backslash is skipped unseen: in a\;b;c the search for ";" passes
        // index 2 and returns 4.
        if (s.at(i) == u'\\')
            ++i;
        else if (s.at(i) == separator)
            return i;
    }
    return -1;
}

// The value of a line: after the first ":", cut at a ";" before any double quote, the first
// quoted part dropped with what precedes it, escapes undone, trimmed. Of a structured value
// (ORG) that is its first part: an escaped ";" belongs to the part.
QString vcardValue(const QString& line, bool structured = false) {
    QString v = vcardAfterColon(line);
    const qsizetype semi = structured ? vcardIndexOfUnescaped(v, u';') : v.indexOf(u';');
    const qsizetype quote = v.indexOf(u'"');
    // A semicolon counts here only when it stands before the first quote. The ORG value
    // "Mill;Sales", without quotes, is cut to "Mill".
    if (semi >= 0 && (quote < 0 || quote > semi)) v.truncate(semi);
    if (v.contains(u'"')) {
        // The first step drops everything through the opening quote, the second the quoted text
        // with its closing quote, so x"y"z leaves z. Without a closing quote indexOf gives -1, and
        // mid(0) keeps the rest.
        v = v.mid(v.indexOf(u'"') + 1);
        v = v.mid(v.indexOf(u'"') + 1);
    }
    return vcardUnescape(v, structured).trimmed();
}

// Splits at separators that are not escaped, each part unescaped (an escaped ";" or "," is
// part of its part).
QStringList vcardSplitEscaped(const QString& s, QChar separator) {
    QStringList parts;
    QString current;
    for (qsizetype i = 0; i < s.size(); ++i) {
        const QChar c = s.at(i);
        if (c == u'\\' && i + 1 < s.size()) {
            // An escape pair is copied whole, so its second character is not tested as a
            // separator; it is undone once the part is complete. Split at ";", a\;b;c gives "a;b"
            // and "c".
            current += c;
            current += s.at(++i);
        } else if (c == separator) {
            parts << vcardUnescape(current, true);
            current.clear();
        } else
            current += c;
    }
    // The last part has no separator behind it. An empty text therefore gives a list with one
    // empty part, not an empty list.
    parts << vcardUnescape(current, true);
    return parts;
}

// Ends the whole import, because InsertFromText does not catch it; the contacts read up to then
// remain in the list.
[[noreturn]] void vcardBadValue(const VcardLine& line, const char* what) {
    // The text and the word for the kind of value are filled in by one call, so a "%" with a digit
    // in the input line is not taken for a place marker.
    throw rtl::EConvertError(QStringLiteral("vCard line %1: \"%2\" is not a valid %3")
                                 .arg(line.number)
                                 .arg(line.text, QLatin1String(what)));
}

double vcardParseNumber(const QString& s, const VcardLine& line) {
    bool ok = false;
    const double d = s.trimmed().toDouble(&ok);
    if (!ok) vcardBadValue(line, "position");
    return d;
}

// RFC 6350 dates (and the 3.0 forms): yyyymmdd, yyyy-mm-dd, yyyy-mm, yyyy, --mmdd, --mm-dd,
// each optionally followed by "T" and a time, which is ignored. Dates without a year get 1604.
rtl::TDateTime vcardParseBirthday(const QString& value, const VcardLine& line) {
    QString d = value.section(u'T', 0, 0);
    QDate date;
    static const QString kNoYear = QStringLiteral("1604");
    // One dash is kept: --0412 becomes 1604-0412 with nine characters, and --04-12 becomes
    // 1604-04-12 with ten, so the length picks the pattern below. Since 1604 is a leap year,
    // --0229 is a valid date.
    if (d.startsWith(QStringLiteral("--")) && !d.startsWith(QStringLiteral("---"))) d = kNoYear + d.mid(1);
    if (d.size() == 8 && !d.contains(u'-'))
        date = QDate::fromString(d, u"yyyyMMdd");
    else if (d.size() == 10)
        date = QDate::fromString(d, u"yyyy-MM-dd");
    else if (d.size() == 9 && d.startsWith(kNoYear)) // 1604-mmdd from --mmdd
        date = QDate::fromString(d, u"yyyy-MMdd");
    else if (d.size() == 7)
        date = QDate::fromString(d, u"yyyy-MM");
    else if (d.size() == 4)
        date = QDate::fromString(d, u"yyyy");
    // Parts that the form does not have count as 1, so 1980 is read as 1 January 1980. An empty
    // value or an unlisted length leaves the date invalid and is refused here.
    if (!date.isValid()) vcardBadValue(line, "date");
    return rtl::fromQDate(date);
}

rtl::TDateTime vcardParseRevision(const QString& value, const VcardLine& line) {
    QString s = value.trimmed();
    const bool utc = s.endsWith(u'Z') || s.endsWith(u'z');
    if (utc) s.chop(1);
    // A dash decides the form of both date and time: 2024-01-31T10:20:30 or 20240131T102030. A
    // mixture of the two is refused, and so is a numeric zone offset after the time.
    const bool dashes = s.contains(u'-');
    const QDate date = QDate::fromString(s.section(u'T', 0, 0), dashes ? u"yyyy-MM-dd" : u"yyyyMMdd");
    const QTime time = QTime::fromString(s.section(u'T', 1), dashes ? u"HH:mm:ss" : u"HHmmss");
    if (!date.isValid() || !time.isValid() || !s.contains(u'T')) vcardBadValue(line, "date and time");
    // A value without Z is taken as local time and not shifted.
    if (!utc) return rtl::fromQDate(date) + rtl::fromQTime(time);
    // The zone is looked up once: local conversions through the C library stat the zone file
    // on every call.
    static const QTimeZone localZone = QTimeZone::systemTimeZone();
    const QDateTime local = QDateTime(date, time, QTimeZone::utc()).toTimeZone(localZone);
    return rtl::fromQDate(local.date()) + rtl::fromQTime(local.time());
}

// The parameters must already be in upper case. HOME wins when both words occur, and without
// either the type is ftOther.
TvFieldType vcardFieldTypeOf(const QString& upperParams) {
    if (upperParams.contains(u"HOME")) return ftHome;
    if (upperParams.contains(u"WORK")) return ftWork;
    return ftOther;
}

// Returns the text from behind the key to the next ";", or an empty text when the key is missing.
// From ENCODING=QUOTED-PRINTABLE;CHARSET=UTF-8 the key CHARSET= gives UTF-8.
QString vcardParamAfter(const QString& params, const QString& key) {
    const qsizetype at = params.indexOf(key, 0, Qt::CaseInsensitive);
    if (at < 0) return QString();
    return params.mid(at + key.size()).section(u';', 0, 0);
}

} // namespace

// Runs through the logical lines with three pieces of state. contact is the card being filled and
// is null outside BEGIN and END, where lines are skipped. address is the last ADR still open for a
// LABEL. continuation tells whether a line without a colon belongs to a photo or to its URL.
void TvCard::InsertFromText(const QString& text) {
    // Contacts that were in the list before this call lie below this index, and finishPhotos
    // leaves their pictures alone.
    const int firstNew = vContacts.Count();
    enum class Continuation { None, Url, Photo };
    Continuation continuation = Continuation::None;
    TvContact* contact = nullptr;
    TvAddress* address = nullptr;
    // The pictures are decoded after the last line because their Base64 text arrives in pieces.
    auto finishPhotos = [this, firstNew] {
        for (int i = firstNew; i < vContacts.Count(); ++i) {
            TvContact& c = vContacts.Items(i);
            c.photo_ = QImage();
            c.photoBytes_.clear();
            if (c.photoBase64_.isEmpty()) continue;
            const QByteArray bytes = vCardBase64Decode(c.photoBase64_);
            const QByteArray format = vcardImageFormat(bytes);
            // Data without a known signature, and WMF, stays as Base64 text with a null photo_;
            // ContactText then writes that text back.
            if (format.isEmpty() || format == "WMF") continue;
            QImage image;
            if (image.loadFromData(bytes, format.constData())) {
                c.photo_ = image;
                c.photoBytes_ = bytes;
                // The key is taken from photo_ itself after the assignment, since it is what
                // ContactText compares before it reuses the original bytes.
                c.photoBytesKey_ = c.photo_.cacheKey();
            }
        }
    };
    // The destructor calls finishPhotos at the normal end and also when a bad value throws, so the
    // contacts read so far still get their pictures.
    struct PhotoFinisher {
        decltype(finishPhotos)& f;
        ~PhotoFinisher() { f(); }
    } finisher{finishPhotos};

    for (VcardLine& l : vcardLogicalLines(text)) {
        // The value is decoded in place before a field name is tested, so the branches below see
        // plain text. Name and parameters before the colon are left as they are.
        if (vcardIsQuotedPrintable(l.text)) {
            const qsizetype colon = l.text.indexOf(u':');
            if (colon >= 0) {
                const QString charset = vcardParamAfter(vcardParams(l.text), QStringLiteral("CHARSET="));
                l.text = l.text.left(colon + 1) + vcardQpDecode(l.text.mid(colon + 1), charset);
            }
        }
        const QString& line = l.text;
        const QString upper = line.toUpper();
        // Blanks are removed for the BEGIN and END tests alone, so "BEGIN: VCARD" is accepted too.
        const QString noBlanks = QString(upper).remove(u' ');
        if (noBlanks.startsWith(u"BEGIN:VCARD")) {
            // A BEGIN starts a new contact even when the card before it had no END.
            contact = &vContacts.Add();
            address = nullptr;
            continuation = Continuation::None;
            continue;
        }
        if (noBlanks.startsWith(u"END:VCARD")) {
            contact = nullptr;
            address = nullptr;
            continuation = Continuation::None;
            continue;
        }
        if (!contact) continue;
        // A line without ":" during a photo is data, whatever letters it starts with.
        if (continuation == Continuation::Photo && !line.contains(u':')) {
            contact->photoBase64_ += line.trimmed();
            continue;
        }
        // Joins a URL that was broken without the leading blank of a folded line; properly folded
        // lines were joined before.
        if (continuation == Continuation::Url && !line.contains(u':')) {
            contact->PhotoURL += line.trimmed();
            continue;
        }
        const QString params = vcardParams(line);
        const QString upperParams = params.toUpper();
        // Tests just the start of the line, so a short name also matches longer ones. That is why
        // N is tested together with its ";" or ":": alone it would match NOTE and NICKNAME.
        auto key = [&upper](const char* k) { return upper.startsWith(QLatin1String(k)); };
        bool ends = false;
        if (key("VERSION")) {
            // Any text other than 3.0 or 4.0 counts as 2.1. GEO, ADR and LABEL are read according
            // to this value, so the VERSION line has to come before them.
            contact->vCardVersion = line.contains(u"3.0") ? vv30 : line.contains(u"4.0") ? vv40 : vv21;
            ends = true;
        }
        if (key("UID:")) {
            // Takes what follows the last colon, so UID:urn:uuid:1234 gives 1234.
            contact->ID = vcardUnescape(line.mid(line.lastIndexOf(u':') + 1)).trimmed();
            ends = true;
        }
        if (key("PRODID:")) contact->ProdID = vcardUnescape(line.mid(7));
        if (key("N;") || key("N:")) {
            const QString name = key("N:") ? line.mid(2) : vcardAfterColon(line);
            // An N without a semicolon is not a structured name and leaves the name fields
            // untouched. value() gives an empty text for a part that is not there.
            if (name.contains(u';')) {
                const QStringList parts = vcardSplitEscaped(name, u';');
                contact->LastName = parts.value(0).trimmed();
                contact->FirstName = parts.value(1).trimmed();
                if (parts.size() > 3) contact->MiddleName = parts.value(2).trimmed();
            }
        }
        // Fills the field when the line starts with k and sets ends, which closes an open photo or
        // URL continuation below.
        auto text_ = [&](const char* k, QString& field) {
            if (key(k)) {
                field = vcardValue(line);
                ends = true;
            }
        };
        text_("FN:", contact->FullName);
        text_("NICKNAME", contact->NickName);
        if (key("ORG")) {
            contact->Company = vcardValue(line, true);
            ends = true;
        }
        text_("TITLE", contact->JobTitle);
        text_("ROLE", contact->Profession);
        text_("SOURCE", contact->Source);
        text_("SORT-STRING", contact->SortString);
        text_("TZ", contact->TimeZone);
        if (key("BDAY")) {
            contact->BirthDay = vcardParseBirthday(vcardValue(line), l);
            ends = true;
        }
        if (key("CATEGORIES")) {
            // A later CATEGORIES line replaces an earlier one, and entries of nothing but blanks,
            // as between two commas, are dropped.
            contact->Categories.clear();
            for (const QString& c : vcardSplitEscaped(vcardAfterColon(line), u','))
                if (!c.trimmed().isEmpty()) contact->Categories << c.trimmed();
            ends = true;
        }
        if (key("GEO")) {
            QString geo = vcardAfterColon(line).trimmed();
            QStringList parts;
            // Version 4.0 has the form geo:52.5,13.4, where the prefix may be missing and the
            // comma may be escaped, hence the removal of backslashes. The other versions separate
            // the numbers with a semicolon.
            if (contact->vCardVersion == vv40) {
                if (geo.startsWith(u"geo:", Qt::CaseInsensitive)) geo = geo.mid(4);
                parts = geo.remove(u'\\').split(u',');
            } else
                parts = geo.split(u';');
            if (parts.size() < 2) vcardBadValue(l, "position");
            contact->GeoLocation.Latitude = vcardParseNumber(parts.at(0), l);
            // A geo URI may carry parameters behind the position, as in geo:52.5,13.4;u=10; the
            // text from the semicolon on is cut off so that the number can be read.
            contact->GeoLocation.Longitude = vcardParseNumber(parts.at(1).section(u';', 0, 0), l);
            ends = true;
        }
        if (key("NOTE")) {
            // Line breaks arrive here as LF, from the \n escapes or from the quoted-printable
            // decoding, and each becomes the border between two entries.
            contact->Note = vcardValue(line).split(u'\n');
            ends = true;
        }
        if (key("REV")) {
            contact->Updated = vcardParseRevision(vcardValue(line), l);
            ends = true;
        }
        if (key("EMAIL")) {
            TvEmail& e = contact->Emails.Add();
            e.EmailAddress = vcardValue(line);
            // The word is searched anywhere in the parameters, so ;PREF, ;TYPE=PREF and ;PREF=1
            // all mark the address as preferred.
            e.Preferred = upperParams.contains(u"PREF");
            e.EmailType = vcardFieldTypeOf(upperParams);
            ends = true;
        }
        if (key("TEL")) {
            TvPhone& p = contact->PhoneNumbers.Add();
            p.PhoneNumber = vcardValue(line);
            p.Preferred = upperParams.contains(u"PREF");
            p.FieldType = vcardFieldTypeOf(upperParams);
            static const char* const words[] = {"TEXT",  "VOICE", "FAX",      "CELL",
                                                "VIDEO", "PAGER", "TEXTPHONE"};
            // The bits add up, so TYPE=VOICE,CELL sets both of them.
            for (int i = ptText; i <= ptTextPhone; ++i)
                if (upperParams.contains(QLatin1String(words[i])))
                    p.PhoneType |= phoneTypeBit(TvPhoneType(i));
            ends = true;
        }
        // The second test accepts a name with a group in front, as in item1.ADR;TYPE=HOME.
        if (key("ADR") || upper.contains(u".ADR;")) {
            address = &contact->Addresses.Add();
            address->Preferred = upperParams.contains(u"PREF");
            address->AddressType = vcardFieldTypeOf(upperParams);
            // Version 4.0 keeps the label in a quoted parameter of ADR; the other versions have a
            // LABEL line, handled below.
            if (contact->vCardVersion == vv40 && upperParams.contains(u"LABEL")) {
                const QString unquoted = QString(params).remove(u'"');
                const QString label =
                    unquoted.mid(unquoted.indexOf(QStringLiteral("LABEL="), 0, Qt::CaseInsensitive) + 6);
                QString lbl = vcardUnescape(label);
                // ContactText puts a line break behind every label line, the last included; left
                // in place, it would give an empty entry at the end.
                while (lbl.endsWith(u'\n'))
                    lbl.chop(1);
                address->MailingLabel = lbl.split(u'\n');
            }
            const QStringList parts = vcardSplitEscaped(vcardAfterColon(line), u';');
            QString* fields[] = {&address->POBox,  &address->Number,   &address->Street, &address->City,
                                 &address->Region, &address->PostCode, &address->Country};
            // With fewer than seven parts the fields left over are not set. Parts beyond the
            // seventh are joined to the country with ";", so no text is lost.
            for (int i = 0; i < 7 && i < parts.size(); ++i)
                *fields[i] = i < 6 ? parts.at(i) : parts.mid(6).join(u';');
            ends = true;
        }
        if (key("X-SOCIALPROFILE")) {
            TvSocialItem& s = contact->SocialProfile.Add();
            s.Service = vcardParamAfter(params, QStringLiteral("TYPE="));
            s.User = vcardParamAfter(params, QStringLiteral("X-USER="));
            s.URI = vcardUnescape(vcardAfterColon(line));
            ends = true;
        }
        // A label goes to the address read last. Setting address to null keeps a second LABEL from
        // overwriting it, and a LABEL without an open address is ignored.
        if (key("LABEL") && contact->vCardVersion != vv40 && address) {
            address->MailingLabel = vcardValue(line).split(u'\n');
            address = nullptr;
            ends = true;
        }
        if (key("URL")) {
            contact->WebsiteURL = vcardValue(line);
            ends = true;
        }
        // A recognised field after a photo or its URL ends the continuation, so later lines
        // without a colon are no longer added to it.
        if (ends) continuation = Continuation::None;
        if (key("PHOTO")) {
            if (upperParams.contains(u"JPEG"))
                contact->PhotoType = itJPEG;
            else if (upperParams.contains(u"GIF"))
                contact->PhotoType = itGIF;
            else if (upperParams.contains(u"PNG"))
                contact->PhotoType = itPNG;
            // The searched text is the end of "VALUE=URI:" and has eight characters, so the URL
            // starts at uri + 8.
            const qsizetype uri = upper.indexOf(u"LUE=URI:");
            if (uri >= 0) {
                contact->PhotoEncoding = feExternalURL;
                contact->PhotoURL = vcardUnescape(line.mid(uri + 8)).trimmed();
                continuation = Continuation::Url;
            } else {
                contact->PhotoEncoding = feInternalBase64;
                // A second inline PHOTO in the same card replaces the first instead of being
                // appended to it.
                contact->photoBase64_.clear();
                continuation = Continuation::Photo;
            }
        }
        // This also runs for the PHOTO line itself, which may already hold data behind its colon;
        // an empty rest adds nothing.
        if (continuation == Continuation::Photo) {
            const QString data = line.contains(u':') ? vcardAfterColon(line) : line;
            contact->photoBase64_ += data.trimmed();
        }
    }
}

// XML form of the collections.
} // namespace qz::interfaces

#include "platform/rtl/conversions.h"
#include "platform/xml/xml_document.h"

namespace qz::interfaces {

namespace {

// True is written as -1; LoadFromXml reads the text back through rtl::TryStrToBool.
QString vcardXmlBool(bool b) {
    return b ? QStringLiteral("-1") : QStringLiteral("0");
}

// The words are those that vcardFieldTypeOf searches for when the XML is read; any other text is
// read as ftOther.
QString vcardXmlFieldType(TvFieldType t) {
    return t == ftHome   ? QStringLiteral("HOME")
           : t == ftWork ? QStringLiteral("WORK")
                         : QStringLiteral("OTHER");
}

// A text that is not a boolean ends the whole load with an exception that names the value and its
// element.
bool vcardXmlReadBool(const xml::Node* n) {
    bool b = false;
    if (!rtl::TryStrToBool(n->value(), b))
        throw rtl::EConvertError(
            QStringLiteral("vCard XML: \"%1\" of <%2> is not a valid boolean").arg(n->value(), n->name()));
    return b;
}

// Calls f(item) for each item element of each list element named list.
template <typename F> void vcardXmlItems(const QString& xmlData, const char* list, const char* item, F f) {
    // Only direct children of the root are searched for the list, and only direct children of the
    // list for items; names must match exactly in case. The name of the root is not checked.
    // Without a root f is not called, and the load ends with an empty collection.
    xml::Document doc;
    doc.readFromString(xmlData);
    const xml::Node* root = doc.root();
    if (!root) return;
    for (int i = 0; i < root->containerCount(); ++i) {
        const xml::Node* l = root->container(i);
        if (l->elementType() != xml::ElementType::Element || l->name() != QLatin1String(list)) continue;
        for (int j = 0; j < l->containerCount(); ++j) {
            const xml::Node* it = l->container(j);
            if (it->elementType() == xml::ElementType::Element && it->name() == QLatin1String(item)) f(it);
        }
    }
}

// Hands over the child elements of an item and passes by other nodes, such as comments.
template <typename F> void vcardXmlFields(const xml::Node* item, F f) {
    for (int k = 0; k < item->containerCount(); ++k) {
        const xml::Node* n = item->container(k);
        if (n->elementType() == xml::ElementType::Element) f(n->name(), n);
    }
}

} // namespace

// Builds a root with one emails list and an email element for each entry. LoadFromXml looks for
// these list and item names, so they must be changed in both places.
QString TvEmailCollection::ToXml() const {
    xml::Document doc;
    doc.createName(QStringLiteral("webdavcollection"));
    xml::Node* list = doc.root()->nodeNew(QStringLiteral("emails"));
    for (const TvEmail& e : *this) {
        xml::Node* n = list->nodeNew(QStringLiteral("email"));
        n->nodeNewValue(QStringLiteral("emailaddress"), e.EmailAddress);
        n->nodeNewValue(QStringLiteral("emailtype"), vcardXmlFieldType(e.EmailType));
        n->nodeNewValue(QStringLiteral("preferred"), vcardXmlBool(e.Preferred));
    }
    return doc.writeToString();
}

void TvEmailCollection::LoadFromXml(const QString& XmlData) {
    // The entries are collected in a local collection and assigned at the end. When a boolean
    // cannot be read, the exception leaves this collection as it was; otherwise the old entries
    // are replaced, not added to.
    TvEmailCollection loaded;
    vcardXmlItems(XmlData, "emails", "email", [&loaded](const xml::Node* item) {
        TvEmail& e = loaded.Add();
        vcardXmlFields(item, [&e](const QString& name, const xml::Node* n) {
            if (name == u"emailaddress")
                e.EmailAddress = n->value();
            else if (name == u"emailtype")
                e.EmailType = vcardFieldTypeOf(n->value().toUpper());
            else if (name == u"preferred")
                e.Preferred = vcardXmlReadBool(n);
        });
    });
    *this = loaded;
}

QString TvPhoneCollection::ToXml() const {
    xml::Document doc;
    doc.createName(QStringLiteral("webdavcollection"));
    xml::Node* list = doc.root()->nodeNew(QStringLiteral("phones"));
    // Indexed by TvPhoneType like the word lists of the vCard text, so the order must follow the
    // enumeration.
    static const char* const names[] = {"IsText",  "isvoice", "isfax",      "iscell",
                                        "isvideo", "ispager", "istextphone"};
    for (const TvPhone& p : *this) {
        xml::Node* n = list->nodeNew(QStringLiteral("phone"));
        n->nodeNewValue(QStringLiteral("phonenumber"), p.PhoneNumber);
        n->nodeNewValue(QStringLiteral("preferred"), vcardXmlBool(p.Preferred));
        n->nodeNewValue(QStringLiteral("fieldtype"), vcardXmlFieldType(p.FieldType));
        // A bit that is not set is written too, as 0, so every phone element has the same set of
        // children.
        for (int i = ptText; i <= ptTextPhone; ++i)
            n->nodeNewValue(QLatin1String(names[i]),
                            vcardXmlBool(p.PhoneType & phoneTypeBit(TvPhoneType(i))));
    }
    return doc.writeToString();
}

void TvPhoneCollection::LoadFromXml(const QString& XmlData) {
    // As with the e-mails, the present entries are kept until the whole text has been read.
    TvPhoneCollection loaded;
    vcardXmlItems(XmlData, "phones", "phone", [&loaded](const xml::Node* item) {
        TvPhone& p = loaded.Add();
        static const char* const names[] = {"istext",  "isvoice", "isfax",      "iscell",
                                            "isvideo", "ispager", "istextphone"};
        vcardXmlFields(item, [&p](const QString& name, const xml::Node* n) {
            if (name == u"phonenumber")
                p.PhoneNumber = n->value();
            else if (name == u"preferred")
                p.Preferred = vcardXmlReadBool(n);
            else if (name == u"fieldtype")
                p.FieldType = vcardFieldTypeOf(n->value().toUpper());
            else if (name == u"IsText") {
                // ToXml writes this element as IsText, while the list of names has istext. The
                // comparison is exact, so this branch is needed to read the bit back, and the loop
                // takes the lower-case spelling.
                if (vcardXmlReadBool(n)) p.PhoneType |= phoneTypeBit(ptText);
            } else {
                // The name is compared before the value is read, so an element with an unknown
                // name is ignored and cannot raise the boolean error.
                for (int i = ptText; i <= ptTextPhone; ++i)
                    if (name == QLatin1String(names[i]) && vcardXmlReadBool(n))
                        p.PhoneType |= phoneTypeBit(TvPhoneType(i));
            }
        });
    });
    *this = loaded;
}

QString TvAddressCollection::ToXml() const {
    xml::Document doc;
    doc.createName(QStringLiteral("webdavcollection"));
    xml::Node* list = doc.root()->nodeNew(QStringLiteral("addresses"));
    for (const TvAddress& a : *this) {
        xml::Node* n = list->nodeNew(QStringLiteral("address"));
        n->nodeNewValue(QStringLiteral("street"), a.Street);
        n->nodeNewValue(QStringLiteral("country"), a.Country);
        n->nodeNewValue(QStringLiteral("number"), a.Number);
        n->nodeNewValue(QStringLiteral("postcode"), a.PostCode);
        n->nodeNewValue(QStringLiteral("city"), a.City);
        n->nodeNewValue(QStringLiteral("region"), a.Region);
        n->nodeNewValue(QStringLiteral("addresstype"), vcardXmlFieldType(a.AddressType));
        // The label lines travel in one element, separated by LF, and LoadFromXml splits them
        // there again.
        n->nodeNewValue(QStringLiteral("mailinglabel"), a.MailingLabel.join(u'\n'));
        n->nodeNewValue(QStringLiteral("preferred"), vcardXmlBool(a.Preferred));
        n->nodeNewValue(QStringLiteral("pobox"), a.POBox);
    }
    return doc.writeToString();
}

void TvAddressCollection::LoadFromXml(const QString& XmlData) {
    // The assignment at the end replaces the old addresses in one step, after every item has been
    // read without an error.
    TvAddressCollection loaded;
    vcardXmlItems(XmlData, "addresses", "address", [&loaded](const xml::Node* item) {
        TvAddress& a = loaded.Add();
        vcardXmlFields(item, [&a](const QString& name, const xml::Node* n) {
            // An empty mailinglabel becomes an empty list, because splitting an empty text would
            // give a label of one empty line, and ContactText would then write a LABEL for it.
            const QString v = n->value();
            if (name == u"number")
                a.Number = v;
            else if (name == u"street")
                a.Street = v;
            else if (name == u"country")
                a.Country = v;
            else if (name == u"postcode")
                a.PostCode = v;
            else if (name == u"city")
                a.City = v;
            else if (name == u"pobox")
                a.POBox = v;
            else if (name == u"region")
                a.Region = v;
            else if (name == u"addresstype")
                a.AddressType = vcardFieldTypeOf(v.toUpper());
            else if (name == u"mailinglabel")
                a.MailingLabel = v.isEmpty() ? QStringList() : v.split(u'\n');
            else if (name == u"preferred")
                a.Preferred = vcardXmlReadBool(n);
        });
    });
    *this = loaded;
}

} // namespace qz::interfaces

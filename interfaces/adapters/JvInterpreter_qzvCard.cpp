// erptrigger.qztf_vcard_savecontacts: a customer of ADRESSEN and its contact persons (KD03) as a
// vCard file, optionally merged into the contacts of an existing file ("load:" + file name).
#include "trigger/adapters/adapter.h"

#include "foundation/qzADSSQLfunctionContainer.h"
#include "foundation/qzAdsTable.h"
#include "interfaces/vCard.h"
#include "platform/rtl/exceptions.h"
#include "platform/text/text_codec.h"
#include "trigger/zqzERPTriggerSystem.h"

#include <QFile>
#include <QSaveFile>
#include <memory>

using namespace qz::interfaces;
using qz::rtl::Variant;

namespace {

const QString kUnit = QStringLiteral("qzERP");
const QString kLoadPrefix = QStringLiteral("load:");

// Only 21, 30 and 0 are told apart. Every other number, 40 as well as 99 or -1, means version 4.0.
TvCardVersion versionOf(int vversion) {
    switch (vversion) {
    case 21:
        return vv21;
    case 30:
        return vv30;
    case 0:
        return vvNone;
    default:
        return vv40;
    }
}

// The call's encodings 0 to 5.
qz::text::Encoding encodingOf(int vencoding) {
    // 0 falls to the default along with any number outside the range, so an unknown encoding gives
    // Ansi and no error.
    switch (vencoding) {
    case 1:
        return qz::text::Encoding::Ascii;
    case 2:
        return qz::text::Encoding::Utf16LE;
    case 3:
        return qz::text::Encoding::Utf7;
    case 4:
        return qz::text::Encoding::Utf8;
    case 5:
        return qz::text::Encoding::Utf16BE;
    default:
        return qz::text::Encoding::Ansi;
    }
}

// A column that the query does not have reads as empty text, so a misspelt name here shows up as
// missing data and not as an error.
QString fieldText(const tqzAdsQuery& q, const char* name) {
    const qz::db::Field* f = q.fieldByName(QLatin1String(name));
    return f ? f->asString() : QString();
}

// The outer trim removes the joining space when one part is empty: "Mill Lane" and "" give "Mill
// Lane", and two empty parts give "".
QString joined(const QString& a, const QString& b) {
    return (a + u' ' + b).trimmed();
}

struct Customer {
    QString company, street, city, country, postCode, homepage, contactName, tel, fax, mobil, email;
};

// Finds the contact an earlier run wrote, or adds one. Phones and e-mails of a found contact are
// emptied so that numbers since deleted from the database do not survive in the file; its
// addresses are left for addCompanyAndAddress.
TvContact& contactWithId(TvCard& card, const QString& id) {
    for (int i = 0; i < card.vContacts.Count(); ++i) {
        TvContact& c = card.vContacts.Items(i);
        if (c.ID == id) {
            c.PhoneNumbers.Clear();
            c.Emails.Clear();
            return c;
        }
    }
    TvContact& c = card.vContacts.Add();
    c.ID = id;
    return c;
}

// Company and website are overwritten, but addresses are only added to. The check for an equal
// work address keeps repeated runs on the same file from piling up copies.
void addCompanyAndAddress(TvContact& c, const Customer& k) {
    c.Company = k.company;
    c.WebsiteURL = k.homepage;
    for (const TvAddress& a : c.Addresses)
        if (a.AddressType == ftWork && a.City == k.city && a.Country == k.country && a.PostCode == k.postCode)
            return;
    TvAddress& a = c.Addresses.Add();
    a.AddressType = ftWork;
    a.City = k.city;
    a.Country = k.country;
    a.PostCode = k.postCode;
    a.Street = k.street;
}

// Blank numbers are skipped. A duplicate needs the same number and the same type, so one number
// used for voice and fax gives two entries.
void addPhone(TvContact& c, const QString& number, TvPhoneType type) {
    const QString n = number.trimmed();
    if (n.isEmpty()) return;
    const TvPhoneTypes types = phoneTypeBit(type);
    for (const TvPhone& p : c.PhoneNumbers)
        if (p.FieldType == ftWork && p.PhoneNumber == n && p.PhoneType == types) return;
    c.PhoneNumbers.Add({n, types, false, ftWork});
}

// Blank addresses are skipped, and duplicates are found by exact text, so two spellings that
// differ in case are both kept.
void addEmail(TvContact& c, const QString& address) {
    const QString e = address.trimmed();
    if (e.isEmpty()) return;
    for (const TvEmail& m : c.Emails)
        if (m.EmailAddress == e) return;
    c.Emails.Add({e, ftHome, false});
}

// Reads the database, builds or updates the card and only then writes the file. Returns the number
// of contacts in the written card, or 0 when nothing was written; file errors are raised as
// EInOutError.
int saveContacts(tqzERPTriggerSystem& ts, int vkundennummer, int vindex, bool valle, const QString& vfilename,
                 int vversion, int vencoding) {
    if (vkundennummer <= 0) return 0;
    tqzADSSQLfunctionContainer* sql = ts.qzSQL();
    if (!sql) return 0;
    // Both numbers are integers placed in the statements as such.
    std::unique_ptr<tqzAdsQuery> adr(sql->ads_query_result(
        QStringLiteral(
            "SELECT K_NUMMER, K_NAME, K_NAME1, K_NAME2, K_NAME3, K_STRASSE, K_STRASSE2, K_LAND, K_PLZ, "
            "K_ORT, K_ORTSTEIL, K_AP, K_TEL, K_FAX, K_EMAIL, K_HOMEPAGE, K_MOBIL FROM ADRESSEN "
            "WHERE K_NUMMER = %1")
            .arg(vkundennummer)));
    std::unique_ptr<tqzAdsQuery> kd03;
    // Three cases: valle takes all persons and ignores vindex; vindex 3 without valle takes only
    // the person with MINDEX 3; neither gives the customer's main contact alone.
    const bool withPersons = valle || vindex > 0;
    if (withPersons) {
        QString where = QStringLiteral("D.K_NUMMER = %1").arg(vkundennummer);
        if (!valle) where += QStringLiteral(" AND D.MINDEX = %1").arg(vindex);
        // The left join keeps persons who have no category; their KPOSITION is then null. The
        // fixed order makes new contacts enter the card by MINDEX.
        kd03.reset(sql->ads_query_result(
            QStringLiteral("SELECT D.MINDEX, D.K_NUMMER, D.NAME, D.TELEFON, D.TELEFAX, D.EMAIL, D.MOBIL, "
                           "D.ABTEILUNG, D.GEBDATUM, K.KATEGORIE AS KPOSITION FROM KD03 D "
                           "LEFT JOIN AP_KATEGORIEN K ON K.APKID = D.APKID WHERE ") +
            where + QStringLiteral(" ORDER BY D.MINDEX")));
        if (!kd03) return 0;
    }
    // Checked before any file is touched, so an unknown customer leaves an existing file as it is.
    if (!adr || adr->isEmpty() || vfilename.isEmpty()) return 0;

    Customer k;
    k.company =
        (fieldText(*adr, "K_NAME") + u' ' + fieldText(*adr, "K_NAME1") + u' ' + fieldText(*adr, "K_NAME2"))
            .trimmed();
    k.street = joined(fieldText(*adr, "K_STRASSE"), fieldText(*adr, "K_STRASSE2"));
    k.city = joined(fieldText(*adr, "K_ORT"), fieldText(*adr, "K_ORTSTEIL"));
    k.country = fieldText(*adr, "K_LAND").trimmed();
    k.postCode = fieldText(*adr, "K_PLZ").trimmed();
    k.homepage = fieldText(*adr, "K_HOMEPAGE").trimmed();
    k.contactName = fieldText(*adr, "K_AP");
    k.tel = fieldText(*adr, "K_TEL");
    k.fax = fieldText(*adr, "K_FAX");
    k.mobil = fieldText(*adr, "K_MOBIL");
    k.email = fieldText(*adr, "K_EMAIL");

    const qz::text::Encoding encoding = encodingOf(vencoding);
    TvCard card;
    card.ProdID = QStringLiteral("Norquell ERP");
    QString fileName = vfilename;
    // With "load:" the rest of the text is both the file to read and the file to write. If it does
    // not exist yet, the card simply starts empty. If it exists but cannot be opened, the call
    // raises, as going on would replace its contacts.
    if (fileName.startsWith(kLoadPrefix, Qt::CaseInsensitive)) {
        fileName = fileName.mid(kLoadPrefix.size());
        QFile existing(fileName);
        if (existing.exists()) {
            if (!existing.open(QIODevice::ReadOnly))
                throw qz::rtl::EInOutError(
                    QStringLiteral("Cannot open file \"%1\": %2").arg(fileName, existing.errorString()));
            // A file of this function carries its byte-order mark; without one, the call's encoding.
            card.InsertFromText(qz::text::decodeAuto(existing.readAll(), encoding));
        }
    }

    const TvCardVersion version = versionOf(vversion);
    // The key for finding contacts again: customer 4711 gets "qzerp4711_main" and "qzerp4711_3"
    // for the person with MINDEX 3. With another scheme, files written before would gain second
    // copies of their contacts.
    const QString prefix = QStringLiteral("qzerp%1_").arg(vkundennummer);
    auto buildMain = [&] {
        TvContact& c = contactWithId(card, prefix + QStringLiteral("main"));
        c.vCardVersion = version;
        addCompanyAndAddress(c, k);
        c.FullName = k.contactName;
        // The contact may come from the loaded file with a title in it; the main contact has none
        // in the database.
        c.JobTitle.clear();
        addPhone(c, k.tel, ptVoice);
        addPhone(c, k.fax, ptFax);
        addPhone(c, k.mobil, ptCell);
        addEmail(c, k.email);
    };
    // Without persons the main contact is written even if it has no name. With persons it is
    // written only if K_AP is filled, as the persons carry the company and address too.
    if (!withPersons)
        buildMain();
    else {
        if (!k.contactName.trimmed().isEmpty()) buildMain();
        for (kd03->first(); !kd03->eof(); kd03->next()) {
            const QString name = fieldText(*kd03, "NAME").trimmed();
            // Persons without a name are left out; one already in the loaded file stays there
            // unchanged.
            if (name.isEmpty()) continue;
            TvContact& c = contactWithId(card, prefix + fieldText(*kd03, "MINDEX").trimmed());
            c.vCardVersion = version;
            addCompanyAndAddress(c, k);
            c.FullName = name;
            c.JobTitle = fieldText(*kd03, "KPOSITION").trimmed();
            const qz::db::Field* birthday = kd03->fieldByName(QStringLiteral("GEBDATUM"));
            // Assigned in both cases, so that a birthday deleted in the database does not live on
            // in a loaded contact.
            c.BirthDay = birthday && !birthday->isNull() ? birthday->asDateTime() : 0;
            addPhone(c, fieldText(*kd03, "TELEFON"), ptVoice);
            addPhone(c, fieldText(*kd03, "TELEFAX"), ptFax);
            addPhone(c, fieldText(*kd03, "MOBIL"), ptCell);
            addEmail(c, fieldText(*kd03, "EMAIL"));
        }
    }
    // Reached with an empty card when no person has a name, K_AP is blank and nothing was loaded.
    // Returning here avoids replacing the target with an empty file.
    if (card.vContacts.Count() == 0) return 0;

    QString text = card.SaveToString();
    // Brings the line ends to one form and drops the empty last piece, so that the text ends in
    // exactly one line break: "A\r\nB\n" splits into A, B and "", and is written as "A\r\nB\r\n".
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    QStringList lines = text.split(u'\n');
    if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
    // Ascii, Ansi and UTF-7 get no mark, so a later "load:" of such a file has to pass the same
    // encoding number again.
    const bool withBom = encoding == qz::text::Encoding::Utf8 || encoding == qz::text::Encoding::Utf16LE ||
                         encoding == qz::text::Encoding::Utf16BE;
    // Written beside the target and renamed, so a failed write leaves the old file whole.
    QSaveFile out(fileName);
    if (!out.open(QIODevice::WriteOnly))
        throw qz::rtl::EInOutError(
            QStringLiteral("Cannot create file \"%1\": %2").arg(fileName, out.errorString()));
    // The result of write is not tested here because QSaveFile remembers a write error and lets
    // commit fail, which is raised below.
    out.write(
        qz::text::encode(lines.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n"), encoding, withBom));
    if (!out.commit())
        throw qz::rtl::EInOutError(
            QStringLiteral("Cannot write file \"%1\": %2").arg(fileName, out.errorString()));
    // Counts the whole card, including contacts that were only loaded: a file with 5 other
    // contacts plus 2 new ones gives 7.
    return card.vContacts.Count();
}

} // namespace

QZ_SCRIPT_ADAPTER(JvInterpreter_qzvCard) {
    // A second registration of the trigger system class: it extends the first one.
    qz::script::HostClass& t =
        lib.addClass(kUnit, QStringLiteral("tqzERPTriggerSystem"), &tqzERPTriggerSystem::staticMetaObject);
    t.addMethod(
        QStringLiteral("qztf_vcard_savecontacts"),
        [](qz::script::HostCall& c) {
            // Script order: customer number, person index, all persons, file name, version,
            // encoding. For example (4711, 0, true, "load:c.vcf", 30, 4) merges all persons of
            // customer 4711 into c.vcf as vCard 3.0 in UTF-8.
            return Variant(saveContacts(qz::script::requireTarget<tqzERPTriggerSystem>(c), c.argInt(0),
                                        c.argInt(1), c.argBool(2), c.argString(3), c.argInt(4), c.argInt(5)));
        },
        6);
}

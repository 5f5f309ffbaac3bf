/*
 * Copies customer records from a dBASE file into the tables ADRESSEN and KD_DEB. The object moves
 * through fixed states: a checked folder, then an open table, then a transfer that uses the table
 * up, so another transfer needs openFile() again. Field texts pass through lesen(), and
 * fieldValues() lines them up with the column list shared by INSERT and UPDATE. The transfer reads
 * the file twice, first for addresses and then for debtor accounts, and finds the address of an
 * account by its short name. Standard exceptions during the import end in the log and in the
 * failed flag.
 */
#include "legacy/kund_import.h"
#include "platform/rtl/exceptions.h"

#include "legacy/takeover_sql.h"
#include "platform/db/connection.h"
#include "platform/db/db_error.h"
#include "platform/legacy/dbf_table.h"

#include <QFileInfo>

namespace qz::takeover {

namespace {

const QString kKundQuote = QStringLiteral("\"");
constexpr int kZahlungsziel = 30; // K_ZZIEL of every imported customer
// Separates the lines within K_INFO.
const QChar kKundCR = QLatin1Char('\r');

// The address columns of the field map, in the order of the values fieldValues() returns.
const char* const kMapColumns[] = {"K_ZZIEL",    "K_NAME", "K_NAME1", "K_LAND", "K_AP",    "K_STRASSE",
                                   "K_STRASSE2", "K_PLZ",  "K_ORT",   "K_INFO", "K_EMAIL", "K_USTID",
                                   "SAG",        "SAB",    "SEM",     "SFF",    "SFZ",     "SAGENT",
                                   "SGESPERRT",  "MWST",   "K_TEL",   "K_FAX"};

// Every number found keeps its separator, also the last one: TEV "123" and TMO "456" give "123,
// 456, ".
QString phoneList(const qz::legacy::DbfTable& t, int r) {
    QString phones;
    for (const char* f : {"TEV", "TEL", "TE1", "TE2", "TMO"})
        phones += KundImport::AddPhone(t, r, QString::fromLatin1(f));
    return phones;
}

// Values are bound by position, so this list and kMapColumns must change together, entry by entry.
// Both have 22 entries; the sixth, for example, puts FI3 into K_STRASSE.
QList<Variant> fieldValues(const qz::legacy::DbfTable& t, int r) {
    auto l = [&](const char* f) { return Variant(KundImport::lesen(t, r, QString::fromLatin1(f))); };
    const QString phones = phoneList(t, r);
    return {Variant(kZahlungsziel),
            l("FI1"),
            l("FI2"),
            l("LND"),
            l("NAM"),
            l("FI3"),
            l("STR"),
            l("PLZ"),
            l("ORT"),
            Variant(KundImport::infoText(t, r)),
            l("TEM"),
            l("USTID"),
            Variant(true),
            Variant(true),
            Variant(true),
            Variant(true),
            Variant(true),
            Variant(true),
            Variant(false),
            Variant(true),
            Variant(phones),
            l("TFX")};
}

// The first address whose K_KURZ is exactly the short name (the index compares without case):
// K_NUMMER, K_TEL, K_FAX; empty when there is none.
std::vector<Variant> findShortName(SqlStatement& st, const QString& kurz) {
    // The result leaves out K_KURZ, so its positions differ from the query's: 0 is the number, 1
    // the phone, 2 the fax.
    for (auto& row : st.rows({Variant(kurz)}))
        if (row[1].toString() == kurz) return {row[0], row[2], row[3]};
    return {};
}

} // namespace

// Constructor and destructor are defined here because the header only forward-declares DbfTable,
// and unique_ptr needs the complete type to delete it.
KundImport::KundImport() = default;
KundImport::~KundImport() = default;

void KundImport::log(const QString& line) {
    if (onLog) onLog(line);
}

// Drops a table that is still open, so records of the previous folder cannot be transferred under
// the new one. When the file is missing, the stored folder is cleared as well, which makes a later
// openFile() fail.
bool KundImport::setImportFolder(const QString& folder) {
    table_.reset();
    folder_ = folder;
    if (!folder_.endsWith(QLatin1Char('/'))) folder_ += QLatin1Char('/');
    log(QStringLiteral("IMPORT-Verzeichniss = ") + kKundQuote + folder_ + kKundQuote);
    if (QFileInfo(qz::legacy::DbfTable::resolveWithoutCase(folder_ + fileName())).isFile()) {
        log(QStringLiteral("1. ERFOLGREICH verbunden zu \"KUND.DBF\"."));
        return true;
    }
    folder_.clear();
    log(QStringLiteral("1. Datei \"KUND.DBF\" nicht gefunden."));
    log(QStringLiteral(" > ABGEBROCHEN!"));
    return false;
}

bool KundImport::openFile() {
    table_.reset();
    log(QString());
    try {
        // Thrown inside the try so that a missing folder takes the same logged path as a file that
        // cannot be opened.
        if (folder_.isEmpty()) throw qz::db::EDatabaseError(QStringLiteral("no import folder"));
        table_ = std::make_unique<qz::legacy::DbfTable>(folder_ + fileName());
    } catch (const std::exception& e) {
        log(QStringLiteral("2. Fehler beim Öffnen von \"KUND.DBF\"."));
        log(QStringLiteral(" > ") + qz::rtl::messageOf(e));
        log(QStringLiteral(" > ABGEBROCHEN!"));
        return false;
    }
    log(QStringLiteral("2. Überprüfung von \"KUND.DBF\" erfolgreich."));
    return true;
}

// upperAZ() handles a to z, and the switch then treats the German letters. "Müller" in FI1 becomes
// "MÜLLER"; in COD it becomes "MüLLER", which lowerAZ() in transfer() turns into "müller".
QString KundImport::lesen(const qz::legacy::DbfTable& t, int record, const QString& field) {
    const int index = t.fieldIndex(field);
    if (index < 0) return QString();
    const Variant v = t.value(record, index);
    if (v.isEmptyOrNull()) return QString();
    const QString text = v.toString();
    // An e-mail address keeps its case: local parts may tell letters apart.
    if (field.compare(QLatin1String("TEM"), Qt::CaseInsensitive) == 0) return text;
    const bool shortName = field.compare(QLatin1String("COD"), Qt::CaseInsensitive) == 0;
    QString out;
    out.reserve(text.size());
    for (QChar c : upperAZ(text)) {
        switch (c.unicode()) {
        case 0x00C4: // Ä
        case 0x00E4: // ä
            out += shortName ? QChar(0x00E4) : QChar(0x00C4);
            break;
        case 0x00D6: // Ö
        case 0x00F6: // ö
            out += shortName ? QChar(0x00F6) : QChar(0x00D6);
            break;
        case 0x00DC: // Ü
        case 0x00FC: // ü
            out += shortName ? QChar(0x00FC) : QChar(0x00DC);
            break;
        // One letter becomes two, so the result can be longer than the size reserved above.
        case 0x00DF: // ß
            out += shortName ? QStringLiteral("ss") : QStringLiteral("SS");
            break;
        default:
            out += c;
        }
    }
    return out;
}

QString KundImport::AddPhone(const qz::legacy::DbfTable& t, int record, const QString& field) {
    const QString v = lesen(t, record, field);
    return v.isEmpty() ? QString() : v + QStringLiteral(", ");
}

// Labelled lines each end with a carriage return, while the notes are only joined by it. NAM
// "Meier", INF1 "a" and INF3 "b" give three lines, "Name: MEIER", "A" and "B", with no return
// after the last.
QString KundImport::infoText(const qz::legacy::DbfTable& t, int record) {
    QString info;
    const std::pair<const char*, const char*> named[] = {
        {"NAM", "Name: "}, {"NAM1", "Name1: "}, {"NAM2", "Name2: "}, {"TMO", "Mobil: "}};
    for (const auto& [field, label] : named) {
        const QString v = lesen(t, record, QString::fromLatin1(field));
        if (!v.isEmpty()) info += QString::fromLatin1(label) + v + kKundCR;
    }
    QStringList notes;
    for (int i = 1; i <= 5; ++i) {
        // Trimmed before the test, so a note of blanks adds no empty line.
        const QString v = lesen(t, record, QStringLiteral("INF%1").arg(i)).trimmed();
        if (!v.isEmpty()) notes << v;
    }
    return info + notes.join(kKundCR);
}

// " 100 " gives 100; "abc", "0", "-5" and a number too large for int all give 1.
int KundImport::startNumber(const QString& text) {
    bool ok = false;
    const int n = text.trimmed().toInt(&ok);
    return ok && n >= 1 ? n : 1;
}

KundImportCounts KundImport::transfer(qz::db::Connection& connection, const KundImportOptions& o) {
    KundImportCounts counts;
    // Index of the record in work, kept outside the try so the catch block can name it; -1 means
    // that no record is to blame.
    int record = -1;
    try {
        if (!table_) throw qz::db::EDatabaseError(QStringLiteral("KUND.DBF is not open"));
        const qz::legacy::DbfTable& t = *table_;
        connection.open();
        qz::db::DriverConnection& d = connection.session();
        // Lives inside the try block: an error before commit() leaves its scope, and the changes
        // are undone, before the catch block writes to the log.
        RunTransaction run(connection, {QStringLiteral("ADRESSEN"), QStringLiteral("KD_DEB")});

        QStringList columns;
        for (const char* c : kMapColumns)
            columns << QString::fromLatin1(c);
        // One ", ?" per mapped column, placed after the two markers for K_NUMMER and K_KURZ.
        const QString marks = QStringLiteral(", ?").repeated(columns.size());
        SqlStatement numberExists(d, QStringLiteral("SELECT COUNT(*) FROM ADRESSEN WHERE K_NUMMER = ?"));
        SqlStatement byShortName(
            d, QStringLiteral("SELECT K_NUMMER, K_KURZ, K_TEL, K_FAX FROM ADRESSEN WHERE K_KURZ = ?"));
        SqlStatement insert(d, QStringLiteral("INSERT INTO ADRESSEN (K_NUMMER, K_KURZ, %1) VALUES (?, ?%2)")
                                   .arg(columns.join(QStringLiteral(", ")), marks));
        // The join puts " = ?, " between the columns and the template supplies the last " = ?", so
        // the customer number is the final value to bind.
        SqlStatement refresh(d, QStringLiteral("UPDATE ADRESSEN SET %1 = ? WHERE K_NUMMER = ?")
                                    .arg(columns.join(QStringLiteral(" = ?, "))));
        SqlStatement refreshPhones(
            d, QStringLiteral("UPDATE ADRESSEN SET K_TEL = ?, K_FAX = ? WHERE K_NUMMER = ?"));

        int k = startNumber(o.startnr);
        const int records = t.recordCount();
        if (onProgress) onProgress(0, records);
        // The number advances with every record, including those left by continue: with start
        // number 100 the third record stands for 102 even if the first two were skipped.
        for (record = 0; record < records; ++record, ++k, ++counts.read) {
            if (onProgress) onProgress(record, records);
            const QString kurz = lowerAZ(lesen(t, record, QStringLiteral("COD")));
            const bool refreshing = o.vrefresh || o.vretf;
            const bool numberTaken = numberExists.scalar({Variant(k)}).toInt() > 0;
            const QString numberLine = QStringLiteral(" > Kunden-Nummer: ") + kKundQuote +
                                       QString::number(k) + kKundQuote +
                                       QStringLiteral(" bereits vorhanden >> Übersprungen!");
            if (numberTaken && !refreshing) {
                log(numberLine);
                continue;
            }
            // The query runs in the same transaction as the inserts, so a short name that occurs
            // twice in the file is found the second time and handled as an existing customer.
            const std::vector<Variant> found = findShortName(byShortName, kurz);
            if (!found.empty() && !refreshing) {
                log(QStringLiteral(" > Kunde: ") + kKundQuote + kurz + kKundQuote +
                    QStringLiteral(" bereits vorhanden >> Übersprungen!"));
                continue;
            }
            if (found.empty() && numberTaken) {
                // A new address under a number in use would break the unique number index.
                log(numberLine);
                continue;
            }
            if (found.empty()) {
                insert.exec(QList<Variant>{Variant(k), Variant(kurz)} + fieldValues(t, record));
            } else if (o.vrefresh) {
                // An existing customer keeps the number it has in ADRESSEN; the running number k
                // is not used for it.
                refresh.exec(fieldValues(t, record) << found[0]);
            } else {
                // Phone and fax only where the address has them: empty numbers stay empty.
                const Variant tel = found[1].toString().isEmpty() ? found[1] : Variant(phoneList(t, record));
                const Variant fax = found[2].toString().isEmpty()
                                        ? found[2]
                                        : Variant(lesen(t, record, QStringLiteral("TFX")));
                refreshPhones.exec({tel, fax, found[0]});
            }
            // Counts inserted and refreshed addresses alike.
            ++counts.posted;
        }
        log(QStringLiteral("Es wurden %1 von %2 Kunden eingelesen").arg(counts.posted).arg(counts.read));
        // Preparing the next statements belongs to no record, so an error there must not name one.
        record = -1;

        // The debtor accounts of the records that have one.
        SqlStatement debtorExists(
            d, QStringLiteral("SELECT COUNT(*) FROM KD_DEB WHERE K_NUMMER = ? AND DEBITOR = ?"));
        SqlStatement addDebtor(
            d, QStringLiteral("INSERT INTO KD_DEB (K_NUMMER, K_KURZ, DEBITOR) VALUES (?, ?, ?)"));
        SqlStatement addressOf(d, QStringLiteral("SELECT K_NUMMER, K_KURZ FROM ADRESSEN WHERE K_KURZ = ?"));
        // Without a DKT field the index is negative and the loop below does not run at all.
        const int dkt = t.fieldIndex(QStringLiteral("DKT"));
        int withAccount = 0;
        for (int r = 0; dkt >= 0 && r < records; ++r) {
            // Read directly and not through lesen(), so the account number keeps its letters as
            // stored.
            const QString account = t.value(r, dkt).toString();
            if (account.isEmpty()) continue;
            record = r;
            if (withAccount++ == 0) {
                log(QString());
                log(QStringLiteral("4. Übernehmen von DEBITOREN-Informationen"));
            }
            const QString kurz = lowerAZ(lesen(t, r, QStringLiteral("COD")));
            // Looks the address up by short name, so records skipped in the first pass still get
            // their account. Rows that differ in case are passed over, and the first exact match
            // ends the search.
            for (const auto& row : addressOf.rows({Variant(kurz)})) {
                if (row[1].toString() != kurz) continue;
                if (debtorExists.scalar({row[0], Variant(account)}).toInt() == 0) {
                    addDebtor.exec({row[0], row[1], Variant(account)});
                    ++counts.debtors;
                }
                break;
            }
        }
        record = -1;
        // The rows actually added: a debtor row that exists already is not added again.
        if (withAccount > 0)
            log(QStringLiteral("Es wurden ") + kKundQuote + QString::number(counts.debtors) + kKundQuote +
                QStringLiteral(" Debitoren-Daten übernommen!"));
        // Comes after both passes, so addresses and debtor rows take effect together or not at
        // all.
        run.commit();
    } catch (const std::exception& e) {
        // The other counters keep the values reached before the error, although none of those rows
        // remain; check this flag before using them.
        counts.failed = true;
        log(QStringLiteral("!!! Keine Verbindung zu ZUVORE3 !!!"));
        QString where;
        // Records are counted from 0 internally and from 1 in the message.
        if (record >= 0) where = QStringLiteral("KUND.DBF Datensatz %1: ").arg(record + 1);
        log(QStringLiteral(" > ") + where + qz::rtl::messageOf(e));
        log(QStringLiteral(" > Nichts übernommen: alle Änderungen dieses Laufs wurden zurückgenommen."));
    }
    // Tells the receiver that the run is over, after success and failure alike.
    if (onProgress) onProgress(0, 0);
    table_.reset();
    log(QString());
    log(QStringLiteral("FERTIG!"));
    // The transaction has already been committed or undone, so an error while closing no longer
    // changes the result and is ignored.
    try {
        connection.close();
    } catch (const std::exception&) {
    }
    return counts;
}

} // namespace qz::takeover

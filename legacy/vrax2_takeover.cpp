/*
 * Loads Paradox tables whole into memory and writes their rows to the ERP database through
 * prepared statements. run() clears the caches, opens the target and a transaction, then works
 * through the chosen options, customers first and orders last. DFU matches source fields to target
 * columns by name for the master data, while Auftragsdaten builds each order from three source
 * tables and works out its totals from the detail rows it has just stored. Tax codes and
 * statements are cached in the object for one run, so they must be dropped before the next one.
 */
#include "legacy/vrax2_takeover.h"
#include "platform/rtl/exceptions.h"

#include "foundation/ztools_strings.h"
#include "legacy/takeover_sql.h"
#include "platform/db/connection.h"
#include "platform/db/db_error.h"
#include "platform/db/field.h"
#include "platform/legacy/paradox_table.h"
#include "platform/rtl/datetime.h"
#include "platform/rtl/formatting.h"
#include "platform/ui/message_dialog.h"

#include <charconv>
#include <cmath>

namespace qz::takeover {

namespace {

const QString kVraxQuote = QStringLiteral("\"");
const QChar kVraxCR = QLatin1Char('\r');
constexpr int kFirstNewTaxCode = 100; // a new tax code is the row count plus this
constexpr int kLineGroups = 6;        // shipment lines and dangerous goods per old order
// Applied to orders whose A_MWSTJN flag is set: the flag carries no rate of its own, so the tax
// code is looked up with this one.
constexpr double kDefaultVatRate = 16;

// A Paradox table read whole: upper-cased field names and the rows' values.
struct SourceRows {
    QStringList fields;
    // Maps the upper-cased name to its position, which is the same in fields and in each row,
    // because readSource fills all of them in the table's field order.
    QHash<QString, int> index;
    std::vector<std::vector<Variant>> rows;

    // Tries the name as given and then upper-cased, since the keys are stored in upper case. A
    // missing field gives -1, which at() turns into null.
    int indexOf(const QString& field) const {
        const auto it = index.constFind(field);
        return it != index.cend() ? *it : index.value(field.toUpper(), -1);
    }
    bool has(const QString& field) const { return indexOf(field) >= 0; }
    Variant get(size_t row, const QString& field) const { return at(row, indexOf(field)); }
    // A negative index reads as null, so optional columns need no test by the caller. The row
    // number is not checked and must be below rows.size().
    Variant at(size_t row, int i) const { return i < 0 ? Variant::null() : rows[row][size_t(i)]; }
    // For fields the takeover cannot do without: a missing column raises an error naming table and
    // field, where get() would quietly give null.
    Variant need(size_t row, const QString& field, const QString& table) const {
        if (!has(field))
            throw qz::db::EDatabaseError(QStringLiteral("%1: Feld '%2' nicht gefunden").arg(table, field));
        return get(row, field);
    }
};

// The table is closed again before the caller writes anything, and the rows can then be visited by
// number in any order. Auftragsdaten relies on that when it collects the detail rows of each order
// by row number.
SourceRows readSource(const QString& folder, const QString& table) {
    qz::legacy::ParadoxTable t;
    t.setDatabaseName(folder);
    t.setTableName(table);
    t.open();
    SourceRows s;
    for (qz::db::Field* f : t.fields()) {
        s.index.insert(f->fieldName().toUpper(), int(s.fields.size()));
        s.fields << f->fieldName().toUpper();
    }
    for (t.first(); !t.eof(); t.next()) {
        std::vector<Variant> row;
        row.reserve(size_t(s.fields.size()));
        for (qz::db::Field* f : t.fields())
            row.push_back(f->value());
        s.rows.push_back(std::move(row));
    }
    t.close();
    return s;
}

// Two key values are the same key: texts exactly, other kinds by value.
bool sameKey(const Variant& a, const Variant& b) {
    // One text side is enough to force the comparison by text; the comparison by value applies
    // only when neither side is a text.
    if (a.isString() || b.isString()) return a.toString() == b.toString();
    return Variant::compare(a, b) == Variant::Order::Equal;
}

// Null and empty values both become an empty text, so blank keys and empty groups can be found
// with a single isEmpty() test.
QString textOf(const Variant& v) {
    return v.isEmptyOrNull() ? QString() : v.toString();
}

// The writable columns of a target table (upper-cased names): auto-increment columns are the
// engine's to fill.
QSet<QString> writableColumns(qz::db::DriverConnection& d, const QString& table) {
    QSet<QString> names;
    // Leaving a name out here makes DFU drop the source field of that name, so old values of
    // auto-increment columns are not carried over.
    for (const qz::db::ColumnInfo& c : d.describeTable(table))
        if (!c.autoIncrement) names.insert(c.name.toUpper());
    return names;
}

// SQL's SUM over no rows is null, not 0; this turns such a result, and a blank source amount, into
// 0.
double sumOf(const Variant& v) {
    return v.isEmptyOrNull() ? 0.0 : v.toDouble();
}

// A money or measure value as the statements of the old program wrote it: two decimals.
Variant twoDecimals(double v) {
    return Variant(qzFloatToStrDot(v).toDouble());
}

// The columns a new position takes from the old one under the same name, and the renamed ones.
const char* const kPositionSame[] = {
    "A_POS",     "A_AG",       "A_AB_NAME1", "A_AB_NAME2", "A_AB_STR1",  "A_AB_STR2",  "A_AB_ORT",
    "A_AB_ORT2", "A_AB_PLZ",   "A_AB_LAND",  "A_EM_NAME1", "A_EM_NAME2", "A_EM_STR1",  "A_EM_STR2",
    "A_EM_ORT",  "A_EM_OTR2",  "A_EM_PLZ",   "A_EM_LAND",  "A_LZ_VON",   "A_LZ_BIS",   "A_EZ_VON",
    "A_EZ_BIS",  "A_INCOTERM", "A_KM",       "A_LKW",      "A_LADEDATE", "A_ENTDATE",  "A_DATE",
    "A_INFO",    "A_AB_USTID", "A_EM_USTID", "A_FZ",       "A_FF",       "A_FAKTTEXT", "A_ERFASSER",
    "A_AGENT",   "GUNO",       "REDATUM"};
// Each pair is source name first, target name second: the old A_RENR is stored as RENO.
const std::pair<const char*, const char*> kPositionRenamed[] = {
    {"A_RENR", "RENO"},      {"FAHRER", "A_FAHRER"},   {"A_ADR1", "ADR"},         {"FREI8", "A_ROLLKARTE"},
    {"FREI10", "A_BORDERO"}, {"FREI9", "A_ANHAENGER"}, {"FREI19", "A_WARENWERT"}, {"FREI6", "A_WARENWERTW"},
    {"FREI2", "A_ZOLLAMT"},  {"FREI7", "A_TOUR"},      {"FREI5", "A_SONR"}};

} // namespace

// Keeps a reference to the connection, which must therefore outlive this object. Nothing is opened
// or checked until run().
Vrax2Takeover::Vrax2Takeover(qz::db::Connection& target, const QString& sourceFolder)
    : target_(target), folder_(sourceFolder) {}

// Defined here and not in the header, because the header only declares SqlStatement and the
// unique_ptrs in statements_ need the complete type to delete it.
Vrax2Takeover::~Vrax2Takeover() = default;

// The SQL text itself is the cache key, so the same text gives the same prepared statement. If the
// constructor throws, the map keeps an empty pointer and the next call tries again. Returned
// references hold until statements_ is cleared.
SqlStatement& Vrax2Takeover::statement(const QString& sql) {
    auto& st = statements_[sql];
    if (!st) st = std::make_unique<SqlStatement>(session(), sql);
    return *st;
}

void Vrax2Takeover::log(const QString& line) {
    // The callbacks are optional; calling an empty std::function would throw, so each use tests it
    // first.
    if (onLog) onLog(line);
}

void Vrax2Takeover::progress(int position, int maximum) {
    if (onProgress) onProgress(position, maximum);
}

qz::db::DriverConnection& Vrax2Takeover::session() {
    return target_.session();
}

// Asked because DFU copies the contacts with an empty key field: no row is tested for being there
// already, and a second run would add them all again.
QString Vrax2Takeover::contactQuestion() {
    return QStringLiteral("Achtung! Es kann nicht sichergestellt werden,") + kVraxCR +
           QStringLiteral("daß Ansprechpartner nicht schon vorhanden sind!") + kVraxCR + kVraxCR +
           QStringLiteral("Sie müssen sicherstellen, daß die Datenübernahme nur >> 1x << aufgerufen wird!") +
           kVraxCR + kVraxCR + QStringLiteral("Soll Datenübernahme von ANSPRECHPARTNERN gestartet werden?");
}

// One question covers both tariff tables. TARIF is copied without a key and so without a duplicate
// test, while TARIFFORMEL is still tested by TARIFNAME.
QString Vrax2Takeover::tariffQuestion() {
    return QStringLiteral("Achtung! Bei der Datenübernahme von Tarif-Tabellen kann") + kVraxCR +
           QStringLiteral("nicht sichergestellt werden, daß der Tarif nicht schon vorhanden ist!") + kVraxCR +
           kVraxCR +
           QStringLiteral("Sie müssen sicherstellen, daß die Datenübernahme nur 1x aufgerufen wird!") +
           kVraxCR + kVraxCR + QStringLiteral("Soll Datenübernahme von TARIFEN gestartet werden?");
}

QString Vrax2Takeover::closingText() {
    return QStringLiteral("Datenübernahme abgeschlossen!") + kVraxCR + kVraxCR +
           QStringLiteral("Nach einer Datenübernahme MUSS die VRAX3 Reorganisation") + kVraxCR +
           QStringLiteral("durchgeführt werden!");
}

// Rounds on the decimal digits, not on the binary value. 1.999 is split into whole "1" and
// decimals "999": 100 + 99 gives 199 cents, the third digit 9 adds one, and 200 / 100 gives 2.
double Vrax2Takeover::qzRound2(double value) {
    // Infinity and NaN have no digits to split, so they go back unchanged, as does zero.
    if (value == 0 || !std::isfinite(value)) return value;
    // The shortest decimal text that reads back as the value: 1.005 is "1.005", not 1.00499...
    char buffer[400];
    // The sign is taken off here and put back at the end, which makes halves round away from zero
    // on both sides. Fixed notation keeps exponents out of the text; the largest double needs 309
    // digits, so 400 characters are enough.
    const auto r = std::to_chars(buffer, buffer + sizeof buffer, std::fabs(value), std::chars_format::fixed);
    const QByteArray text(buffer, r.ptr - buffer);
    const qsizetype point = text.indexOf('.');
    const QByteArray whole = point < 0 ? text : text.left(point);
    // Padding to three digits makes the reads below valid for short texts: 2.5 has the decimals
    // "5", padded to "500", and 7 has none, padded to "000".
    const QByteArray decimals = (point < 0 ? QByteArray() : text.mid(point + 1)).leftJustified(3, '0');
    double cents = std::floor(whole.toDouble()) * 100 + decimals.left(2).toInt();
    if (decimals[2] >= '5') cents += 1;
    return std::copysign(cents / 100, value);
}

QString Vrax2Takeover::taxCodeText(double rate) {
    return QStringLiteral("VRAX2 Datenübernahme (") + qz::rtl::FloatToStr(rate) + QStringLiteral(" %)");
}

// Looks the rate up in a cache that is filled from STEUERCODES on first use, and inserts a new
// code when the rate is unknown. The insert belongs to the transaction that is open at the time.
// Rates are matched as exact doubles.
int Vrax2Takeover::GetSTCode(double rate) {
    qz::db::DriverConnection& d = session();
    if (!taxCodesRead_) {
        SqlStatement all(d, QStringLiteral("SELECT STCODE, STEUER FROM STEUERCODES ORDER BY STCODE"));
        for (const auto& row : all.rows()) {
            usedTaxCodes_.insert(row[0].toInt());
            const double steuer = sumOf(row[1]);
            // The rows come ordered by STCODE, so when several codes share a rate the lowest one
            // is kept. A null STEUER counts as rate 0.
            if (!taxCodes_.count(steuer)) taxCodes_[steuer] = row[0].toInt();
        }
        taxCodesRead_ = true;
    }
    const auto found = taxCodes_.find(rate);
    if (found != taxCodes_.end()) return found->second;
    // The row count plus 100, unless a code of that number exists: then the next free one.
    int code = int(usedTaxCodes_.size()) + kFirstNewTaxCode;
    // With the codes 1, 2 and 3 stored, the first candidate is 3 + 100 = 103; if 103 is taken as
    // well, the set has four members, so the search starts at 104 and goes up from there.
    while (usedTaxCodes_.contains(code))
        ++code;
    SqlStatement& add = statement(QStringLiteral(
        "INSERT INTO STEUERCODES (STCODE, STEUER, ENABLED, ABDATUM, TEXT) VALUES (?, ?, ?, ?, ?)"));
    add.exec({Variant(code), Variant(rate), Variant(true), Variant::fromDate(qz::rtl::Now()),
              Variant(taxCodeText(rate))});
    // Both caches must learn the new code: the set so that the next new code differs, the map so
    // that the next order with this rate finds it without another insert.
    usedTaxCodes_.insert(code);
    taxCodes_[rate] = code;
    return code;
}

// Works out the column mapping once from the field names, then handles each source row by itself:
// blank key, key present, stored or failed. Each row that is reached ends in exactly one of the
// counters skipped, copied and failed.
DfuResult Vrax2Takeover::DFU(const QString& caption, const QString& sourceTable, const QString& targetTable,
                             const QString& keyField, const QString& shownField,
                             const std::vector<_ConvertData>& map) {
    DfuResult result;
    qz::db::DriverConnection& d = session();
    const SourceRows source = readSource(folder_, sourceTable);
    const QSet<QString> targetColumns = writableColumns(d, targetTable);
    result.source = int(source.rows.size());
    // Counted before the copy starts, so the log shows how many rows the target held beforehand.
    result.target =
        SqlStatement(d, QStringLiteral("SELECT COUNT(*) FROM %1").arg(targetTable)).scalar().toInt();
    log(QString());
    log(QStringLiteral("* %1 = QUELLE [%2] - ZIEL [%3]").arg(caption).arg(result.source).arg(result.target));
    if (onProgressVisible) onProgressVisible(true);
    progress(0, result.source);

    // Which source field goes to which target column (a later field of the same target wins).
    struct Copy {
        int sourceIndex;
        bool lower;
    };
    // columns and copies run in parallel: the n-th copy supplies the value for the n-th column and
    // its placeholder.
    QStringList columns;
    std::vector<Copy> copies;
    for (int i = 0; i < source.fields.size(); ++i) {
        QString targetName = source.fields[i];
        bool lower = false;
        for (const _ConvertData& m : map) {
            // The first map entry for a field decides, compared in upper case. Fields without an
            // entry keep their own name.
            if (m.source.toUpper() != targetName) continue;
            targetName = m.target.toUpper();
            lower = m.lower;
            break;
        }
        // Source fields without a writable column of that name are left out silently; only when
        // none fits does the copy stop with an error.
        if (!targetColumns.contains(targetName)) continue;
        const int at = int(columns.indexOf(targetName));
        if (at >= 0) {
            // Replaces the source in place, because a column may appear only once in the INSERT.
            // With FREI1N mapped to K_INFOTEXT and a K_INFOTEXT field in the source too, whichever
            // stands later in the table supplies the value.
            copies[size_t(at)] = {i, lower};
            continue;
        }
        columns << targetName;
        copies.push_back({i, lower});
    }
    // Has to come before the statement is built: without columns the text would have an empty
    // column list but still one placeholder.
    if (columns.isEmpty())
        throw qz::db::EDatabaseError(
            QStringLiteral("%1: kein Feld von %2 passt zur Zieltabelle").arg(targetTable, sourceTable));
    // The first placeholder is fixed and the others are repeated, so three columns give VALUES (?,
    // ?, ?).
    SqlStatement insert(d, QStringLiteral("INSERT INTO %1 (%2) VALUES (?%3)")
                               .arg(targetTable, columns.join(QStringLiteral(", ")),
                                    QStringLiteral(", ?").repeated(columns.size() - 1)));
    std::unique_ptr<SqlStatement> keyLookup;
    if (!keyField.isEmpty()) {
        if (!source.has(keyField)) // a missing key field ends the run
            throw qz::db::EDatabaseError(
                QStringLiteral("%1: Feld '%2' nicht gefunden").arg(sourceTable, keyField));
        // The key field must have the same name in both tables: it is used here for the target as
        // it stands, without going through the map.
        keyLookup = std::make_unique<SqlStatement>(
            d, QStringLiteral("SELECT %1 FROM %2 WHERE %1 = ?").arg(keyField, targetTable));
    }

    for (size_t r = 0; r < source.rows.size(); ++r) {
        progress(int(r), result.source);
        if (onRow) onRow();
        // Read through need(), so a wrong shownField ends the run at the first row even when
        // logging is switched off.
        const QString shown =
            shownField.isEmpty() ? QString() : textOf(source.need(r, shownField, sourceTable));
        QString keyText;
        if (keyLookup) {
            const Variant key = source.get(r, keyField);
            keyText = textOf(key);
            // A row without a key cannot be tested for duplicates, so it is skipped and not
            // inserted.
            if (keyText.isEmpty()) {
                ++result.skipped;
                continue;
            }
            bool exists = false;
            // The database may match texts more loosely than by exact equality, depending on its
            // collation, so the rows it returns are compared again here. Rows stored earlier in
            // this call are found too, so of two source rows with the same key only the first is
            // copied.
            for (const auto& row : keyLookup->rows({key}))
                exists = exists || sameKey(row[0], key);
            if (exists) {
                ++result.skipped;
                if (options_.vDEBUG)
                    log(QStringLiteral(" > ") + kVraxQuote + keyText + QStringLiteral(" = ") + shown +
                        kVraxQuote + QStringLiteral(" bereits vorhanden. ÜBERSPRUNGEN"));
                continue;
            }
            if (options_.vOK)
                log(QStringLiteral(" > OK >> ") + kVraxQuote + keyText + QStringLiteral(" = ") + shown +
                    kVraxQuote);
        }
        QList<Variant> values;
        values.reserve(columns.size());
        for (const Copy& c : copies) {
            const Variant& v = source.rows[r][size_t(c.sourceIndex)];
            values << (c.lower ? Variant(lowerAZ(textOf(v))) : v);
        }
        Savepoint row(d, "dfu_row");
        try {
            insert.exec(values);
            // Counted only after the release, so copied and copiedKeys hold just the rows that
            // were really kept.
            row.release();
            ++result.copied;
            // run() uses these keys to tell rows stored by this call from rows that were in the
            // target before.
            if (!keyText.isEmpty()) result.copiedKeys.insert(keyText);
        } catch (const qz::db::EDatabaseError& e) {
            // Only database errors are absorbed row by row; any other exception leaves DFU and
            // ends the run.
            row.undo();
            ++result.failed;
            if (options_.vDEBUG) {
                log(QStringLiteral(" > Exception by ") + shown);
                log(QStringLiteral("   ") + qz::rtl::messageOf(e));
            }
        }
    }
    if (onProgressVisible) onProgressVisible(false);
    log(QStringLiteral(" > Übernommen = %1").arg(result.copied));
    if (result.failed > 0) log(QStringLiteral(" > Fehlgeschlagen = %1").arg(result.failed));
    return result;
}

// Reads the three source tables, groups costs and revenues by order number, and prepares the
// statements once. Each order is then stored as position, money rows, shipment lines and dangerous
// goods, and last its totals, which are summed from those rows.
void Vrax2Takeover::Auftragsdaten() {
    qz::db::DriverConnection& d = session();
    const QString posTable = QStringLiteral("POSITIONEN.DB");
    const SourceRows positions = readSource(folder_, posTable);
    const SourceRows costs = readSource(folder_, QStringLiteral("POSFF.DB"));
    const SourceRows revenues = readSource(folder_, QStringLiteral("UABRECHNUNG.DB"));

    // The detail rows of each order number.
    QHash<QString, std::vector<size_t>> costRows, revenueRows;
    // Grouping first spares a search through all cost rows for each order. The order number is
    // keyed as text, the same form in which aPos looks it up later.
    for (size_t r = 0; r < costs.rows.size(); ++r)
        costRows[textOf(costs.need(r, QStringLiteral("A_POS"), QStringLiteral("POSFF.DB")))].push_back(r);
    for (size_t r = 0; r < revenues.rows.size(); ++r) {
        // Only revenue rows with STATUS 1 are taken over; the others do not reach the new tables.
        if (revenues.need(r, QStringLiteral("STATUS"), QStringLiteral("UABRECHNUNG.DB")).toInt() != 1)
            continue;
        revenueRows[textOf(revenues.need(r, QStringLiteral("A_POS"), QStringLiteral("UABRECHNUNG.DB")))]
            .push_back(r);
    }

    // The position's columns and where their values come from.
    QStringList columns;
    QStringList sourceNames;
    for (const char* f : kPositionSame) {
        // Only the source is asked whether it has the field. A name added to these lists must
        // exist in the target POSITIONEN, or the INSERT fails and the run ends.
        if (!positions.has(QString::fromLatin1(f))) continue;
        columns << QString::fromLatin1(f);
        sourceNames << QString::fromLatin1(f);
    }
    for (const auto& [from, to] : kPositionRenamed) {
        if (!positions.has(QString::fromLatin1(from))) continue;
        columns << QString::fromLatin1(to);
        sourceNames << QString::fromLatin1(from);
    }
    // These columns have no source field. Their fixed values, six zeros and one empty text, are
    // appended in the order loop and must match this list in number and order.
    columns << QStringLiteral("STATUS") << QStringLiteral("MODUL") << QStringLiteral("S_SRE")
            << QStringLiteral("S_SGU") << QStringLiteral("S_SBU") << QStringLiteral("OESTATUS")
            << QStringLiteral("NAPNAME");

    SqlStatement exists(d, QStringLiteral("SELECT COUNT(*) FROM POSITIONEN WHERE A_POS = ?"));
    SqlStatement addPosition(
        d, QStringLiteral("INSERT INTO POSITIONEN (%1) VALUES (?%2)")
               .arg(columns.join(QStringLiteral(", ")), QStringLiteral(", ?").repeated(columns.size() - 1)));
    SqlStatement addRevenue(d, QStringLiteral("INSERT INTO POSFZ (A_POS, FZ, RENO, STATUS, TEXT, BETRAG, "
                                              "STCODE) VALUES (?, ?, ?, ?, ?, ?, ?)"));
    SqlStatement addCost(d, QStringLiteral("INSERT INTO POSFF (A_POS, FF, GUNO, TEXT, BETRAG, STATUS, "
                                           "STCODE) VALUES (?, ?, ?, ?, ?, ?, ?)"));
    SqlStatement addLine(
        d, QStringLiteral("INSERT INTO POSSDGD (A_POS, MARK, ANCOL, VPCOL, ANPAL, VPPAL, INHALT, KGB, "
                          "KGN, LDM, QBM) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"));
    SqlStatement addGoods(
        d, QStringLiteral("INSERT INTO POSADR (A_POS, ANCOL, VPCOL, KLASSE, ZIFFER, BUCHSTABE, UNNO, "
                          "BEZEICHNUNG, GAUSLOESER, KG) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"));
    // Two separate subselects, because a join would multiply the rows: with two costs and three
    // revenues each cost would be counted three times.
    SqlStatement moneySums(d, QStringLiteral("SELECT (SELECT SUM(BETRAG) FROM POSFF WHERE A_POS = ?), "
                                             "(SELECT SUM(BETRAG) FROM POSFZ WHERE A_POS = ?)"));
    // The position's totals: costs and revenues, then Sendung_summen's and GewinnUndVerlust's
    // values, written at once.
    SqlStatement setTotals(
        d, QStringLiteral("UPDATE POSITIONEN SET A_EKDM = ?, A_VKDM = ?, KGB = ?, KGN = ?, LDM = ?, "
                          "QBM = ?, COLLI = ?, PALETTEN = ?, G_FLL = ?, G_VLL = ? WHERE A_POS = ?"));

    // The fields of the shipment lines and dangerous goods, group by group: the statement's
    // values in order; the first ones decide whether the group holds anything.
    const char* const lineNames[] = {"A_MARK",   "A_ANCOL", "A_VPCOL", "A_VPPAL", "A_ANPAL",
                                     "A_INHALT", "A_KGB",   "A_KGN",   "A_LDM",   "A_QBM"};
    const char* const goodsNames[] = {"A_ADRAC", "A_ADRVP", "A_ADRKL", "A_ADRZI", "A_ADRBS",
                                      "A_ADRUN", "A_ADRBZ", "A_ADRGA", "A_ADRKG"};
    // Shipment lines are tested on the first eight names only, so a group that holds nothing but
    // A_LDM or A_QBM gives no row. For dangerous goods all nine fields count.
    constexpr int kLineTested = 8, kGoodsTested = 9;
    // The statement's order for shipment lines: MARK, ANCOL, VPCOL, ANPAL, VPPAL, INHALT, ...
    const int lineOrder[] = {0, 1, 2, 4, 3, 5, 6, 7, 8, 9};
    // Field positions are looked up once for all orders. The names carry the group number, A_MARK1
    // to A_MARK6; a field the source lacks is kept as -1 and reads as null.
    std::vector<std::vector<int>> lineFields(kLineGroups), goodsFields(kLineGroups);
    for (int n = 1; n <= kLineGroups; ++n) {
        for (const char* f : lineNames)
            lineFields[size_t(n - 1)].push_back(
                positions.indexOf(QString::fromLatin1(f) + QString::number(n)));
        for (const char* f : goodsNames)
            goodsFields[size_t(n - 1)].push_back(
                positions.indexOf(QString::fromLatin1(f) + QString::number(n)));
    }
    // Declared outside the order loop because addGroups captures both by reference. The loop has
    // to use this p and not one of its own, or the lambda would keep reading the first row.
    size_t p = 0;
    QString aPos;
    // Each group with any text in its tested fields gives one row.
    auto addGroups = [&](SqlStatement& insert, const std::vector<std::vector<int>>& groups, int tested) {
        // The address tells which of the two lists was passed, since only shipment lines need
        // their values reordered.
        const bool lines = &groups == &lineFields;
        for (const std::vector<int>& g : groups) {
            QString joined;
            for (int i = 0; i < tested; ++i)
                joined += textOf(positions.at(p, g[size_t(i)]));
            // Fields holding only blanks count as empty, so unused groups leave no blank rows
            // behind.
            if (joined.trimmed().isEmpty()) continue;
            QList<Variant> values{Variant(aPos)};
            // lineOrder swaps entries 3 and 4, because the names list A_VPPAL before A_ANPAL while
            // the statement wants ANPAL first. Dangerous goods are already in the statement's
            // order.
            for (size_t i = 0; i < g.size(); ++i)
                values << positions.at(p, g[size_t(lines ? lineOrder[i] : int(i))]);
            insert.exec(values);
        }
    };

    const int count = int(positions.rows.size());
    if (onProgressVisible) onProgressVisible(true);
    progress(0, count);
    log(QString());
    log(QStringLiteral("* AUFTRAGSDATEN WERDEN ÜBERNOMMEN .."));
    for (p = 0; p < positions.rows.size(); ++p) {
        progress(int(p), count);
        if (onRow) onRow();
        auto src = [&](const char* f) { return positions.get(p, QString::fromLatin1(f)); };
        aPos = textOf(positions.need(p, QStringLiteral("A_POS"), posTable));
        if (options_.vOK) log(QStringLiteral(" > Position ") + kVraxQuote + aPos + kVraxQuote);
        // Tested against the target, which also holds the orders stored so far, so a number that
        // occurs twice in the source is taken only the first time.
        if (exists.scalar({Variant(aPos)}).toInt() > 0) {
            if (options_.vDEBUG)
                log(QStringLiteral(" > Position ") + kVraxQuote + aPos + kVraxQuote +
                    QStringLiteral(" BEREITS VORHANDEN - ÜBERSPRUNGEN!"));
            continue;
        }
        try {
            // Lives inside the try block, so on an error it is already destroyed when the handler
            // below runs.
            Savepoint order(d, "vrax2_position");
            // The position first, its detail rows after it.
            QList<Variant> values;
            for (const QString& s : sourceNames)
                values << positions.get(p, s);
            values << Variant(0) << Variant(0) << Variant(0) << Variant(0) << Variant(0) << Variant(0)
                   << Variant(QString());
            addPosition.exec(values);

            const Variant aFz = src("A_FZ");
            const Variant reno = src("A_RENR");
            // The code for money rows without a rate of their own: the one for 16 percent when the
            // flag is set, otherwise 0.
            const int flagCode = src("A_MWSTJN").toBool() ? GetSTCode(kDefaultVatRate) : 0;
            const double vkdm = sumOf(src("A_VKDM"));
            // An order without an agreed freight gets no revenue row for it. Where there is one,
            // it is stored with STATUS 1, and the rows from UABRECHNUNG with STATUS 2.
            if (vkdm != 0)
                addRevenue.exec({Variant(aPos), aFz, reno, Variant(1),
                                 Variant(QStringLiteral("Fracht gem. Vereinbarung")), Variant(vkdm),
                                 Variant(flagCode)});
            for (size_t r : costRows.value(aPos)) {
                const Variant ff = costs.get(r, QStringLiteral("FF"));
                const Variant rate = costs.get(r, QStringLiteral("USTSATZ"));
                // Blank details fall back to the order: a missing FF takes the order's A_FF, and a
                // missing USTSATZ takes flagCode. A cost row with USTSATZ 7 gets the code for 7
                // percent whatever the order's flag says.
                addCost.exec({Variant(aPos), ff.isEmptyOrNull() ? src("A_FF") : ff,
                              costs.get(r, QStringLiteral("GUNO")), costs.get(r, QStringLiteral("TEXT")),
                              costs.get(r, QStringLiteral("BETRAG")), Variant(2),
                              Variant(rate.isEmptyOrNull() ? flagCode : GetSTCode(rate.toDouble()))});
            }
            for (size_t r : revenueRows.value(aPos)) {
                const Variant rate = revenues.get(r, QStringLiteral("STSATZ"));
                // The same fallback as for costs, here on STSATZ. FREIC1 supplies the RENO of
                // these rows, while the freight row takes the order's A_RENR.
                addRevenue.exec({Variant(aPos), aFz, revenues.get(r, QStringLiteral("FREIC1")), Variant(2),
                                 revenues.get(r, QStringLiteral("TEXT")),
                                 revenues.get(r, QStringLiteral("BETRAG")),
                                 Variant(rate.isEmptyOrNull() ? flagCode : GetSTCode(rate.toDouble()))});
            }
            addGroups(addLine, lineFields, kLineTested);
            addGroups(addGoods, goodsFields, kGoodsTested);
            // Has to follow all inserts of this order, because the sums are read back from the
            // tables.
            const auto money = moneySums.rows({Variant(aPos), Variant(aPos)});
            // The values must keep the statement's order: costs, revenues, the six shipment
            // totals, the two profit and loss values, and the order number for the WHERE clause
            // last.
            setTotals.exec(
                QList<Variant>{Variant(qzRound2(sumOf(money[0][0]))), Variant(qzRound2(sumOf(money[0][1])))}
                << shipmentTotals(aPos) << profitAndLoss(aPos) << Variant(aPos));
            order.release();
            ++positionsCopied_;
        } catch (const std::exception& e) {
            // Adds the order number to the message and passes the error on, so one failing order
            // stops the loop and ends the whole run.
            throw qz::db::EDatabaseError(
                QStringLiteral("Position \"%1\": %2").arg(aPos, qz::rtl::messageOf(e)));
        }
    }
    if (onProgressVisible) onProgressVisible(false);
    progress(0, count);
}

// Only calculates and writes nothing, so that Auftragsdaten can put the values into its single
// UPDATE and Sendung_summen into its own.
QList<Variant> Vrax2Takeover::shipmentTotals(const QString& position) {
    // In the last sum a line with a null count or measure gives a null product, which SUM leaves
    // out. An order without lines gives one row of nulls, read as zeros below.
    SqlStatement& sums =
        statement(QStringLiteral("SELECT SUM(ANCOL), SUM(ANPAL), SUM(KGN), SUM(KGB), SUM(LDM), SUM(QBM), "
                                 "SUM(ANCOL * LENGTH * WIDTH * HEIGHT) FROM POSSDGD WHERE A_POS = ?"));
    const auto rows = sums.rows({Variant(position)});
    std::vector<double> s(7, 0.0);
    if (!rows.empty())
        for (size_t i = 0; i < s.size(); ++i)
            s[i] = sumOf(rows[0][i]);
    // Without volumes the volume comes from the packages' measures.
    const double qbm = s[5] == 0 ? s[6] : s[5];
    // The result is ordered as the UPDATE statements expect it, not as the SELECT delivers it:
    // s[3] is the KGB sum and comes before s[2], the KGN sum. Packages and pallets are rounded to
    // whole numbers.
    return {twoDecimals(s[3]),
            twoDecimals(s[2]),
            twoDecimals(s[4]),
            twoDecimals(qbm),
            Variant(qint64(std::llround(s[0]))),
            Variant(qint64(std::llround(s[1])))};
}

// Takes only OP_U rows with STATUS 1 whose BUNO belongs to an OP row with a STATUS other than 2;
// an OP row with a null STATUS does not qualify either, as the comparison is then not true.
QList<Variant> Vrax2Takeover::profitAndLoss(const QString& position) {
    SqlStatement& groups =
        statement(QStringLiteral("SELECT MART, SUM(BNETTO) FROM OP_U WHERE STATUS = 1 AND A_POS = ? AND "
                                 "BUNO IN (SELECT BUNO FROM OP WHERE STATUS <> 2) GROUP BY MART"));
    double fll = 0, vll = 0;
    for (const auto& row : groups.rows({Variant(position)})) {
        // MART decides the side. Sums of 100 for MART 0, 20 for MART 81 and 30 for MART 1 give 120
        // for G_FLL and 30 for G_VLL. Other values count on neither side.
        switch (row[0].toInt()) {
        case 0:
        case 2:
        case 90:
        case 81:
            fll += sumOf(row[1]);
            break;
        case 1:
        case 3:
        case 91:
        case 80:
            vll += sumOf(row[1]);
            break;
        default:
            break;
        }
    }
    return {twoDecimals(fll), twoDecimals(vll)};
}

// Refreshes the totals of an order that is already stored. The order number is appended last
// because its placeholder stands in the WHERE clause.
void Vrax2Takeover::Sendung_summen(const QString& position) {
    statement(QStringLiteral("UPDATE POSITIONEN SET KGB = ?, KGN = ?, LDM = ?, QBM = ?, COLLI = ?, PALETTEN "
                             "= ? WHERE A_POS = ?"))
        .exec(shipmentTotals(position) << Variant(position));
}

// The counterpart for G_FLL and G_VLL; an order without matching entries gets zeros, not nulls.
void Vrax2Takeover::GewinnUndVerlust(const QString& position) {
    statement(QStringLiteral("UPDATE POSITIONEN SET G_FLL = ?, G_VLL = ? WHERE A_POS = ?"))
        .exec(profitAndLoss(position) << Variant(position));
}

// The steps run inside one try block, so a missing folder, a failed connection and a failing copy
// all take the same way out: message kept, logged and shown, and false returned.
bool Vrax2Takeover::run(const Vrax2Options& options) {
    options_ = options;
    lastError_.clear();
    positionsCopied_ = 0;
    // Codes remembered from an earlier run may have been rolled back with it, so the cache starts
    // empty and is read again from the table.
    taxCodes_.clear();
    usedTaxCodes_.clear();
    taxCodesRead_ = false;
    statements_.clear();
    try {
        target_.open();
        if (folder_.trimmed().isEmpty())
            throw qz::db::EDatabaseError(QStringLiteral(
                "Das Verzeichnis der VRAX2-Tabellen (Alias \"Norquell Vrax\") ist nicht eingestellt"));
        RunTransaction run(target_);
        if (options.wkunden) {
            // K_KURZ has to stay the first entry: the three later customer copies use the map cut
            // down to it, while the FREI fields apply to adressen only.
            std::vector<_ConvertData> map{{QStringLiteral("K_KURZ"), QStringLiteral("K_KURZ"), true},
                                          {QStringLiteral("FREI2N"), QStringLiteral("K_ZZIELTEXT"), false},
                                          {QStringLiteral("FREI1N"), QStringLiteral("K_INFOTEXT"), false},
                                          {QStringLiteral("FREI1C"), QStringLiteral("K_TARIF"), false}};
            // The result is kept for the test on address 100 below, which needs to know whether
            // this call stored it.
            const DfuResult customers =
                DFU(QStringLiteral("KUNDEN TABELLE 01"), QStringLiteral("adressen"),
                    QStringLiteral("ADRESSEN"), QStringLiteral("K_NUMMER"), QStringLiteral("K_KURZ"), map);
            map.resize(1);
            DFU(QStringLiteral("KUNDEN DEBITOREN"), QStringLiteral("kd_deb"), QStringLiteral("KD_DEB"),
                QStringLiteral("K_NUMMER"), QStringLiteral("K_KURZ"), map);
            DFU(QStringLiteral("KUNDEN ") + kVraxQuote + QStringLiteral("KD02") + kVraxQuote,
                QStringLiteral("kd02"), QStringLiteral("KD02"), QStringLiteral("KD_NUMMER"),
                QStringLiteral("TEXT"), map);
            // Only an explicit Yes starts the copy. The dialog appears in the middle of the open
            // transaction, which waits for the answer.
            if (qz::ui::messageDlg(contactQuestion(), qz::ui::MsgDlgType::Warning, qz::ui::mbYesNo,
                                   qz::ui::mrNo) == qz::ui::mrYes)
                DFU(QStringLiteral("KUNDEN ANSPRECHPARTNER"), QStringLiteral("kd03"), QStringLiteral("KD03"),
                    QString(), QString(), map);
            // The old generation's address 100 is dropped; one that was here before stays.
            if (customers.copiedKeys.contains(QStringLiteral("100")))
                SqlStatement(session(), QStringLiteral("DELETE FROM ADRESSEN WHERE K_NUMMER = ?"))
                    .exec({Variant(100)});
        }
        const std::vector<_ConvertData> none;
        if (options.wvpcodes)
            DFU(QStringLiteral("VERPACKUNGSARTEN"), QStringLiteral("vp_arten"), QStringLiteral("VP_ARTEN"),
                QStringLiteral("CODE"), QStringLiteral("VERPACKUNG"), none);
        if (options.wlander)
            DFU(QStringLiteral("LAENDERDATEN"), QStringLiteral("laender"), QStringLiteral("LAENDER"),
                QStringLiteral("CODE"), QStringLiteral("LAND"), none);
        if (options.wlkw) {
            DFU(QStringLiteral("LKWDATEN 01"), QStringLiteral("lkw001"), QStringLiteral("LKW001"),
                QStringLiteral("KENNZEICHEN"), QStringLiteral("KENNZEICHEN"), none);
            DFU(QStringLiteral("LKWDATEN 02"), QStringLiteral("lkw002"), QStringLiteral("LKW002"),
                QStringLiteral("KENNZEICHEN"), QStringLiteral("KENNZEICHEN"), none);
            DFU(QStringLiteral("LKWDATEN FAHRER"), QStringLiteral("lkw003"), QStringLiteral("LKW003"),
                QStringLiteral("KENNZEICHEN"), QStringLiteral("NAME"), none);
            DFU(QStringLiteral("FAHRER"), QStringLiteral("lkwfahrer"), QStringLiteral("LKWFAHRER"),
                QStringLiteral("NAME"), QStringLiteral("VORNAME"), none);
        }
        if (options.wzollamter)
            DFU(QStringLiteral("ZOLLÄMTER"), QStringLiteral("zollamt"), QStringLiteral("ZOLLAMT"),
                QStringLiteral("ZOLLAMT"), QStringLiteral("ZOLLAMT"), none);
        if (options.wwahrungen)
            DFU(QStringLiteral("WÄHRUNGEN"), QStringLiteral("waehrung"), QStringLiteral("WAEHRUNG"),
                QStringLiteral("WAEHRUNG"), QStringLiteral("LAND"), none);
        if (options.wincoterms)
            DFU(QStringLiteral("INCOTERMS"), QStringLiteral("incoterms"), QStringLiteral("INCOTERMS"),
                QStringLiteral("INCOTERM"), QStringLiteral("INCOTEXT"), none);
        // The option is tested first, so the question appears only when tariffs were chosen.
        if (options.wtarife && qz::ui::messageDlg(tariffQuestion(), qz::ui::MsgDlgType::Warning,
                                                  qz::ui::mbYesNo, qz::ui::mrNo) == qz::ui::mrYes) {
            DFU(QStringLiteral("STANDARD TARIFE"), QStringLiteral("TARIF"), QStringLiteral("TARIF"),
                QString(), QString(), none);
            DFU(QStringLiteral("FORMEL TARIFE"), QStringLiteral("tarifformel"), QStringLiteral("TARIFFORMEL"),
                QStringLiteral("TARIFNAME"), QStringLiteral("FORMEL"), none);
        }
        // Runs in the same transaction as the master data, so an order that fails here also takes
        // back everything copied above.
        if (options.wPOSTIONEN) Auftragsdaten();
        run.commit();
    } catch (const std::exception& e) {
        lastError_ = qz::rtl::messageOf(e);
        // DFU and Auftragsdaten hide the progress bar only when they reach their end, so after an
        // error it is hidden here.
        if (onProgressVisible) onProgressVisible(false);
        log(QString());
        log(QStringLiteral("!!! Datenübernahme abgebrochen: ") + lastError_);
        // The RunTransaction was local to the try block and is already destroyed at this point,
        // before the connection is closed.
        log(QStringLiteral(" > Nichts übernommen: alle Änderungen dieses Laufs wurden zurückgenommen."));
        // The cached statements belong to the session, so they are released before the connection
        // closes; the successful path keeps the same order.
        statements_.clear();
        target_.close();
        qz::ui::messageDlg(QStringLiteral("Datenübernahme abgebrochen, nichts wurde übernommen:") + kVraxCR +
                               kVraxCR + lastError_,
                           qz::ui::MsgDlgType::Error, qz::ui::mbOK, qz::ui::mrOk);
        return false;
    }
    statements_.clear();
    target_.close();
    // Shown only after the commit and with the connection closed, so the dialog can stay open
    // without holding a transaction.
    qz::ui::messageDlg(closingText(), qz::ui::MsgDlgType::Information, qz::ui::mbOK, qz::ui::mrOk);
    return true;
}

} // namespace qz::takeover

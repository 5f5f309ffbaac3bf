/*
 * Sets up the components of the address import and brings one import file into them. start() opens
 * the connection and the ERP tables, loadFile() fills the import and mapping tables, and
 * runTables() hands them to the run. A load has two stages: readLoad() gathers columns, settings,
 * mapping and scripts in a PendingLoad, then takeLoad() replaces the open tables, so a file that
 * cannot be read leaves the earlier one loaded. All stages and the saving of the mapping share one
 * CSV format object. fLoadedFile is set as the last step of a load, and saveSettings() insists on
 * it.
 */
#include "addrimport/kdi_wizard.h"

#include "foundation/erpsettingsunit.h"
#include "foundation/qzADSSQLfunctionContainer.h"
#include "foundation/qzAdsTable.h"
#include "foundation/zvrax3ini.h"
#include "platform/db/data_source.h"
#include "platform/db/db_error.h"
#include "platform/inifile/ini_file.h"
#include "platform/memtable/csv_format.h"
#include "platform/memtable/mem_table.h"
#include "platform/registry/registry.h"
#include "platform/rtl/conversions.h"
#include "platform/rtl/exceptions.h"
#include "platform/text/line_file.h"
#include "platform/ui/message_dialog.h"
#include "trigger/zqzERPTriggerSystem.h"

#include <QFileInfo>
#include <QSet>

using qz::db::DataSource;
using qz::db::EDatabaseError;
using qz::db::FieldType;
using qz::memtable::CsvFormat;
using qz::memtable::MemTable;
using qz::rtl::EInOutError;
using qz::text::Encoding;

namespace qz::addrimport {

namespace {

const QString kSetupSection = QStringLiteral("setup");
const QString kBranchQuery = QStringLiteral("select min(nl) from nldaten00");

// The name matters as much as the object: a component is created under its owner and then named,
// so the names given in the constructor have to stay as they are for whatever looks them up.
template <class T> T* makeComponent(qz::rtl::Component* owner, const char* name) {
    auto* c = new T(owner);
    c->setName(QString::fromLatin1(name));
    return c;
}

// The text must be one that readSetup turns back into the same mode, so a new mode needs a line in
// both places. A value outside the enumeration is written as "1", the look-up by number.
QString indexText(KdiIndexMode mode) {
    switch (mode) {
    case KdiIndexMode::idx_nummer:
        return QStringLiteral("1");
    case KdiIndexMode::idx_kurz:
        return QStringLiteral("0");
    case KdiIndexMode::idx_kurzauto:
        return QStringLiteral("2");
    }
    return QStringLiteral("1");
}

QString boolText(bool b) {
    return b ? QStringLiteral("1") : QStringLiteral("0");
}

// The options of the ADRESSEN and KD_DEB tables: filters counted, fresh record counts,
// scopes respected when counting, filters resolved at once.
void setTableOptions(tqzAdsTAble& t) {
    t.setFilterCounting(qz::db::SqlDataset::FilterCounting::RESPECT_WHEN_COUNTING);
    t.setFreshRecordCount(true);
    t.setScopeCounting(qz::db::SqlDataset::ScopeCounting::RESPECT_SCOPES_WHEN_COUNTING);
    t.setFilterResolution(qz::db::SqlDataset::FilterResolution::Immediate);
}

// Position and length of the first line end (CR LF, LF or CR) in bytes from `from`; -1 when none.
int lineEnd(const QByteArray& bytes, int from, int* length) {
    // For "ab\r\ncd" from 0 the result is 2 with length 2; a CR that is the very last byte has
    // length 1. The byte comparison suits ANSI and UTF-8 text but not UTF-16, which splitFile
    // therefore decodes first.
    for (int i = from; i < bytes.size(); ++i) {
        const char c = bytes.at(i);
        if (c == '\n') {
            *length = 1;
            return i;
        }
        if (c == '\r') {
            *length = (i + 1 < bytes.size() && bytes.at(i + 1) == '\n') ? 2 : 1;
            return i;
        }
    }
    *length = 0;
    return -1;
}

} // namespace

// Builds and links the components but opens nothing; that is left to start() and the load. The
// connection comes first because the tables, the query and the trigger system are given its
// pointer. Without an owner a private root takes that part.
KdiWizard::KdiWizard(qz::rtl::Component* owner) {
    if (!owner) {
        fOwnRoot = std::make_unique<qz::rtl::Component>();
        owner = fOwnRoot.get();
    }
    fOwner = owner;

    fQZKDIADSDB = makeComponent<tqzAdsConnection>(owner, "QZKDIADSDB");
    fQZKDIADSDB->setAliasName(QStringLiteral("ZUVORE3"));
    fQZKDIADSDB->setServerTypes(qz::db::Connection::stRemote | qz::db::Connection::stLocal);
    fQZKDIADSDB->setUserName(QStringLiteral("ADSSYS"));

    fTadressen = makeComponent<tqzAdsTAble>(owner, "tadressen");
    fTadressen->setConnection(fQZKDIADSDB);
    fTadressen->setTableName(QStringLiteral("ADRESSEN"));
    fTadressen->setIndexName(QStringLiteral("K_NUMMER"));
    setTableOptions(*fTadressen);

    fDADRESSEN = makeComponent<DataSource>(owner, "dADRESSEN");
    fDADRESSEN->setDataSet(fTadressen);
    fDADRESSEN->setAutoEdit(false);
    // The source stays disabled until start() has opened tadressen and enables it, just before the
    // dependent tKDDEB is opened.
    fDADRESSEN->setEnabled(false);

    fTKDDEB = makeComponent<tqzAdsTAble>(owner, "tKDDEB");
    fTKDDEB->setConnection(fQZKDIADSDB);
    fTKDDEB->setTableName(QStringLiteral("KD_DEB"));
    fTKDDEB->setIndexName(QStringLiteral("K_NUMMER"));
    // KD_DEB follows the address on which tadressen stands: both sides are linked by K_NUMMER, and
    // the index chosen above is the one for that column.
    fTKDDEB->setMasterSource(fDADRESSEN);
    fTKDDEB->setMasterFields(QStringLiteral("K_NUMMER"));
    fTKDDEB->setDetailFields(QStringLiteral("K_NUMMER"));
    setTableOptions(*fTKDDEB);

    fVqry = makeComponent<tqzAdsQuery>(owner, "vqry");
    fVqry->setConnection(fQZKDIADSDB);

    fCsvformat = makeComponent<CsvFormat>(owner, "csvformat");
    fCsvformat->quote = QLatin1Char('"');
    fCsvformat->fieldDelimiter = QLatin1Char(';');
    fCsvformat->recordDelimiter = QLatin1Char(',');
    fCsvformat->trueText = QStringLiteral("1");
    fCsvformat->falseText = QStringLiteral("0");
    // splitFile cuts the header line off, so the ".temp" file that timport reads begins with data.
    // Reading a header here would swallow the first address.
    fCsvformat->headerOnLoad = false;
    fCsvformat->headerOnSave = false;
    fCsvformat->loadLocalFormat = true;
    fCsvformat->saveLocalFormat = true;
    fCsvformat->escapeChar = QLatin1Char('%');
    fCsvformat->defaultStringSize = 255;

    fTimport = makeComponent<MemTable>(owner, "timport");
    fTimport->setDefaultFormat(fCsvformat);

    fTfelder = makeComponent<MemTable>(owner, "tfelder");
    fTfelder->fieldDefs().add(QStringLiteral("vziel"), FieldType::String, kMappingColumnSize);
    fTfelder->fieldDefs().add(QStringLiteral("vquelle"), FieldType::String, kMappingColumnSize);
    // One mapping row per target column. The same columns and index are built again in readLoad
    // for the ".felder" rows, so a change here has to be made there too.
    fTfelder->addIndex(QStringLiteral("tfelderPrimary"), QStringLiteral("vziel"), qz::memtable::ixUnique);
    fTfelder->setDefaultFormat(fCsvformat);

    fTMEMDATA = makeComponent<MemTable>(owner, "tMEMDATA");
    fTMEMDATA->fieldDefs().add(QStringLiteral("k_kurz"), FieldType::String, kShortNameSize);

    fVERPsettings = makeComponent<tqzERPsettings>(owner, "vERPsettings");
    fSql = makeComponent<tqzADSSQLfunctionContainer>(owner, "sql");

    fQzINI = makeComponent<tZVrax3Ini>(owner, "qzINI");
    // Zero stands until start() has asked the database for the lowest branch number.
    fQzINI->setqzNL(0);

    fQzTrigger = makeComponent<tqzERPTriggerSystem>(owner, "qzTrigger");
    fQzTrigger->setADSConnection(fQZKDIADSDB);
    fQzTrigger->setqzShowExceptionMessages(true);

    fDimport = makeComponent<DataSource>(owner, "dimport");
    fDimport->setDataSet(fTimport);
    fDfelder = makeComponent<DataSource>(owner, "dfelder");
    fDfelder->setDataSet(fTfelder);
}

KdiWizard::~KdiWizard() = default;

QString KdiWizard::adminPasswordKey() {
    return QStringLiteral("\\Software\\Norquell\\Norquell Vrax3\\QZKDI_from_Ascii");
}

QString KdiWizard::adminPasswordValue() {
    return QStringLiteral("AdminPassword");
}

// ---------------------------------------------------------------- start

QString KdiWizard::noConnectionText() const {
    // The path shown is the connection's own, else the one it resolves, else the alias name, so
    // the message names something even when the resolving itself fails.
    QString path = fQZKDIADSDB->connectPath();
    if (path.trimmed().isEmpty()) {
        try {
            path = fQZKDIADSDB->resolvedPath();
        } catch (const std::exception&) {
            path = fQZKDIADSDB->aliasName();
        }
    }
    return QStringLiteral("Keine Verbindung mit Datenbank: ") + path;
}

// Returns true when the connection, ADRESSEN and KD_DEB are open. The settings and the stored
// password must be applied before the first open(), and the branch can be asked for only after it.
// Problems with the settings, the password or the branch do not stop the start; a missing
// connection or a table that does not open does, after an error box.
bool KdiWizard::start() {
    fStarted = false;
    try {
        fVERPsettings->setup_ads_Connection(fQZKDIADSDB);
    } catch (const std::exception&) {
        // no usable configuration: the alias stays
    }
    try {
        qz::registry::Registry reg(qz::registry::Hive::CurrentUser);
        if (reg.openKeyReadOnly(adminPasswordKey()) && reg.valueExists(adminPasswordValue()))
            fQZKDIADSDB->setPassword(reg.readString(adminPasswordValue()));
    } catch (const std::exception&) {
        // an unreadable setting counts as none; the login dialog follows
    }

    // The first attempt runs without a login dialog, using the stored password if there was one.
    // Only when it fails is the prompt switched on for a second and last attempt.
    fQZKDIADSDB->setLoginPrompt(false);
    try {
        fQZKDIADSDB->open();
    } catch (const std::exception&) {
        fQZKDIADSDB->setLoginPrompt(true);
        try {
            fQZKDIADSDB->open();
        } catch (const std::exception& e) {
            qz::ui::showError(qz::rtl::messageOf(e));
        }
    }
    // Asked separately from the exceptions above, so that every way of ending up without a
    // connection leads to the message with the database path.
    if (!fQZKDIADSDB->isConnected()) {
        qz::ui::messageDlg(noConnectionText(), qz::ui::MsgDlgType::Error, qz::ui::mbOK, qz::ui::mrOk);
        return false;
    }

    fSql->setADSConnection(fQZKDIADSDB);
    fQzINI->Initialize(fQZKDIADSDB);
    int branch = 1;
    try {
        // An answer that is not a whole number, such as an empty text, makes StrToInt throw, and
        // the branch falls back to 1.
        branch = qz::rtl::StrToInt(fSql->numberofSQL(kBranchQuery, QStringLiteral("1")).toString().trimmed());
    } catch (const std::exception&) {
        branch = 1;
    }
    fQzINI->setqzNL(branch);

    try {
        // The trigger system receives the settings object after its branch has been set, and the
        // master table is open and its source enabled before the detail table is opened.
        fQzTrigger->setQzINI(fQzINI);
        fTadressen->open();
        fDADRESSEN->setEnabled(true);
        fTKDDEB->open();
    } catch (const std::exception& e) {
        qz::ui::showError(qz::rtl::messageOf(e));
        return false;
    }
    fStarted = true;
    return true;
}

// ---------------------------------------------------------------- loading

QString KdiWizard::sideFile(const QString& importFile, const QString& extension) {
    // The dot counts only behind the last slash. "data/kunden.csv" with ".setup" gives
    // "data/kunden.setup", while "data.old/kunden" has its dot in the folder name and becomes
    // "data.old/kunden.setup".
    const int slash = importFile.lastIndexOf(QLatin1Char('/'));
    const int dot = importFile.lastIndexOf(QLatin1Char('.'));
    const QString base = dot > slash ? importFile.left(dot) : importFile;
    return base + extension;
}

QStringList KdiWizard::splitHeader(const QString& header, const QString& delimiter) {
    // Empty parts are kept because a column's position decides which value it receives. With ";"
    // the header "Name";;Ort gives Name, xfeld2 and Ort; dropping the middle part would move Ort
    // onto the second value. An empty delimiter makes the whole line one column.
    const QStringList parts =
        delimiter.isEmpty() ? QStringList{header} : header.split(delimiter, Qt::KeepEmptyParts);
    QStringList names;
    for (int i = 0; i < parts.size(); ++i) {
        QString part = parts.at(i);
        part.remove(QLatin1Char('"'));
        // A blank part would give a column without a name, which no table can hold.
        if (part.trimmed().isEmpty()) part = QStringLiteral("xfeld") + QString::number(i + 1);
        names << part.trimmed();
    }
    return names;
}

// Separates the header from the data lines, writes the data to tempFile and also returns it in
// `data`, so that readLoad can check the rows without reading the file again. The header is
// checked before the write: a missing header or a repeated column leaves the ".temp" file as it
// was. File errors leave here as EInOutError, a repeated column as EDatabaseError.
void KdiWizard::splitFile(const QString& fileName, const QString& tempFile, QStringList& columns,
                          QByteArray& data) {
    QByteArray bytes;
    try {
        bytes = qz::text::readFileBytes(fileName);
    } catch (const qz::text::TextFileError& e) {
        throw EInOutError(e.message());
    }

    int bomLength = 0;
    const Encoding bom = qz::text::detectBom(bytes, &bomLength);
    QString header;
    data.clear();
    if (bomLength > 0 && (bom == Encoding::Utf16LE || bom == Encoding::Utf16BE)) {
        // UTF-16 has to be decoded before its lines can be split. The rest is encoded again in the
        // same byte order, with each line ended by CR LF whatever the file used.
        const QStringList lines = qz::text::splitLines(qz::text::decode(bytes, bom));
        if (!lines.isEmpty()) header = lines.first();
        QString rest;
        for (int i = 1; i < lines.size(); ++i)
            rest += lines.at(i) + QStringLiteral("\r\n");
        data = qz::text::encode(rest, bom, true);
    } else {
        // One file, one encoding: a byte-order mark, else UTF-8 when the whole file is UTF-8 and
        // not plain 7-bit (the rule of the scripts' string lists), else the reading mode's code
        // page. The data lines go to the ".temp" file byte for byte behind the UTF-8 mark when
        // UTF-8 was found, so the import table reads them as UTF-8 whatever the "ANSI?" tick.
        const bool utf8 = qz::text::detectTextEncoding(bytes, Encoding::Ansi) == Encoding::Utf8;
        int endLength = 0;
        const int end = lineEnd(bytes, bomLength, &endLength);
        // Without a line end the whole file is the header: mid() with -1 takes everything behind
        // the mark, and `data` keeps no rows. That is a valid file with columns and nothing to
        // import.
        const QByteArray headerBytes = bytes.mid(bomLength, end < 0 ? -1 : end - bomLength);
        header = qz::text::decode(headerBytes, utf8 ? Encoding::Utf8 : Encoding::Ansi);
        data = utf8 ? qz::text::byteOrderMark(Encoding::Utf8) : QByteArray();
        if (end >= 0) data += bytes.mid(end + endLength);
    }
    if (header.trimmed().isEmpty())
        throw EInOutError(
            QStringLiteral("%1: die Datei hat keine Kopfzeile mit den Spaltennamen").arg(fileName));

    const QString delimiter = fOptions.efielddelim.isEmpty() ? CsvFormat::charText(fCsvformat->fieldDelimiter)
                                                             : fOptions.efielddelim;
    columns = splitHeader(header, delimiter);
    // Names are compared in lower case, so "Ort" and "ORT" count as the same column and the file
    // is refused.
    QSet<QString> seen;
    for (const QString& c : columns) {
        if (seen.contains(c.toLower()))
            throw EDatabaseError(
                QStringLiteral("%1: die Spalte \"%2\" steht mehrfach in der Kopfzeile").arg(fileName, c));
        seen.insert(c.toLower());
    }

    try {
        qz::text::writeFileAtomic(tempFile, data);
    } catch (const qz::text::TextFileError& e) {
        throw EInOutError(e.message());
    }
}

// What a load reads and checks before it replaces anything.
struct KdiWizard::PendingLoad {
    QStringList columns;
    QString tempFile;
    // Starts as a copy of the current options and takes the file's saved settings and scripts; it
    // becomes fOptions only in takeLoad.
    KdiWizardOptions options;
    KdiRowCheck rowCheck;
    std::unique_ptr<MemTable> felder; // the ".felder" rows (null: no ".felder" file)
    // The script files that held more than white space, for sideScriptsText to name.
    QList<KdiSideScript> sideScripts;
};

// Throws when the load fails, and what remains depends on the stage. A failure in readLoad keeps
// the earlier file with its tables and options; a failure in takeLoad leaves no file loaded,
// because the tables may already hold part of the new one.
void KdiWizard::loadFile(const QString& fileName) {
    // readLoad changes these characters in the shared format before it can know whether the file
    // is readable. The earlier mapping would otherwise be saved with the failed file's delimiter
    // and quote.
    const QChar quote = fCsvformat->quote, fieldDelimiter = fCsvformat->fieldDelimiter,
                recordDelimiter = fCsvformat->recordDelimiter;
    PendingLoad p;
    try {
        readLoad(fileName, p);
    } catch (...) {
        // Nothing loaded was touched: the earlier file stays, read as it was.
        fCsvformat->quote = quote;
        fCsvformat->fieldDelimiter = fieldDelimiter;
        fCsvformat->recordDelimiter = recordDelimiter;
        // saveSettings compares eDatei with fLoadedFile, so the options must name the file that is
        // still loaded.
        fOptions.eDatei = fLoadedFile;
        throw;
    }
    try {
        takeLoad(fileName, p);
    } catch (...) {
        fLoadedFile.clear(); // half replaced: no file counts as loaded
        fRowCheck = KdiRowCheck();
        throw;
    }
}

// Fills `p` and leaves the open tables alone. The order matters: the format's characters are set
// before the header is split and the rows are counted, and the ".setup" file is read before the
// data is decoded, since its "asansi" value decides how.
void KdiWizard::readLoad(const QString& fileName, PendingLoad& p) {
    // A delimiter that is white space itself (a tab, a blank) is taken as it stands.
    const QString trimmedDelimiter = fOptions.efielddelim.trimmed();
    const QString delimiter = trimmedDelimiter.isEmpty() ? fOptions.efielddelim : trimmedDelimiter;
    if (!delimiter.isEmpty()) {
        // Only the first character is used, and for both roles. With both equal, a delimiter at
        // the end of a line closes the record, so "a;b;" holds two values and not three; checkRows
        // counts by the same rule.
        fCsvformat->fieldDelimiter = delimiter.at(0);
        fCsvformat->recordDelimiter = delimiter.at(0);
    }
    const QString quote = fOptions.equote.trimmed();
    // A blank option gives a null character, which switches quoting off: a quotation mark is then
    // part of the value.
    fCsvformat->quote = quote.isEmpty() ? QChar() : quote.at(0);

    p.tempFile = sideFile(fileName, QStringLiteral(".temp"));
    QByteArray data;
    splitFile(fileName, p.tempFile, p.columns, data);

    // The reading mode saved with the file's settings applies to this load already.
    p.options = fOptions;
    p.options.eDatei = fileName;
    const QString felderFile = sideFile(fileName, QStringLiteral(".felder"));
    const bool haveFelder = QFileInfo::exists(felderFile);
    // The ".felder" file decides whether saved settings count. Without it neither the ".setup"
    // file nor the script files are looked at, and the current options go on applying.
    if (haveFelder) readSetup(sideFile(fileName, QStringLiteral(".setup")), p.options);

    p.rowCheck = checkRows(decodeData(fileName, data, p.options.fAsANSI), *fCsvformat, int(p.columns.size()),
                           fileName);
    if (!haveFelder) return;

    // The mapping file is ours and written in the ANSI code page, whatever mode the data needs.
    p.felder = std::make_unique<MemTable>();
    p.felder->fieldDefs().add(QStringLiteral("vziel"), FieldType::String, kMappingColumnSize);
    p.felder->fieldDefs().add(QStringLiteral("vquelle"), FieldType::String, kMappingColumnSize);
    p.felder->addIndex(QStringLiteral("tfelderPrimary"), QStringLiteral("vziel"), qz::memtable::ixUnique);
    p.felder->open();
    // The format object is shared, so its reading mode is put back after the mapping is read, on
    // success and on failure alike; takeLoad sets it for the data.
    const bool ansi = fCsvformat->loadAsAnsi, ascii = fCsvformat->loadAsAscii;
    fCsvformat->loadAsAnsi = true;
    fCsvformat->loadAsAscii = false;
    try {
        // The mapping is read with the import file's delimiter and quote, the same ones
        // saveSettings writes it with. The unique index refuses a second row for one target.
        p.felder->loadFromFile(felderFile, fCsvformat);
    } catch (...) {
        fCsvformat->loadAsAnsi = ansi;
        fCsvformat->loadAsAscii = ascii;
        throw;
    }
    fCsvformat->loadAsAnsi = ansi;
    fCsvformat->loadAsAscii = ascii;

    const QString rowScript = sideFile(fileName, QStringLiteral(".qztsetup"));
    if (QFileInfo::exists(rowScript)) {
        // An existing file replaces the script taken over from the current options, even by a
        // blank text; only a script with content is listed in sideScripts. Without the file the
        // script from the options stays.
        p.options.run.myTrigger = loadScript(rowScript);
        if (!p.options.run.myTrigger.trimmed().isEmpty())
            p.sideScripts.append({QStringLiteral("myTrigger"), rowScript});
    }
    const QString shortScript = sideFile(fileName, QStringLiteral(".qztksetup"));
    if (QFileInfo::exists(shortScript)) {
        p.options.run.myTriggerKurz = loadScript(shortScript);
        if (!p.options.run.myTriggerKurz.trimmed().isEmpty())
            p.sideScripts.append({QStringLiteral("myTriggerKurz"), shortScript});
    }
}

// Replaces the loaded file by what readLoad gathered. fLoadedFile is cleared first and set last,
// so an exception at any step in between leaves it empty.
void KdiWizard::takeLoad(const QString& fileName, PendingLoad& p) {
    fLoadedFile.clear();
    fSideScripts.clear();
    // A confirmation given for the earlier file's scripts does not carry over to this one's.
    fSideScriptsConfirmed = false;
    // The table is closed before its columns are exchanged, as the columns of the new file become
    // its structure when it is opened again.
    fTimport->close();
    fTimport->fieldDefs().clear();
    for (const QString& c : p.columns)
        fTimport->fieldDefs().add(c, FieldType::String, kImportColumnSize);

    fOptions = p.options;
    // The two modes exclude each other, and they must agree with the mode decodeData used, or the
    // row check would have counted a different text from the one loaded here.
    fCsvformat->loadAsAnsi = fOptions.fAsANSI;
    fCsvformat->loadAsAscii = !fOptions.fAsANSI;
    fTimport->open();
    fTimport->emptyTable();
    try {
        fTimport->loadFromFile(p.tempFile, fCsvformat);
    } catch (const qz::rtl::Exception& e) {
        // The message names the user's import file, since the ".temp" file being read here is not
        // one the user chose.
        throw EDatabaseError(
            QStringLiteral("%1: die Daten können nicht gelesen werden: %2").arg(fileName, e.message()));
    }

    if (!fTfelder->active()) fTfelder->open();
    fTfelder->emptyTable();
    if (p.felder) {
        fTfelder->loadFromDataset(*p.felder);
        fTfelder->first();
    }
    fSideScripts = p.sideScripts;
    fRowCheck = p.rowCheck;
    // The default targets come only when there was no ".felder" file or it held no rows. The
    // automatic sources are filled in afterwards, so they reach saved and default rows alike.
    if (fTfelder->isEmpty()) fillDefaultMapping();
    fillAutomaticSources();
    fLoadedFile = fileName;
}

// Gives checkRows the text as the import table will read it: a byte-order mark wins over the mode,
// then comes the ANSI code page, else strict 7-bit ASCII. `fileName` serves the error message
// alone.
QString KdiWizard::decodeData(const QString& fileName, const QByteArray& data, bool asAnsi) const {
    int bomLength = 0;
    qz::text::detectBom(data, &bomLength);
    if (bomLength > 0) return qz::text::decodeAuto(data, Encoding::Ansi);
    if (asAnsi) return qz::text::decode(data, Encoding::Ansi);
    // 7-bit ASCII, and the file is no UTF-8 either (splitFile marked that): a byte above 127 is
    // named with the line of the user's file, and the hint says what "ANSI?" then does.
    int line = 2;
    for (int i = 0; i < data.size(); ++i) {
        const uchar b = uchar(data.at(i));
        // CR LF counts once, at its LF; a CR counts by itself only when no LF follows.
        if (b == '\n' || (b == '\r' && (i + 1 >= data.size() || data.at(i + 1) != '\n'))) ++line;
        if (b < 0x80) continue;
        throw EDatabaseError(
            QStringLiteral("%1, Zeile %2: das Byte 0x%3 ist kein ASCII-Zeichen, und die Datei ist nicht in "
                           "UTF-8 geschrieben. Mit \"ANSI?\" wird sie im ANSI-Zeichensatz (%4) gelesen: "
                           "ankreuzen und die Datei neu laden.")
                .arg(fileName)
                .arg(line)
                .arg(QStringLiteral("%1").arg(uint(b), 2, 16, QLatin1Char('0')).toUpper(),
                     qz::text::ansiCodePage()));
    }
    // All bytes are below 128 here, where Latin-1 and ASCII are the same.
    return QString::fromLatin1(data);
}

// Overwrites the options that the ".setup" file covers and leaves the others, such as enlnummer,
// vnewknummer and the scripts, as the caller had them. The switches are on for exactly "1" and off
// for any other text.
void KdiWizard::readSetup(const QString& setupFile, KdiWizardOptions& options) {
    const qz::inifile::IniFile ini(setupFile);
    auto value = [&](const char* key) { return ini.readString(kSetupSection, QString::fromLatin1(key)); };
    KdiImportOptions& o = options.run;
    o.ekredfeld = value("kreditorfeld");
    o.edebfeld = value("debitorfeld");
    o.mKATID = value("xtrakat").trimmed();
    const QString index = value("index");
    // An unknown or empty value keeps the mode already in the options.
    if (index == QLatin1String("1"))
        o.index = KdiIndexMode::idx_nummer;
    else if (index == QLatin1String("0"))
        o.index = KdiIndexMode::idx_kurz;
    else if (index == QLatin1String("2"))
        o.index = KdiIndexMode::idx_kurzauto;
    o.vowerwrite = value("overwrite") == QLatin1String("1");
    for (int i = 0; i < 6; ++i)
        o.kdkat[size_t(i)] =
            ini.readString(kSetupSection, QStringLiteral("kdkat%1").arg(i + 1)) == QLatin1String("1");
    options.fAsANSI = value("asansi") == QLatin1String("1");
}

// Adds one row per column of ADRESSEN with an empty source. The mapping table must be open and
// empty, since its unique index would refuse a target that is already there.
void KdiWizard::fillDefaultMapping() {
    QStringList targets;
    try {
        // When ADRESSEN is not open its columns are fetched through the connection, so a load can
        // offer targets before the table has been opened.
        if (!fTadressen->active() && fQZKDIADSDB->isConnected()) fTadressen->updateFieldDefs();
        if (fTadressen->active() || fQZKDIADSDB->isConnected())
            for (int i = 0; i < fTadressen->fieldDefs().count(); ++i)
                targets << fTadressen->fieldDefs().at(i).name;
    } catch (const std::exception&) {
        targets.clear(); // without the database there is no default mapping
    }
    for (const QString& t : targets) {
        fTfelder->append();
        fTfelder->fieldByName(QStringLiteral("vziel"))->setAsString(t);
        fTfelder->post();
    }
    fTfelder->first();
}

void KdiWizard::fillAutomaticSources() {
    // The loop moves the cursor, so the current row is remembered and taken up again afterwards.
    // The controls stay disabled meanwhile and must be enabled on both ways out.
    const qz::db::Bookmark keep = fTfelder->bookmark();
    fTfelder->disableControls();
    try {
        for (fTfelder->first(); !fTfelder->eof(); fTfelder->next()) {
            const QString target = fTfelder->fieldByName(QStringLiteral("vziel"))->asString();
            // A source that is already set is kept. With an import column ORT, a row with target
            // ORT and a blank source gets ORT; a target without a column of its name stays blank.
            if (!fTfelder->fieldByName(QStringLiteral("vquelle"))->asString().trimmed().isEmpty()) continue;
            if (target.isEmpty() || fTimport->fieldDefs().indexOf(target) < 0) continue;
            fTfelder->edit();
            fTfelder->fieldByName(QStringLiteral("vquelle"))->setAsString(target);
            fTfelder->post();
        }
        if (keep.valid && fTfelder->bookmarkValid(keep))
            fTfelder->setBookmark(keep);
        else
            fTfelder->first();
    } catch (...) {
        fTfelder->enableControls();
        throw;
    }
    fTfelder->enableControls();
}

// Counts the values of each record the way the table reader splits them and notes the records that
// differ from the header. With ";" as both delimiters and three columns, "a;;c" and "a;b;c;" have
// three values and fit, while "a;b" has two and is a misfit. Misfits do not stop the load; an
// unclosed quotation does.
KdiRowCheck KdiWizard::checkRows(const QString& data, const CsvFormat& format, int columns,
                                 const QString& fileName) {
    KdiRowCheck check;
    check.columns = columns;
    const QChar fd = format.fieldDelimiter, rd = format.recordDelimiter, q = format.quote,
                comment = format.commentChar;
    const QChar* d = data.constData();
    const qsizetype n = data.size();
    qsizetype i = 0;
    int line = 2; // the header is line 1 of the file
    auto atLineEnd = [&] { return i >= n || d[i] == u'\r' || d[i] == u'\n'; };
    // Takes CR, LF or CR LF as one line end and advances the line number used in the messages.
    auto lineBreak = [&] {
        if (i < n && d[i] == u'\r') {
            ++i;
            if (i < n && d[i] == u'\n') ++i;
        } else if (i < n && d[i] == u'\n') {
            ++i;
        }
        ++line;
    };
    auto skipToValueEnd = [&] {
        while (i < n && d[i] != fd && d[i] != u'\r' && d[i] != u'\n')
            ++i;
    };
    while (i < n) {
        // Empty lines are passed over and do not count as rows, but they do advance the line
        // number.
        if (d[i] == u'\r' || d[i] == u'\n') { // an empty line
            lineBreak();
            continue;
        }
        if (!comment.isNull() && d[i] == comment) {
            while (i < n && d[i] != u'\r' && d[i] != u'\n')
                ++i;
            // The cursor now stands on the comment's line end, which the next round takes like an
            // empty line.
            continue;
        }
        // A quoted value may run over several lines, so the record is reported by the line on
        // which it starts.
        const int recordLine = line;
        int values = 0;
        for (;;) {
            // A quote opens a quoted value only as its first character. "x;y" in quotes is one
            // value, but in ab"c;d the quote is plain text and the delimiter separates two values.
            if (!q.isNull() && i < n && d[i] == q) {
                const int valueLine = line;
                ++i;
                for (;;) {
                    while (i < n && d[i] != q) {
                        // Line ends inside the quotes belong to the value but still count as lines
                        // of the file, or every later message would name too low a line.
                        if (d[i] == u'\n' || (d[i] == u'\r' && (i + 1 >= n || d[i + 1] != u'\n'))) ++line;
                        ++i;
                    }
                    if (i >= n)
                        throw EDatabaseError(
                            QStringLiteral("%1, Zeile %2: der Wert in Anführungszeichen, der "
                                           "hier beginnt, wird nicht geschlossen.")
                                .arg(fileName)
                                .arg(valueLine));
                    if (i + 1 < n && d[i + 1] == q) {
                        i += 2; // a doubled quote
                        continue;
                    }
                    ++i;
                    break;
                }
            }
            // Runs over an unquoted value, or over any text left between a closing quote and the
            // next delimiter; either way it is one value.
            skipToValueEnd();
            ++values;
            if (i < n && d[i] == fd) {
                ++i;
                // A record delimiter equal to the field delimiter ends the record before the line end.
                if (rd == fd && atLineEnd()) break;
                // With different delimiters a field delimiter at the line end is followed by one
                // more, empty value: "a;b;" counts three.
                if (atLineEnd()) {
                    ++values;
                    break;
                }
                continue;
            }
            break;
        }
        // The last record may end with the data instead of a line end.
        if (i < n) lineBreak();
        ++check.rows;
        if (values == columns) continue;
        ++check.misfits;
        // `misfits` counts them all, while `first` keeps no more than kLinesNamed for the message.
        if (check.first.size() < KdiRowCheck::kLinesNamed) check.first.append({recordLine, values});
    }
    return check;
}

QString KdiWizard::misfitText() const {
    const KdiRowCheck& c = fRowCheck;
    // An empty text means that every row fits, so the caller has nothing to show.
    if (c.misfits == 0) return QString();
    QStringList named;
    for (const KdiMisfitLine& m : c.first)
        named << (m.values == 1 ? QStringLiteral("Zeile %1 (1 Wert)").arg(m.line)
                                : QStringLiteral("Zeile %1 (%2 Werte)").arg(m.line).arg(m.values));
    QString text =
        c.misfits == 1
            ? QStringLiteral("Achtung: 1 Zeile der Importdatei hat nicht so viele Werte wie die "
                             "Kopfzeile Spalten (%1): ")
                  .arg(c.columns)
            : QStringLiteral("Achtung: %1 Zeilen der Importdatei haben nicht so viele Werte wie die "
                             "Kopfzeile Spalten (%2): ")
                  .arg(c.misfits)
                  .arg(c.columns);
    text += named.join(QStringLiteral(", "));
    // With 12 misfits of which 10 are named, the text ends in " und 2 weitere".
    if (c.misfits > int(c.first.size()))
        text += QStringLiteral(" und %1 weitere").arg(c.misfits - c.first.size());
    text += QStringLiteral(". Ihre Werte werden in andere Felder übernommen, als die Kopfzeile nennt.");
    return text;
}

QStringList KdiWizard::importFieldNames() const {
    // The names stand in the order of the file's columns, including the xfeld names given to blank
    // header parts.
    QStringList names;
    for (int i = 0; i < fTimport->fieldDefs().count(); ++i)
        names << fTimport->fieldDefs().at(i).name;
    return names;
}

QString KdiWizard::sideScriptsText() const {
    // Empty when the file brought no script. Otherwise each script has a line of its own, such as
    // "- myTrigger aus kunden.qztsetup", with the file name but not its folder.
    if (fSideScripts.isEmpty()) return QString();
    QString text = QStringLiteral("Die Importdatei bringt Skripte mit, die beim Import ausgeführt werden:");
    for (const KdiSideScript& s : fSideScripts)
        text +=
            QStringLiteral("\n- ") + s.control + QStringLiteral(" aus ") + QFileInfo(s.fileName).fileName();
    return text;
}

// ---------------------------------------------------------------- mapping

void KdiWizard::assignSource(const QString& columnName) {
    // Works on the current mapping row. An empty column name is ignored here; setSource, in
    // contrast, stores an empty source and so can clear a row.
    if (!fTfelder->active() || fTfelder->isEmpty() || columnName.isEmpty()) return;
    // A row already being edited or added stays in that state, and post() stores its other changes
    // together with the source.
    if (fTfelder->state() == qz::db::Dataset::State::Browse) fTfelder->edit();
    fTfelder->fieldByName(QStringLiteral("vquelle"))->setAsString(columnName);
    fTfelder->post();
}

bool KdiWizard::setSource(const QString& target, const QString& source) {
    if (!fTfelder->active()) return false;
    // An edit in progress is settled before locate() moves the cursor. On success the cursor stays
    // on the target's row; false means the table is closed or has no such target.
    fTfelder->checkBrowseMode();
    if (!fTfelder->locate(QStringLiteral("vziel"), qz::rtl::Variant(target), qz::db::loCaseInsensitive))
        return false;
    fTfelder->edit();
    fTfelder->fieldByName(QStringLiteral("vquelle"))->setAsString(source);
    fTfelder->post();
    return true;
}

QString KdiWizard::sourceOf(const QString& target) const {
    if (!fTfelder->active()) return QString();
    // Reads the stored records directly, so the cursor and an edit in progress are untouched.
    // Positions 0 and 1 are vziel and vquelle, in the order the constructor added them. An empty
    // result can mean an unknown target as well as a target without a source.
    for (int i = 0; i < fTfelder->storedRecordCount(); ++i) {
        const auto& r = fTfelder->storedRecord(i);
        if (r.at(0).toString().compare(target, Qt::CaseInsensitive) == 0) return r.at(1).toString();
    }
    return QString();
}

// ---------------------------------------------------------------- saving

QString KdiWizard::loadScript(const QString& path) {
    try {
        // Whatever line ends the file has, the script comes back with single LF characters between
        // its lines. ANSI is the encoding for a file without a byte-order mark.
        return qz::text::loadLines(path, Encoding::Ansi).join(QLatin1Char('\n'));
    } catch (const qz::text::TextFileError& e) {
        throw EInOutError(e.message());
    }
}

void KdiWizard::saveScript(const QString& path, const QString& script) {
    // An empty script is saved as no lines at all. Saving it still matters: at the next load a
    // blank file replaces the script in the options, whereas a missing one would leave it.
    const QStringList lines = script.isEmpty() ? QStringList() : qz::text::splitLines(script);
    // The ANSI code page as the Windows programs wrote it; a script it cannot hold is kept
    // whole as UTF-8 with byte-order mark (which reading recognises).
    const bool fitsAnsi =
        qz::text::decode(qz::text::encode(script, Encoding::Ansi), Encoding::Ansi) == script;
    try {
        qz::text::saveLines(path, lines, fitsAnsi ? Encoding::Ansi : Encoding::Utf8, !fitsAnsi);
    } catch (const qz::text::TextFileError& e) {
        throw EInOutError(e.message());
    }
}

// Counterpart of readSetup: section, keys and the "1"/"0" texts must match what is read there.
// Options without a key here are not kept with the file.
void KdiWizard::writeSetup(const QString& setupFile) {
    qz::inifile::IniFile ini(setupFile);
    const KdiImportOptions& o = fOptions.run;
    try {
        ini.writeString(kSetupSection, QStringLiteral("kreditorfeld"), o.ekredfeld);
        ini.writeString(kSetupSection, QStringLiteral("debitorfeld"), o.edebfeld);
        ini.writeString(kSetupSection, QStringLiteral("xtrakat"), o.mKATID.trimmed());
        ini.writeString(kSetupSection, QStringLiteral("index"), indexText(o.index));
        ini.writeString(kSetupSection, QStringLiteral("overwrite"), boolText(o.vowerwrite));
        for (int i = 0; i < 6; ++i)
            ini.writeString(kSetupSection, QStringLiteral("kdkat%1").arg(i + 1),
                            boolText(o.kdkat[size_t(i)]));
        ini.writeString(kSetupSection, QStringLiteral("asansi"), boolText(fOptions.fAsANSI));
    } catch (const qz::inifile::IniFileError& e) {
        throw EInOutError(e.message());
    }
}

// Saves for the loaded file and for no other. The files are written one after the other, so an
// error part way leaves the earlier ones already renewed.
void KdiWizard::saveSettings() {
    const QString file = fOptions.eDatei.trimmed();
    if (file.isEmpty()) throw EInOutError(QStringLiteral("Es ist keine Importdatei ausgewählt."));
    // After a failed load the mapping is still the previous file's: it is not saved for this one.
    if (fLoadedFile.isEmpty() || file != fLoadedFile || !fTfelder->active())
        throw EInOutError(QStringLiteral("%1: die Importdatei ist nicht geladen.").arg(file));
    // A mapping row still being edited is settled first, so that the saved file contains it.
    fTfelder->checkBrowseMode();
    // The ".felder" file is written in every case, and it has to be: readLoad ignores the other
    // three files when it is missing.
    fTfelder->saveToFile(sideFile(file, QStringLiteral(".felder")), fCsvformat);
    writeSetup(sideFile(file, QStringLiteral(".setup")));
    saveScript(sideFile(file, QStringLiteral(".qztsetup")), fOptions.run.myTrigger);
    saveScript(sideFile(file, QStringLiteral(".qztksetup")), fOptions.run.myTriggerKurz);
}

// Hands over the wizard's own tables, not copies, so the run works on the rows the user sees. They
// must stay alive and must not be reloaded until the run has ended.
KdiImportTables KdiWizard::runTables() const {
    KdiImportTables t;
    t.timport = fTimport;
    t.tfelder = fTfelder;
    t.tMEMDATA = fTMEMDATA;
    t.tadressen = fTadressen;
    return t;
}

} // namespace qz::addrimport

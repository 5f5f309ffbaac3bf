// KdiWizard: everything of the address import wizard (qzkdi_from_ascii) but its widgets.
//
// It owns the program's non-visual components, made on the given owner (the form's component)
// under the names scripts look them up by: QZKDIADSDB, tadressen, dADRESSEN, tKDDEB, vqry,
// timport, csvformat, tfelder, tMEMDATA, vERPsettings, sql, qzTrigger, qzINI. The form copies
// its controls into options() before an operation and back afterwards.
//
// - start(): connects (active configuration; silent first, then with the login dialog), sets
//   the branch of the settings table from NLDATEN00 and opens ADRESSEN and KD_DEB.
// - loadFile(): splits the header line off the import file (its data lines go to the ".temp"
//   file beside it), makes one 128-character string column per header part, loads the data,
//   and fills the mapping table from the ".felder" file or with one row per ADRESSEN field;
//   the ".setup", ".qztsetup" and ".qztksetup" files come with the ".felder" file. The file's
//   bytes decide its encoding (qz::text::detectTextEncoding); "ANSI?" only chooses the code page
//   of a file that has no byte-order mark and is not UTF-8.
// - saveSettings(): writes the four side files.
//
// The administrator password of the silent connect is read from the user's registry
// (HKEY_CURRENT_USER, kept in a file only the user can read): key adminPasswordKey(), value
// adminPasswordValue(). There is no built-in value; without one the login dialog follows.
#pragma once

#include "addrimport/kdi_import_run.h"

#include <QPointer>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

class tqzAdsConnection;
class tqzAdsTAble;
class tqzAdsQuery;
class tqzERPsettings;
class tqzADSSQLfunctionContainer;
class tqzERPTriggerSystem;
class tZVrax3Ini;

namespace qz::db {
class DataSource;
}
namespace qz::memtable {
class MemTable;
class CsvFormat;
} // namespace qz::memtable

namespace qz::addrimport {

// The form's controls that the wizard reads and fills, named after them; `run` holds the
// controls that steer the import run.
struct KdiWizardOptions {
    QString eDatei;                            // the import file
    QString efielddelim = QStringLiteral(";"); // column delimiter (the header is cut at all of it)
    QString equote = QStringLiteral("\"");     // text quote (empty: none)
    // The code page of a file without byte-order mark that is not UTF-8: ANSI, else 7-bit ASCII
    // (a byte above 127 is refused). A file in UTF-8 is read as UTF-8 either way.
    bool fAsANSI = false;
    KdiImportOptions run;
};

// A data line whose number of values differs from the header's number of columns.
struct KdiMisfitLine {
    int line = 0;   // line of the import file (the header is line 1)
    int values = 0; // the number of values it holds
};

// How the loaded file's data lines fit its header. Values of a line with too few values land in
// the columns before their own; values beyond the header's columns are dropped.
struct KdiRowCheck {
    static constexpr int kLinesNamed = 5; // the misfit lines named in the text
    int columns = 0;                      // the header's columns
    int rows = 0;                         // data records
    int misfits = 0;                      // records whose number of values differs
    QList<KdiMisfitLine> first;           // the first kLinesNamed of them
};

// A script that came with the import file (from a side file beside it).
struct KdiSideScript {
    QString control;  // "myTrigger" or "myTriggerKurz"
    QString fileName; // the side file it was read from
};

class KdiWizard {
public:
    static constexpr int kImportColumnSize = 128;
    static constexpr int kMappingColumnSize = 64;
    static constexpr int kShortNameSize = 36;

    // owner: the component the non-visual components are made on (nullptr: an own one).
    explicit KdiWizard(qz::rtl::Component* owner = nullptr);
    ~KdiWizard();
    KdiWizard(const KdiWizard&) = delete;
    KdiWizard& operator=(const KdiWizard&) = delete;

    KdiWizardOptions& options() { return fOptions; }
    const KdiWizardOptions& options() const { return fOptions; }

    // ---- Start ----
    // Connects and opens the tables; false when no connection could be made (the error dialog
    // "Keine Verbindung mit Datenbank: <path>" has been shown then, and nothing else is done).
    bool start();
    bool started() const { return fStarted; }
    // The text of the no-connection dialog for the connection's current path.
    QString noConnectionText() const;

    // ---- Loading ----
    // Loads the import file (see above); raises qz::rtl::Exception (EDatabaseError, EInOutError)
    // naming the file (and the line of the file, the header counting as line 1) on bad input.
    // options() receives what the side files hold. The file and its side files are read and
    // checked before anything loaded is replaced: after an error the earlier file stays loaded
    // (options().eDatei names it again), with its options and reading format.
    void loadFile(const QString& fileName);
    // The file whose data and mapping are loaded (empty when none).
    const QString& loadedFile() const { return fLoadedFile; }
    // How the loaded file's lines fit its header.
    const KdiRowCheck& rowCheck() const { return fRowCheck; }
    // The warning that names the first misfit lines (empty when every line fits).
    QString misfitText() const;
    // Counts the values of every record of the data text as the import table's format reads
    // them (records end at CR LF, LF or CR outside quotes; empty lines are skipped). Raises
    // EDatabaseError naming fileName and its line for a quoted value without closing quote.
    static KdiRowCheck checkRows(const QString& data, const qz::memtable::CsvFormat& format, int columns,
                                 const QString& fileName);
    // The import table's column names in order.
    QStringList importFieldNames() const;
    // Scripts that the loaded file brought in side files (empty when none or none but blanks).
    const QList<KdiSideScript>& sideScripts() const { return fSideScripts; }
    // The user confirmed that the side files' scripts may run (cleared by every load).
    bool sideScriptsConfirmed() const { return fSideScriptsConfirmed; }
    void confirmSideScripts() { fSideScriptsConfirmed = true; }
    // The text that names the scripts of sideScripts() (empty when there are none).
    QString sideScriptsText() const;

    // ---- Mapping ----
    // The selected import column becomes the source of the current mapping row (posted).
    void assignSource(const QString& columnName);
    // Sets the source of the mapping row of a target (any case); false when there is none.
    bool setSource(const QString& target, const QString& source);
    // The source of a target (any case), empty when none.
    QString sourceOf(const QString& target) const;

    // ---- Saving ----
    // Writes ".felder", ".setup", ".qztsetup" and ".qztksetup" named after eDatei. Raises
    // EInOutError without writing anything when eDatei is blank or names another file than
    // the loaded one.
    void saveSettings();

    // ---- Side file names (the import file's extension replaced) ----
    static QString sideFile(const QString& importFile, const QString& extension);
    // Splits a header line as the wizard does: at every occurrence of the whole delimiter,
    // double quotes removed, empty parts named "xfeld<position>", parts trimmed.
    static QStringList splitHeader(const QString& header, const QString& delimiter);

    static QString adminPasswordKey();   // "\Software\Norquell\Norquell Vrax3\QZKDI_from_Ascii"
    static QString adminPasswordValue(); // "AdminPassword"

    // ---- Components ----
    qz::rtl::Component* owner() const { return fOwner; }
    tqzAdsConnection* QZKDIADSDB() const { return fQZKDIADSDB; }
    tqzAdsTAble* tadressen() const { return fTadressen; }
    qz::db::DataSource* dADRESSEN() const { return fDADRESSEN; }
    tqzAdsTAble* tKDDEB() const { return fTKDDEB; }
    tqzAdsQuery* vqry() const { return fVqry; }
    qz::memtable::MemTable* timport() const { return fTimport; }
    qz::memtable::CsvFormat* csvformat() const { return fCsvformat; }
    qz::memtable::MemTable* tfelder() const { return fTfelder; }
    qz::memtable::MemTable* tMEMDATA() const { return fTMEMDATA; }
    tqzERPsettings* vERPsettings() const { return fVERPsettings; }
    tqzADSSQLfunctionContainer* sql() const { return fSql; }
    tqzERPTriggerSystem* qzTrigger() const { return fQzTrigger; }
    tZVrax3Ini* qzINI() const { return fQzINI; }
    // Data sources of the two grids.
    qz::db::DataSource* dimport() const { return fDimport; }
    qz::db::DataSource* dfelder() const { return fDfelder; }

    // The tables the run works on.
    KdiImportTables runTables() const;

private:
    struct PendingLoad;
    void readLoad(const QString& fileName, PendingLoad& p);
    void takeLoad(const QString& fileName, PendingLoad& p);
    void splitFile(const QString& fileName, const QString& tempFile, QStringList& columns, QByteArray& data);
    QString decodeData(const QString& fileName, const QByteArray& data, bool asAnsi) const;
    static void readSetup(const QString& setupFile, KdiWizardOptions& o);
    void writeSetup(const QString& setupFile);
    void fillDefaultMapping();
    void fillAutomaticSources();
    static QString loadScript(const QString& path);
    static void saveScript(const QString& path, const QString& script);

    std::unique_ptr<qz::rtl::Component> fOwnRoot;
    qz::rtl::Component* fOwner = nullptr;
    KdiWizardOptions fOptions;
    bool fStarted = false;
    bool fSideScriptsConfirmed = false;
    QList<KdiSideScript> fSideScripts;
    QString fLoadedFile;
    KdiRowCheck fRowCheck;

    tqzAdsConnection* fQZKDIADSDB = nullptr;
    tqzAdsTAble* fTadressen = nullptr;
    qz::db::DataSource* fDADRESSEN = nullptr;
    tqzAdsTAble* fTKDDEB = nullptr;
    tqzAdsQuery* fVqry = nullptr;
    qz::memtable::MemTable* fTimport = nullptr;
    qz::memtable::CsvFormat* fCsvformat = nullptr;
    qz::memtable::MemTable* fTfelder = nullptr;
    qz::memtable::MemTable* fTMEMDATA = nullptr;
    tqzERPsettings* fVERPsettings = nullptr;
    tqzADSSQLfunctionContainer* fSql = nullptr;
    tqzERPTriggerSystem* fQzTrigger = nullptr;
    tZVrax3Ini* fQzINI = nullptr;
    qz::db::DataSource* fDimport = nullptr;
    qz::db::DataSource* fDfelder = nullptr;
};

} // namespace qz::addrimport

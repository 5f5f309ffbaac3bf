// KdiImportRun: the address import run of qzkdi_from_ascii, without the form.
//
// Walks through the rows of the loaded import table and creates or updates one address of
// ADRESSEN per row: look-up by number, by short name or by a generated short name; copy of the
// mapped fields (plain columns or "$$" templates); new numbers; the debtor/creditor row in
// KD_DEB; the categories in KDKAT; the row script and the short-name script through the trigger
// system with the form as `self`. Every step is reported as a log line.
//
// Each import row is written whole or not at all: rows go to the database in short batches (one
// transaction of at most a fraction of a second, holding the database's write lock), each row
// under a savepoint: its own, or, for new addresses on SQLite when no script and no event handler
// of the caller runs, one that a group of consecutive rows shares (a savepoint per row copies
// every page the row touches, half the cost of writing it); undoing one row of a group rolls the
// group back and writes its other rows again. A new address with a row script begins its
// savepoint with the script (its category rows before it are deleted by their row ids when it
// fails). A row that fails leaves nothing of itself behind (its category and account rows are
// rolled back, the address edit is cancelled), the rows before it are committed and stay
// imported; a skipped row or a number clash changes nothing either. Workstations importing at the
// same time take turns batch by batch (SQLite: the database's write lock; PostgreSQL: a lock of
// the import runs): each row's look-up, its new number, its categories and its writes are one
// step that no other run slips between, so overlapping files store no address, short name or
// category twice and no run stops at another's rows.
//
// Window messages are processed after each row, so abort() (the "Abbrechen" button) works; the
// run stops after the current row. A widget that shows the log takes its lines in batches
// (onLogBatch, at most every logIntervalMs) together with the progress (onProgress): a line
// appended to a text widget costs more than importing its row. While running() is true the caller must not
// change the import or mapping table (no loading of another file, no saving of the settings).
#pragma once

#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <array>
#include <functional>
#include <memory>

class tqzAdsConnection;
class tqzAdsTAble;
class tqzERPTriggerSystem;

namespace qz::rtl {
class Component;
}
namespace qz::db {
class Dataset;
}

namespace qz::addrimport {

// The look-up mode (radio buttons idx_nummer, idx_kurz, idx_kurzauto); the values are the
// ".setup" file's `index` values.
enum class KdiIndexMode { idx_kurz = 0, idx_nummer = 1, idx_kurzauto = 2 };

// The form's controls that steer the run, named after them.
struct KdiImportOptions {
    QString enlnummer = QStringLiteral("1"); // branch (nl) of the imported addresses
    KdiIndexMode index = KdiIndexMode::idx_nummer;
    QString ekredfeld;           // import column of the creditor account
    QString edebfeld;            // import column of the debtor account
    std::array<bool, 6> kdkat{}; // kdkat1 ... kdkat6: categories 1 ... 6
    QString mKATID;              // one more category id (blank: none)
    bool vowerwrite = false;     // overwrite an address that is found
    bool vnewknummer = false;    // a number clash gives the row a new number
    QString myTrigger;           // row script (blank: none)
    QString myTriggerKurz;       // short-name script (blank: none)
};

// What a run did with the import rows. A number clash without a new number counts as skipped;
// rows after an error or an abort are not counted.
struct KdiRunCounts {
    int rows = 0; // import rows at the start
    int created = 0;
    int updated = 0;
    int skipped = 0;
    int failed = 0;
    // The rows (1 = the first import row) whose row or short-name script raised an error; the
    // trigger system has shown it, and the row is kept as the script left it.
    QList<int> scriptErrorRows;
};

// The data the run works on. timport and tfelder are required and must be open. The others
// are the form's components when it has them (scripts reach them through `self`); a null
// pointer makes the run use its own.
struct KdiImportTables {
    qz::db::Dataset* timport = nullptr;  // the import rows, one string column per file column
    qz::db::Dataset* tfelder = nullptr;  // the mapping: vziel, vquelle
    qz::db::Dataset* tMEMDATA = nullptr; // one string column k_kurz: the short-name script's answer
    tqzAdsTAble* tadressen = nullptr;    // table ADRESSEN (index K_NUMMER)
};

class KdiImportRun : public QObject {
    Q_OBJECT
public:
    // connection: the open ERP connection. trigger: runs the scripts (may be null when both
    // scripts are blank). self: the object scripts see as `self` (the form).
    KdiImportRun(tqzAdsConnection* connection, tqzERPTriggerSystem* trigger, qz::rtl::Component* self,
                 const KdiImportTables& tables, QObject* parent = nullptr);
    ~KdiImportRun() override;

    // Receives every log line at once. Lines are also emitted as logLine. The log handlers must
    // not write to the database: a row's writes may be rolled back and made again without them.
    std::function<void(const QString&)> onLog;
    // Receives the log lines in order, in batches: when logIntervalMs have passed since the last
    // batch, before each end box and at the end (the form appends them to `elog`).
    std::function<void(const QStringList& lines)> onLogBatch;
    // The rows done of all rows ("Zeile n von N"): at the start, with every batch and at the end.
    std::function<void(int done, int rows)> onProgress;
    int logIntervalMs = 100;
    // Called when the run starts (true) and ends (false): the form hides bStart and shows bAbort.
    std::function<void(bool running)> onRunningChanged;
    // Whether the end boxes ("Import Abgebrochen!", "Fertig.") are shown (default true).
    bool showEndMessages = true;

    // Runs the import with these options; returns when it ends. The number of rows stored
    // (created or updated) is returned. Errors of a row end the run after logging them; nothing
    // is thrown. A script that does not compile would fail on every row: the start is then
    // refused with one error box and one log line, and nothing is imported (started() false).
    int run(const KdiImportOptions& options);
    // Whether the last run() started (false when it was refused).
    bool started() const { return fStarted; }
    // Stops a run after the current row.
    void abort() { fAbort = true; }
    bool running() const { return fRunning; }
    bool aborted() const { return fAbort; }
    // The error line's message of the last run (empty when it ended without an error).
    const QString& lastError() const { return fLastError; }
    // What the last run did; its log ends with them (countsText), then "" and "Fertig".
    const KdiRunCounts& counts() const { return fCounts; }
    static QString countsText(const KdiRunCounts& counts);

    // ---- The text rules of the run (public for the tests) ----
    // "Ö" "Ü" "Ä" to "ö" "ü" "ä" (any case), then A-Z to a-z.
    static QString fold(const QString& s);
    // Removes double quote, apostrophe, ";" and ","; keeps only a-z, A-Z, 0-9; trims.
    static QString clean(const QString& s);

Q_SIGNALS:
    void logLine(const QString& line);

private:
    class Impl;
    void log(const QString& line);
    // Hands the pending lines and the progress on when the interval has passed (or when forced).
    void deliver(int done, bool force);
    // The compile error of a script (empty when it compiles or is blank).
    QString compileError(const QString& script) const;
    // The refusal text when one of the run's scripts does not compile (empty otherwise).
    QString scriptRefusal(const KdiImportOptions& options) const;

    QPointer<tqzAdsConnection> fConnection;
    tqzERPTriggerSystem* fTrigger = nullptr;
    QPointer<qz::rtl::Component> fSelf;
    KdiImportTables fTables;
    bool fAbort = false;
    bool fRunning = false;
    bool fStarted = false;
    QString fLastError;
    KdiRunCounts fCounts;
    QStringList fPending;
    QElapsedTimer fSinceBatch;
};

} // namespace qz::addrimport

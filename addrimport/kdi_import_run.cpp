#include "addrimport/kdi_import_run.h"

#include "foundation/qzAdsTable.h"
#include "foundation/ztools_strings.h"
#include "platform/db/db_error.h"
#include "platform/db/driver.h"
#include "platform/memtable/mem_table.h"
#include "platform/rtl/conversions.h"
#include "platform/rtl/exceptions.h"
#include "platform/ui/message_dialog.h"
#include "trigger/zqzERPTriggerSystem.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHash>
#include <QStringBuilder>
#include <algorithm>
#include <exception>
#include <initializer_list>
#include <utility>
#include <vector>

using qz::rtl::Variant;

namespace qz::addrimport {

namespace {

const QString kSeparator = QStringLiteral(" | ");
const QString kTemplateMark = QStringLiteral("$$");

// The advisory lock that serialises the batches of the import runs of all workstations on
// PostgreSQL, as SQLite's write lock (BEGIN IMMEDIATE) does on a file: a row's look-up and its
// writes are then one step that no other run slips between (the look-up sees what the other runs
// committed; their rows in work would be invisible to it).
constexpr int kNumberLockKey = 7352102;
// PRAGMA temp_store: 2 keeps temporary data in memory.
constexpr int kTempStoreMemory = 2;
// The write-ahead log's size in pages up to which the run's batches leave it to grow (64 MB of
// 4 KB pages; see holdCheckpoints).
constexpr int kRunCheckpointPages = 16384;
// The longest time one batch of rows holds the database's write lock.
constexpr qint64 kBatchTimeMs = 200;
// The most rows one group of new addresses holds (see Impl::undoGroup): the rows a failure
// writes again.
constexpr size_t kGroupRows = 256;
// The most rows whose script failed that the result line names one by one.
constexpr int kNamedScriptErrorRows = 20;

bool isBlank(const QString& s) {
    return s.trimmed().isEmpty();
}

// A statement prepared once per run, with positional "?" parameters. A statement that changes
// rows adds the rows it changed to *changes when given one.
class Statement {
public:
    Statement(qz::db::DriverConnection& d, const QString& sql, qint64* changes = nullptr)
        : st_(d.prepare(qz::db::sql::translate(sql, d.dialect(), d.dialectOptions()).sql, true)),
          changes_(changes) {}

    qint64 exec(std::initializer_list<Variant> values = {}) {
        bindAll(values);
        while (st_->step()) {
        }
        const qint64 n = st_->rowsAffected();
        reset();
        if (changes_) *changes_ += n;
        return n;
    }
    // The first column of the first row; Null without a row.
    Variant scalar(std::initializer_list<Variant> values = {}) {
        bindAll(values);
        Variant v = Variant::null();
        if (st_->step() && !st_->isNull(0)) v = st_->value(0, qz::db::FieldType::Unknown);
        reset();
        return v;
    }

private:
    void bindAll(std::initializer_list<Variant> values) {
        // A use that ended in an error left the statement where it stopped.
        if (pending_) reset();
        pending_ = true;
        int i = 0;
        for (const Variant& v : values)
            st_->bind(i++, v);
    }
    void reset() {
        st_->reset();
        pending_ = false;
    }
    std::shared_ptr<qz::db::DriverStatement> st_;
    qint64* changes_;
    bool pending_ = true; // bound or stepped since the last reset (a new statement: reset once)
};

// A number the options give as text, converted again only when the text changes. A text that
// is no number raises its conversion error at each use.
class IntOption {
public:
    int value(const QString& text) {
        if (!converted_ || text != text_) {
            text_ = text;
            converted_ = true;
            error_ = nullptr;
            try {
                value_ = qz::rtl::StrToInt(text.trimmed());
            } catch (...) {
                error_ = std::current_exception();
            }
        }
        if (error_) std::rethrow_exception(error_);
        return value_;
    }

private:
    QString text_;
    bool converted_ = false;
    int value_ = 0;
    std::exception_ptr error_;
};

// The import column that a mapping target's source names, looked up once per run. A source that
// names no column raises "field not found" (naming it) when its value is read.
struct ImportSource {
    QString column;                 // as the mapping has it (empty: the target is not mapped)
    qz::db::Field* field = nullptr; // null: no such column
};

struct MappingRow {
    enum class Target { Other, Kurz, Nummer };
    QString target; // trimmed vziel
    QString source; // trimmed vquelle
    Target role = Target::Other;
    bool isTemplate = false;
    qz::db::Field* importField = nullptr;  // the import column of a plain source (null: none)
    qz::db::Field* addressField = nullptr; // the ADRESSEN field (null: not a field, ignored)
};

struct ImportColumn {
    QString placeholder; // "$$" + fold(name) + "$$"
    qz::db::Field* field = nullptr;
};

// Data-aware controls of a dataset off for a scope.
class ControlsOff {
public:
    explicit ControlsOff(qz::db::Dataset* d) : d_(d) { d_->disableControls(); }
    ~ControlsOff() { d_->enableControls(); }
    ControlsOff(const ControlsOff&) = delete;
    ControlsOff& operator=(const ControlsOff&) = delete;

private:
    qz::db::Dataset* d_;
};

// Whether code of the caller runs when the dataset changes or moves: an event handler of the
// dataset or of one of its fields.
bool runsCallerCode(const qz::db::Dataset& d) {
    for (const qz::db::DatasetNotifyEvent* e :
         {&d.beforeOpen,   &d.afterOpen,     &d.beforeClose,  &d.afterClose,   &d.beforeInsert,
          &d.afterInsert,  &d.beforeEdit,    &d.afterEdit,    &d.beforePost,   &d.afterPost,
          &d.beforeCancel, &d.afterCancel,   &d.beforeDelete, &d.afterDelete,  &d.beforeScroll,
          &d.afterScroll,  &d.beforeRefresh, &d.afterRefresh, &d.onCalcFields, &d.onNewRecord})
        if (*e) return true;
    if (d.onFilterRecord) return true;
    for (const qz::db::Field* f : d.fields())
        if (f->onChange || f->onValidate || f->onGetText || f->onSetText) return true;
    return false;
}

} // namespace

// ---- text rules -------------------------------------------------------------------------------

QString KdiImportRun::fold(const QString& s) {
    QString r = s;
    for (QChar& c : r) {
        const char16_t u = c.unicode();
        if (u == u'Ö')
            c = QChar(u'ö');
        else if (u == u'Ü')
            c = QChar(u'ü');
        else if (u == u'Ä')
            c = QChar(u'ä');
        else if (u >= u'A' && u <= u'Z')
            c = QChar(char16_t(u + (u'a' - u'A')));
    }
    return r;
}

QString KdiImportRun::clean(const QString& s) {
    QString r = s;
    r.remove(QLatin1Char('"')).remove(QLatin1Char('\'')).remove(QLatin1Char(';')).remove(QLatin1Char(','));
    return qzFilterChars(r, QString(), false, QString()).trimmed();
}

// ---- the run ----------------------------------------------------------------------------------

class KdiImportRun::Impl {
public:
    Impl(KdiImportRun& run, const KdiImportOptions& o) : run_(run), o_(o) {}

    enum class Outcome { Created, Updated, Skipped };

    void prepare();
    // One import row, written whole or not at all.
    Outcome processRow();
    // Commits the rows written so far (at the end of the run, before an error is reported).
    void endBatch();
    // Drops an open batch (only when the run itself fails, not a row).
    void abandon();
    // Whether the current row was written and so belongs to the open batch (a failure after
    // that, such as its batch's commit, counts it with the batch).
    bool rowTallied() const { return rowTallied_; }
    // Whether a script of the current row raised an error (the trigger system has shown it);
    // cleared by the call.
    bool takeScriptError() { return std::exchange(scriptError_, false); }
    ~Impl() {
        abandon();
        restoreTempStore();
        restoreCheckpoints();
    }

private:
    // What undoes the current row's writes.
    enum class RowUndo {
        None,       // nothing written yet
        OwnInserts, // only category rows inserted so far, deleted again by their row ids
        Savepoint,  // the row's own savepoint (and the category rows inserted before it)
        Group,      // the group's savepoint, and the group's earlier rows written again
    };
    // A row of the open group: where it is in the import table and what it did.
    struct GroupRow {
        qz::db::Bookmark importRow;
        Outcome outcome;
        int lines; // its log lines, in groupLines_
    };

    Outcome rowBody();
    bool findAddress(QString& ak, QString& kurzKey, qint64& number);
    void logStart(bool found, const QString& ak);
    void copyMapping(bool found);
    bool numberClash();
    void writeAccount();
    void writeCategories(int branch);

    void beginWrites();
    void keepRow(Outcome outcome);
    void failRow();
    void undoRow();
    void undoGroup();
    bool replayGroup();
    void releaseGroup();
    void forgetGroup();
    void log(const QString& line);

    QString importValue(const QString& column) const;
    QString importValue(const ImportSource& s) const {
        return s.field ? s.field->asString() : importValue(s.column);
    }
    ImportSource importSource(const QString& target) const;
    QString expand(const QString& templ) const;
    QString autokurz();
    qint64 importNumber(const QString& text) const;
    void runScript(const QString& script);
    void drawLock();
    void drawNumber(Statement& next);
    void cancelAddress();
    void useMemorySubJournals();
    void restoreTempStore();
    void holdCheckpoints();
    void restoreCheckpoints();
    int restoreCheckpointPages_ = -1;
    qint64 sqliteScalar(const QString& sql);

    KdiImportRun& run_;
    const KdiImportOptions& o_;
    IntOption branch_, extraCategory_;
    qz::db::DriverConnection* d_ = nullptr;
    qz::db::Dataset* timport_ = nullptr;
    qz::db::Dataset* tfelder_ = nullptr;
    qz::db::Dataset* tmemdata_ = nullptr;
    tqzAdsTAble* tadressen_ = nullptr;
    std::unique_ptr<qz::memtable::MemTable> ownMemdata_;
    std::unique_ptr<tqzAdsTAble> ownAdressen_;

    std::vector<MappingRow> mapping_;
    QHash<QString, QString> sources_; // upper-cased target -> source (first row of a target)
    std::vector<ImportColumn> columns_;
    QHash<QString, qz::db::Field*> importByName_; // upper-cased column name
    ImportSource numberSource_, kurzSource_;      // the sources of K_NUMMER and K_KURZ
    std::array<QString, 4> autokurzParts_;        // "$$" + source + "$$" of K_NAME, K_LAND, K_PLZ, K_ORT
    qz::db::Field* fNummer_ = nullptr;
    qz::db::Field* fKurz_ = nullptr;
    qz::db::Field* fNl_ = nullptr;
    qz::db::Field* fGesperrt_ = nullptr;

    std::unique_ptr<Statement> delKatOfNumber_, delKatOfKurz_, maxNumberNew_, maxNumberClash_, kurzOfNumber_,
        insertKat_, updateDeb_, insertDeb_;
    // The highest number in ADRESSEN while the run knows it (see numberIsNew).
    std::unique_ptr<Statement> highestNumber_;
    bool trackHighest_ = false; // SQLite and no database triggers
    bool highestKnown_ = false;
    qint64 highest_ = 0;
    qint64 ownChanges_ = 0;      // rows the run's own statements changed on the connection
    qint64 expectedChanges_ = 0; // the connection's changes when only the run has written
    void learnHighest();
    bool numberIsNew(qint64 number);
    void posted(bool created);
    bool isInsertedRow(const qz::db::Bookmark& b) const { return b.valid && b.id == d_->lastInsertId(); }
    // A new address with a row script on SQLite opens its savepoint only when the script starts
    // (see beginWrites); its category rows, inserted before, are deleted by their row ids.
    bool lateSavepoint_ = false;
    bool lateRow_ = false;                // the current row may (no code of the caller runs)
    std::vector<qint64> ownCategoryRows_; // the row's category rows inserted before its savepoint
    std::unique_ptr<Statement> deleteCategoryRow_;
    // A category row changed other rows too (a trigger the schema checks did not see): the row
    // cannot be undone alone, so undoing it rolls back its batch.
    bool foreignWrites_ = false;
    bool triggerFree();
    void deleteOwnCategoryRows();
    // The schema's state (main version, temporary triggers), to see that a script changed none;
    // rowSchema_ as it was when the current row began.
    std::unique_ptr<Statement> schemaVersion_, temporaryObjects_;
    qint64 schemaState();
    qint64 rowSchema_ = 0;
    void runRowScript();
    // The savepoints' statements, prepared once on SQLite (null: run as text).
    std::unique_ptr<Statement> savepoint_, releaseSavepoint_, rollbackToSavepoint_;
    std::unique_ptr<Statement> groupSavepoint_, releaseGroupSavepoint_, rollbackToGroupSavepoint_;
    void savepointSql(const std::unique_ptr<Statement>& prepared, const QString& sql) {
        if (prepared)
            prepared->exec();
        else
            d_->executeNative(sql);
    }
    bool numberLocked_ = false;
    bool batchOpen_ = false;
    // Rows written in the open batch: they count as created or updated once it is committed,
    // and as failed when it is lost.
    int batchCreated_ = 0;
    int batchUpdated_ = 0;
    bool rowTallied_ = false;
    void tally(Outcome outcome);
    void loseBatch();
    QElapsedTimer batchClock_;
    int restoreTempStore_ = -1;

    RowUndo undo_ = RowUndo::None;
    bool newAddress_ = false; // the current row creates an address (known after the look-up)
    // New addresses are written in groups under one savepoint (see undoGroup).
    bool grouping_ = false;
    bool groupOpen_ = false;
    std::vector<GroupRow> group_;
    QStringList groupLines_;
    qz::db::Bookmark rowImportRow_; // the current row (while grouping)
    QStringList rowLines_;          // the current row's log lines (while grouping)
    bool replaying_ = false;
    QStringList replayLines_;
    bool scriptError_ = false;
};

void KdiImportRun::Impl::prepare() {
    const KdiImportTables& t = run_.fTables;
    if (!run_.fConnection)
        throw qz::db::EDatabaseError(QStringLiteral("Address import: no database connection"));
    if (!t.timport || !t.timport->active())
        throw qz::db::EDatabaseError(QStringLiteral("Address import: the import table is not open"));
    if (!t.tfelder || !t.tfelder->active())
        throw qz::db::EDatabaseError(QStringLiteral("Address import: the mapping table is not open"));
    d_ = &run_.fConnection->session();
    useMemorySubJournals();
    holdCheckpoints();
    const bool sqlite = d_->dialect() == qz::db::sql::Target::SQLite;
    if (sqlite) {
        savepoint_ = std::make_unique<Statement>(*d_, QStringLiteral("SAVEPOINT kdi_row"));
        releaseSavepoint_ = std::make_unique<Statement>(*d_, QStringLiteral("RELEASE SAVEPOINT kdi_row"));
        rollbackToSavepoint_ =
            std::make_unique<Statement>(*d_, QStringLiteral("ROLLBACK TO SAVEPOINT kdi_row"));
    }
    timport_ = t.timport;
    tfelder_ = t.tfelder;

    tadressen_ = t.tadressen;
    if (!tadressen_) {
        ownAdressen_ = std::make_unique<tqzAdsTAble>();
        tadressen_ = ownAdressen_.get();
        tadressen_->setConnection(run_.fConnection);
        tadressen_->setTableName(QStringLiteral("ADRESSEN"));
        tadressen_->setIndexName(QStringLiteral("K_NUMMER"));
    }
    if (!tadressen_->active()) tadressen_->open();
    tadressen_->checkBrowseMode();
    fNummer_ = tadressen_->fieldByName(QStringLiteral("K_NUMMER"));
    fKurz_ = tadressen_->fieldByName(QStringLiteral("K_KURZ"));
    fNl_ = tadressen_->fieldByName(QStringLiteral("NL"));
    fGesperrt_ = tadressen_->fieldByName(QStringLiteral("SGESPERRT"));

    tmemdata_ = t.tMEMDATA;
    if (!tmemdata_ && !isBlank(o_.myTriggerKurz)) {
        ownMemdata_ = std::make_unique<qz::memtable::MemTable>();
        ownMemdata_->setObjectName(QStringLiteral("tMEMDATA"));
        ownMemdata_->fieldDefs().add(QStringLiteral("k_kurz"), qz::db::FieldType::String, 36);
        tmemdata_ = ownMemdata_.get();
    }

    for (qz::db::Field* f : timport_->fields()) {
        columns_.push_back({kTemplateMark + fold(f->fieldName()) + kTemplateMark, f});
        importByName_.insert(f->fieldName().toUpper(), f);
    }

    // The mapping is read once; its current row stays where it was.
    qz::db::Dataset& m = *t.tfelder;
    m.checkBrowseMode();
    const qz::db::Bookmark keep = m.bookmark();
    qz::db::Field* fZiel = m.fieldByName(QStringLiteral("vziel"));
    qz::db::Field* fQuelle = m.fieldByName(QStringLiteral("vquelle"));
    m.disableControls();
    for (m.first(); !m.eof(); m.next()) {
        MappingRow r;
        r.target = fZiel->asString().trimmed();
        r.source = fQuelle->asString().trimmed();
        if (!sources_.contains(r.target.toUpper())) sources_.insert(r.target.toUpper(), fQuelle->asString());
        if (r.target.isEmpty() || r.source.isEmpty()) continue;
        if (r.target.compare(QLatin1String("K_KURZ"), Qt::CaseInsensitive) == 0)
            r.role = MappingRow::Target::Kurz;
        else if (r.target.compare(QLatin1String("K_NUMMER"), Qt::CaseInsensitive) == 0)
            r.role = MappingRow::Target::Nummer;
        r.isTemplate = r.source.contains(kTemplateMark);
        if (!r.isTemplate) r.importField = importByName_.value(r.source.toUpper());
        r.addressField = tadressen_->findField(r.target);
        mapping_.push_back(r);
    }
    if (keep.valid && m.bookmarkValid(keep)) m.setBookmark(keep);
    m.enableControls();
    numberSource_ = importSource(QStringLiteral("K_NUMMER"));
    kurzSource_ = importSource(QStringLiteral("K_KURZ"));
    const char* const parts[] = {"K_NAME", "K_LAND", "K_PLZ", "K_ORT"};
    for (size_t i = 0; i < autokurzParts_.size(); ++i)
        autokurzParts_[i] = kTemplateMark + sources_.value(QLatin1String(parts[i])) + kTemplateMark;

    delKatOfNumber_ = std::make_unique<Statement>(*d_, QStringLiteral("DELETE FROM kdkat WHERE k_nummer = ?"),
                                                  &ownChanges_);
    delKatOfKurz_ = std::make_unique<Statement>(
        *d_,
        QStringLiteral(
            "DELETE FROM kdkat WHERE k_nummer IN (SELECT k_nummer FROM adressen WHERE k_kurz = ?)"),
        &ownChanges_);
    maxNumberNew_ =
        std::make_unique<Statement>(*d_, QStringLiteral("SELECT MAX(IFNULL(k_nummer,0))+1 FROM adressen"));
    maxNumberClash_ =
        std::make_unique<Statement>(*d_, QStringLiteral("SELECT MAX(k_nummer)+1 FROM adressen"));
    kurzOfNumber_ =
        std::make_unique<Statement>(*d_, QStringLiteral("SELECT k_kurz FROM adressen WHERE k_nummer = ?"));
    insertKat_ = std::make_unique<Statement>(
        *d_, QStringLiteral("INSERT INTO kdkat (k_nummer, katid, nl) VALUES (?, ?, ?)"), &ownChanges_);
    updateDeb_ = std::make_unique<Statement>(
        *d_,
        QStringLiteral("UPDATE kd_deb SET k_kurz = ?, kreditor = CASE WHEN ? = 1 THEN ? ELSE kreditor END, "
                       "debitor = CASE WHEN ? = 1 THEN ? ELSE debitor END WHERE k_nummer = ?"),
        &ownChanges_);
    insertDeb_ = std::make_unique<Statement>(
        *d_, QStringLiteral("INSERT INTO kd_deb (k_nummer, k_kurz, kreditor, debitor) VALUES (?, ?, ?, ?)"),
        &ownChanges_);
    // On SQLite the batch holds the write lock, so only this connection writes: while every row it
    // changed was changed by the run's own statements, the highest number is known and a higher
    // one needs no look-up. A trigger would change rows beside them, so then every row is looked up.
    // The fast paths below count the connection's changed rows to see that only the run wrote.
    const bool noTriggers = sqlite && d_->totalChanges() >= 0 && triggerFree();
    trackHighest_ = noTriggers && o_.index == KdiIndexMode::idx_nummer;
    if (trackHighest_)
        highestNumber_ =
            std::make_unique<Statement>(*d_, QStringLiteral("SELECT MAX(k_nummer) FROM adressen"));

    // A row of a group may be run a second time (undoGroup), so no code of the caller or of a
    // script may run with it. On a server another workstation may commit between the two runs,
    // so there every row keeps its own savepoint.
    grouping_ = sqlite && isBlank(o_.myTrigger) && isBlank(o_.myTriggerKurz) &&
                !runsCallerCode(*tadressen_) && !runsCallerCode(*timport_);
    // Category rows are deleted again only when nothing else wrote with them: no account row
    // (its update changes a stored row), no trigger and no code of the caller.
    lateSavepoint_ =
        noTriggers && !grouping_ && !isBlank(o_.myTrigger) && o_.ekredfeld.isEmpty() && o_.edebfeld.isEmpty();
    if (lateSavepoint_) {
        deleteCategoryRow_ = std::make_unique<Statement>(
            *d_, QStringLiteral("DELETE FROM kdkat WHERE rowid = ?"), &ownChanges_);
        schemaVersion_ = std::make_unique<Statement>(*d_, QStringLiteral("PRAGMA main.schema_version"));
        temporaryObjects_ = std::make_unique<Statement>(
            *d_, QStringLiteral("SELECT COUNT(*) FROM sqlite_temp_master WHERE type = 'trigger'"));
        rowSchema_ = schemaState();
    }
    if (grouping_) {
        groupSavepoint_ = std::make_unique<Statement>(*d_, QStringLiteral("SAVEPOINT kdi_rows"));
        releaseGroupSavepoint_ =
            std::make_unique<Statement>(*d_, QStringLiteral("RELEASE SAVEPOINT kdi_rows"));
        rollbackToGroupSavepoint_ =
            std::make_unique<Statement>(*d_, QStringLiteral("ROLLBACK TO SAVEPOINT kdi_rows"));
    }
}

ImportSource KdiImportRun::Impl::importSource(const QString& target) const {
    ImportSource s;
    s.column = sources_.value(target.toUpper());
    s.field = importByName_.value(s.column.trimmed().toUpper());
    return s;
}

QString KdiImportRun::Impl::importValue(const QString& column) const {
    qz::db::Field* f = importByName_.value(column.trimmed().toUpper());
    if (!f) f = timport_->fieldByName(column); // raises "field not found" naming the column
    return f->asString();
}

QString KdiImportRun::Impl::expand(const QString& templ) const {
    QString r = fold(templ);
    for (const ImportColumn& c : columns_) {
        if (!r.contains(kTemplateMark)) break;
        if (r.contains(c.placeholder, Qt::CaseInsensitive))
            r.replace(c.placeholder, c.field->asString(), Qt::CaseInsensitive);
    }
    r.replace(QStringLiteral("$$chr13$$"), QStringLiteral("\r"), Qt::CaseInsensitive);
    return r.trimmed();
}

QString KdiImportRun::Impl::autokurz() {
    auto part = [this](size_t i) { return clean(expand(autokurzParts_[i]).trimmed()); };
    const QString name = part(0), land = part(1), plz = part(2), ort = part(3);
    QString result;
    if (!isBlank(o_.myTriggerKurz) && tmemdata_) {
        if (!tmemdata_->active()) tmemdata_->open();
        tmemdata_->checkBrowseMode();
        if (auto* mem = qobject_cast<qz::memtable::MemTable*>(tmemdata_)) {
            mem->emptyTable();
        } else {
            for (tmemdata_->first(); !tmemdata_->isEmpty();)
                tmemdata_->deleteRecord();
        }
        tmemdata_->append();
        // The script may write to the database: from here on the row has writes to undo.
        beginWrites();
        runScript(o_.myTriggerKurz);
        result = tmemdata_->fieldByName(QStringLiteral("k_kurz"))->asString();
        if (tmemdata_->state() == qz::db::Dataset::State::Edit ||
            tmemdata_->state() == qz::db::Dataset::State::Insert)
            tmemdata_->post();
    }
    if (result.isEmpty()) result = land.left(2) + plz.left(2) + ort.left(2) + name.left(4);
    return fold(result);
}

qint64 KdiImportRun::Impl::importNumber(const QString& text) const {
    // An empty value is no number (0); anything else must be an integer.
    if (text.trimmed().isEmpty()) return 0;
    return qz::rtl::StrToInt64(text.trimmed());
}

void KdiImportRun::Impl::runScript(const QString& script) {
    if (!run_.fTrigger)
        throw qz::rtl::Exception(QStringLiteral("Address import: no trigger system for the scripts"));
    // The run's tables by the form's names, for scripts that do not go through `self`.
    c__TriggerComponents components;
    components.append({QStringLiteral("timport"), timport_});
    components.append({QStringLiteral("tfelder"), tfelder_});
    components.append({QStringLiteral("tadressen"), tadressen_});
    if (tmemdata_) components.append({QStringLiteral("tMEMDATA"), tmemdata_});
    const int failed = run_.fTrigger->failedRunCount();
    run_.fTrigger->Run_ScriptOnly(run_.fSelf.data(), script, c__TriggerConstants(), components);
    if (run_.fTrigger->failedRunCount() != failed) scriptError_ = true;
}

void KdiImportRun::Impl::drawLock() {
    if (numberLocked_) return;
    numberLocked_ = true;
    if (d_->dialect() == qz::db::sql::Target::PostgreSQL)
        d_->executeNative(QStringLiteral("SELECT pg_advisory_xact_lock(%1)").arg(kNumberLockKey));
}

// The next free number (1 in an empty table) becomes the address's; stale category rows of that
// number are deleted.
void KdiImportRun::Impl::drawNumber(Statement& next) {
    drawLock();
    const Variant v = next.scalar();
    fNummer_->setAsLargeInt(v.isNull() ? 1 : qint64(v.toDouble()));
    beginWrites();
    delKatOfNumber_->exec({Variant(fNummer_->asLargeInt())});
}

qint64 KdiImportRun::Impl::sqliteScalar(const QString& sql) {
    auto st = d_->prepare(sql, false);
    qint64 v = 0;
    if (st->step()) v = qint64(st->value(0, qz::db::FieldType::LargeInt).toDouble());
    st->reset();
    return v;
}

// Each row's savepoint keeps a sub-journal; on SQLite it goes to a temporary file unless the
// connection keeps temporary data in memory, which makes the run several times slower. The
// setting is changed only while the connection has no temporary tables (changing it drops
// them) and put back afterwards under the same condition. It only affects speed, so a failure
// is ignored.
void KdiImportRun::Impl::useMemorySubJournals() {
    if (d_->dialect() != qz::db::sql::Target::SQLite || d_->inTransaction()) return;
    try {
        const qint64 old = sqliteScalar(QStringLiteral("PRAGMA temp_store"));
        if (old == kTempStoreMemory ||
            sqliteScalar(QStringLiteral("SELECT COUNT(*) FROM sqlite_temp_master")) != 0)
            return;
        d_->executeNative(QStringLiteral("PRAGMA temp_store=%1").arg(kTempStoreMemory));
        restoreTempStore_ = int(old);
    } catch (const std::exception&) {
    }
}

void KdiImportRun::Impl::restoreTempStore() {
    if (restoreTempStore_ < 0 || !run_.fConnection || !run_.fConnection->isConnected()) return;
    try {
        if (!d_->inTransaction() &&
            sqliteScalar(QStringLiteral("SELECT COUNT(*) FROM sqlite_temp_master")) == 0)
            d_->executeNative(QStringLiteral("PRAGMA temp_store=%1").arg(restoreTempStore_));
    } catch (const std::exception&) {
    }
}

// On SQLite a commit copies the write-ahead log into the database file once the log holds more
// than the connection's checkpoint size (1,000 pages unless set), two flushes to disk each time:
// with a batch commit every few hundred milliseconds the run would do that again and again. So
// during the run the log may grow to kRunCheckpointPages; the run ends with one checkpoint that
// waits for no reader, and the connection's size is put back. Both only affect speed, so a
// failure is ignored.
void KdiImportRun::Impl::holdCheckpoints() {
    if (d_->dialect() != qz::db::sql::Target::SQLite) return;
    try {
        const qint64 old = sqliteScalar(QStringLiteral("PRAGMA wal_autocheckpoint"));
        if (old <= 0 || old >= kRunCheckpointPages) return; // off, or large enough already
        d_->executeNative(QStringLiteral("PRAGMA wal_autocheckpoint=%1").arg(kRunCheckpointPages));
        restoreCheckpointPages_ = int(old);
    } catch (const std::exception&) {
    }
}

void KdiImportRun::Impl::restoreCheckpoints() {
    if (restoreCheckpointPages_ < 0 || !run_.fConnection || !run_.fConnection->isConnected()) return;
    try {
        d_->executeNative(QStringLiteral("PRAGMA wal_autocheckpoint=%1").arg(restoreCheckpointPages_));
        if (!d_->inTransaction()) d_->executeNative(QStringLiteral("PRAGMA wal_checkpoint(PASSIVE)"));
    } catch (const std::exception&) {
    }
}

// The highest number and the connection's changes, read while the batch holds the write lock.
void KdiImportRun::Impl::learnHighest() {
    highestKnown_ = false;
    if (!trackHighest_) return;
    const Variant v = highestNumber_->scalar();
    highest_ = v.isNull() ? 0 : qint64(v.toDouble());
    expectedChanges_ = d_->totalChanges();
    ownChanges_ = 0;
    highestKnown_ = true;
}

// Whether no address has this number, known without a look-up: it is above the highest number
// and nothing but the run's own statements has changed rows since that was read (a script, an
// event handler or code run by the window messages may have written addresses).
bool KdiImportRun::Impl::numberIsNew(qint64 number) {
    if (!highestKnown_) return false;
    expectedChanges_ += std::exchange(ownChanges_, 0);
    if (d_->totalChanges() != expectedChanges_) {
        highestKnown_ = false; // until the next batch
        return false;
    }
    return number > highest_;
}

// A posted address: a new one changed one row and may hold the highest number, which the record
// shows while it is the row just inserted (no filter or master range chose another record, and no
// handler run with the post moved the table or left it editing; rows such a handler wrote are
// seen by numberIsNew). Otherwise, and for an updated address (which may have changed no row),
// the highest number is read again with the next batch.
void KdiImportRun::Impl::posted(bool created) {
    if (!highestKnown_) return;
    if (!created || tadressen_->filtered() || tadressen_->masterSource() ||
        tadressen_->state() != qz::db::Dataset::State::Browse || !isInsertedRow(tadressen_->bookmark())) {
        highestKnown_ = false;
        return;
    }
    ++ownChanges_;
    highest_ = std::max(highest_, fNummer_->asLargeInt());
}

// Whether the database has no trigger (one would write beside the run's own statements).
bool KdiImportRun::Impl::triggerFree() {
    return sqliteScalar(QStringLiteral("SELECT (SELECT COUNT(*) FROM sqlite_master WHERE type = 'trigger') + "
                                       "(SELECT COUNT(*) FROM sqlite_temp_master WHERE type = 'trigger')")) ==
           0;
}

qint64 KdiImportRun::Impl::schemaState() {
    return schemaVersion_->scalar().toInt64() * (qint64(1) << 32) + temporaryObjects_->scalar().toInt64();
}

// The row script under the row's savepoint. When the row's savepoint began with the script and
// the script wrote nothing (no row, no schema change) and left no code of the caller to run with
// the post, the savepoint goes again before the post: a failing insert undoes itself, and the
// savepoint would copy every page the post changes.
void KdiImportRun::Impl::runRowScript() {
    const bool late = undo_ == RowUndo::OwnInserts;
    beginWrites();
    const qint64 changes = late ? d_->totalChanges() : 0;
    runScript(o_.myTrigger);
    if (late && undo_ == RowUndo::Savepoint && d_->totalChanges() == changes && schemaState() == rowSchema_ &&
        !runsCallerCode(*tadressen_) && !runsCallerCode(*timport_)) {
        savepointSql(releaseSavepoint_, QStringLiteral("RELEASE SAVEPOINT kdi_row"));
        undo_ = RowUndo::OwnInserts;
    }
}

void KdiImportRun::Impl::deleteOwnCategoryRows() {
    if (foreignWrites_)
        throw qz::db::EDatabaseError(
            QStringLiteral("Address import: a trigger wrote with the category rows of "
                           "the row; its batch is rolled back"));
    for (const qint64 id : std::exchange(ownCategoryRows_, {}))
        deleteCategoryRow_->exec({Variant(id)});
}

void KdiImportRun::Impl::cancelAddress() {
    const auto s = tadressen_->state();
    if (s == qz::db::Dataset::State::Edit || s == qz::db::Dataset::State::Insert) tadressen_->cancel();
}

void KdiImportRun::Impl::log(const QString& line) {
    if (replaying_) {
        replayLines_.append(line);
        return;
    }
    if (grouping_) rowLines_.append(line);
    run_.log(line);
}

// ---- writing a row whole or not at all --------------------------------------------------------
//
// Rows are written in batches: one database transaction holds the rows of up to kBatchTime, so a
// row costs no commit of its own, and another workstation waits at most that long for the write
// lock. Inside it a row is undone by one of these means:
//  - its own savepoint: an address found again, a row with a script, every row on a server; for
//    a new address with a row script on SQLite the savepoint begins with the script, and the
//    category rows written before it are deleted by their row ids (lateSavepoint_);
//  - the group's savepoint: a new address on SQLite when no script and no event handler of the
//    caller runs. Consecutive new addresses share one savepoint, since a savepoint per row keeps
//    a copy of every page the row touches, half the cost of writing the row. A group's rows are
//    written again when one of them must be undone (undoGroup).
// While grouping, the means is chosen at the row's first write, which beginWrites announces: a
// row skipped or failing before it has nothing to undo (a failed statement on SQLite undoes only
// itself). Otherwise the row's savepoint comes first, since on a server a failed statement spoils
// the transaction until a savepoint is rolled back.

void KdiImportRun::Impl::beginWrites() {
    if ((undo_ != RowUndo::None && undo_ != RowUndo::OwnInserts) || replaying_) return;
    if (grouping_ && newAddress_) {
        if (!groupOpen_) {
            savepointSql(groupSavepoint_, QStringLiteral("SAVEPOINT kdi_rows"));
            groupOpen_ = true;
        }
        undo_ = RowUndo::Group;
        return;
    }
    // The group's rows stay; this row is undone on its own.
    releaseGroup();
    savepointSql(savepoint_, QStringLiteral("SAVEPOINT kdi_row"));
    undo_ = RowUndo::Savepoint;
}

KdiImportRun::Impl::Outcome KdiImportRun::Impl::processRow() {
    if (!batchOpen_) {
        run_.fConnection->beginTransaction();
        batchOpen_ = true;
        numberLocked_ = false;
        // Taken before any savepoint of a row, so that undoing a row never lets it go.
        drawLock();
        batchClock_.start();
        learnHighest();
    }
    undo_ = RowUndo::None;
    newAddress_ = false;
    rowTallied_ = false;
    ownCategoryRows_.clear();
    // A script or the window messages may have added code of the caller or a trigger since.
    foreignWrites_ = false;
    // A trigger made since (by a script, or by another connection between batches) would write
    // beside the category rows: from then on every row keeps its own savepoint.
    if (lateSavepoint_) {
        const qint64 schema = schemaState();
        if (schema != rowSchema_) {
            rowSchema_ = schema;
            lateSavepoint_ = triggerFree();
        }
    }
    lateRow_ = lateSavepoint_ && !runsCallerCode(*tadressen_) && !runsCallerCode(*timport_);
    if (grouping_) {
        rowLines_.clear();
        rowImportRow_ = timport_->bookmark();
    } else if (!lateRow_) {
        beginWrites();
    }
    Outcome outcome = Outcome::Skipped;
    try {
        outcome = rowBody();
        if (outcome == Outcome::Skipped) {
            // A skipped row or a clash leaves nothing changed (category rows deleted for an
            // overwrite come back).
            cancelAddress();
            undoRow();
        } else {
            keepRow(outcome);
            tally(outcome);
        }
    } catch (...) {
        failRow();
        throw;
    }
    if (batchClock_.elapsed() >= kBatchTimeMs) endBatch();
    return outcome;
}

void KdiImportRun::Impl::keepRow(Outcome outcome) {
    ownCategoryRows_.clear();
    const RowUndo undo = std::exchange(undo_, RowUndo::None);
    if (undo == RowUndo::Savepoint) {
        savepointSql(releaseSavepoint_, QStringLiteral("RELEASE SAVEPOINT kdi_row"));
        return;
    }
    if (undo != RowUndo::Group) return;
    group_.push_back({rowImportRow_, outcome, int(rowLines_.size())});
    groupLines_.append(rowLines_);
    if (group_.size() >= kGroupRows) releaseGroup();
}

// Everything of the failing row goes; the rows before it are committed.
void KdiImportRun::Impl::failRow() {
    const bool posted = tadressen_->state() == qz::db::Dataset::State::Browse;
    const bool grouped = undo_ == RowUndo::Group;
    cancelAddress();
    bool undone = true;
    try {
        undoRow();
        endBatch();
    } catch (...) {
        undone = false;
        if (run_.fConnection->transactionActive()) run_.fConnection->rollback();
        batchOpen_ = false;
        forgetGroup();
        loseBatch();
    }
    // Rows the dataset posted are gone from the database again: the failing row's, and the
    // batch's when the undo failed (a group undone has had its table read afresh).
    if (!undone || (!grouped && posted)) tadressen_->refresh();
}

void KdiImportRun::Impl::undoRow() {
    switch (std::exchange(undo_, RowUndo::None)) {
    case RowUndo::None:
        return;
    case RowUndo::OwnInserts:
        deleteOwnCategoryRows();
        return;
    case RowUndo::Savepoint:
        savepointSql(rollbackToSavepoint_, QStringLiteral("ROLLBACK TO SAVEPOINT kdi_row"));
        savepointSql(releaseSavepoint_, QStringLiteral("RELEASE SAVEPOINT kdi_row"));
        deleteOwnCategoryRows();
        return;
    case RowUndo::Group:
        undoGroup();
        return;
    }
}

// The current row and the group's earlier rows are rolled back together; the earlier rows are
// then run again, in order, on the database as it was when the group began, under the same
// write lock. Without scripts and caller code they depend on nothing else, so they write what
// they wrote before; their log lines are compared to make sure (and are not logged again). Should
// one come out otherwise, the group is rolled back as a whole and the run says so.
void KdiImportRun::Impl::undoGroup() {
    savepointSql(rollbackToGroupSavepoint_, QStringLiteral("ROLLBACK TO SAVEPOINT kdi_rows"));
    const qz::db::Bookmark current = timport_->bookmark();
    // The table's view still holds the rows rolled back.
    tadressen_->refresh();
    const bool same = replayGroup();
    timport_->setBookmark(current);
    if (same) return;
    cancelAddress();
    savepointSql(rollbackToGroupSavepoint_, QStringLiteral("ROLLBACK TO SAVEPOINT kdi_rows"));
    tadressen_->refresh();
    for (const GroupRow& r : group_) {
        if (r.outcome == Outcome::Created) --batchCreated_;
        if (r.outcome == Outcome::Updated) --batchUpdated_;
    }
    const int lost = int(group_.size());
    releaseGroup();
    log(QStringLiteral(" > ERROR: Address import: the %1 rows before this one could not be written again "
                       "after it was undone; they are not imported")
            .arg(lost));
}

// Runs the group's rows again; false when one of them fails or does something else this time.
bool KdiImportRun::Impl::replayGroup() {
    replaying_ = true;
    int line = 0;
    bool same = true;
    for (const GroupRow& r : group_) {
        replayLines_.clear();
        try {
            timport_->setBookmark(r.importRow);
            same = rowBody() == r.outcome;
        } catch (...) {
            same = false;
        }
        same = same && replayLines_ == groupLines_.mid(line, r.lines);
        if (!same) break;
        line += r.lines;
    }
    replaying_ = false;
    return same;
}

void KdiImportRun::Impl::releaseGroup() {
    if (!groupOpen_) return;
    savepointSql(releaseGroupSavepoint_, QStringLiteral("RELEASE SAVEPOINT kdi_rows"));
    forgetGroup();
}

void KdiImportRun::Impl::forgetGroup() {
    groupOpen_ = false;
    group_.clear();
    groupLines_.clear();
}

void KdiImportRun::Impl::tally(Outcome outcome) {
    if (outcome == Outcome::Created) ++batchCreated_;
    if (outcome == Outcome::Updated) ++batchUpdated_;
    rowTallied_ = true;
}

void KdiImportRun::Impl::loseBatch() {
    run_.fCounts.failed += batchCreated_ + batchUpdated_;
    batchCreated_ = batchUpdated_ = 0;
}

// A commit that fails (a full disk) loses the batch's rows: the database no longer holds them,
// so they count as failed, never as imported.
void KdiImportRun::Impl::endBatch() {
    if (!batchOpen_) return;
    batchOpen_ = false;
    forgetGroup(); // the commit releases the group's savepoint
    try {
        run_.fConnection->commit();
    } catch (...) {
        loseBatch();
        try {
            if (run_.fConnection->transactionActive()) run_.fConnection->rollback();
        } catch (...) {
        }
        throw;
    }
    run_.fCounts.created += batchCreated_;
    run_.fCounts.updated += batchUpdated_;
    batchCreated_ = batchUpdated_ = 0;
}

void KdiImportRun::Impl::abandon() {
    if (!batchOpen_) return;
    batchOpen_ = false;
    forgetGroup();
    loseBatch();
    if (run_.fConnection && run_.fConnection->transactionActive()) run_.fConnection->rollback();
}

// ---- the row ----------------------------------------------------------------------------------

KdiImportRun::Impl::Outcome KdiImportRun::Impl::rowBody() {
    QString ak;
    QString kurzKey;
    qint64 number = 0;
    const bool found = findAddress(ak, kurzKey, number);
    newAddress_ = !found;
    if (found && !o_.vowerwrite) {
        if (o_.index == KdiIndexMode::idx_kurzauto)
            log(QStringLiteral("Kunde übersprungen (autokurz): ") + ak);
        else
            log(QStringLiteral("Kunde übersprungen: ") + importValue(kurzSource_));
        return Outcome::Skipped;
    }
    if (found) {
        beginWrites();
        if (o_.index == KdiIndexMode::idx_nummer)
            delKatOfNumber_->exec({Variant(number)});
        else
            delKatOfKurz_->exec({Variant(kurzKey)});
        tadressen_->edit();
    } else {
        tadressen_->append();
    }
    logStart(found, ak);
    copyMapping(found);

    const int branch = branch_.value(o_.enlnummer);
    fNl_->setAsInteger(branch);
    fGesperrt_->setAsBoolean(false);

    if (fNummer_->isNull() || fNummer_->asLargeInt() == 0) drawNumber(*maxNumberNew_);
    if (o_.index == KdiIndexMode::idx_kurzauto) fKurz_->setAsString(fold(ak));
    // A new address keeping the file's number has none when the look-up by number above saw the
    // whole table (no filter, no master range) and found no address with it.
    const bool numberKnownFree = o_.index == KdiIndexMode::idx_nummer && !found && number > 0 &&
                                 fNummer_->asLargeInt() == number && !tadressen_->filtered() &&
                                 !tadressen_->masterSource();
    if (!numberKnownFree && numberClash()) return Outcome::Skipped;

    // A new address's own rows before the script need no savepoint (see lateSavepoint_): the
    // savepoint then holds copies of the pages the script and the post change only.
    if (lateRow_ && undo_ == RowUndo::None)
        undo_ = RowUndo::OwnInserts;
    else
        beginWrites();
    writeAccount();
    writeCategories(branch);
    if (!isBlank(o_.myTrigger)) runRowScript();
    tadressen_->post();
    posted(!found);
    return found ? Outcome::Updated : Outcome::Created;
}

// Looks the address up by the index mode's key; ak is the generated short name (idx_kurzauto),
// kurzKey the folded short name looked for, number the file's number (idx_nummer).
bool KdiImportRun::Impl::findAddress(QString& ak, QString& kurzKey, qint64& number) {
    switch (o_.index) {
    case KdiIndexMode::idx_nummer:
        number = importNumber(importValue(numberSource_));
        if (numberIsNew(number)) {
            tadressen_->checkBrowseMode(); // as the look-up does
            return false;
        }
        return tadressen_->locate(QStringLiteral("K_NUMMER"), Variant(number));
    case KdiIndexMode::idx_kurz:
        kurzKey = fold(importValue(kurzSource_));
        return tadressen_->locate(QStringLiteral("K_KURZ"), Variant(kurzKey));
    case KdiIndexMode::idx_kurzauto:
        ak = autokurz();
        kurzKey = fold(ak);
        return tadressen_->locate(QStringLiteral("K_KURZ"), Variant(kurzKey));
    }
    return false;
}

void KdiImportRun::Impl::logStart(bool found, const QString& ak) {
    const QString verb =
        found ? QStringLiteral("Kunde wird aktualisiert") : QStringLiteral("Kunde wird angelegt");
    if (o_.index == KdiIndexMode::idx_kurzauto) {
        log(verb + QStringLiteral(" (autokurz): ") + ak);
        return;
    }
    const QString kurzValue = importValue(kurzSource_);
    // Built in one piece: a line for every row.
    if (!isBlank(numberSource_.column))
        log(verb % QLatin1String(": ") % importValue(numberSource_) % kSeparator % kurzValue);
    else
        log(verb % QLatin1String(": ") % kurzValue);
}

void KdiImportRun::Impl::copyMapping(bool found) {
    for (const MappingRow& r : mapping_) {
        if (r.role == MappingRow::Target::Kurz) {
            fKurz_->setAsString(fold(r.importField ? r.importField->asString() : importValue(r.source)));
            continue;
        }
        if (r.role == MappingRow::Target::Nummer) {
            if (o_.index == KdiIndexMode::idx_kurz &&
                fold(fKurz_->asString()).trimmed() == fold(importValue(kurzSource_)).trimmed() &&
                fNummer_->asLargeInt() > 0)
                continue;
            // An address that is updated keeps its number when the file has none for it: an
            // empty number would otherwise give it a new one and cut it off from its records.
            if (found && fNummer_->asLargeInt() > 0) {
                const QString v = r.isTemplate
                                      ? expand(r.source)
                                      : (r.importField ? r.importField->asString() : importValue(r.source));
                if (isBlank(v)) continue;
            }
        }
        if (!r.addressField) continue;
        if (r.isTemplate) {
            r.addressField->setAsString(expand(r.source));
            continue;
        }
        const QString value = r.importField ? r.importField->asString() : importValue(r.source);
        if (value.isEmpty() && !qz::db::isTextType(r.addressField->dataType()))
            r.addressField->clear();
        else
            r.addressField->setAsString(value);
    }
}

// A number clash: the number belongs to an address with another short name. The row is skipped
// (true), or it gets the next free number.
bool KdiImportRun::Impl::numberClash() {
    const Variant stored = kurzOfNumber_->scalar({Variant(fNummer_->asLargeInt())});
    const QString storedKurz = stored.isNull() ? QStringLiteral("0") : stored.toString();
    if (storedKurz.isEmpty() || storedKurz == QLatin1String("0") || storedKurz == fKurz_->asString())
        return false;
    if (!o_.vnewknummer) {
        log(QStringLiteral("Kundennummer existiert bereits:") + fNummer_->asString() + QStringLiteral(" - ") +
            fKurz_->asString() + QStringLiteral(" = ") + storedKurz);
        return true;
    }
    drawNumber(*maxNumberClash_);
    log(QStringLiteral("* Neue K-Nummer vergeben: ") + fNummer_->asString());
    return false;
}

// The debtor/creditor row in KD_DEB.
void KdiImportRun::Impl::writeAccount() {
    if (o_.ekredfeld.isEmpty() && o_.edebfeld.isEmpty()) return;
    const Variant numberValue(fNummer_->asLargeInt());
    const QString kurz = fold(fKurz_->asString()).trimmed();
    const bool withKred = !o_.ekredfeld.isEmpty(), withDeb = !o_.edebfeld.isEmpty();
    const Variant kred = withKred ? Variant(importValue(o_.ekredfeld)) : Variant::null();
    const Variant deb = withDeb ? Variant(importValue(o_.edebfeld)) : Variant::null();
    const qint64 n = updateDeb_->exec(
        {Variant(kurz), Variant(withKred ? 1 : 0), kred, Variant(withDeb ? 1 : 0), deb, numberValue});
    if (n == 0) insertDeb_->exec({numberValue, Variant(kurz), kred, deb});
}

void KdiImportRun::Impl::writeCategories(int branch) {
    const Variant numberValue(fNummer_->asLargeInt());
    const bool own = undo_ == RowUndo::OwnInserts;
    const qint64 before = own ? d_->totalChanges() : 0;
    const auto insert = [&](int category) {
        insertKat_->exec({numberValue, Variant(category), Variant(branch)});
        if (own) ownCategoryRows_.push_back(d_->lastInsertId());
    };
    // A failed insert has undone itself, with what a trigger wrote for it.
    const auto checkOwn = [&] {
        if (own && d_->totalChanges() - before != qint64(ownCategoryRows_.size())) foreignWrites_ = true;
    };
    try {
        for (int i = 0; i < int(o_.kdkat.size()); ++i)
            if (o_.kdkat[size_t(i)]) insert(i + 1);
        if (!isBlank(o_.mKATID)) insert(extraCategory_.value(o_.mKATID));
    } catch (...) {
        checkOwn();
        throw;
    }
    checkOwn();
}

// ---- KdiImportRun -----------------------------------------------------------------------------

KdiImportRun::KdiImportRun(tqzAdsConnection* connection, tqzERPTriggerSystem* trigger,
                           qz::rtl::Component* self, const KdiImportTables& tables, QObject* parent)
    : QObject(parent), fConnection(connection), fTrigger(trigger), fSelf(self), fTables(tables) {}

KdiImportRun::~KdiImportRun() = default;

void KdiImportRun::log(const QString& line) {
    if (onLog) onLog(line);
    if (onLogBatch) fPending.append(line);
    Q_EMIT logLine(line);
}

void KdiImportRun::deliver(int done, bool force) {
    if (!force && fSinceBatch.isValid() && fSinceBatch.elapsed() < logIntervalMs) return;
    fSinceBatch.start();
    if (!fPending.isEmpty()) {
        QStringList lines;
        lines.swap(fPending);
        if (onLogBatch) onLogBatch(lines);
    }
    if (onProgress) onProgress(done, fCounts.rows);
}

QString KdiImportRun::countsText(const KdiRunCounts& c) {
    QString text =
        QStringLiteral("Ergebnis: %1 angelegt, %2 aktualisiert, %3 übersprungen, %4 fehlgeschlagen "
                       "(von %5 Zeilen)")
            .arg(c.created)
            .arg(c.updated)
            .arg(c.skipped)
            .arg(c.failed)
            .arg(c.rows);
    if (c.scriptErrorRows.isEmpty()) return text;
    QStringList rows;
    for (int i = 0; i < c.scriptErrorRows.size() && i < kNamedScriptErrorRows; ++i)
        rows << QString::number(c.scriptErrorRows[i]);
    text += (c.scriptErrorRows.size() == 1 ? QStringLiteral("; Script-Fehler in Zeile ")
                                           : QStringLiteral("; Script-Fehler in Zeilen ")) +
            rows.join(QStringLiteral(", "));
    if (c.scriptErrorRows.size() > kNamedScriptErrorRows)
        text += QStringLiteral(" und %1 weiteren").arg(c.scriptErrorRows.size() - kNamedScriptErrorRows);
    return text;
}

QString KdiImportRun::compileError(const QString& script) const {
    if (isBlank(script) || !fTrigger) return QString();
    try {
        c__TriggerComponents components;
        for (const auto& [name, table] : {std::pair{QStringLiteral("timport"), fTables.timport},
                                          std::pair{QStringLiteral("tfelder"), fTables.tfelder},
                                          std::pair{QStringLiteral("tMEMDATA"), fTables.tMEMDATA}})
            if (table) components.append({name, table});
        if (fTables.tadressen) components.append({QStringLiteral("tadressen"), fTables.tadressen});
        const std::unique_ptr<TqzInterpreter> in(
            fTrigger->Initialize(c__TriggerConstants(), components, QString(), QString()));
        in->engine().compile(tqzERPTriggerSystem::wrapScript(script));
    } catch (const std::exception& e) {
        return qz::rtl::messageOf(e);
    }
    return QString();
}

QString KdiImportRun::scriptRefusal(const KdiImportOptions& o) const {
    const QString row = compileError(o.myTrigger);
    if (!row.isEmpty()) return QStringLiteral("Fehler im Script: ") + row;
    // The short-name script runs for every row of the generated mode only.
    if (o.index != KdiIndexMode::idx_kurzauto) return QString();
    const QString kurz = compileError(o.myTriggerKurz);
    if (!kurz.isEmpty()) return QStringLiteral("Fehler im Kurzname-Script: ") + kurz;
    return QString();
}

int KdiImportRun::run(const KdiImportOptions& options) {
    if (fRunning) return 0;
    fAbort = false;
    fLastError.clear();
    fCounts = KdiRunCounts();
    fPending.clear();
    fSinceBatch.invalidate();
    fStarted = false;
    if (const QString refusal = scriptRefusal(options); !refusal.isEmpty()) {
        fLastError = refusal;
        log(QStringLiteral("Import nicht gestartet: ") + refusal);
        if (onLogBatch) onLogBatch(std::exchange(fPending, QStringList()));
        qz::ui::messageDlg(refusal + QStringLiteral("\n\nDer Import wurde nicht gestartet, es wurde nichts "
                                                    "importiert."),
                           qz::ui::MsgDlgType::Error, qz::ui::mbOK);
        return 0;
    }
    fStarted = true;
    fRunning = true;
    if (onRunningChanged) onRunningChanged(true);
    int done = 0;
    auto endBox = [&](const QString& text) {
        deliver(done, true); // the log is complete on screen before the box waits
        if (showEndMessages) qz::ui::messageDlg(text, qz::ui::MsgDlgType::Information, qz::ui::mbOK);
    };
    try {
        Impl impl(*this, options);
        fCounts.rows = fTables.timport && fTables.timport->active() ? fTables.timport->recordCount() : 0;
        deliver(0, true);
        impl.prepare();
        // The preview grid would follow every row; it shows the position once the run ends.
        ControlsOff importControls(fTables.timport);
        fTables.timport->first();
        for (int i = 0; i < fCounts.rows; ++i) {
            try {
                const Impl::Outcome outcome = impl.processRow();
                if (impl.takeScriptError()) fCounts.scriptErrorRows << i + 1;
                // Created and updated rows count when their batch is committed.
                if (outcome == Impl::Outcome::Skipped) ++fCounts.skipped;
            } catch (const std::exception& e) {
                if (!impl.rowTallied()) ++fCounts.failed;
                fLastError = qz::rtl::messageOf(e);
                log(QStringLiteral(" > ERROR: ") + fLastError);
                break;
            }
            done = i + 1;
            deliver(done, false);
            if (QCoreApplication::instance()) QCoreApplication::processEvents();
            fTables.timport->next();
            if (fAbort) {
                impl.endBatch();
                endBox(QStringLiteral("Import Abgebrochen!"));
                break;
            }
        }
        impl.endBatch();
    } catch (const std::exception& e) {
        fLastError = qz::rtl::messageOf(e);
        log(QStringLiteral(" > ERROR: ") + fLastError);
    }
    log(countsText(fCounts));
    log(QString());
    log(QStringLiteral("Fertig"));
    if (!fLastError.isEmpty() && showEndMessages) {
        // The run ended on an error: say so, with what the database now holds.
        deliver(done, true);
        qz::ui::messageDlg(QStringLiteral("Der Import wurde wegen eines Fehlers beendet:\r\n\r\n") +
                               fLastError + QStringLiteral("\r\n\r\n") + countsText(fCounts),
                           qz::ui::MsgDlgType::Error, qz::ui::mbOK);
    }
    endBox(QStringLiteral("Fertig."));
    fRunning = false;
    if (onRunningChanged) onRunningChanged(false);
    return fCounts.created + fCounts.updated;
}

} // namespace qz::addrimport

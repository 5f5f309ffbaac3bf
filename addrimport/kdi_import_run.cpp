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
#include <vector>

using qz::rtl::Variant;

namespace qz::addrimport {

namespace {

const QString kSeparator = QStringLiteral(" | ");
const QString kTemplateMark = QStringLiteral("$$");

// The advisory lock that serialises the drawing of new address numbers on PostgreSQL (SQLite
// row transactions start with BEGIN IMMEDIATE and are serialised by the database itself).
constexpr int kNumberLockKey = 7352102;
// PRAGMA temp_store: 2 keeps temporary data in memory.
constexpr int kTempStoreMemory = 2;
// The longest time one batch of rows holds the database's write lock.
constexpr qint64 kBatchTimeMs = 200;

bool isBlank(const QString& s) {
    return s.trimmed().isEmpty();
}

// A statement prepared once per run, with positional "?" parameters.
class Statement {
public:
    Statement(qz::db::DriverConnection& d, const QString& sql)
        : st_(d.prepare(qz::db::sql::translate(sql, d.dialect(), d.dialectOptions()).sql, true)) {}

    qint64 exec(const QList<Variant>& values) {
        bindAll(values);
        while (st_->step()) {
        }
        const qint64 n = st_->rowsAffected();
        st_->reset();
        return n;
    }
    // The first column of the first row; Null without a row.
    Variant scalar(const QList<Variant>& values) {
        bindAll(values);
        Variant v = Variant::null();
        if (st_->step() && !st_->isNull(0)) v = st_->value(0, qz::db::FieldType::Unknown);
        st_->reset();
        return v;
    }

private:
    void bindAll(const QList<Variant>& values) {
        st_->reset();
        for (int i = 0; i < values.size(); ++i)
            st_->bind(i, values[i]);
    }
    std::shared_ptr<qz::db::DriverStatement> st_;
};

struct MappingRow {
    QString target; // trimmed vziel
    QString source; // trimmed vquelle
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

QString messageOf(const std::exception& e) {
    if (const auto* rtl = dynamic_cast<const qz::rtl::Exception*>(&e)) return rtl->message();
    return QString::fromLocal8Bit(e.what());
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
    // One import row under its own savepoint.
    Outcome processRow();
    // Commits the rows written so far (at the end of the run, before an error is reported).
    void endBatch();
    // Drops an open batch (only when the run itself fails, not a row).
    void abandon();
    ~Impl() {
        abandon();
        restoreTempStore();
    }

private:
    Outcome rowBody();
    QString sourceOf(const QString& target) const { return sources_.value(target.toUpper()); }
    QString importValue(const QString& column) const;
    QString expand(const QString& templ) const;
    QString autokurz();
    qint64 importNumber(const QString& text) const;
    void runScript(const QString& script);
    void drawLock();
    void cancelAddress();
    void useMemorySubJournals();
    void restoreTempStore();
    qint64 sqliteScalar(const QString& sql);

    KdiImportRun& run_;
    const KdiImportOptions& o_;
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
    qz::db::Field* fNummer_ = nullptr;
    qz::db::Field* fKurz_ = nullptr;
    qz::db::Field* fNl_ = nullptr;
    qz::db::Field* fGesperrt_ = nullptr;

    std::unique_ptr<Statement> delKatOfNumber_, delKatOfKurz_, maxNumberNew_, maxNumberClash_, kurzOfNumber_,
        insertKat_, updateDeb_, insertDeb_;
    // The row savepoint's statements, prepared once on SQLite (null: run as text).
    std::unique_ptr<Statement> savepoint_, releaseSavepoint_, rollbackToSavepoint_;
    void rowSavepoint(const std::unique_ptr<Statement>& prepared, const QString& sql) {
        if (prepared)
            prepared->exec({});
        else
            d_->executeNative(sql);
    }
    bool numberLocked_ = false;
    bool batchOpen_ = false;
    QElapsedTimer batchClock_;
    int restoreTempStore_ = -1;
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
    if (d_->dialect() == qz::db::sql::Target::SQLite) {
        savepoint_ = std::make_unique<Statement>(*d_, QStringLiteral("SAVEPOINT kdi_row"));
        releaseSavepoint_ = std::make_unique<Statement>(*d_, QStringLiteral("RELEASE SAVEPOINT kdi_row"));
        rollbackToSavepoint_ = std::make_unique<Statement>(*d_, QStringLiteral("ROLLBACK TO SAVEPOINT kdi_row"));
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
        r.isTemplate = r.source.contains(kTemplateMark);
        if (!r.isTemplate) r.importField = importByName_.value(r.source.toUpper());
        r.addressField = tadressen_->findField(r.target);
        mapping_.push_back(r);
    }
    if (keep.valid && m.bookmarkValid(keep)) m.setBookmark(keep);
    m.enableControls();

    delKatOfNumber_ =
        std::make_unique<Statement>(*d_, QStringLiteral("DELETE FROM kdkat WHERE k_nummer = ?"));
    delKatOfKurz_ = std::make_unique<Statement>(
        *d_, QStringLiteral(
                 "DELETE FROM kdkat WHERE k_nummer IN (SELECT k_nummer FROM adressen WHERE k_kurz = ?)"));
    maxNumberNew_ =
        std::make_unique<Statement>(*d_, QStringLiteral("SELECT MAX(IFNULL(k_nummer,0))+1 FROM adressen"));
    maxNumberClash_ =
        std::make_unique<Statement>(*d_, QStringLiteral("SELECT MAX(k_nummer)+1 FROM adressen"));
    kurzOfNumber_ =
        std::make_unique<Statement>(*d_, QStringLiteral("SELECT k_kurz FROM adressen WHERE k_nummer = ?"));
    insertKat_ = std::make_unique<Statement>(
        *d_, QStringLiteral("INSERT INTO kdkat (k_nummer, katid, nl) VALUES (?, ?, ?)"));
    updateDeb_ = std::make_unique<Statement>(
        *d_,
        QStringLiteral("UPDATE kd_deb SET k_kurz = ?, kreditor = CASE WHEN ? = 1 THEN ? ELSE kreditor END, "
                       "debitor = CASE WHEN ? = 1 THEN ? ELSE debitor END WHERE k_nummer = ?"));
    insertDeb_ = std::make_unique<Statement>(
        *d_, QStringLiteral("INSERT INTO kd_deb (k_nummer, k_kurz, kreditor, debitor) VALUES (?, ?, ?, ?)"));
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
    auto part = [this](const char* target) {
        return clean(expand(kTemplateMark + sourceOf(QLatin1String(target)) + kTemplateMark).trimmed());
    };
    const QString name = part("K_NAME"), land = part("K_LAND"), plz = part("K_PLZ"), ort = part("K_ORT");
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
    run_.fTrigger->Run_ScriptOnly(run_.fSelf.data(), script, c__TriggerConstants(), components);
}

void KdiImportRun::Impl::drawLock() {
    if (numberLocked_) return;
    numberLocked_ = true;
    if (d_->dialect() == qz::db::sql::Target::PostgreSQL)
        d_->executeNative(QStringLiteral("SELECT pg_advisory_xact_lock(%1)").arg(kNumberLockKey));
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

void KdiImportRun::Impl::cancelAddress() {
    const auto s = tadressen_->state();
    if (s == qz::db::Dataset::State::Edit || s == qz::db::Dataset::State::Insert) tadressen_->cancel();
}

// Rows are written in batches: one database transaction holds the rows of up to kBatchTime,
// each row inside it under a savepoint, so a row is stored whole or not at all without paying
// for a commit per row, and another workstation waits at most that long for the write lock.
KdiImportRun::Impl::Outcome KdiImportRun::Impl::processRow() {
    if (!batchOpen_) {
        run_.fConnection->beginTransaction();
        batchOpen_ = true;
        numberLocked_ = false;
        batchClock_.start();
    }
    rowSavepoint(savepoint_, QStringLiteral("SAVEPOINT kdi_row"));
    Outcome outcome = Outcome::Skipped;
    try {
        outcome = rowBody();
        if (outcome == Outcome::Skipped) {
            // A skipped row or a clash leaves nothing changed (category rows deleted for an
            // overwrite come back).
            cancelAddress();
            rowSavepoint(rollbackToSavepoint_, QStringLiteral("ROLLBACK TO SAVEPOINT kdi_row"));
        }
        rowSavepoint(releaseSavepoint_, QStringLiteral("RELEASE SAVEPOINT kdi_row"));
    } catch (...) {
        const bool posted = tadressen_->state() == qz::db::Dataset::State::Browse;
        cancelAddress();
        try {
            // Everything of the failing row goes; the rows before it stay.
            rowSavepoint(rollbackToSavepoint_, QStringLiteral("ROLLBACK TO SAVEPOINT kdi_row"));
            rowSavepoint(releaseSavepoint_, QStringLiteral("RELEASE SAVEPOINT kdi_row"));
            endBatch();
        } catch (...) {
            if (run_.fConnection->transactionActive()) run_.fConnection->rollback();
            batchOpen_ = false;
        }
        // A row the dataset posted before the failure is gone from the database again.
        if (posted) tadressen_->refresh();
        throw;
    }
    if (batchClock_.elapsed() >= kBatchTimeMs) endBatch();
    return outcome;
}

void KdiImportRun::Impl::endBatch() {
    if (!batchOpen_) return;
    batchOpen_ = false;
    run_.fConnection->commit();
}

void KdiImportRun::Impl::abandon() {
    if (!batchOpen_) return;
    batchOpen_ = false;
    if (run_.fConnection && run_.fConnection->transactionActive()) run_.fConnection->rollback();
}

KdiImportRun::Impl::Outcome KdiImportRun::Impl::rowBody() {
    const bool autoMode = o_.index == KdiIndexMode::idx_kurzauto;
    QString ak;
    QString kurzKey;
    qint64 number = 0;
    bool found = false;
    switch (o_.index) {
    case KdiIndexMode::idx_nummer:
        number = importNumber(importValue(sourceOf(QStringLiteral("K_NUMMER"))));
        found = tadressen_->locate(QStringLiteral("K_NUMMER"), Variant(number));
        break;
    case KdiIndexMode::idx_kurz:
        kurzKey = fold(importValue(sourceOf(QStringLiteral("K_KURZ"))));
        found = tadressen_->locate(QStringLiteral("K_KURZ"), Variant(kurzKey));
        break;
    case KdiIndexMode::idx_kurzauto:
        ak = autokurz();
        kurzKey = fold(ak);
        found = tadressen_->locate(QStringLiteral("K_KURZ"), Variant(kurzKey));
        break;
    }

    if (found && !o_.vowerwrite) {
        if (autoMode)
            run_.log(QStringLiteral("Kunde übersprungen (autokurz): ") + ak);
        else
            run_.log(QStringLiteral("Kunde übersprungen: ") +
                     importValue(sourceOf(QStringLiteral("K_KURZ"))));
        return Outcome::Skipped;
    }
    if (found) {
        if (o_.index == KdiIndexMode::idx_nummer)
            delKatOfNumber_->exec({Variant(number)});
        else
            delKatOfKurz_->exec({Variant(kurzKey)});
        tadressen_->edit();
    } else {
        tadressen_->append();
    }

    const QString verb =
        found ? QStringLiteral("Kunde wird aktualisiert") : QStringLiteral("Kunde wird angelegt");
    if (autoMode) {
        run_.log(verb + QStringLiteral(" (autokurz): ") + ak);
    } else {
        const QString kurzValue = importValue(sourceOf(QStringLiteral("K_KURZ")));
        const QString numberSource = sourceOf(QStringLiteral("K_NUMMER"));
        if (!isBlank(numberSource))
            run_.log(verb + QStringLiteral(": ") + importValue(numberSource) + kSeparator + kurzValue);
        else
            run_.log(verb + QStringLiteral(": ") + kurzValue);
    }

    // Copy the mapping.
    for (const MappingRow& r : mapping_) {
        if (r.target.compare(QLatin1String("K_KURZ"), Qt::CaseInsensitive) == 0) {
            fKurz_->setAsString(fold(importValue(r.source)));
            continue;
        }
        if (r.target.compare(QLatin1String("K_NUMMER"), Qt::CaseInsensitive) == 0) {
            if (o_.index == KdiIndexMode::idx_kurz &&
                fold(fKurz_->asString()).trimmed() ==
                    fold(importValue(sourceOf(QStringLiteral("K_KURZ")))).trimmed() &&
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

    const int branch = qz::rtl::StrToInt(o_.enlnummer.trimmed());
    fNl_->setAsInteger(branch);
    fGesperrt_->setAsBoolean(false);

    if (fNummer_->isNull() || fNummer_->asLargeInt() == 0) {
        drawLock();
        const Variant next = maxNumberNew_->scalar({});
        fNummer_->setAsLargeInt(next.isNull() ? 1 : qint64(next.toDouble()));
        delKatOfNumber_->exec({Variant(fNummer_->asLargeInt())});
    }

    if (autoMode) fKurz_->setAsString(fold(ak));

    // A number clash: the number belongs to an address with another short name. A new address
    // keeping the file's number has none when the look-up by number above saw the whole table
    // (no filter, no master range) and found no address with it.
    const bool numberKnownFree = o_.index == KdiIndexMode::idx_nummer && !found && number > 0 &&
                                 fNummer_->asLargeInt() == number && !tadressen_->filtered() &&
                                 !tadressen_->masterSource();
    if (!numberKnownFree) {
        const Variant stored = kurzOfNumber_->scalar({Variant(fNummer_->asLargeInt())});
        const QString storedKurz = stored.isNull() ? QStringLiteral("0") : stored.toString();
        if (!storedKurz.isEmpty() && storedKurz != QLatin1String("0") && storedKurz != fKurz_->asString()) {
            if (!o_.vnewknummer) {
                run_.log(QStringLiteral("Kundennummer existiert bereits:") + fNummer_->asString() +
                         QStringLiteral(" - ") + fKurz_->asString() + QStringLiteral(" = ") + storedKurz);
                return Outcome::Skipped;
            }
            drawLock();
            const Variant next = maxNumberClash_->scalar({});
            fNummer_->setAsLargeInt(next.isNull() ? 1 : qint64(next.toDouble()));
            delKatOfNumber_->exec({Variant(fNummer_->asLargeInt())});
            run_.log(QStringLiteral("* Neue K-Nummer vergeben: ") + fNummer_->asString());
        }
    }

    const Variant numberValue(fNummer_->asLargeInt());
    if (!o_.ekredfeld.isEmpty() || !o_.edebfeld.isEmpty()) {
        const QString kurz = fold(fKurz_->asString()).trimmed();
        const bool withKred = !o_.ekredfeld.isEmpty(), withDeb = !o_.edebfeld.isEmpty();
        const Variant kred = withKred ? Variant(importValue(o_.ekredfeld)) : Variant::null();
        const Variant deb = withDeb ? Variant(importValue(o_.edebfeld)) : Variant::null();
        const qint64 n = updateDeb_->exec(
            {Variant(kurz), Variant(withKred ? 1 : 0), kred, Variant(withDeb ? 1 : 0), deb, numberValue});
        if (n == 0) insertDeb_->exec({numberValue, Variant(kurz), kred, deb});
    }

    for (int i = 0; i < int(o_.kdkat.size()); ++i)
        if (o_.kdkat[size_t(i)]) insertKat_->exec({numberValue, Variant(i + 1), Variant(branch)});
    if (!isBlank(o_.mKATID))
        insertKat_->exec({numberValue, Variant(qz::rtl::StrToInt(o_.mKATID.trimmed())), Variant(branch)});

    if (!isBlank(o_.myTrigger)) runScript(o_.myTrigger);

    tadressen_->post();
    return found ? Outcome::Updated : Outcome::Created;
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
    return QStringLiteral("Ergebnis: %1 angelegt, %2 aktualisiert, %3 übersprungen, %4 fehlgeschlagen "
                          "(von %5 Zeilen)")
        .arg(c.created)
        .arg(c.updated)
        .arg(c.skipped)
        .arg(c.failed)
        .arg(c.rows);
}

int KdiImportRun::run(const KdiImportOptions& options) {
    if (fRunning) return 0;
    fRunning = true;
    fAbort = false;
    fLastError.clear();
    fCounts = KdiRunCounts();
    fPending.clear();
    fSinceBatch.invalidate();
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
                switch (impl.processRow()) {
                case Impl::Outcome::Created:
                    ++fCounts.created;
                    break;
                case Impl::Outcome::Updated:
                    ++fCounts.updated;
                    break;
                case Impl::Outcome::Skipped:
                    ++fCounts.skipped;
                    break;
                }
            } catch (const std::exception& e) {
                ++fCounts.failed;
                fLastError = messageOf(e);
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
        fLastError = messageOf(e);
        log(QStringLiteral(" > ERROR: ") + fLastError);
    }
    log(countsText(fCounts));
    log(QString());
    log(QStringLiteral("Fertig"));
    endBox(QStringLiteral("Fertig."));
    fRunning = false;
    if (onRunningChanged) onRunningChanged(false);
    return fCounts.created + fCounts.updated;
}

} // namespace qz::addrimport

/*
 * Extends datasets at run time with configured lookup and computed fields, stamps records before
 * they are posted and sets display formats. Before a dataset opens, its rows in LOOKUPDATA are
 * filtered out; the statements of computed fields are copied into the in-memory table
 * fLookupConfig, and CalcFields is installed as the dataset's event. When that event fires,
 * CalcFields reads the copied rows, and fillField has computedValue run each statement with the
 * current record's values bound by Bound::of. The filter and cursor of both configuration tables
 * are shared between calls, so a method sets them before it reads. fmyDatasetCalcs_enabled
 * switches the fill step off while a dataset is being set up.
 */
#include "trigger/ztools_erp_databasefunctions.h"

#include "foundation/ztools_dataset_functions.h"
#include "platform/db/data_source.h"
#include "platform/db/db_error.h"
#include "platform/db/sql_dialect.h"
#include "platform/memtable/mem_table.h"
#include "platform/rtl/formatting.h"

using qz::db::Dataset;
using qz::db::Field;
using qz::db::FieldKind;
using qz::db::FieldType;
using qz::rtl::Variant;

namespace {

const char* const kLookupTable = "LOOKUPDATA";
const char* const kMarker = "$$";
const char* const kDateFormat = "dd.mm.yyyy";
const char* const kDateTimeFormat = "dd.mm.yyyy hh:nn:ss";
const char* const kDefaultCurrencyFormat = "0.00";
const char* const kRateFormat = "0.000000";
// Width of the two key columns of fLookupConfig, the table key and the field name.
constexpr int kConfigTextSize = 128;
constexpr int kConfigTypeSize = 32;
// Characters 7 to 10 of a date text: the year, "1899" for the empty date.
constexpr int kYearPos = 6;
// Positions count from zero: in "30.12.1899 00:00:00" the four characters from position 6 are
// "1899". Both date formats above begin with dd.mm.yyyy, so one position serves both; a change to
// either format must keep the year there.
constexpr int kYearLen = 4;

// A null dataset gives false, as qobject_cast returns null for null.
bool isWrapper(const Dataset* ds) {
    return qobject_cast<const tqzAdsTAble*>(ds) || qobject_cast<const tqzAdsQuery*>(ds);
}

// The switch exists on the two wrapper classes; a dataset of another class counts as enabled.
bool lookupsEnabled(const Dataset& ds) {
    if (const auto* t = qobject_cast<const tqzAdsTAble*>(&ds)) return t->qzLookupsEnabled();
    if (const auto* q = qobject_cast<const tqzAdsQuery*>(&ds)) return q->qzLookupsEnabled();
    return true;
}

// A text shorter than seven characters has no year part and so does not count as the empty date;
// an empty text stays as it is.
bool isEmptyDateText(const QString& text) {
    return text.mid(kYearPos, kYearLen) == QLatin1String("1899");
}

// Runs f; a failure of one configured field must not stop the others.
template <typename F> void ignoringFailures(F&& f) {
    // The catch covers std::exception and what derives from it; anything else thrown by f still
    // reaches the caller. Work that f did before it failed is not undone.
    try {
        f();
    } catch (const std::exception&) {
    }
}

} // namespace

// A computed-field statement with its placeholders turned into parameters.
struct zqzerpdb_functions::Bound {
    // The two members run in step: each "?" that Bound::of writes goes with one entry appended to
    // values, in the same order. computedValue relies on this when it assigns parameters by index.
    QString sql;
    QList<Variant> values;

    // The value of a placeholder, as text (Unicode, like the wide text the callers ask for).
    static QString valueOf(const QString& vname, Dataset* ds) {
        // A missing dataset and an unknown field name both give the not-found text, so the
        // statement still runs and simply compares against that text.
        Field* f = ds ? ds->findField(vname) : nullptr;
        return f ? f->asString() : QString::fromLatin1(kqzFieldNotFound);
    }

    // Walks the statement once from left to right. With kdnr 7 and typ X, "nr = $$kdnr$$ and k =
    // 'A$$typ$$'" becomes "nr = ? and k = ?" with the values "7" and "AX". Text that was put in
    // for a placeholder is never scanned again, so a quote or marker inside a field value cannot
    // change the statement.
    static Bound of(const QString& vsql, Dataset* ds) {
        const QString marker = QString::fromLatin1(kMarker);
        Bound b;
        qsizetype i = 0;
        const qsizetype n = vsql.size();
        while (i < n) {
            const QChar c = vsql[i];
            // Literals are handled before markers, because a "?" written between quotes would be
            // plain text to the database and not a parameter. That is why the whole literal,
            // quotes included, has to give way to one parameter.
            if (c == QLatin1Char('\'')) {
                // A literal: up to the closing quote ('' inside stands for one quote).
                qsizetype j = i + 1;
                QString content;
                bool closed = false;
                while (j < n) {
                    if (vsql[j] == QLatin1Char('\'')) {
                        // content collects the unescaped text, since a bound value needs no
                        // doubled quotes: 'O''Neil' is collected as O'Neil. Without this step the
                        // first of the two quotes would end the literal.
                        if (j + 1 < n && vsql[j + 1] == QLatin1Char('\'')) {
                            content += QLatin1Char('\'');
                            j += 2;
                            continue;
                        }
                        closed = true;
                        break;
                    }
                    content += vsql[j++];
                }
                // A literal without a marker is copied from vsql and not from content, so its
                // doubled quotes survive. An unclosed literal is copied up to the end of the
                // statement, which also ends the loop; markers in it are not bound.
                if (!closed || !content.contains(marker)) {
                    b.sql += vsql.mid(i, closed ? j + 1 - i : n - i);
                    i = closed ? j + 1 : n;
                    continue;
                }
                b.sql += QLatin1Char('?');
                b.values << Variant(qzReplaceFieldPlaceholders(content, ds, marker, true));
                i = j + 1;
                continue;
            }
            if (vsql.mid(i, marker.size()) == marker) {
                const qsizetype nameStart = i + marker.size();
                // For "$$a$$" at i = 0 the name starts at 2, the closing marker is found at 3 and
                // the scan goes on at 5.
                const qsizetype close = vsql.indexOf(marker, nameStart);
                b.sql += QLatin1Char('?');
                if (close < 0) {
                    // A lone marker names no field; it and the character after it are replaced.
                    b.values << Variant(QString::fromLatin1(kqzFieldNotFound));
                    // The limit matters when the statement ends with the marker: for "a=$$"
                    // nameStart is already 4, the length, and i must not go beyond it.
                    i = std::min(n, nameStart + 1);
                    continue;
                }
                b.values << Variant(valueOf(vsql.mid(nameStart, close - nameStart), ds));
                i = close + marker.size();
                continue;
            }
            b.sql += c;
            ++i;
        }
        return b;
    }
};

// The four pointers are kept as QPointer and tested before use, since their objects may go first.
// LOOKUPDATA is fully set up before it is opened. If an open throws, the destructor does not run,
// but the members already made are released by their unique_ptr.
zqzerpdb_functions::zqzerpdb_functions(qz::rtl::Component* vCallerForm, tqzAdsConnection* myADS,
                                       tZVrax3Ini* myzini, t_qz_togonuserdata* myuserdata,
                                       f_event_Triggersystem_Run_OnFunction mytriggerrun)
    : fAdsDatabase(myADS), fCallerForm(vCallerForm), fzini(myzini), fLogonUserData(myuserdata),
      ftriggerrun(std::move(mytriggerrun)) {
    fsql = std::make_unique<tqzADSSQLfunctionContainer>();
    fsql->setADSConnection(myADS);
    fCurrencyFormat.clear();

    fLOOKUPDATA = std::make_unique<tqzAdsTAble>();
    fLOOKUPDATA->setConnection(myADS);
    fLOOKUPDATA->setFreshRecordCount(true);
    fLOOKUPDATA->setFilterCounting(qz::db::SqlDataset::FilterCounting::RESPECT_WHEN_COUNTING);
    fLOOKUPDATA->setFilterResolution(qz::db::SqlDataset::FilterResolution::Immediate);
    fLOOKUPDATA->setTableName(QString::fromLatin1(kLookupTable));
    fLOOKUPDATA->setIndexName(QStringLiteral("tabelle"));
    fLOOKUPDATA->open();

    fLookupConfig = std::make_unique<qz::memtable::MemTable>();
    qz::db::FieldDefs& defs = fLookupConfig->fieldDefs();
    // vtabelle and vfeld together form the key that findConfig looks up. Both are stored in lower
    // case, and the type is kept as text because the fill step compares it with "1" to "4".
    defs.add(QStringLiteral("vtabelle"), FieldType::String, kConfigTextSize);
    defs.add(QStringLiteral("vfeld"), FieldType::String, kConfigTextSize);
    defs.add(QStringLiteral("length"), FieldType::Integer);
    defs.add(QStringLiteral("type"), FieldType::String, kConfigTypeSize);
    defs.add(QStringLiteral("sql"), FieldType::Memo);
    fLookupConfig->open();
    // Set last, so computed fields are enabled only once both tables are open.
    fmyDatasetCalcs_enabled = true;
}

zqzerpdb_functions::~zqzerpdb_functions() {
    // Closing may fail on a lost connection; the objects are freed all the same.
    ignoringFailures([&] { fLookupConfig->close(); });
    // Each close has its own guard, so a failure of the first does not skip the second, and no
    // std::exception from closing leaves the destructor, which would end the program.
    ignoringFailures([&] { fLOOKUPDATA->close(); });
    fLookupConfig.reset();
    fLOOKUPDATA.reset();
    fsql.reset();
}

// The name is lower-cased before the comparison, so "qPosition" and "qPOSITION" map alike. A null
// dataset gives an empty name.
QString zqzerpdb_functions::TableNameOf(const Dataset* vdataset) {
    if (const auto* t = qobject_cast<const tqzAdsTAble*>(vdataset)) return t->tableName().toUpper();
    if (const auto* q = qobject_cast<const tqzAdsQuery*>(vdataset)) {
        QString name = q->name().mid(1).trimmed().toLower();
        if (name == QLatin1String("position")) name = QStringLiteral("positionen");
        return name.toUpper();
    }
    return QString();
}

// Must give the same key that addConfiguredFields stores, the table name in lower case; otherwise
// the configured rows would not be found. A dataset without a table name is known by its component
// name. The dataset must not be null.
QString zqzerpdb_functions::configKey(const Dataset* vdataset) const {
    const QString table = TableNameOf(vdataset);
    return (table.isEmpty() ? vdataset->name() : table).toLower();
}

bool zqzerpdb_functions::findConfig(const QString& vtable, const QString& vfield) {
    if (!fLookupConfig->active()) fLookupConfig->open();
    // CalcFields leaves a filter for one table behind, and a row of another table would be
    // invisible under it. On success the cursor stands on the row found, and callers read its
    // columns from there.
    fLookupConfig->setFiltered(false);
    return fLookupConfig->locate(QStringLiteral("vtabelle;vfeld"), {Variant(vtable), Variant(vfield)});
}

// --- before post -----------------------------------------------------------------------------

void zqzerpdb_functions::BEFORE_POST_OPERATIONS(Dataset* DataSet) {
    if (!DataSet) return;
    // Only a branch of 0 is replaced; a record that already carries one keeps it. Without logon
    // data the branch becomes 1. A dataset that lacks one of these columns is simply not stamped
    // in it.
    if (Field* nl = DataSet->findField(QStringLiteral("nl")); nl && nl->asInteger() == 0)
        nl->setValue(fLogonUserData ? fLogonUserData->vNL : 1);
    if (Field* f = DataSet->findField(QStringLiteral("iostatus"))) f->setValue(1);
    if (Field* f = DataSet->findField(QStringLiteral("iodatum")))
        f->setValue(Variant::fromDate(qz::rtl::Now()));

    if (!fzini) return;
    const auto* table = qobject_cast<const tqzAdsTAble*>(DataSet);
    // A tqzAdsTAble is named by its table, any other dataset by its full component name, not by
    // TableNameOf. A query called qPOSITION is therefore switched by the setting "bpl_qposition".
    const QString name = table ? table->tableName() : DataSet->name();
    const Variant active = fzini->checkcreatevalue(
        -1, -1, QStringLiteral("database"), QStringLiteral("bpl_") + name.toLower().trimmed(),
        QStringLiteral("Trigger \"beforepost\" für ") + name + QStringLiteral(" aktivieren?"), Variant(0));
    // The comparison is on text, so nothing but "1" turns the trigger on; a blank or other value
    // leaves it off. The stamps above are already set by then and do not depend on the trigger.
    if (active.toString().trimmed() != QLatin1String("1") || !ftriggerrun) return;

    // The script reaches the posting dataset as fBPLDataSource.dataset of its sending form.
    auto form = std::make_unique<qz::rtl::Component>();
    // The form's name is derived from the dataset's and may be refused; the trigger then runs all
    // the same, as the script depends on the name of the data source below.
    ignoringFailures([&] { form->setName(DataSet->name() + QStringLiteral("TriggerCallForm")); });
    auto* source = new qz::db::DataSource(form.get());
    source->setName(QStringLiteral("fBPLDataSource"));
    source->setDataSet(DataSet);
    const QString info = QStringLiteral(
        "Dataset ist in fBPLdatasource.dataset; \rüber "
        "fBPLdatasource.dataset.fieldbyname('feldname').oldvalue "
        "und .newvalue können die Änderungen geprüft werden! \rÄnderungen an BLOB oder MEMO Feldern werden "
        "nicht protokolliert!");
    try {
        ftriggerrun(form.get(), kqzBeforePostLogModul, QString::fromLatin1(kqzBeforePostLogEvent), info,
                    QString(), c__TriggerConstants(), c__TriggerComponents());
    } catch (...) {
        // The source is detached on both ways out, before form is destroyed, so the dataset is not
        // left linked to a temporary object. The exception then goes on to the caller.
        source->setDataSet(nullptr);
        throw;
    }
    source->setDataSet(nullptr);
}

// --- before open -----------------------------------------------------------------------------

void zqzerpdb_functions::addConfiguredFields(Dataset* vdataset, const QString& vtable) {
    const QString key = vtable.toLower();
    // Walks the rows that the caller's filter lets through; it does not check the table itself. A
    // return inside the lambda ends one row only, and a row that throws is skipped in the same
    // way.
    for (fLOOKUPDATA->first(); !fLOOKUPDATA->eof(); fLOOKUPDATA->next()) {
        ignoringFailures([&] {
            const int vtype = fLOOKUPDATA->fieldValue(QStringLiteral("VTYPE")).toInt();
            const QString fieldName = fLOOKUPDATA->fieldValue(QStringLiteral("FELDNAME")).toString();
            const int length = fLOOKUPDATA->fieldValue(QStringLiteral("LENGTH")).toInt();
            // Type 0 is a lookup field: its source dataset is searched by name among the
            // components of the caller form. When the form is gone or has no such dataset, the row
            // adds no field.
            if (vtype == 0) {
                qz::rtl::Component* c =
                    fCallerForm
                        ? fCallerForm->findComponent(
                              fLOOKUPDATA->fieldValue(QStringLiteral("L_DATASOURCE")).toString().trimmed())
                        : nullptr;
                auto* lookup = qobject_cast<Dataset*>(c);
                if (!lookup) return;
                qzAddLookupField(vdataset, lookup, fieldName,
                                 fLOOKUPDATA->fieldValue(QStringLiteral("S_FELD")).toString(),
                                 fLOOKUPDATA->fieldValue(QStringLiteral("L_FELD")).toString(),
                                 fLOOKUPDATA->fieldValue(QStringLiteral("R_FELD")).toString(), length, false,
                                 FieldType::WideString);
                return;
            }
            // Types 1 to 4 are computed fields: the value as it comes, a date text, a number and a
            // date-time text. They need a statement, so a row with a blank one adds nothing.
            if (vtype < 1 || vtype > 4) return;
            const QString vsql = fLOOKUPDATA->fieldValue(QStringLiteral("VSQL")).toString();
            if (vsql.trimmed().isEmpty()) return;
            // Lower-cased and trimmed here as in SQL_OnLookupdataset_GetSQLResult, so that the
            // later search by field name meets the stored key.
            const QString field = fieldName.toLower().trimmed();
            // The first definition of a field wins for the life of this object.
            if (!findConfig(key, field))
                fLookupConfig->appendRecord({Variant(key), Variant(field), Variant(length),
                                             Variant(QString::number(vtype)), Variant(vsql)});
            // Runs even when the configuration row already exists, because the dataset may be
            // opened again or be another one on the same table. Types 2 and 4 are text fields too,
            // since their values arrive as formatted dates.
            qzAddCalculatedField(vdataset, field, length,
                                 vtype == 3 ? FieldType::Float : FieldType::WideString, true);
        });
    }
}

void zqzerpdb_functions::SETLOOKUP_Dataset_BeforeOpen(Dataset* DataSet) {
    if (!DataSet) return;
    const bool wasEnabled = fmyDatasetCalcs_enabled;
    fmyDatasetCalcs_enabled = false;
    // Puts back the value found on entry and not simply true, so a caller that had switched
    // computed fields off finds them off afterwards. As a destructor it also acts when an
    // exception leaves the method.
    struct Restore {
        bool& flag;
        bool value;
        ~Restore() { flag = value; }
    } restore{fmyDatasetCalcs_enabled, wasEnabled};

    const QString table = TableNameOf(DataSet);
    // A dataset without a table name, or on LOOKUPDATA itself, gets no configured fields but still
    // goes through the display formats below.
    if (!table.isEmpty() && table != QLatin1String(kLookupTable)) {
        fLOOKUPDATA->setFilter(QStringLiteral("TABELLE = ") + qz::db::sql::quoteString(table));
        fLOOKUPDATA->setFiltered(true);
        if (fLOOKUPDATA->active())
            fLOOKUPDATA->refresh();
        else
            fLOOKUPDATA->open();
        // Without configured rows the dataset keeps whatever calculated-fields event it had;
        // otherwise that event is replaced below.
        if (!fLOOKUPDATA->isEmpty()) {
            DataSet->disableControls();
            try {
                if (isWrapper(DataSet)) qzAddCalculatedField_InitDataset(DataSet);
                addConfiguredFields(DataSet, table);
            } catch (...) {
                // Balances disableControls when adding fields throws; without it the controls
                // bound to the dataset would stay frozen.
                DataSet->enableControls();
                throw;
            }
            DataSet->enableControls();
            // The dataset may outlive this helper; its event then does nothing.
            DataSet->onCalcFields = [this, alive = std::weak_ptr<bool>(fAlive)](Dataset& ds) {
                if (alive.lock()) CalcFields(ds);
            };
            DataSet->setAutoCalcFields(true);
        }
    }
    ignoringFailures([&] { SetFelderCurrencyDisplayFormat(DataSet, table); });
}

// --- computed fields -------------------------------------------------------------------------

Variant zqzerpdb_functions::computedValue(const QString& vsql, Dataset* vdataset, const QString& vnullvalue,
                                          const QString& vdateformat, bool vasfloat) {
    const Bound b = Bound::of(vsql, vdataset);
    std::unique_ptr<tqzAdsQuery> q(fsql->ads_create_adsquery());
    // The text is set before the parameters are touched, as they belong to the statement. The loop
    // stops at the shorter of the two lists, so neither is read past its end.
    q->setSqlText(b.sql);
    QList<qz::db::QueryParam>& params = q->params();
    for (int i = 0; i < params.size() && i < b.values.size(); ++i)
        params[i].value = b.values[i];
    q->open();
    Field* f = q->fieldCount() > 0 ? q->field(0) : nullptr;
    // Covers a statement without columns, without rows or with a null result. The replacement is
    // text: the number callers pass "0", which they then convert to 0. Errors of the statement are
    // not caught here.
    if (!f || q->isEmpty() || f->isNull()) return Variant(vnullvalue);
    // A date format takes precedence over vasfloat: 5 March 2024 with dd.mm.yyyy comes back as the
    // text "05.03.2024".
    if (!vdateformat.isEmpty()) return Variant(qz::rtl::FormatDateTime(vdateformat, f->asDateTime()));
    if (vasfloat) return Variant(f->asFloat());
    return f->value();
}

// A type other than "1" to "4" leaves the field untouched. For types 1 and 2 an exception passes
// to CalcFields, which drops it and goes on to the next field.
void zqzerpdb_functions::fillField(Field& vfield, const QString& vtype, const QString& vsql) {
    Dataset* ds = vfield.dataset();
    if (vtype == QLatin1String("1")) {
        vfield.setValue(computedValue(vsql, ds, QString(), QString(), false));
    } else if (vtype == QLatin1String("2")) {
        vfield.setValue(computedValue(vsql, ds, QString(), QString::fromLatin1(kDateFormat), false));
    } else if (vtype == QLatin1String("3")) {
        double v = 0;
        // Caught here and not left to CalcFields, so that a failed statement shows as 0 and the
        // display format is still set.
        try {
            v = computedValue(vsql, ds, QStringLiteral("0"), QString(), true).toDouble();
        } catch (const std::exception&) {
            v = 0;
        }
        vfield.setValue(v);
        vfield.setDisplayFormat(QString::fromLatin1(kDefaultCurrencyFormat));
    } else if (vtype == QLatin1String("4")) {
        // Cleared first, so a failing statement leaves the field empty and not with an earlier
        // value. A result in the year 1899 stands for no date and is cleared again below.
        vfield.clear();
        vfield.setValue(computedValue(vsql, ds, QString(), QString::fromLatin1(kDateTimeFormat), false));
        if (isEmptyDateText(vfield.asString())) vfield.clear();
    }
}

void zqzerpdb_functions::CalcFields(Dataset& DataSet) {
    if (!fLookupConfig->active() || !fmyDatasetCalcs_enabled) return;
    if (isWrapper(&DataSet) && !lookupsEnabled(DataSet)) return;
    fLookupConfig->setFilter(QStringLiteral("vtabelle = ") + qz::db::sql::quoteString(configKey(&DataSet)));
    fLookupConfig->setFiltered(true);
    // The statements may run other datasets' events; the rows are read first.
    struct Item {
        QString field, type, sql;
    };
    // A nested call of CalcFields or findConfig changes the filter and cursor of this same table,
    // so a loop that ran the statements while reading could skip rows or end early.
    QList<Item> items;
    for (fLookupConfig->first(); !fLookupConfig->eof(); fLookupConfig->next())
        items << Item{fLookupConfig->fieldValue(QStringLiteral("vfeld")).toString(),
                      fLookupConfig->fieldValue(QStringLiteral("type")).toString(),
                      fLookupConfig->fieldValue(QStringLiteral("sql")).toString()};
    for (const Item& it : items) {
        Field* f = DataSet.findField(it.field);
        // A stored field that happens to have a configured name is passed over, so a computed
        // value never overwrites data of the record.
        if (!f || (f->fieldKind() != FieldKind::Calculated && f->fieldKind() != FieldKind::InternalCalc))
            continue;
        ignoringFailures([&] { fillField(*f, it.type, it.sql); });
    }
}

void zqzerpdb_functions::SQL_OnLookupdataset_GetSQLResult(Field& Sender, QString& Text, bool) {
    Text.clear();
    try {
        Dataset* ds = Sender.dataset();
        // findConfig drops any filter and leaves the cursor on the row. Type and statement are
        // copied out at once, before computedValue runs a query that may move that cursor.
        if (!ds || !findConfig(configKey(ds), Sender.fieldName().toLower().trimmed())) return;
        const QString type = fLookupConfig->fieldValue(QStringLiteral("type")).toString();
        const QString vsql = fLookupConfig->fieldValue(QStringLiteral("sql")).toString();
        if (type == QLatin1String("1")) {
            Text = computedValue(vsql, ds, QString(), QString(), false).toString();
        } else if (type == QLatin1String("2")) {
            Text = computedValue(vsql, ds, QString(), QString::fromLatin1(kDateFormat), false).toString();
        } else if (type == QLatin1String("3")) {
            double v = 0;
            try {
                v = computedValue(vsql, ds, QStringLiteral("0"), QString(), true).toDouble();
            } catch (const std::exception&) {
                v = 0;
            }
            // Padded on the left to at least eight characters: 12.5 takes five with its two
            // decimals and gets three leading spaces. A failed statement shows as zero in the same
            // form.
            Text = qz::rtl::Format(QStringLiteral("%8.2f"), {Variant(v)});
        } else if (type == QLatin1String("4")) {
            try {
                Text = computedValue(vsql, ds, QString(), QString::fromLatin1(kDateTimeFormat), false)
                           .toString();
            } catch (const std::exception&) {
                Text.clear();
            }
            if (isEmptyDateText(Text)) Text.clear();
        }
    } catch (const std::exception&) {
        // Text stays as it is at this point.
    }
}

// --- display formats -------------------------------------------------------------------------

void zqzerpdb_functions::SetFelderCurrencyDisplayFormat(Dataset* tabelle, const QString& vname) {
    if (!tabelle) return;
    const QString table = vname.trimmed().toUpper();
    QString currencyFormat = QString::fromLatin1(kDefaultCurrencyFormat);
    // The setting is read once and then kept in fCurrencyFormat. Until a logon branch and the
    // settings are there, the default is used without being kept, so a later call can still pick
    // up the setting. An empty setting is not remembered and is asked for again.
    if (!fCurrencyFormat.isEmpty()) {
        currencyFormat = fCurrencyFormat;
    } else if (fLogonUserData && fLogonUserData->vNL != 0 && fzini) {
        fCurrencyFormat =
            fzini
                ->checkcreatevalue(-1, -1, QStringLiteral("setup"), QStringLiteral("currencydisplayformat"),
                                   QStringLiteral("Darstellungs und Editformat für Fließkommawerte"),
                                   Variant(QString::fromLatin1(kDefaultCurrencyFormat)))
                .toString();
        currencyFormat = fCurrencyFormat;
    }

    if (!tabelle->fieldDefs().isEmpty()) {
        tabelle->disableControls();
        for (int i = 0; i < tabelle->fieldDefs().count(); ++i) {
            Field* f = tabelle->findField(tabelle->fieldDefs().at(i).name);
            // A definition may have no field object in the dataset; it has nothing to format.
            if (!f) continue;
            ignoringFailures([&] {
                switch (f->dataType()) {
                case FieldType::Date:
                    f->setDisplayFormat(QString::fromLatin1(kDateFormat));
                    break;
                case FieldType::DateTime:
                    f->setDisplayFormat(QStringLiteral("dd.mm.yyyy hh:nn"));
                    break;
                case FieldType::Currency:
                case FieldType::Float: {
                    // Exchange rates need more decimals than amounts: 1.25 shows as 1.250000 in a
                    // field whose name contains KURS or in table WAEHRUNG, but as 1.25 under the
                    // default format.
                    const bool rate = table == QLatin1String("WAEHRUNG") ||
                                      f->fieldName().toUpper().contains(QLatin1String("KURS"));
                    f->setDisplayFormat(rate ? QString::fromLatin1(kRateFormat) : currencyFormat);
                    break;
                }
                default:
                    break;
                }
            });
        }
        tabelle->enableControls();
    }

    // The formats above are set in any case; the trigger also needs the settings with a branch
    // above 0, an open dataset and computed fields enabled.
    if (!fzini || !fmyDatasetCalcs_enabled || !tabelle->active() || fzini->qzNL() <= 0) return;
    int triggerActive = 0;
    try {
        triggerActive = fzini
                            ->checkcreatevalue(
                                -1, -1, QStringLiteral("setup"), QStringLiteral("mycdftriggeractive"),
                                QStringLiteral("setcurrencydisplayformat trigger aktivieren? (0=nein, 1=ja)"),
                                Variant(QStringLiteral("0")))
                            .toInt();
    } catch (const std::exception&) {
        // A setting that cannot be read or converted counts as off.
        triggerActive = 0;
    }
    if (triggerActive != 1 || !ftriggerrun) return;
    c__TriggerConstants constants;
    // The dataset is passed as an object and not by name, so the script works on the very dataset
    // being formatted. The caller form may be null by now, and an exception of the run is not
    // caught here.
    constants << __TriggerConstants{QStringLiteral("vtabelle"), Variant(static_cast<QObject*>(tabelle))};
    ftriggerrun(fCallerForm.data(), kqzCurrencyFormatModul, QString::fromLatin1(kqzCurrencyFormatEvent),
                QStringLiteral("Set Currency DisplayFormat of Fields; tDataset = vtabelle"), QString(),
                constants, c__TriggerComponents());
}

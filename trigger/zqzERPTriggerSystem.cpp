/*
 * Connects a script engine to the application: it supplies the adapter library, answers names the
 * script did not declare and delivers the source of units. The TqzInterpreter constructor builds
 * the engine on the shared library, enters it in a process-wide map and installs resolveName and
 * unitSource as hooks, which the engine calls later. Both hooks read what the host holds at that
 * moment, such as constants, named objects, connection and control object, so these have to be set
 * before a script needs them. One mutex guards the adapter registration, another the map.
 */
#include "trigger/zqzERPTriggerSystem.h"

#include "foundation/qzADSSQLfunctionContainer.h"
#include "foundation/qzAdsTable.h"
#include "foundation/qzForm.h"
#include "platform/db/data_source.h"
#include "platform/script/adapter_registry.h"
#include "platform/ui/form_component.h"
#include "trigger/std_adapters_ui.h"

#include <QCoreApplication>
#include <QHash>
#include <QMutex>
#include <QRegularExpression>
#include <memory>

using qz::rtl::Component;
using qz::rtl::Variant;

namespace {

// Names of other lengths never match (case folding keeps each character one character), so
// most candidates go without a comparison.
bool sameName(const QString& a, const QString& b) {
    return a.size() == b.size() && QString::compare(a, b, Qt::CaseInsensitive) == 0;
}

// Makes an SQL string literal by doubling each single quote: it's becomes 'it''s'.
QString quoted(const QString& text) {
    QString t = text;
    t.replace(QLatin1Char('\''), QStringLiteral("''"));
    return QLatin1Char('\'') + t + QLatin1Char('\'');
}

} // namespace

// Written by the build from the files in trigger/adapters/.
void qzProvideScriptAdapters(qz::script::AdapterRegistry& registry);

// The owner's settings component goes before fSettingsTable, and the fixed name comes last; a name
// of blanks counts as missing in both places. The result is not checked here: unitSource tests it
// before it goes into SQL.
QString TqzInterpreter::settingsTable() const {
    // The settings component of the owning trigger system names the table of the user units.
    if (auto* ts = qobject_cast<tqzERPTriggerSystem*>(owner()))
        if (ts->QzINI() && !ts->QzINI()->qzDBTableName().trimmed().isEmpty()) return ts->QzINI()->qzDBTableName().trimmed();
    return fSettingsTable.trimmed().isEmpty() ? QStringLiteral("vrax3ini") : fSettingsTable.trimmed();
}

// StdDb and StdUi are not in this list; registerAdapters puts them in front.
const QStringList& TqzInterpreter::adapterOrder() {
    // Binding: a later registration of a name shadows an earlier one.
    static const QStringList order = {
        QStringLiteral("JvInterpreter_qzERP"),
        QStringLiteral("JvInterpreter_cxDBEdit"),
        QStringLiteral("JvInterpreter_qzAdressDbCombobox"),
        QStringLiteral("JvInterpreter_qzLookupDbCombobox"),
        QStringLiteral("JvInterpreter_qzFSDBGRID"),
        QStringLiteral("JvInterpreter_qzcxgrid"),
        QStringLiteral("JvInterpreter_qzTriggerSystem"),
        QStringLiteral("JvInterpreter_qzTriggerTimer"),
        QStringLiteral("jvinterpreter_qzTypInfo"),
        QStringLiteral("JvInterpreter_TriggerComport"),
        QStringLiteral("JvInterpreter_qzFileSystem"),
        QStringLiteral("jvinterpreter_qzXML"),
        QStringLiteral("jvinterpreter_qzJSON"),
        QStringLiteral("JvInterpreter_qzHttpServer"),
        QStringLiteral("JvInterpreter_KbmMemTable"),
        QStringLiteral("JvInterpreter_qzform"),
        QStringLiteral("jvinterpreter_qzgooglemaps_globals"),
        QStringLiteral("JvInterpreter_qzdpdsoap"),
        QStringLiteral("jvinterpreter_qzTessaroRUsoap"),
        QStringLiteral("jvinterpreter_qzFortrasSchnittstelle"),
        QStringLiteral("jvinterpreter_erp_usergrouprights"),
        QStringLiteral("JvInterpreter_adoconnection"),
        QStringLiteral("JvInterpreter_qzFlexCell"),
        QStringLiteral("JvInterpreter_qzvCard"),
        QStringLiteral("jvinterpreter_OutlookSync"),
        QStringLiteral("JvInterpreter_geocoding"),
        QStringLiteral("JvInterpreter_qzopdm"),
        QStringLiteral("jvinterpreter_qzposdmunit"),
    };
    return order;
}

std::shared_ptr<const qz::script::HostLibrary> TqzInterpreter::registerAdapters() {
    // Interpreters may be made on several threads at once (a web host's page scripts).
    static QMutex registering;
    QMutexLocker lock(&registering);
    auto& reg = qz::script::AdapterRegistry::global();
    // Tested under the lock: a second thread waits until the first has finished building and then
    // gets that library instead of providing the adapters again.
    if (reg.isBuilt()) return reg.build();
    // The standard adapters come first, so an own adapter that registers the same name shadows the
    // standard one.
    reg.setOrder(QStringList{QStringLiteral("StdDb"), QStringLiteral("StdUi")} + adapterOrder());
    reg.provide(QStringLiteral("StdDb"), registerStdDbAdapters);
    reg.provide(QStringLiteral("StdUi"), registerStdUiAdapters);
    qzProvideScriptAdapters(reg);
    // The Outlook synchronisation may fail to register without stopping the others.
    reg.setTolerant(QStringLiteral("jvinterpreter_OutlookSync"));
    return reg.build();
}

namespace {
// The hosts of the living engines; interpreters may run on other threads (web-session pages).
QMutex tqzInterpreterHostsMutex;
// Keyed by engine address. The constructor inserts and the destructor removes, and each access
// holds tqzInterpreterHostsMutex.
QHash<const qz::script::Interpreter*, TqzInterpreter*>& tqzInterpreterHosts() {
    static QHash<const qz::script::Interpreter*, TqzInterpreter*> hosts;
    return hosts;
}
} // namespace

// An unknown engine gives nullptr. The lock covers the lookup only, so the caller must make sure
// that the host lives as long as the returned pointer is used.
TqzInterpreter* TqzInterpreter::of(const qz::script::Interpreter& vengine) {
    QMutexLocker lock(&tqzInterpreterHostsMutex);
    return tqzInterpreterHosts().value(&vengine);
}

TqzInterpreter::TqzInterpreter(Component* AOwner) : Component(AOwner) {
    engine_ = std::make_unique<qz::script::Interpreter>(registerAdapters());
    {
        // The engine must exist by now because its address is the key. The inner block releases
        // the mutex before the rest of the setup runs.
        QMutexLocker lock(&tqzInterpreterHostsMutex);
        tqzInterpreterHosts().insert(engine_.get(), this);
    }
    engine_->setUnknownNameHook([this](const QString& n, Variant& v) { return resolveName(n, v); });
    engine_->setUnitSourceHook([this](const QString& u) { return unitSource(u); });
    fControlObject = AOwner;
    // The connection of the owning form of ours, else the main form's when that is a ribbon form.
    tqzAdsConnection* connection = qzFormConnection(qz::ui::formOf(AOwner));
    if (!connection)
        if (tqzRibbonForm* main = qzMainRibbonForm()) connection = main->ADSDataBase();
    // Created before the connection is assigned, because setADSConnection forwards it only to an
    // existing helper.
    fSql = new tqzADSSQLfunctionContainer(this);
    // The helper keeps this first connection even when a later one is assigned.
    setADSConnection(connection);
}

// The entry is removed while engine_ still exists. Once the engine's memory is free, a new engine
// could get the same address and would be matched to this dead host.
TqzInterpreter::~TqzInterpreter() {
    QMutexLocker lock(&tqzInterpreterHostsMutex);
    tqzInterpreterHosts().remove(engine_.get());
}

void TqzInterpreter::setADSConnection(tqzAdsConnection* vconnection) {
    fConnection = vconnection;
    if (fSql) fSql->setADSConnection(vconnection);
}

// A known name keeps its place and spelling and gets only the new value: A=1 loaded with a=2 and
// B=3 gives A=2, B=3. When vConstants repeats a name, its last value wins.
void TqzInterpreter::qzStandardConstants_load(const QList<TqzTriggerConstant>& vConstants) {
    for (const TqzTriggerConstant& c : vConstants) {
        bool found = false;
        for (TqzTriggerConstant& own : c__TriggerConstants)
            if (sameName(own.vname, c.vname)) {
                own.vwert = c.vwert;
                found = true;
                break;
            }
        if (!found) c__TriggerConstants << c;
    }
}

namespace {

// The application-owned component of that name (DM, MAINFORM, ...), nullptr when none.
Component* applicationComponent(const QString& name) {
    return qz::ui::application()->findComponent(name);
}

} // namespace

// The first match wins, so the order of the steps is a rule: constants, the run's named objects,
// the fixed names, application components by "__" prefix, the control object and its components,
// and last the data objects of DM. A constant called sql therefore hides the SQL helper.
bool TqzInterpreter::resolveName(const QString& name, Variant& value) const {
    for (const TqzTriggerConstant& c : c__TriggerConstants)
        if (sameName(c.vname, name)) {
            value = c.vwert;
            return true;
        }
    // An entry whose component pointer is null is passed over, so the name can still be found
    // further down.
    for (const __TriggerComponents& o : c__TriggerComponents)
        if (o.vcomponent && sameName(o.vname, name)) {
            value = Variant(o.vcomponent.data());
            return true;
        }
    // Reports the name as known even for a null object: self without a control object is nil in
    // the script, not an unknown name. Names that should stay unknown without their object test it
    // before calling this.
    const auto give = [&](QObject* o) {
        value = Variant(o);
        return true;
    };
    if (sameName(name, QStringLiteral("sql"))) return give(fSql);
    // Known only under a trigger system; with another owner the search goes on, and a component
    // named zini can still match.
    if (sameName(name, QStringLiteral("zini")))
        if (auto* ts = qobject_cast<tqzERPTriggerSystem*>(owner())) return give(ts->QzINI());
    if (sameName(name, QStringLiteral("self"))) return give(fControlObject.data());
    if (sameName(name, QStringLiteral("globalmainform"))) return give(qz::ui::mainForm());
    if (sameName(name, QStringLiteral("erptrigger"))) return give(owner());
    if (sameName(name, QStringLiteral("qzAdsConnection")) && fConnection) return give(fConnection.data());
    Component* dm = applicationComponent(QStringLiteral("DM"));
    if (sameName(name, QStringLiteral("qzadsdb")) && dm)
        if (auto* db = qobject_cast<tqzAdsConnection*>(dm->findComponent(QStringLiteral("ROOTDB"))))
            return give(db);
    if (sameName(name, QStringLiteral("dm")) && dm) return give(dm);
    // The rest is looked up in upper case: __mainform finds the application's component MAINFORM.
    // A miss falls through to the steps below.
    if (name.startsWith(QStringLiteral("__")))
        if (Component* c = applicationComponent(name.mid(2).toUpper().trimmed())) return give(c);
    Component* self = fControlObject.data();
    if (self && sameName(self->name(), name)) return give(self);
    if (self)
        for (Component* c : self->components())
            if (sameName(c->name(), name)) return give(c);
    // Only tables, queries and data sources of DM answer to their bare names; its other components
    // are not matched here.
    if (dm)
        for (Component* c : dm->components())
            if ((qobject_cast<tqzAdsTAble*>(c) || qobject_cast<tqzAdsQuery*>(c) ||
                 qobject_cast<qz::db::DataSource*>(c)) &&
                sameName(c->name(), name))
                return give(c);
    return false;
}

// Returns nullopt when this host has no such unit. The built-in unit needs no database and so
// comes before the connection test. For a user unit, V3IniUnit_Tools is lower-cased and stripped
// of its prefix, and the row named 'tools' is read.
std::optional<QString> TqzInterpreter::unitSource(const QString& unitName) const {
    if (unitName == QStringLiteral("ztools")) return ztoolsSource();
    if (!fConnection) return std::nullopt;
    const QString lower = unitName.toLower().trimmed();
    const QString prefix = QStringLiteral("v3iniunit_");
    if (!lower.startsWith(prefix)) return std::nullopt;
    const QString unit = lower.mid(prefix.size()).trimmed();
    if (unit.isEmpty()) return std::nullopt;
    static const QRegularExpression identifier(QStringLiteral("^[A-Za-z_][A-Za-z0-9_]*$"));
    const QString table = settingsTable();
    // A table name cannot be passed as a quoted value, so anything but a plain identifier is
    // refused before it is joined into the statements: vrax3ini passes, a name with a space does
    // not.
    if (!identifier.match(table).hasMatch()) return std::nullopt;
    const QString where = QStringLiteral(" WHERE MODUL = -1 AND BENUTZER = -1 AND ORDNER = 'triggerunits' AND NAME = ") +
                          quoted(unit);
    // The unique_ptr frees the query result on each way out; a null result ends the lookup without
    // a unit.
    std::unique_ptr<tqzAdsQuery> row(fSql->ads_query_result(QStringLiteral("SELECT WERT FROM ") + table + where));
    if (!row) return std::nullopt;
    QString body;
    if (row->isEmpty()) {
        // The braces make this text a Pascal comment, so a new unit compiles as an empty one.
        // Though the method is const, the first request for an unknown unit thus writes a row,
        // which later requests read back.
        body = QStringLiteral("{hier eigene pascalscript-funktionen oder prozeduren einfügen}");
        fSql->RunQuery(QStringLiteral("INSERT INTO ") + table +
                       QStringLiteral(" (ORDNER, NAME, WERT, MODUL, BENUTZER, NL) VALUES ('triggerunits', ") +
                       quoted(unit) + QStringLiteral(", ") + quoted(body) + QStringLiteral(", -1, -1, 1)"));
    } else {
        body = row->fieldByName(QStringLiteral("WERT"))->asString().trimmed();
    }
    // The stored body holds declarations only, as the unit header and the closing "end." are added
    // here.
    return QStringLiteral("unit ") + unit + QStringLiteral(";\r\r") + body + QStringLiteral("\r\rend.");
}

// The script text is a raw string literal, which a closing parenthesis directly followed by a
// double quote would end. Some results: qzSpi(48) is 72 at 144 pixels per inch, F2(7) is '07', and
// UhrzeitErfassungsKorrektur turns '7' into '07:00' and '0730' into '07:30', while input that is
// not all digits comes back trimmed. istnumerisch is true for an empty string, hence the extra
// test before its use. qzRemoveNotAllowedChars('A-1', '', False) falls back to letters and digits
// and gives 'A1'; with True it gives '-'.
QString TqzInterpreter::ztoolsSource() {
    return QStringLiteral(R"(unit ztools; 

interface

function qzSpi(vWidth: Integer): Integer;
function F2(what: Integer): String;
function istnumerisch(vwhat: String): Boolean;
function UhrzeitErfassungsKorrektur(vInput: String): String;
function qzRemoveNotAllowedChars(vFROM, vAllowedChars: WideString; vRemoveOnlyListed: Boolean): WideString;

implementation

function qzSpi(vWidth: Integer): Integer;
begin
  if Screen.PixelsPerInch <> 96 then
    Result := Trunc(vWidth / 96 * Screen.PixelsPerInch)
  else
    Result := vWidth;
end;

function F2(what: Integer): String;
var s: String;
begin
  s := IntToStr(what);
  if Length(s) = 2 then Result := s
  else if Length(s) = 1 then Result := '0' + s
  else if Length(s) = 0 then Result := '00';
end;

function istnumerisch(vwhat: String): Boolean;
var i: Integer;
begin
  Result := True;
  for i := 1 to Length(vwhat) do
    if (vwhat[i] < '0') or (vwhat[i] > '9') then
      Result := False;
end;

function UhrzeitErfassungsKorrektur(vInput: String): String;
var s: String;
begin
  s := Trim(vInput);
  Result := s;
  if (s <> '') and istnumerisch(s) then
  begin
    if Length(s) <= 2 then
      Result := F2(StrToInt(s)) + ':00'
    else
      Result := F2(StrToInt(Copy(s, 1, 2))) + ':' + F2(StrToInt(Copy(s, 3, Length(s) - 2)));
  end;
end;

function qzRemoveNotAllowedChars(vFROM, vAllowedChars: WideString; vRemoveOnlyListed: Boolean): WideString;
var i: Integer; allowed: WideString; inSet: Boolean;
begin
  allowed := UpperCase(vAllowedChars);
  if Trim(allowed) = '' then allowed := 'ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789';
  Result := '';
  for i := 1 to Length(vFROM) do
  begin
    inSet := Pos(UpperCase(vFROM[i]), allowed) > 0;
    if inSet <> vRemoveOnlyListed then Result := Result + vFROM[i];
  end;
end;

end.)");
}

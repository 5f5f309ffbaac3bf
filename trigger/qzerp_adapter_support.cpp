/*
 * Supplies helpers behind script calls: a process-wide rule that redirects settings folders, text,
 * file name and random number functions, lookups from plain objects to components and click
 * handlers, and query parameter handles. The rule is shared between threads and is only read or
 * replaced as a whole under its mutex. Parameter handles are cached as children of their query and
 * look the parameter up again on each access, so they hold no pointer into the parameter list.
 */
#include "trigger/qzerp_adapter_support.h"

#include "foundation/qzcxtriggerbuttonunit.h"
#include "platform/db/db_error.h"
#include "platform/db/query.h"
#include "platform/fs/temp_files.h"
#include "platform/rtl/component.h"
#include "platform/rtl/exceptions.h"
#include "platform/script/adapter_registry.h"
#include "platform/script/script_error.h"
#include "platform/ui/bar_manager.h"
#include "platform/ui/message_dialog.h"
#include "platform/ui/popup_menu.h"

#include <QDateTime>
#include <QFileInfo>
#include <QMutex>
#include <chrono>
#include <random>

using qz::rtl::Variant;

namespace {

constexpr int kStripHtmlMaxRounds = 10000;

// Function-local statics are created on first use, so the rule and its mutex are ready even for
// calls made during static initialisation elsewhere.
QMutex& ruleMutex() {
    static QMutex m;
    return m;
}

tqzScriptSettingsRule& ruleStorage() {
    static tqzScriptSettingsRule rule;
    return rule;
}

// Keeps a script's text inside one file name.
QString withoutPathSteps(QString vtext) {
    vtext.replace(QLatin1Char('/'), QLatin1Char('_'));
    vtext.replace(QLatin1Char('\\'), QLatin1Char('_'));
    return vtext;
}

} // namespace

tqzScriptSettingsRule qzScriptSettingsRule() {
    // The return value is copied while the lock is held, so callers work on a snapshot that a
    // later change does not touch.
    QMutexLocker lock(&ruleMutex());
    return ruleStorage();
}

void qzSetScriptSettingsRule(const tqzScriptSettingsRule& vrule) {
    QMutexLocker lock(&ruleMutex());
    ruleStorage() = vrule;
}

QString qzScriptSettingsFolder(const QString& vfolder) {
    const tqzScriptSettingsRule rule = qzScriptSettingsRule();
    QString folder = vfolder.toLower().trimmed();
    const QString ident1 = rule.systemIdent1.toLower().trimmed();
    const QString ident2 = rule.systemIdent2.toLower().trimmed();
    // A folder is replaced entirely, not edited: with the default rule " Setup_Old " becomes
    // "setup_old" and then "mysetup". The second test sees that result, so "setup_norquell" ends
    // as "mysetup" too. Empty identifiers are skipped because every string contains the empty
    // string.
    if (!ident1.isEmpty() && folder.contains(ident1)) folder = rule.reservedFolder1;
    if (!ident2.isEmpty() && folder.contains(ident2)) folder = rule.reservedFolder2;
    // Compared for equality, not containment: "database" is renamed but "database2" stays.
    if (folder == QLatin1String("database")) folder = QStringLiteral("mydatabase");
    if (folder == QLatin1String("db")) folder = QStringLiteral("mydb");
    return folder;
}

// For "a<b>c" the first round finds 1 and 3, removes three characters and leaves "ac". "a>b<c>"
// stays as it is, because its first ">" stands before the first "<".
QString qzStripHtml(const QString& vtext) {
    QString text = vtext;
    for (int round = 0; round < kStripHtmlMaxRounds && text.contains(QLatin1Char('<')); ++round) {
        const qsizetype open = text.indexOf(QLatin1Char('<'));
        const qsizetype close = text.indexOf(QLatin1Char('>'));
        // Nothing more can change once the first ">" is missing or stands before the first "<".
        if (close < open) break;
        text.remove(open, close - open + 1);
    }
    return text;
}

QString qzGetTempFilename(const QString& vprefix, const QString& vsuffix) {
    QString folder = qz::fs::userTempFolder();
    if (folder.isEmpty())
        throw qz::rtl::EInOutError(QStringLiteral("qzGetTempFilename: no temporary folder available"));
    if (!folder.endsWith(QLatin1Char('/'))) folder += QLatin1Char('/');
    const QString prefix = withoutPathSteps(vprefix);
    const QString suffix = withoutPathSteps(vsuffix);
    QString candidate = folder + prefix + suffix;
    // The name is built anew on each pass, so a clash lasts only until the millisecond in the time
    // stamp moves on.
    while (QFileInfo::exists(candidate))
        candidate = folder + prefix + QLatin1Char('_') +
                    QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMddhhmmsszzz")) + suffix;
    return candidate;
}

int qztf_randomize(int vrange) {
    static QMutex mutex;
    static std::mt19937 generator(static_cast<std::mt19937::result_type>(
        std::random_device{}() ^ std::chrono::steady_clock::now().time_since_epoch().count()));
    // Returns before the distribution is built, whose upper bound vrange - 1 must not be below 0.
    // The generator itself is not thread-safe, hence the lock.
    if (vrange < 1) return 0;
    QMutexLocker lock(&mutex);
    return std::uniform_int_distribution<int>(0, vrange - 1)(generator);
}

qz::rtl::Component* qzComponentOf(QObject* vobject) {
    // Forms and controls of ours are linked to their components (FormComponent).
    return qz::rtl::componentOf(vobject);
}

// The pointer leads into the control itself, so assigning through it changes that control's
// handler, and it is valid only as long as the control lives.
std::function<void(QObject*)>* qzClickHandlerOf(QObject* vobject) {
    if (auto* b = qobject_cast<tqzcxtriggerbutton*>(vobject)) return &b->OnClick;
    if (auto* i = qobject_cast<qz::ui::BarItem*>(vobject)) return &i->OnClick;
    if (auto* m = qobject_cast<qz::ui::MenuItem*>(vobject)) return &m->OnClick;
    return nullptr;
}

qz::rtl::Component* qzComponentArg(qz::script::HostCall& vcall, int vindex) {
    const Variant& v = vcall.arg(vindex);
    if (v.isEmptyOrNull()) return nullptr;
    if (!v.isObject()) qz::script::throwNotAnObject(vindex);
    QObject* o = v.toObject();
    if (!o) return nullptr;
    qz::rtl::Component* comp = qzComponentOf(o);
    if (!comp) qz::script::throwInvalidCast(o, "TComponent");
    return comp;
}

void qzReportingFailure(const std::function<void()>& vexport) {
    try {
        // Stands first so that no later clause can turn an engine error into a message box and let
        // the script continue.
        vexport();
    } catch (const qz::script::ScriptError&) {
        throw;
    } catch (const qz::rtl::Exception& e) {
        qz::ui::messageDlg(e.message(), qz::ui::MsgDlgType::Error, qz::ui::mbOK);
    } catch (const std::exception& e) {
        qz::ui::messageDlg(qz::rtl::messageOf(e), qz::ui::MsgDlgType::Error, qz::ui::mbOK);
    }
}

tqzScriptQueryParam::tqzScriptQueryParam(qz::db::Query& vquery, const QString& vname)
    : QObject(&vquery), fQuery(&vquery), fName(vname) {}

// Names are compared without regard to case, so "ID" and "id" share one handle. A new handle takes
// the spelling the query itself uses.
tqzScriptQueryParam* tqzScriptQueryParam::of(qz::db::Query& vquery, const QString& vname) {
    const qz::db::QueryParam& p = vquery.paramByName(vname); // raises for an unknown name
    for (QObject* child : vquery.children())
        if (auto* h = qobject_cast<tqzScriptQueryParam*>(child);
            h && h->fName.compare(p.name, Qt::CaseInsensitive) == 0)
            return h;
    return new tqzScriptQueryParam(vquery, p.name);
}

qz::db::Query& tqzScriptQueryParam::query() const {
    // The guarded pointer is null once the query is destroyed, so access raises instead of
    // reaching freed memory.
    if (!fQuery) throw qz::db::EDatabaseError(QStringLiteral("Parameter '%1': its query is gone").arg(fName));
    return *fQuery;
}

Variant tqzScriptQueryParam::Value() const {
    return query().paramByName(fName).value;
}

void tqzScriptQueryParam::setValue(const Variant& vvalue) {
    query().paramByName(fName).value = vvalue;
}

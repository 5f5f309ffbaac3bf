// What the core script adapter (unit "qzERP") needs beyond forwarding to the foundation: the
// folder rule that keeps scripts away from the system's own settings, the plain script
// functions (HTML stripping, temporary file names, random numbers), the owner an object stands
// for in the owner tree, click handlers of the controls scripts may copy, and the parameter
// objects of a query.
#pragma once

#include "platform/rtl/variant.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>

namespace qz::rtl {
class Component;
}
namespace qz::db {
class Query;
}
namespace qz::script {
class HostCall;
}

// --- settings folders of scripts ---------------------------------------------------------------

// The folders of the settings table that belong to the system: a folder that contains one of
// the identifier texts is replaced by its reserved folder name before a script reaches the
// table. The reserved names must not contain the other identifier text.
struct tqzScriptSettingsRule {
    QString systemIdent1 = QStringLiteral("setup");
    QString reservedFolder1 = QStringLiteral("mysetup");
    QString systemIdent2 = QStringLiteral("norquell");
    QString reservedFolder2 = QStringLiteral("mynorquell");
};

// The rule for the whole process (the defaults above until changed).
tqzScriptSettingsRule qzScriptSettingsRule();
void qzSetScriptSettingsRule(const tqzScriptSettingsRule& vrule);

// The folder a script works on: lower-cased and trimmed; a folder containing the first
// identifier becomes the first reserved name, then one containing the second identifier the
// second reserved name; "database" becomes "mydatabase" and "db" "mydb".
QString qzScriptSettingsFolder(const QString& vfolder);

// --- script functions --------------------------------------------------------------------------

// Deletes "<...>" spans from the first "<" through the first ">" while the text contains "<", at
// most 10000 rounds; a round whose first ">" is missing or stands before the first "<" deletes
// nothing.
QString qzStripHtml(const QString& vtext);

// A name for a new temporary file that does not exist yet (nothing is created): the user's own
// temporary folder (qz::fs::userTempFolder, its case kept), "/", prefix and suffix; when that
// file exists, prefix + "_" + local time "yyyymmddhhnnsszzz" + suffix. "/" and "\" in prefix or
// suffix become "_" so neither can step out of the folder. Raises EInOutError when there is no
// temporary folder.
QString qzGetTempFilename(const QString& vprefix, const QString& vsuffix);

// A random integer from 0 to vrange - 1 (0 for a range below 1) from a process-wide generator
// that is seeded once, on first use.
int qztf_randomize(int vrange);

// --- objects of the owner tree -----------------------------------------------------------------

// The component an object stands for in the owner tree: a component itself, or the component of
// a form or control (qz::rtl::componentOf); nullptr for nil and for other objects.
qz::rtl::Component* qzComponentOf(QObject* vobject);

// The click handler (notify event) of a control that has one (the trigger button, bar items and
// menu items); nullptr when the object has none.
std::function<void(QObject*)>* qzClickHandlerOf(QObject* vobject);

// Argument vindex as an owner, parent or other component: nil, a component, or a form or control
// of ours (which stands for its component). A value that holds no object raises the
// not-an-object error, any other object EInvalidCast.
qz::rtl::Component* qzComponentArg(qz::script::HostCall& vcall, int vindex);

// --- exports of the grids --------------------------------------------------------------------

// Runs an export; its failure is shown to the user and the script goes on. The engine's own
// errors (a stop request, a run limit) pass through.
void qzReportingFailure(const std::function<void()>& vexport);

// --- query parameters ----------------------------------------------------------------------------

// A script's handle on one named parameter of a query (query.ParamByName('x')). It is a child
// of the query and refers to the parameter by name, so it stays valid when the statement text
// changes; once the parameter is gone the accessors raise EDatabaseError.
class tqzScriptQueryParam : public QObject {
    Q_OBJECT

public:
    // The query's handle for vname (made on first use); raises EDatabaseError when the statement
    // has no such parameter.
    static tqzScriptQueryParam* of(qz::db::Query& vquery, const QString& vname);

    QString Name() const { return fName; }
    qz::rtl::Variant Value() const;
    void setValue(const qz::rtl::Variant& vvalue);

private:
    tqzScriptQueryParam(qz::db::Query& vquery, const QString& vname);
    qz::db::Query& query() const;

    QPointer<qz::db::Query> fQuery;
    QString fName;
};

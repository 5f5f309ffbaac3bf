// The core adapter, script unit "qzERP": the base forms, tables and queries, generic dataset
// navigation, the settings table (with the folder rule that keeps scripts off the system's own
// entries), the SQL helper, the foundation controls and the plain script functions.
#include "trigger/adapters/adapter.h"

#include "foundation/QZLabel.h"
#include "foundation/qzADSSQLfunctionContainer.h"
#include "foundation/qzAdsTable.h"
#include "foundation/qzForm.h"
#include "foundation/qzcxDBCheckBoxStringsUnit.h"
#include "foundation/qzcxGroupbox.h"
#include "foundation/qzcxtriggerbuttonunit.h"
#include "foundation/ztools_strings.h"
#include "foundation/zvrax3ini.h"
#include "platform/rtl/exceptions.h"
#include "platform/ui/message_dialog.h"
#include "trigger/qzerp_adapter_support.h"

#include <QCheckBox>
#include <QThread>

using qz::rtl::Component;
using qz::rtl::Variant;
using namespace qz::script;

namespace {

const QString kUnit = QStringLiteral("qzERP");
// The child object of a check box that carries its trigger-click connection.
const QString kCheckBoxTriggerLink = QStringLiteral("qzOnClickTriggerLink");

Variant obj(QObject* o) {
    return Variant(o);
}

// An owner, parent or other component argument: nil, a component, or a form or control of ours
// (which stands for its component).
Component* componentArg(HostCall& c, int index) {
    const Variant& v = c.arg(index);
    if (v.isEmptyOrNull()) return nullptr;
    if (!v.isObject()) throwNotAnObject(index);
    QObject* o = v.toObject();
    if (!o) return nullptr;
    Component* comp = qzComponentOf(o);
    if (!comp) throwInvalidCast(o, "TComponent");
    return comp;
}

Component* componentValue(const Variant& v) {
    if (v.isEmptyOrNull()) return nullptr;
    if (!v.isObject())
        throw qz::rtl::EInvalidCast(
            QStringLiteral("Invalid class typecast: %1 is not a component").arg(v.typeName()));
    QObject* o = v.toObject();
    if (!o) return nullptr;
    Component* comp = qzComponentOf(o);
    if (!comp) throwInvalidCast(o, "TComponent");
    return comp;
}

void registerConstants(HostLibrary& lib) {
    static const struct {
        const char* name;
        int value;
    } constants[] = {{"fsNormal", 0},         {"fsMDIChild", 1},       {"fsMDIForm", 2},
                     {"fsStayOnTop", 3},      {"poDesigned", 0},       {"poDefault", 1},
                     {"poDefaultPosOnly", 2}, {"poScreenCenter", 4},   {"poDesktopCenter", 5},
                     {"poMainFormCenter", 6}, {"poOwnerFormCenter", 7}};
    for (const auto& k : constants)
        lib.addConstant(kUnit, QString::fromLatin1(k.name), Variant(k.value));
}

void registerForms(HostLibrary& lib) {
    lib.addClass(kUnit, QStringLiteral("tqzform"), &TqzForm::staticMetaObject)
        .addConstructor([](HostCall& c) { return obj(new TqzForm(componentArg(c, 0))); });
    lib.addClass(kUnit, QStringLiteral("tqzBaseform"), &tqzBaseform::staticMetaObject)
        .addConstructor([](HostCall& c) { return obj(new tqzBaseform(componentArg(c, 0))); });
    lib.addClass(kUnit, QStringLiteral("tqzRibbonForm"), &tqzRibbonForm::staticMetaObject);
    lib.addClass(kUnit, QStringLiteral("tqzBaseRibbonForm"), &tqzBaseRibbonForm::staticMetaObject);
}

// "SetOnClickTrigger": the box's clicks go to the main form's trigger-click handler as it stands
// now (true), or to nothing (any other value). Only with a ribbon main form.
void setOnClickTrigger(HostCall& c) {
    QCheckBox& box = requireTarget<QCheckBox>(c);
    tqzRibbonForm* ribbon = qzMainRibbonForm();
    if (!ribbon) return;
    bool on = false;
    try {
        on = c.arg(0).toBool();
    } catch (const qz::rtl::Exception& e) {
        qz::ui::messageDlg(e.message(), qz::ui::MsgDlgType::Error, qz::ui::mbOK);
        return;
    }
    delete box.findChild<QObject*>(kCheckBoxTriggerLink, Qt::FindDirectChildrenOnly);
    if (!on || !ribbon->OnTriggerClick) return;
    auto* link = new QObject(&box);
    link->setObjectName(kCheckBoxTriggerLink);
    const TqzNotifyEvent handler = ribbon->OnTriggerClick;
    QCheckBox* sender = &box;
    QObject::connect(sender, &QCheckBox::clicked, link, [handler, sender] {
        // Errors of the host's handler are reported here; they never reach the event loop.
        try {
            handler(sender);
        } catch (const qz::rtl::Exception& e) {
            qz::ui::showError(e.message());
        } catch (const std::exception& e) {
            qz::ui::showError(QString::fromUtf8(e.what()));
        }
    });
}

void registerCheckBoxes(HostLibrary& lib) {
    lib.addClass(kUnit, QStringLiteral("TcxCustomCheckBox"), &QCheckBox::staticMetaObject)
        .addMethod(
            QStringLiteral("SetOnClickTrigger"),
            [](HostCall& c) {
                setOnClickTrigger(c);
                return Variant();
            },
            1);
    lib.addClass(kUnit, QStringLiteral("TqzcxDBCheckBoxStrings"), &TqzcxDBCheckBoxStrings::staticMetaObject);
}

// The click handler of argument `index` of a handler-copy function; a missing argument or an
// object without a click handler is an error of the call.
TqzNotifyEvent& clickHandlerArg(HostCall& c, int index, const char* role) {
    const Variant& v = c.arg(index);
    QObject* o = v.isObject() ? v.toObject() : nullptr;
    if (!o)
        throw qz::rtl::EInvalidCast(QStringLiteral("%1: argument %2 (%3) is not an object")
                                        .arg(c.name())
                                        .arg(index + 1)
                                        .arg(QLatin1String(role)));
    TqzNotifyEvent* handler = qzClickHandlerOf(o);
    if (!handler)
        throw qz::rtl::EInvalidCast(
            QStringLiteral("%1: argument %2 (%3) of class %4 has no click handler")
                .arg(c.name())
                .arg(index + 1)
                .arg(QLatin1String(role), QLatin1String(o->metaObject()->className())));
    return *handler;
}

Variant copyClickHandler(HostCall& c) {
    TqzNotifyEvent& target = clickHandlerArg(c, 0, "target button");
    const TqzNotifyEvent& source = clickHandlerArg(c, 1, "source");
    target = source;
    return Variant();
}

void registerFunctions(HostLibrary& lib) {
    lib.addFunction(
        kUnit, QStringLiteral("qzround"),
        [](HostCall& c) { return Variant(qzround(c.argDouble(0), c.argInt(1))); }, 2);
    lib.addFunction(
        kUnit, QStringLiteral("qzroundup_0_5"),
        [](HostCall& c) { return Variant(qzroundup_0_5(c.argDouble(0))); }, 1);
    const HostGetter tmcurr = [](HostCall& c) {
        const QString name = c.name().toLower().trimmed();
        const long double value = c.argDouble(0);
        if (name == QLatin1String("qztmcurr3")) return Variant(qztmcurr3(value));
        if (name == QLatin1String("qztmcurr4")) return Variant(qztmcurr4(value));
        if (name == QLatin1String("qztmcurr6")) return Variant(qztmcurr6(value));
        return Variant(qztmcurr(value));
    };
    for (const char* name : {"qztmcurr", "qztmcurr3", "qztmcurr4", "qztmcurr6"})
        lib.addFunction(kUnit, QString::fromLatin1(name), tmcurr, 1);
    lib.addFunction(
        kUnit, QStringLiteral("qzInputPasswordBox"),
        [](HostCall& c) { return Variant(qzInputPasswordBox(c.argString(0), c.argString(1))); }, 2);
    lib.addFunction(
        kUnit, QStringLiteral("qztf_randomize"),
        [](HostCall& c) { return Variant(qztf_randomize(c.argInt(0))); }, 1);

    lib.addFunction(
        kUnit, QStringLiteral("qzGetTempFilename"),
        [](HostCall& c) { return Variant(qzGetTempFilename(c.argString(0), c.argString(1))); }, 2);
    lib.addFunction(
        kUnit, QStringLiteral("qzSleep"),
        [](HostCall& c) {
            const int ms = c.argInt(0);
            if (ms > 0) QThread::msleep(static_cast<unsigned long>(ms));
            return Variant();
        },
        1);
    lib.addFunction(
        kUnit, QStringLiteral("qztf_CloneComponent"),
        [](HostCall&) {
            qz::ui::showMessage(QStringLiteral("Not yet implemented!"));
            return Variant();
        },
        1);
    lib.addFunction(
        kUnit, QStringLiteral("qzStripHtml"),
        [](HostCall& c) { return Variant(qzStripHtml(c.argString(0))); }, 1);
    for (const char* name : {"tcxbutton_assign_tdxbaritem_onclick", "tcxbutton_assign_tcxbutton_onclick",
                             "tcxbutton_assign_tbutton_onclick"})
        lib.addFunction(kUnit, QString::fromLatin1(name), copyClickHandler, 2);
}

void registerButtons(HostLibrary& lib) {
    HostClass& b = lib.addClass(kUnit, QStringLiteral("tcxbutton"), &tqzcxtriggerbutton::staticMetaObject);
    b.addConstructor([](HostCall& c) { return obj(new tqzcxtriggerbutton(componentArg(c, 0))); });
    b.addProperty(
        QStringLiteral("qzTriggerModul"),
        [](HostCall& c) { return Variant(requireTarget<tqzcxtriggerbutton>(c).qzTriggerModul()); },
        [](HostCall& c, const Variant& v) {
            requireTarget<tqzcxtriggerbutton>(c).setqzTriggerModul(v.toInt());
        });
    b.addProperty(
        QStringLiteral("qzTriggerName"),
        [](HostCall& c) { return Variant(requireTarget<tqzcxtriggerbutton>(c).qzTriggerName()); },
        [](HostCall& c, const Variant& v) {
            requireTarget<tqzcxtriggerbutton>(c).setqzTriggerName(v.toString());
        });
    b.addProperty(
        QStringLiteral("qzOwner"),
        [](HostCall& c) { return obj(requireTarget<tqzcxtriggerbutton>(c).qzOwner()); },
        [](HostCall& c, const Variant& v) {
            requireTarget<tqzcxtriggerbutton>(c).setqzOwner(componentValue(v));
        });
    b.addMethod(QStringLiteral("Click"), [](HostCall& c) {
        requireTarget<tqzcxtriggerbutton>(c).Click();
        return Variant();
    });
    // "Click" for any button. Registered under the base class's name: a class named TcxButton
    // would shadow "tcxbutton" above, as names are compared without case.
    lib.addClass(kUnit, QStringLiteral("TcxCustomButton"), &QAbstractButton::staticMetaObject)
        .addMethod(QStringLiteral("Click"), [](HostCall& c) {
            requireTarget<QAbstractButton>(c).click();
            return Variant();
        });
}

void registerLabel(HostLibrary& lib) {
    lib.addClass(kUnit, QStringLiteral("tqzlabel"), &tQZLabel::staticMetaObject)
        .addConstructor([](HostCall& c) { return obj(new tQZLabel(componentArg(c, 0))); });
}

void registerDataset(HostLibrary& lib) {
    using qz::db::SqlDataset;
    HostClass& d = lib.addClass(kUnit, QStringLiteral("TAdsDataset"), &SqlDataset::staticMetaObject);
    using Action = void (qz::db::Dataset::*)();
    static const struct {
        const char* name;
        Action fn;
    } actions[] = {{"edit", &qz::db::Dataset::edit},     {"post", &qz::db::Dataset::post},
                   {"cancel", &qz::db::Dataset::cancel}, {"first", &qz::db::Dataset::first},
                   {"prior", &qz::db::Dataset::prior},   {"next", &qz::db::Dataset::next},
                   {"last", &qz::db::Dataset::last}};
    for (const auto& a : actions) {
        const Action fn = a.fn;
        d.addMethod(QString::fromLatin1(a.name), [fn](HostCall& c) {
            (requireTarget<SqlDataset>(c).*fn)();
            return Variant();
        });
    }
    d.addProperty(
        QStringLiteral("fieldvalue"),
        [](HostCall& c) { return requireTarget<SqlDataset>(c).fieldValue(c.argString(0)); },
        [](HostCall& c, const Variant& v) { requireTarget<SqlDataset>(c).setFieldValue(c.argString(0), v); },
        1);
    d.addProperty(QStringLiteral("bof"),
                  [](HostCall& c) { return Variant(requireTarget<SqlDataset>(c).bof()); });
    d.addProperty(QStringLiteral("eof"),
                  [](HostCall& c) { return Variant(requireTarget<SqlDataset>(c).eof()); });
    d.addProperty(QStringLiteral("recordcount"),
                  [](HostCall& c) { return Variant(requireTarget<SqlDataset>(c).recordCount()); });
}

void registerTablesAndQueries(HostLibrary& lib) {
    // One class under two names each; the second name extends the first.
    lib.addClass(kUnit, QStringLiteral("TAdstable"), &tqzAdsTAble::staticMetaObject);
    lib.addClass(kUnit, QStringLiteral("TqzAdstable"), &tqzAdsTAble::staticMetaObject);

    HostClass& q = lib.addClass(kUnit, QStringLiteral("tadsquery"), &tqzAdsQuery::staticMetaObject);
    q.addConstructor([](HostCall& c) { return obj(new tqzAdsQuery(componentArg(c, 0))); });
    q.addMethod(QStringLiteral("ExecSQL"), [](HostCall& c) {
        requireTarget<tqzAdsQuery>(c).execSQL();
        return Variant();
    });
    q.addMethod(QStringLiteral("ExecSQLScript"), [](HostCall& c) {
        requireTarget<tqzAdsQuery>(c).execSQLScript();
        return Variant();
    });
    q.addProperty(
        QStringLiteral("adsconnection"),
        [](HostCall& c) { return obj(requireTarget<tqzAdsQuery>(c).connection()); },
        [](HostCall& c, const Variant& v) {
            tqzAdsQuery& query = requireTarget<tqzAdsQuery>(c);
            QObject* o = v.isObject() ? v.toObject() : nullptr;
            if (!o && !v.isEmptyOrNull())
                throw qz::rtl::EInvalidCast(
                    QStringLiteral("Invalid class typecast: %1 is not a tqzAdsConnection").arg(v.typeName()));
            auto* conn = qobject_cast<tqzAdsConnection*>(o);
            if (o && !conn) throwInvalidCast(o, "tqzAdsConnection");
            query.setConnection(conn);
        });
    // The statement's named parameters, so that scripts pass values as values.
    q.addMethod(
        QStringLiteral("ParamByName"),
        [](HostCall& c) {
            return obj(tqzScriptQueryParam::of(requireTarget<tqzAdsQuery>(c), c.argString(0)));
        },
        1);
    lib.addClass(kUnit, QStringLiteral("tqzadsquery"), &tqzAdsQuery::staticMetaObject);

    HostClass& p = lib.addClass(kUnit, QStringLiteral("TParam"), &tqzScriptQueryParam::staticMetaObject);
    p.addProperty(QStringLiteral("Name"),
                  [](HostCall& c) { return Variant(requireTarget<tqzScriptQueryParam>(c).Name()); });
    const HostGetter read = [](HostCall& c) { return requireTarget<tqzScriptQueryParam>(c).Value(); };
    const HostSetter write = [](HostCall& c, const Variant& v) {
        requireTarget<tqzScriptQueryParam>(c).setValue(v);
    };
    p.addProperty(QStringLiteral("Value"), read, write);
    p.addProperty(
        QStringLiteral("AsString"),
        [](HostCall& c) { return Variant(requireTarget<tqzScriptQueryParam>(c).Value().toString()); },
        [](HostCall& c, const Variant& v) {
            requireTarget<tqzScriptQueryParam>(c).setValue(Variant(v.toString()));
        });
    p.addProperty(
        QStringLiteral("AsInteger"),
        [](HostCall& c) { return Variant(requireTarget<tqzScriptQueryParam>(c).Value().toInt()); },
        [](HostCall& c, const Variant& v) {
            requireTarget<tqzScriptQueryParam>(c).setValue(Variant(v.toInt()));
        });
    p.addProperty(
        QStringLiteral("AsFloat"),
        [](HostCall& c) { return Variant(requireTarget<tqzScriptQueryParam>(c).Value().toDouble()); },
        [](HostCall& c, const Variant& v) {
            requireTarget<tqzScriptQueryParam>(c).setValue(Variant(v.toDouble()));
        });
}

void registerGroupBox(HostLibrary& lib) {
    HostClass& g = lib.addClass(kUnit, QStringLiteral("TqzcxGroupbox"), &tqzcxGroupbox::staticMetaObject);
    g.addConstructor([](HostCall& c) { return obj(new tqzcxGroupbox(componentArg(c, 0))); });
    const auto box = [](HostCall& c) -> tqzcxGroupbox& { return requireTarget<tqzcxGroupbox>(c); };
    g.addProperty(
        QStringLiteral("qzheight_opened"), [box](HostCall& c) { return Variant(box(c).qzHeight_opened()); },
        [box](HostCall& c, const Variant& v) { box(c).setqzHeight_opened(v.toInt()); });
    // "height" is the closed height, exactly like "qzheight_closed", not the control's own height.
    for (const char* name : {"qzheight_closed", "height"})
        g.addProperty(
            QString::fromLatin1(name), [box](HostCall& c) { return Variant(box(c).qzHeight_closed()); },
            [box](HostCall& c, const Variant& v) { box(c).setqzHeight_closed(v.toInt()); });
    g.addProperty(
        QStringLiteral("qzOriginalHeight"), [box](HostCall& c) { return Variant(box(c).qzOriginalHeight()); },
        [box](HostCall& c, const Variant& v) { box(c).setqzOriginalHeight(v.toInt()); });
    g.addProperty(
        QStringLiteral("qzclosed"), [box](HostCall& c) { return Variant(box(c).qzClosed()); },
        [box](HostCall& c, const Variant& v) { box(c).setqzClosed(v.toBool()); });
    g.addMethod(QStringLiteral("qzDoResize"), [box](HostCall& c) {
        box(c).qzDoResize();
        return Variant();
    });
}

// One callback for "readini", "writeini" and "checkcreatevalue": folder and name are rewritten
// before any access, so a script only ever works on its own entries.
Variant settingsAccess(HostCall& c) {
    tZVrax3Ini& ini = requireTarget<tZVrax3Ini>(c);
    const int modul = c.argInt(0);
    const int benutzer = c.argInt(1);
    const QString folder = qzScriptSettingsFolder(c.argString(2));
    const QString name = c.argString(3).toLower().trimmed();
    const QString method = c.name().toLower();
    if (method == QLatin1String("readini")) return ini.readini(modul, benutzer, folder, name, c.arg(4));
    if (method == QLatin1String("writeini"))
        return Variant(ini.writeini(modul, benutzer, folder, name, c.argString(4), c.arg(5)));
    return ini.checkcreatevalue(modul, benutzer, folder, name, c.argString(4), c.arg(5));
}

void registerSettings(HostLibrary& lib) {
    HostClass& s = lib.addClass(kUnit, QStringLiteral("tZVrax3Ini"), &tZVrax3Ini::staticMetaObject);
    s.addMethod(QStringLiteral("readini"), settingsAccess, 5);
    s.addMethod(QStringLiteral("writeini"), settingsAccess, 6);
    s.addMethod(QStringLiteral("checkcreatevalue"), settingsAccess, 6);
}

void registerSqlHelper(HostLibrary& lib) {
    HostClass& s = lib.addClass(kUnit, QStringLiteral("tqzADSSQLfunctionContainer"),
                                &tqzADSSQLfunctionContainer::staticMetaObject);
    const auto sql = [](HostCall& c) -> tqzADSSQLfunctionContainer& {
        return requireTarget<tqzADSSQLfunctionContainer>(c);
    };
    s.addMethod(
        QStringLiteral("numberof"),
        [sql](HostCall& c) { return sql(c).NumberOF(c.argString(0), c.argString(1), c.argString(2)); }, 1);
    s.addMethod(
        QStringLiteral("numberofSQL"),
        [sql](HostCall& c) {
            return sql(c).numberofSQL(c.argString(0), c.argString(1), c.argBool(2), c.argString(3), false);
        },
        4);
    s.addMethod(
        QStringLiteral("InsertSqlQuery"),
        [sql](HostCall& c) { return Variant(sql(c).InsertSqlQuery(c.argString(0), c.argBool(1))); }, 2);
    s.addMethod(
        QStringLiteral("RunQuery"),
        [sql](HostCall& c) { return Variant(sql(c).RunQuery(c.argString(0), false)); }, 1);
    s.addMethod(
        QStringLiteral("RunQueryWOE"),
        [sql](HostCall& c) { return Variant(sql(c).RunQuery(c.argString(0), c.argBool(1))); }, 2);
    s.addMethod(
        QStringLiteral("ads_query_result"),
        [sql](HostCall& c) { return obj(sql(c).ads_query_result(c.argString(0), c.argBool(1), nullptr)); },
        2);
    s.addMethod(
        QStringLiteral("ads_query_result_object"),
        [sql](HostCall& c) {
            Component* parent = componentArg(c, 0);
            return obj(sql(c).ads_query_result(c.argString(1), c.argBool(2), parent));
        },
        3);
}

} // namespace

QZ_SCRIPT_ADAPTER(JvInterpreter_qzERP) {
    registerConstants(lib);
    registerForms(lib);
    registerCheckBoxes(lib);
    registerFunctions(lib);
    registerButtons(lib);
    registerLabel(lib);
    // The dataset class comes before the tables and queries so that they extend it (a class's
    // base is fixed when it is registered); no name is shared, so nothing is shadowed.
    registerDataset(lib);
    registerTablesAndQueries(lib);
    registerGroupBox(lib);
    registerSettings(lib);
    registerSqlHelper(lib);
}

// The file-system adapter, script unit "qzERP": the window show constants (no meaning on this
// system) and the "qzff_" file, shell, environment and dialog functions.
//
// Moves and copies never replace an existing target; a shell start runs the program with an
// argument list, never through a shell. Environment names are case-sensitive here, while
// scripts written on Windows use "temp" or "Path": the exact name wins, else the one variable
// that matches without case (none when several do).
#include "trigger/adapters/adapter.h"

#include "foundation/ztools_shellapi.h"
#include "platform/fs/file_ops.h"
#include "platform/ui/message_dialog.h"
#include "trigger/script_file_dialogs.h"

#include <QFileInfo>
#include <QProcessEnvironment>

using qz::rtl::Variant;
using namespace qz::script;
using qz::trigger::ScriptFileDialogRequest;

namespace {

const QString kUnit = QStringLiteral("qzERP");

// The environment variable a script means by vname (see the file comment); empty when none.
QString environmentName(const QString& vname) {
    const QStringList names = QProcessEnvironment::systemEnvironment().keys();
    if (vname.isEmpty() || names.contains(vname)) return vname;
    QString found;
    for (const QString& n : names) {
        if (n.compare(vname, Qt::CaseInsensitive) != 0) continue;
        if (!found.isEmpty()) return QString();
        found = n;
    }
    return found;
}

ScriptFileDialogRequest dialogRequest(HostCall& c, ScriptFileDialogRequest::Kind vkind) {
    ScriptFileDialogRequest r;
    r.kind = vkind;
    r.title = c.argString(0);
    r.folder = c.argString(1).trimmed();
    r.filter = qz::trigger::qtFileDialogFilter(c.argString(2));
    return r;
}

// One callback for both open dialogs, told apart by the called name.
Variant openDialog(HostCall& c) {
    if (c.name().toLower() == QLatin1String("qzff_opendialog_multiselect")) {
        auto* list = argAs<ScriptStringList>(c, 3);
        const QStringList files =
            qz::trigger::askScriptFileDialog(dialogRequest(c, ScriptFileDialogRequest::Kind::OpenMultiple));
        if (list) {
            list->items.clear();
            list->objects.clear();
            for (const QString& f : files)
                list->add(f);
        }
        return Variant();
    }
    const QStringList files =
        qz::trigger::askScriptFileDialog(dialogRequest(c, ScriptFileDialogRequest::Kind::Open));
    if (files.isEmpty()) return Variant(QString());
    if (!QFileInfo::exists(files.first())) {
        qz::ui::messageDlg(QStringLiteral("File not found: ") + files.first(), qz::ui::MsgDlgType::Error,
                           qz::ui::mbOK);
        return Variant(QString());
    }
    return Variant(files.first());
}

void registerConstants(HostLibrary& lib) {
    static const struct {
        const char* name;
        int value;
    } constants[] = {
        {"SW_HIDE", 0}, {"SW_NORMAL", 1}, {"SW_SHOWMINIMIZED", 2}, {"SW_SHOWMAXIMIZED", 3}, {"SW_SHOW", 5}};
    for (const auto& k : constants)
        lib.addConstant(kUnit, QString::fromLatin1(k.name), Variant(k.value));
}

void registerFunctions(HostLibrary& lib) {
    lib.addFunction(
        kUnit, QStringLiteral("qzff_getfilelist"),
        [](HostCall& c) {
            auto* list = argAs<ScriptStringList>(c, 3);
            QStringList names;
            qzGetFileList(c.argString(0), c.argString(1), names, c.argBool(2));
            if (list)
                for (const QString& n : std::as_const(names))
                    list->add(n);
            return Variant(true);
        },
        4);
    lib.addFunction(
        kUnit, QStringLiteral("qzff_shellexecute"),
        [](HostCall& c) {
            return Variant(qzShellExecute(c.argString(0).toLower().trimmed(), c.argString(1).trimmed(),
                                          c.argString(3).trimmed(), c.argString(2).trimmed(), c.argInt(5),
                                          c.argBool(4)));
        },
        6);
    lib.addFunction(
        kUnit, QStringLiteral("qzff_movefile"),
        [](HostCall& c) { return Variant(qz::fs::moveNoReplace(c.argString(0), c.argString(1))); }, 2);
    lib.addFunction(
        kUnit, QStringLiteral("qzff_copyfile"),
        [](HostCall& c) {
            // The target is created exclusively: an existing one (also one made meanwhile) stays.
            try {
                return Variant(qz::fs::copyFile(c.argString(0), c.argString(1), qz::fs::CopyOptions{}));
            } catch (const qz::fs::IoError&) {
                return Variant(false);
            }
        },
        2);
    lib.addFunction(
        kUnit, QStringLiteral("qzff_recyclefile"),
        [](HostCall& c) { return Variant(qzRecycleFile(c.argString(0))); }, 1);
    lib.addFunction(
        kUnit, QStringLiteral("qzff_checkdirexists"),
        [](HostCall& c) { return Variant(qzCheckDirExists(c.argString(0), c.argBool(1))); }, 2);
    lib.addFunction(
        kUnit, QStringLiteral("qzff_GetEnviromentVariable"),
        [](HostCall& c) {
            const QString name = environmentName(c.argString(0));
            return Variant(name.isEmpty() ? QString() : qzGetEnvironmentVariable(name));
        },
        1);
    lib.addFunction(
        kUnit, QStringLiteral("qzff_SaveDialog"),
        [](HostCall& c) {
            const QStringList files =
                qz::trigger::askScriptFileDialog(dialogRequest(c, ScriptFileDialogRequest::Kind::Save));
            return Variant(files.value(0));
        },
        3);
    lib.addFunction(kUnit, QStringLiteral("qzff_OpenDialog"), openDialog, 3);
    lib.addFunction(kUnit, QStringLiteral("qzff_OpenDialog_multiselect"), openDialog, 4);
}

} // namespace

QZ_SCRIPT_ADAPTER(JvInterpreter_qzFileSystem) {
    registerConstants(lib);
    registerFunctions(lib);
}

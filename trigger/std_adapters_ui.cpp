// Standard user-interface classes for scripts. TControl stands for any widget; TForm is the
// form base of ours (tqzBaseform), the class a script creates with TForm.Create and the one
// with a modal run, a modal result and a close event.
#include "trigger/std_adapters_ui.h"

#include "foundation/qzFormbase.h"
#include "platform/rtl/component.h"
#include "platform/rtl/exceptions.h"
#include "platform/script/adapter_registry.h"
#include "platform/script/value.h"
#include "platform/ui/message_dialog.h"

#include <QInputDialog>
#include <QMutex>
#include <QWidget>

using qz::rtl::Component;
using qz::rtl::Variant;
using namespace qz::script;

namespace {

QMutex g_inputMutex;
ScriptInputHandler g_inputHandler;

bool askInput(const QString& caption, const QString& prompt, QString& value) {
    ScriptInputHandler handler;
    {
        QMutexLocker lock(&g_inputMutex);
        handler = g_inputHandler;
    }
    if (handler) return handler(caption, prompt, value);
    if (!qz::ui::canAskUser()) return false;
    bool ok = false;
    const QString answer = QInputDialog::getText(nullptr, caption, prompt, QLineEdit::Normal, value, &ok);
    if (ok) value = answer;
    return ok;
}

QWidget& widget(HostCall& c) {
    return requireTarget<QWidget>(c);
}

// A control shows its text (label, button, edit), a window or a container its title.
QString captionOf(const QWidget& w) {
    if (!w.isWindow()) {
        const QVariant text = w.property("text");
        if (text.isValid()) return text.toString();
    }
    return w.windowTitle();
}

void setCaption(QWidget& w, const QString& caption) {
    if (!w.isWindow() && w.property("text").isValid()) {
        w.setProperty("text", caption);
        return;
    }
    w.setWindowTitle(caption);
}

// The owner a script passes to TForm.Create: a component or a form of ours.
Component* formOwner(HostCall& c) {
    QObject* o = c.argObject(0);
    if (!o) return nullptr;
    if (auto* k = qobject_cast<Component*>(o)) return k;
    if (auto* f = qobject_cast<tqzBaseform*>(o)) return f->component();
    if (auto* f = qobject_cast<tqzBaseRibbonForm*>(o)) return f->component();
    throwInvalidCast(o, "TComponent");
}

void registerControl(HostLibrary& lib) {
    HostClass& k = lib.addClass(QStringLiteral("Controls"), QStringLiteral("TControl"),
                                &QWidget::staticMetaObject, QStringLiteral("TObject"));
    k.addProperty(
        QStringLiteral("Left"), [](HostCall& c) { return Variant(widget(c).x()); },
        [](HostCall& c, const Variant& v) { widget(c).move(v.toInt(), widget(c).y()); });
    k.addProperty(
        QStringLiteral("Top"), [](HostCall& c) { return Variant(widget(c).y()); },
        [](HostCall& c, const Variant& v) { widget(c).move(widget(c).x(), v.toInt()); });
    k.addProperty(
        QStringLiteral("Width"), [](HostCall& c) { return Variant(widget(c).width()); },
        [](HostCall& c, const Variant& v) { widget(c).resize(v.toInt(), widget(c).height()); });
    k.addProperty(
        QStringLiteral("Height"), [](HostCall& c) { return Variant(widget(c).height()); },
        [](HostCall& c, const Variant& v) { widget(c).resize(widget(c).width(), v.toInt()); });
    k.addProperty(
        QStringLiteral("Caption"), [](HostCall& c) { return Variant(captionOf(widget(c))); },
        [](HostCall& c, const Variant& v) { setCaption(widget(c), v.toString()); });
    // Visible is the control's own flag, as set by Show/Hide, whatever its parent shows.
    k.addProperty(
        QStringLiteral("Visible"), [](HostCall& c) { return Variant(!widget(c).isHidden()); },
        [](HostCall& c, const Variant& v) { widget(c).setVisible(v.toBool()); });
    k.addProperty(
        QStringLiteral("Enabled"), [](HostCall& c) { return Variant(widget(c).isEnabled()); },
        [](HostCall& c, const Variant& v) { widget(c).setEnabled(v.toBool()); });
    k.addMethod(QStringLiteral("Show"), [](HostCall& c) {
        widget(c).show();
        return Variant();
    });
    k.addMethod(QStringLiteral("Hide"), [](HostCall& c) {
        widget(c).hide();
        return Variant();
    });
    k.addMethod(QStringLiteral("Close"), [](HostCall& c) {
        widget(c).close();
        return Variant();
    });
}

void registerForm(HostLibrary& lib) {
    const QString u = QStringLiteral("Forms");
    HostClass& f =
        lib.addClass(u, QStringLiteral("TForm"), &tqzBaseform::staticMetaObject, QStringLiteral("TControl"));
    // Owned by the given component or form; with nil the script frees it.
    f.addConstructor(
        [](HostCall& c) { return Variant(static_cast<QObject*>(new tqzBaseform(formOwner(c)))); });
    f.addMethod(QStringLiteral("ShowModal"),
                [](HostCall& c) { return Variant(requireTarget<tqzBaseform>(c).ShowModal()); });
    f.addProperty(
        QStringLiteral("ModalResult"),
        [](HostCall& c) { return Variant(requireTarget<tqzBaseform>(c).ModalResult()); },
        [](HostCall& c, const Variant& v) { requireTarget<tqzBaseform>(c).setModalResult(v.toInt()); });
    // procedure(Sender: TObject; var Action: Integer): Action starts as caHide.
    f.addEvent(QStringLiteral("OnClose"), [](QObject* o, ScriptHandlerPtr h) {
        auto* form = qobject_cast<tqzBaseform*>(o);
        if (!form) throwNilObject(QStringLiteral("OnClose"));
        if (!h) {
            form->OnClose = nullptr;
            return;
        }
        form->OnClose = [h](QObject* sender, int& action) {
            QList<Variant> args{Variant(sender), Variant(action)};
            h->invoke(args);
            action = args.value(1).toInt();
        };
    });
    static const struct {
        const char* name;
        int value;
    } closeActions[] = {
        {"caNone", caNone}, {"caHide", caHide}, {"caFree", caFree}, {"caMinimize", caMinimize}};
    for (const auto& a : closeActions)
        lib.addConstant(u, QString::fromLatin1(a.name), Variant(a.value));
}

// The mb* ordinals are the bit positions of qz::ui::MsgDlgBtn, mbYes (0) to mbHelp (10).
constexpr int kButtonCount = 11;
// The button combinations (mbYesNoCancel, ...) are integers: this flag and the buttons' bits.
constexpr int kButtonSetFlag = 1 << 16;

int buttonBit(int ordinal) {
    if (ordinal < 0 || ordinal >= kButtonCount)
        throw qz::rtl::EConvertError(QStringLiteral("Invalid message dialog button: %1").arg(ordinal));
    return 1 << ordinal;
}

// The buttons of MessageDlg: a set of mb* ordinals ([mbYes, mbNo] reaches a host function as a set
// or as an open array), or one ordinal.
int buttonsOf(const Variant& v) {
    if (v.isEmptyOrNull()) return qz::ui::mbOK;
    if (!v.isObject()) {
        const int n = v.toInt();
        if (n & kButtonSetFlag) return n & ((1 << kButtonCount) - 1);
        return buttonBit(n);
    }
    int mask = 0;
    if (auto* set = qobject_cast<ScriptSet*>(v.toObject())) {
        for (int i = 0; i < kButtonCount; ++i)
            if (set->bits.test(size_t(i))) mask |= 1 << i;
        return mask;
    }
    if (auto* array = qobject_cast<ScriptArray*>(v.toObject())) {
        for (const Value& item : array->items())
            mask |= buttonBit(item.v.toInt());
        return mask;
    }
    throw qz::rtl::EConvertError(QStringLiteral("Message dialog buttons must be a set of mb* values"));
}

qz::ui::MsgDlgType dialogTypeOf(const Variant& v) {
    const int t = v.toInt();
    if (t < int(qz::ui::MsgDlgType::Warning) || t > int(qz::ui::MsgDlgType::Custom))
        throw qz::rtl::EConvertError(QStringLiteral("Invalid message dialog type: %1").arg(t));
    return qz::ui::MsgDlgType(t);
}

void registerDialogs(HostLibrary& lib) {
    const QString u = QStringLiteral("Dialogs");
    using namespace qz::ui;
    static const struct {
        const char* name;
        int buttons;
    } combinations[] = {{"mbYesNoCancel", mbYesNoCancel},
                        {"mbYesNo", mbYesNo},
                        {"mbOKCancel", mbOKCancel},
                        {"mbAbortRetryIgnore", mbAbortRetryIgnore},
                        {"mbAbortIgnore", mbAbort | mbIgnore},
                        {"mbYesAllNoAllCancel", mbYes | mbYesToAll | mbNo | mbNoToAll | mbCancel}};
    for (const auto& b : combinations)
        lib.addConstant(u, QString::fromLatin1(b.name), Variant(kButtonSetFlag | b.buttons));
    // MessageDlg(Msg, DlgType, Buttons, HelpCtx): the modal result (mr*).
    lib.addFunction(
        u, QStringLiteral("MessageDlg"),
        [](HostCall& c) {
            qz::ui::MessageRequest r;
            r.text = c.argString(0);
            r.type = dialogTypeOf(c.arg(1));
            r.buttons = buttonsOf(c.arg(2));
            r.helpContext = c.argInt(3);
            r.defaultResult = qz::ui::mrNone;
            return Variant(qz::ui::messageHandler()(r));
        },
        4);
    // InputBox(Caption, Prompt, Default): the text entered, Default when cancelled.
    lib.addFunction(
        u, QStringLiteral("InputBox"),
        [](HostCall& c) {
            QString value = c.argString(2);
            if (!askInput(c.argString(0), c.argString(1), value)) value = c.argString(2);
            return Variant(value);
        },
        3);
    // InputQuery(Caption, Prompt, var Value): true when confirmed; Value then holds the text.
    lib.addFunction(
        u, QStringLiteral("InputQuery"),
        [](HostCall& c) {
            QString value = c.argString(2);
            if (!askInput(c.argString(0), c.argString(1), value)) return Variant(false);
            c.ref(2) = Variant(value);
            return Variant(true);
        },
        3, 0b100);
}

} // namespace

void setScriptInputHandler(ScriptInputHandler handler) {
    QMutexLocker lock(&g_inputMutex);
    g_inputHandler = std::move(handler);
}

bool qzScriptInputQuery(const QString& caption, const QString& prompt, QString& value) {
    return askInput(caption, prompt, value);
}

void registerStdUiAdapters(HostLibrary& lib) {
    registerControl(lib);
    registerForm(lib);
    registerDialogs(lib);
}

/*
 * Gives plain and ribbon windows shared hooks for translating text, starting a translation editor
 * and showing messages; plain ones also get modal running and tracking of the screen's pixel
 * density. Constructors copy the hooks from the owning form, and tqzBaseform also from the main
 * form. The static _() and MessageDlg() of tqzBaseform use the form's own hooks, or the main
 * form's when the form is null or not fully built. ShowModal() waits in a local event loop that
 * setModalResult(), closeEvent() and the destructor end through fModalLoop. Destructors clear the
 * marker and the hooks before they release the form's component.
 */
#include "foundation/qzFormbase.h"

#include "platform/rtl/exceptions.h"
#include "platform/ui/bar_manager.h"
#include "platform/ui/form_component.h"

#include <QAction>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QEventLoop>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPointer>
#include <QScreen>
#include <QThread>
#include <QToolBar>
#include <QWindow>
#include <exception>

namespace {

// A handler's failure is shown, never thrown into the Qt event loop.
void reportHandlerError(const tqzBaseform* vform, const QString& vmessage) {
    tqzBaseform::MessageDlg(vform, vmessage, qz::ui::MsgDlgType::Error, qz::ui::mbOK);
}

// Runs a handler and turns its exceptions into an error message on the form. The platform's own
// type is caught first, so that a silent one ends the handler without a message.
template <typename F> void guarded(const tqzBaseform* vform, F&& f) {
    try {
        f();
    } catch (const qz::rtl::Exception& e) {
        if (!e.isSilent()) reportHandlerError(vform, e.message());
    } catch (const std::exception& e) {
        reportHandlerError(vform, qz::rtl::messageOf(e));
    }
}

// Zero means unknown. The form bases answer with the density they keep, which changes only through
// MonitorDpiChanged(); other widgets answer with their current one.
int pixelsPerInchOf(const QWidget* vform) {
    if (!vform) return 0;
    if (const auto* f = qobject_cast<const tqzBaseform*>(vform)) return f->PixelsPerInch();
    if (const auto* f = qobject_cast<const tqzBaseRibbonForm*>(vform)) return f->PixelsPerInch();
    return vform->logicalDpiY();
}

// Zero without a screen; MonitorDpiChanged() later fills such a gap from the main form.
int screenPixelsPerInch(const QWidget* vform) {
    const QScreen* screen = vform->screen();
    return screen ? qRound(screen->logicalDotsPerInchY()) : 0;
}

} // namespace

// --- main-form hooks --------------------------------------------------------------------------

tqzGlobalTranslationStrings qzMainFormTranslationHook(const QWidget* vasking) {
    tqzGlobalTranslationStrings hook;
    const QWidget* main = qz::ui::mainForm();
    if (!main || main == vasking) return hook;
    if (const auto* f = qobject_cast<const tqzBaseform*>(main); f && f->_form_globaltranslatestrings())
        hook = f->_form_globaltranslatestrings();
    if (const auto* f = qobject_cast<const tqzBaseRibbonForm*>(main); f && f->_form_globaltranslatestrings())
        hook = f->_form_globaltranslatestrings();
    return hook;
}

// Follows the same rule for the message hook: nothing without a main form or when that form is the
// one asking.
tqzMessageDlg_Function qzMainFormMessageDlgHook(const QWidget* vasking) {
    tqzMessageDlg_Function hook;
    const QWidget* main = qz::ui::mainForm();
    if (!main || main == vasking) return hook;
    if (const auto* f = qobject_cast<const tqzBaseform*>(main); f && f->_form_globalmessagedlg())
        hook = f->_form_globalmessagedlg();
    if (const auto* f = qobject_cast<const tqzBaseRibbonForm*>(main); f && f->_form_globalmessagedlg())
        hook = f->_form_globalmessagedlg();
    return hook;
}

// --- tqzBaseform ------------------------------------------------------------------------------

tqzBaseform::tqzBaseform(qz::rtl::Component* AOwner, QWidget* parent) : QWidget(parent, Qt::Window) {
    fComponent = new qz::ui::FormComponent(this, AOwner);
    fScaled = true;
    fPixelsPerInch = screenPixelsPerInch(this);

    const QWidget* ownerForm = qz::ui::formOf(AOwner);
    if (ownerForm) takeHooksFrom(ownerForm);

    QWidget* main = qz::ui::mainForm();
    // The main form comes second, and each hook it has set replaces the owner's. An owner with a
    // message hook but no translation hook thus loses its message hook to the main form's, if
    // there is one.
    if ((AOwner == qz::ui::application() || !fHooks.translate) && main && main != this) takeHooksFrom(main);

    fTranslationsEnabled = bool(fHooks.translate);
    // Set last: until then _() and MessageDlg() treat the form as unfinished and use the main
    // form's hooks.
    fIsCreated = kqzFormCreatedMarker;
}

// The hooks (each when set) and the scaling flag of another form base.
void tqzBaseform::takeHooksFrom(const QWidget* vform) {
    if (const auto* f = qobject_cast<const tqzBaseform*>(vform)) {
        // The setters are used here because they do more than store: this one updates
        // fTranslationsEnabled, the next adds the editor's shortcut. The message hook has no such
        // side effect and is assigned directly.
        if (f->fHooks.translate) set_form_globaltranslatestrings(f->fHooks.translate);
        if (f->fHooks.startEditor) set_form_globaltranslatestrings_starteditor(f->fHooks.startEditor);
        if (f->fHooks.messageDlg) fHooks.messageDlg = f->fHooks.messageDlg;
        fScaled = f->fScaled;
    }
    if (const auto* f = qobject_cast<const tqzBaseRibbonForm*>(vform)) {
        if (f->_form_globaltranslatestrings())
            set_form_globaltranslatestrings(f->_form_globaltranslatestrings());
        if (f->_form_globaltranslatestrings_starteditor())
            set_form_globaltranslatestrings_starteditor(f->_form_globaltranslatestrings_starteditor());
        if (f->_form_globalmessagedlg()) fHooks.messageDlg = f->_form_globalmessagedlg();
        fScaled = f->Scaled();
    }
}

tqzBaseform::~tqzBaseform() {
    // Cleared first, so that a text or message asked for during destruction no longer uses this
    // form's hooks.
    fIsCreated = 0;
    fHooks = tqzFormHooks();
    fTranslationsEnabled = false;
    // Wakes a ShowModal() still waiting further up the stack; it finds its guard pointer empty and
    // returns mrCancel.
    if (fModalLoop) fModalLoop->quit();
    // Components created on the form go with it; when the component itself is being destroyed
    // (its owner went), it is the one deleting this form.
    fComponent->releaseForm();
    if (!fComponent->isDestroying()) delete fComponent;
}

qz::rtl::Component* tqzBaseform::component() const {
    return fComponent;
}

qz::rtl::Component* tqzBaseform::Owner() const {
    return fComponent->owner();
}

void tqzBaseform::set_form_globaltranslatestrings(const tqzGlobalTranslationStrings& vhook) {
    fHooks.translate = vhook;
    fTranslationsEnabled = bool(vhook);
}

void tqzBaseform::set_form_globaltranslatestrings_starteditor(const tqzGlobalTranslation_StartEditor& vhook) {
    fHooks.startEditor = vhook;
    // Clearing the hook leaves an action made earlier in place; SystemCommand() then refuses its
    // command.
    if (vhook) AppendLanguageSystemMenu();
}

QString tqzBaseform::_(const tqzBaseform* vform, const QString& vIdent) {
    QString result;
    // The marker is compared with its exact value, not just tested for non-zero. A finished form
    // without a hook does not fall back on the main form.
    const tqzGlobalTranslationStrings hook = (!vform || vform->fIsCreated != kqzFormCreatedMarker)
                                                 ? qzMainFormTranslationHook(vform)
                                                 : vform->fHooks.translate;
    if (hook) {
        try {
            // A hook that throws or returns an empty text yields vIdent itself: "Save" stays
            // "Save".
            result = hook(vIdent);
        } catch (...) {
            result.clear();
        }
    }
    return result.isEmpty() ? vIdent : result;
}

// A finished form uses its own hook or else the platform dialog, never the main form's hook. A
// null or unfinished form has only the main form's hook; without one no dialog appears and the
// result is 0.
int tqzBaseform::MessageDlg(const tqzBaseform* vform, const QString& vMessageText,
                            qz::ui::MsgDlgType vDlgType, int vButtons, int HelpCtx,
                            const QString& vMessageCaption, int vDefButton, int vMessageModalityLevel) {
    if (vform && vform->fIsCreated == kqzFormCreatedMarker) {
        if (vform->fHooks.messageDlg)
            return vform->fHooks.messageDlg(vMessageText, vDlgType, vButtons, HelpCtx, vMessageCaption,
                                            vDefButton, vMessageModalityLevel);
        // The platform dialog takes no caption of ours.
        qz::ui::MessageRequest request;
        request.text = vMessageText;
        request.type = vDlgType;
        request.buttons = vButtons;
        request.defaultResult = qz::ui::mrNone;
        request.helpContext = HelpCtx;
        request.defaultButton = vDefButton;
        return qz::ui::messageHandler()(request);
    }
    const tqzMessageDlg_Function hook = qzMainFormMessageDlgHook(vform);
    if (!hook) return 0;
    return hook(vMessageText, vDlgType, vButtons, HelpCtx, vMessageCaption, vDefButton,
                vMessageModalityLevel);
}

void tqzBaseform::Threaded_MethodCall(const std::function<void()>& Method) {
    if (!Method) return;
    QCoreApplication* app = QCoreApplication::instance();
    // On the application's thread the call is made directly, since a blocking queued call to the
    // own thread would wait for itself forever.
    if (!app || QThread::currentThread() == app->thread()) {
        Method();
        return;
    }
    // The exception of the call is handed back to the waiting thread, not into the event loop.
    std::exception_ptr failure;
    // The lambda may hold references to locals because this call returns only after it has run.
    // The application's thread must be processing events, or the caller keeps waiting.
    QMetaObject::invokeMethod(
        app,
        [&Method, &failure] {
            try {
                Method();
            } catch (...) {
                failure = std::current_exception();
            }
        },
        Qt::BlockingQueuedConnection);
    if (failure) std::rethrow_exception(failure);
}

void tqzBaseform::AppendLanguageSystemMenu() {
    // One action at most: the constructor may set the editor hook twice, from the owner and from
    // the main form.
    if (!fHooks.startEditor || fEditorAction) return;
    fEditorAction = new QAction(QString::fromUtf8(kqzTranslationEditorCaption), this);
    fEditorAction->setShortcut(QKeySequence(Qt::CTRL | Qt::ALT | Qt::SHIFT | Qt::Key_T));
    fEditorAction->setShortcutContext(Qt::WindowShortcut);
    fEditorAction->setData(kqzTranslationEditorCommand);
    connect(fEditorAction, &QAction::triggered, this, [this] { SystemCommand(kqzTranslationEditorCommand); });
    // A shortcut works only once its action belongs to a widget; no visible menu entry is made
    // here.
    addAction(fEditorAction);
}

void tqzBaseform::_Start_Translation_Form() {
    if (fHooks.startEditor) fHooks.startEditor();
}

// True means the command was taken, even if the editor failed and an error was shown.
bool tqzBaseform::SystemCommand(int vCommand) {
    if (vCommand != kqzTranslationEditorCommand || !fHooks.startEditor) return false;
    guarded(this, [this] { _Start_Translation_Form(); });
    return true;
}

int tqzBaseform::ShowModal() {
    // A second run would overwrite fModalLoop, and the outer loop could no longer be ended.
    if (fModalLoop) throw qz::rtl::Exception(QStringLiteral("The form is shown modally already"));
    fModalResult = qz::ui::mrNone;
    const Qt::WindowModality oldModality = windowModality();
    // Qt applies a changed modality only when a window is next shown, so a form already visible
    // keeps the one it has.
    if (!isVisible()) setWindowModality(Qt::ApplicationModal);
    QEventLoop loop;
    fModalLoop = &loop;
    // Handlers run by show() or the loop may delete the form; this pointer then turns null, and no
    // member may be touched any more.
    QPointer<tqzBaseform> self(this);
    show();
    // A result set while the form was being shown skips the loop: a quit() before exec() has no
    // effect, and the wait would not end.
    if (self && fModalResult == qz::ui::mrNone) loop.exec(QEventLoop::DialogExec);
    if (!self) return qz::ui::mrCancel; // the form was deleted during its modal run
    fModalLoop = nullptr;
    hide();
    setWindowModality(oldModality);
    return fModalResult;
}

// Setting mrNone only stores it and keeps a modal run going; any other value ends the run.
void tqzBaseform::setModalResult(int vresult) {
    fModalResult = vresult;
    if (vresult != qz::ui::mrNone && fModalLoop) fModalLoop->quit();
}

void tqzBaseform::closeEvent(QCloseEvent* event) {
    // The default when there is no OnClose or it leaves the action alone: the window hides and the
    // form lives on.
    int action = caHide;
    if (OnClose) guarded(this, [&] { OnClose(this, action); });
    // A refused close leaves before the modal loop is touched, so the modal run goes on.
    if (action == caNone) {
        event->ignore();
        return;
    }
    if (fModalLoop) {
        // A result chosen earlier is kept; closing without one counts as Cancel.
        if (fModalResult == qz::ui::mrNone) fModalResult = qz::ui::mrCancel;
        fModalLoop->quit();
    }
    // Comes after the loop was told to quit, so minimising also ends a modal run.
    if (action == caMinimize) {
        event->ignore();
        showMinimized();
        return;
    }
    event->accept();
    // Deletion waits for the event loop, as this handler is still running on the form.
    if (action == caFree) deleteLater();
}

void tqzBaseform::showEvent(QShowEvent* event) {
    // The native window whose screen is followed exists by the time the form is shown, but not yet
    // in the constructor.
    QWidget::showEvent(event);
    watchScreen();
}

// Follows the window's screen and its pixel density (the window-system counterpart of the
// DPI-change message).
void tqzBaseform::watchScreen() {
    // Connects once per form, however often it is shown.
    if (fScreenWatched || !windowHandle()) return;
    fScreenWatched = true;
    auto follow = [this](QScreen* screen) {
        // Drops the previous screen's signal first, so that only the current screen reports
        // density changes.
        disconnect(fDpiConnection);
        if (!screen) return;
        fDpiConnection = connect(screen, &QScreen::logicalDotsPerInchChanged, this,
                                 [this](qreal dpi) { MonitorDpiChanged(qRound(dpi)); });
    };
    follow(windowHandle()->screen());
    connect(windowHandle(), &QWindow::screenChanged, this, [this, follow](QScreen* screen) {
        follow(screen);
        // Moving to another screen changes the density without a signal from that screen, so it is
        // reported here.
        if (screen) MonitorDpiChanged(qRound(screen->logicalDotsPerInchY()));
    });
}

// Going from 96 to 144, both handlers get (96, 144); PixelsPerInch still gives 96 in the first and
// 144 in the second. If either density is zero, the main form's becomes the current one first: own
// 0, main form 96 and new 120 are reported as 96 to 120. If that is zero too, nothing happens.
void tqzBaseform::MonitorDpiChanged(int vNewDPI) {
    if (vNewDPI == 0 || fPixelsPerInch == 0) {
        const int mainPpi = pixelsPerInchOf(qz::ui::mainForm());
        if (mainPpi == 0) return;
        fPixelsPerInch = mainPpi;
    }
    // A zero density says nothing about the new screen; the form keeps its value.
    if (vNewDPI == 0 || vNewDPI == fPixelsPerInch) return;
    const int oldDpi = fPixelsPerInch;
    if (OnBeforeMonitorDpiChanged) guarded(this, [&] { OnBeforeMonitorDpiChanged(this, oldDpi, vNewDPI); });
    fPixelsPerInch = vNewDPI;
    if (OnAfterMonitorDpiChanged) guarded(this, [&] { OnAfterMonitorDpiChanged(this, oldDpi, vNewDPI); });
}

// --- tqzBaseRibbonForm ------------------------------------------------------------------------

tqzBaseRibbonForm::tqzBaseRibbonForm(qz::rtl::Component* AOwner, QWidget* parent)
    : QMainWindow(parent, Qt::Window) {
    fComponent = new qz::ui::FormComponent(this, AOwner);
    fRibbon = addToolBar(QStringLiteral("Ribbon"));
    fRibbon->setObjectName(QStringLiteral("Ribbon"));
    fRibbon->setMovable(false);
    fScaled = true;
    fPixelsPerInch = screenPixelsPerInch(this);
    fIsCreated = kqzFormCreatedMarker;
    // Only a ribbon form as owner passes its hooks on; the main form is not asked, unlike in
    // tqzBaseform.
    if (const auto* f = qobject_cast<const tqzBaseRibbonForm*>(qz::ui::formOf(AOwner))) {
        if (f->fHooks.translate) set_form_globaltranslatestrings(f->fHooks.translate);
        if (f->fHooks.startEditor) fHooks.startEditor = f->fHooks.startEditor;
        if (f->fHooks.messageDlg) fHooks.messageDlg = f->fHooks.messageDlg;
        fScaled = f->fScaled;
    }
}

tqzBaseRibbonForm::~tqzBaseRibbonForm() {
    fIsCreated = 0;
    fHooks = tqzFormHooks();
    fTranslationsEnabled = false;
    fComponent->releaseForm();
    if (!fComponent->isDestroying()) delete fComponent;
}

qz::rtl::Component* tqzBaseRibbonForm::component() const {
    return fComponent;
}

qz::rtl::Component* tqzBaseRibbonForm::Owner() const {
    return fComponent->owner();
}

// Made at the first call. RibbonBar() goes through here, so asking for the bar creates the manager
// too.
qz::ui::BarManager* tqzBaseRibbonForm::BarManager() {
    if (!fBarManager) fBarManager = new qz::ui::BarManager(fComponent);
    return fBarManager;
}

qz::ui::Bar* tqzBaseRibbonForm::RibbonBar() {
    if (!fRibbonBar) fRibbonBar = BarManager()->AddBar(fRibbon);
    return fRibbonBar;
}

// Null until AddMDIChild() has run, even if the central widget is already a QMdiArea.
QMdiArea* tqzBaseRibbonForm::MdiArea() const {
    return fMdiArea.data();
}

QMdiSubWindow* tqzBaseRibbonForm::AddMDIChild(QWidget* vform) {
    // An area the host placed as central widget is adopted instead of being replaced.
    if (!fMdiArea) fMdiArea = qobject_cast<QMdiArea*>(centralWidget());
    if (!fMdiArea) {
        // A central widget the host set stays alive (hidden) instead of being deleted.
        if (QWidget* old = takeCentralWidget()) {
            old->hide();
            // takeCentralWidget() hands ownership to the caller; the new parent makes the window
            // delete the old widget in the end.
            old->setParent(this);
        }
        fMdiArea = new QMdiArea(this);
        fMdiArea->setObjectName(QStringLiteral("MdiArea"));
        setCentralWidget(fMdiArea);
    }
    // Read before addSubWindow(), which wraps the form in a frame and may resize it.
    const QSize size = vform->size();
    QMdiSubWindow* sub = fMdiArea->addSubWindow(vform);
    // The minimum wins over the area: in an area of 1000 by 700 a form of 1200 by 900 gets 1000 by
    // 700, while one of 50 by 20 grows to the frame's minimum.
    sub->resize(size.boundedTo(fMdiArea->size()).expandedTo(sub->minimumSizeHint()));
    // Without this an empty frame would stay behind when the form is deleted on its own.
    QObject::connect(vform, &QObject::destroyed, sub, &QObject::deleteLater);
    return sub;
}

void tqzBaseRibbonForm::set_form_globaltranslatestrings(const tqzGlobalTranslationStrings& vhook) {
    fHooks.translate = vhook;
    fTranslationsEnabled = bool(vhook);
}

// Null forms and forms without a hook get vIdent back; there is no detour to the main form as in
// tqzBaseform. A failing hook or an empty text ends the same way.
QString tqzBaseRibbonForm::_(const tqzBaseRibbonForm* vform, const QString& vIdent) {
    QString result;
    if (vform && vform->fHooks.translate) {
        try {
            result = vform->fHooks.translate(vIdent);
        } catch (...) {
            result.clear();
        }
    }
    return result.isEmpty() ? vIdent : result;
}

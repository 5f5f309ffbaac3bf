// Unit qzFormbase: the plain form bases tqzBaseform and tqzBaseRibbonForm.
//
// A host program installs three hooks once on its main form: the translation of user-interface
// texts, the start of the translation editor and the message dialog. Every form built on these
// bases takes them over from its owner (a form of ours) or from the main form, so a dialog
// finds the host's translation and message boxes without being told.
//
// The created marker (_form_iscreated = 16920) is set from the end of the constructor until the
// destructor starts; outside that window a form's own hooks are not trusted and `_` and
// MessageDlg ask the main form instead. Both are static so they also answer for nullptr.
//
// tqzBaseform is a top-level widget that can be shown modeless (show) or modal (ShowModal,
// ended by setting ModalResult). tqzBaseRibbonForm is a main window whose tool bar (Ribbon())
// stands in for a ribbon.
//
// The translation editor entry: there is no window system menu to extend on X11 or Wayland, so
// the entry "Norquell ERP: Edit Translation of this module" is an action of the form with the
// shortcut Ctrl+Alt+Shift+T (translationEditorAction()); it runs the same command 1223.
#pragma once

#include "platform/ui/message_dialog.h"

#include <QMainWindow>
#include <QPointer>
#include <QWidget>
#include <functional>

class QAction;
class QEventLoop;
class QMdiArea;
class QMdiSubWindow;
class QToolBar;

namespace qz::rtl {
class Component;
}
namespace qz::ui {
class Bar;
class BarManager;
class FormComponent;
}

// Translation of a text id; empty when there is none.
using tqzGlobalTranslationStrings = std::function<QString(const QString& vid)>;
// Opens the translation editor.
using tqzGlobalTranslation_StartEditor = std::function<void()>;
// Shows a message dialog and returns its modal result (qz::ui::mrXxx).
using tqzMessageDlg_Function =
    std::function<int(const QString& vMessageText, qz::ui::MsgDlgType vDlgType, int vButtons, int HelpCtx,
                      const QString& vMessageCaption, int vDefButton, int vMessageModalityLevel)>;

// A form's close handler: Action starts as caHide and may be changed.
enum TCloseAction { caNone = 0, caHide = 1, caFree = 2, caMinimize = 3 };
using tqzCloseEvent = std::function<void(QObject* Sender, int& Action)>;
// Before and after a change of the screen's pixel density.
using tqzDpiChangedEvent = std::function<void(QObject* Sender, int vOldDPI, int vNewDPI)>;

constexpr int kqzFormCreatedMarker = 16920;
constexpr int kqzTranslationEditorCommand = 1223;
inline constexpr const char* kqzTranslationEditorCaption = "Norquell ERP: Edit Translation of this module";

// The three hooks every form base carries.
struct tqzFormHooks {
    tqzGlobalTranslationStrings translate;
    tqzGlobalTranslation_StartEditor startEditor;
    tqzMessageDlg_Function messageDlg;
};

class tqzBaseform : public QWidget {
    Q_OBJECT
    Q_PROPERTY(bool _form_TranslationsEnabled READ _form_TranslationsEnabled)
    Q_PROPERTY(int _form_iscreated READ _form_iscreated)
    Q_PROPERTY(int ModalResult READ ModalResult WRITE setModalResult)
    Q_PROPERTY(bool Scaled READ Scaled WRITE setScaled)
    Q_PROPERTY(int PixelsPerInch READ PixelsPerInch WRITE setPixelsPerInch)

public:
    // AOwner: a form's component (component()), qz::ui::application() or nullptr; the Qt parent
    // is separate (nullptr: a top-level window).
    explicit tqzBaseform(qz::rtl::Component* AOwner = nullptr, QWidget* parent = nullptr);
    ~tqzBaseform() override;

    // The form in the owner tree: owner of the components created on it.
    qz::rtl::Component* component() const;
    qz::rtl::Component* Owner() const;

    bool _form_TranslationsEnabled() const { return fTranslationsEnabled; }
    int _form_iscreated() const { return fIsCreated; }
    const tqzGlobalTranslationStrings& _form_globaltranslatestrings() const { return fHooks.translate; }
    void set_form_globaltranslatestrings(const tqzGlobalTranslationStrings& vhook);
    const tqzGlobalTranslation_StartEditor& _form_globaltranslatestrings_starteditor() const {
        return fHooks.startEditor;
    }
    void set_form_globaltranslatestrings_starteditor(const tqzGlobalTranslation_StartEditor& vhook);
    const tqzMessageDlg_Function& _form_globalmessagedlg() const { return fHooks.messageDlg; }
    void set_form_globalmessagedlg(const tqzMessageDlg_Function& vhook) { fHooks.messageDlg = vhook; }

    // Translates a text: the form's hook on a created form, the main form's otherwise; the text
    // itself when there is no hook or no translation. An exception of the hook is swallowed.
    static QString _(const tqzBaseform* vform, const QString& vIdent);
    QString _(const QString& vIdent) const { return _(this, vIdent); }

    // On a created form: its message hook, or the platform's message dialog. On nullptr or a
    // form outside its created window: the main form's hook, or nothing and 0.
    static int MessageDlg(const tqzBaseform* vform, const QString& vMessageText, qz::ui::MsgDlgType vDlgType,
                          int vButtons, int HelpCtx = 0, const QString& vMessageCaption = QString(),
                          int vDefButton = 0, int vMessageModalityLevel = 0);
    int MessageDlg(const QString& vMessageText, qz::ui::MsgDlgType vDlgType, int vButtons, int HelpCtx = 0,
                   const QString& vMessageCaption = QString(), int vDefButton = 0,
                   int vMessageModalityLevel = 0) const {
        return MessageDlg(this, vMessageText, vDlgType, vButtons, HelpCtx, vMessageCaption, vDefButton,
                          vMessageModalityLevel);
    }

    // Runs Method on the user-interface thread; from another thread the caller waits for it.
    static void Threaded_MethodCall(const std::function<void()>& Method);

    // Adds the translation-editor entry when the editor hook is set (once).
    void AppendLanguageSystemMenu();
    // Runs the editor hook when set.
    void _Start_Translation_Form();
    // A system command of the window (the editor entry is 1223); true when it was handled.
    bool SystemCommand(int vCommand);
    // The translation-editor entry, nullptr while there is none.
    QAction* translationEditorAction() const { return fEditorAction; }

    // Modal use: shows the form modally and returns its modal result (qz::ui::mrXxx). Setting a
    // non-zero ModalResult ends the modal run; closing the window gives mrCancel.
    int ShowModal();
    int ModalResult() const { return fModalResult; }
    void setModalResult(int vresult);
    bool isShownModal() const { return fModalLoop != nullptr; }

    bool Scaled() const { return fScaled; }
    void setScaled(bool vscaled) { fScaled = vscaled; }
    int PixelsPerInch() const { return fPixelsPerInch; }
    void setPixelsPerInch(int vppi) { fPixelsPerInch = vppi; }
    // The screen's pixel density changed to vNewDPI (vertical): fires the two events around the
    // change. Qt scales the form itself, so only the stored value changes here.
    void MonitorDpiChanged(int vNewDPI);

    tqzCloseEvent OnClose;
    tqzDpiChangedEvent OnBeforeMonitorDpiChanged;
    tqzDpiChangedEvent OnAfterMonitorDpiChanged;

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void takeHooksFrom(const QWidget* vform);
    void watchScreen();

    qz::ui::FormComponent* fComponent = nullptr;
    tqzFormHooks fHooks;
    bool fTranslationsEnabled = false;
    int fIsCreated = 0;
    bool fScaled = true;
    int fPixelsPerInch = 0;
    int fModalResult = 0;
    QEventLoop* fModalLoop = nullptr;
    QAction* fEditorAction = nullptr;
    QMetaObject::Connection fDpiConnection;
    bool fScreenWatched = false;
};

class tqzBaseRibbonForm : public QMainWindow {
    Q_OBJECT

public:
    explicit tqzBaseRibbonForm(qz::rtl::Component* AOwner = nullptr, QWidget* parent = nullptr);
    ~tqzBaseRibbonForm() override;

    qz::rtl::Component* component() const;
    qz::rtl::Component* Owner() const;
    // The tool bar in place of the ribbon.
    QToolBar* Ribbon() const { return fRibbon; }
    // The form's bar manager (owned by the form) and the bar over Ribbon(), made on first use.
    qz::ui::BarManager* BarManager();
    qz::ui::Bar* RibbonBar();
    // The MDI area: nullptr until the first MDI child comes, then the central widget (one the
    // host set before stays a hidden child).
    QMdiArea* MdiArea() const;
    // Shows vform inside the MDI area (made now when missing) and returns its sub-window; the
    // sub-window goes when the form is deleted.
    QMdiSubWindow* AddMDIChild(QWidget* vform);

    bool _form_TranslationsEnabled() const { return fTranslationsEnabled; }
    int _form_iscreated() const { return fIsCreated; }
    const tqzGlobalTranslationStrings& _form_globaltranslatestrings() const { return fHooks.translate; }
    void set_form_globaltranslatestrings(const tqzGlobalTranslationStrings& vhook);
    const tqzGlobalTranslation_StartEditor& _form_globaltranslatestrings_starteditor() const {
        return fHooks.startEditor;
    }
    void set_form_globaltranslatestrings_starteditor(const tqzGlobalTranslation_StartEditor& vhook) {
        fHooks.startEditor = vhook;
    }
    const tqzMessageDlg_Function& _form_globalmessagedlg() const { return fHooks.messageDlg; }
    void set_form_globalmessagedlg(const tqzMessageDlg_Function& vhook) { fHooks.messageDlg = vhook; }

    // Translates through this form's own hook only; the text itself otherwise (also for nullptr).
    static QString _(const tqzBaseRibbonForm* vform, const QString& vIdent);
    QString _(const QString& vIdent) const { return _(this, vIdent); }

    bool Scaled() const { return fScaled; }
    void setScaled(bool vscaled) { fScaled = vscaled; }
    int PixelsPerInch() const { return fPixelsPerInch; }
    void setPixelsPerInch(int vppi) { fPixelsPerInch = vppi; }

private:
    qz::ui::FormComponent* fComponent = nullptr;
    QToolBar* fRibbon = nullptr;
    QPointer<qz::ui::BarManager> fBarManager;
    QPointer<qz::ui::Bar> fRibbonBar;
    QPointer<QMdiArea> fMdiArea;
    tqzFormHooks fHooks;
    bool fTranslationsEnabled = false;
    int fIsCreated = 0;
    bool fScaled = true;
    int fPixelsPerInch = 0;
};

// The main form's hooks as a form outside its created window (or nullptr) sees them: empty
// when there is no main form or it is vasking itself.
tqzGlobalTranslationStrings qzMainFormTranslationHook(const QWidget* vasking);
tqzMessageDlg_Function qzMainFormMessageDlgHook(const QWidget* vasking);

#include "platform/ui/message_dialog.h"

#include "platform/ui/program_language.h"

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QThread>
#include <QMutex>
#include <QPushButton>
#include <algorithm>
#include <cstdio>

namespace qz::ui {

namespace {

QMutex g_mutex;
MessageHandler g_handler;

// What a title bar holds beside its caption (the window's icon and its buttons), in pixels.
constexpr int kTitleBarDecorations = 150;
// The most room a caption claims (a longer one is cut by the window manager, not the box).
constexpr int kLongestCaptionRoom = 400;

int firstButtonResult(int buttons) {
    if (buttons & mbOK) return mrOk;
    if (buttons & mbYes) return mrYes;
    if (buttons & mbCancel) return mrCancel;
    if (buttons & mbNo) return mrNo;
    if (buttons & mbAbort) return mrAbort;
    if (buttons & mbRetry) return mrRetry;
    if (buttons & mbIgnore) return mrIgnore;
    return mrOk;
}

const char* typeWord(MsgDlgType t) {
    switch (t) {
    case MsgDlgType::Warning: return "Warnung";
    case MsgDlgType::Error: return "Fehler";
    case MsgDlgType::Confirmation: return "Bestätigung";
    case MsgDlgType::Information: return "Information";
    default: return "Meldung";
    }
}

struct ButtonMap {
    int bit;
    QMessageBox::StandardButton button;
    int result;
};

constexpr ButtonMap kButtonMaps[] = {
    {mbYes, QMessageBox::Yes, mrYes},         {mbNo, QMessageBox::No, mrNo},
    {mbOK, QMessageBox::Ok, mrOk},            {mbCancel, QMessageBox::Cancel, mrCancel},
    {mbAbort, QMessageBox::Abort, mrAbort},   {mbRetry, QMessageBox::Retry, mrRetry},
    {mbIgnore, QMessageBox::Ignore, mrIgnore}, {mbAll, QMessageBox::YesToAll, mrAll},
    {mbNoToAll, QMessageBox::NoToAll, mrNoToAll}, {mbYesToAll, QMessageBox::YesToAll, mrYesToAll},
    {mbHelp, QMessageBox::Help, mrNone},
};

// The caption of a box of a type, as the Windows system's message dialogs have it, in the
// program's language (German for a language without such texts).
QString captionOf(MsgDlgType t) {
    struct Captions {
        int language;
        const char* warning;
        const char* error;
        const char* information;
        const char* confirmation;
    };
    static const Captions captions[] = {
        {1, "Warnung", "Fehler", "Informationen", "Bestätigen"},
        {2, "Uyarı", "Hata", "Bilgi", "Onay"},
        {3, "Warning", "Error", "Information", "Confirm"},
    };
    const Captions* c = &captions[0];
    for (const Captions& candidate : captions)
        if (candidate.language == programLanguage()) c = &candidate;
    switch (t) {
    case MsgDlgType::Warning: return QString::fromUtf8(c->warning);
    case MsgDlgType::Error: return QString::fromUtf8(c->error);
    case MsgDlgType::Information: return QString::fromUtf8(c->information);
    case MsgDlgType::Confirmation: return QString::fromUtf8(c->confirmation);
    case MsgDlgType::Custom: break;
    }
    return QCoreApplication::applicationName();
}

int showBox(const MessageRequest& r) {
    const std::unique_ptr<QMessageBox> box = createMessageBox(r);
    const int pressed = box->exec();
    for (const ButtonMap& m : kButtonMaps)
        if ((r.buttons & m.bit) && pressed == m.button) return m.result;
    return mrCancel;
}

int defaultHandler(const MessageRequest& r) {
    if (canAskUser()) return showBox(r);
    std::fprintf(stderr, "%s: %s\n", typeWord(r.type), r.text.toLocal8Bit().constData());
    if (r.defaultResult != mrNone) return r.defaultResult;
    if ((r.buttons & r.defaultButton) && modalResultOf(r.defaultButton) != mrNone) return modalResultOf(r.defaultButton);
    return firstButtonResult(r.buttons);
}

} // namespace

std::unique_ptr<QMessageBox> createMessageBox(const MessageRequest& r) {
    auto box = std::make_unique<QMessageBox>();
    // A box of a program whose window stays on top (the starter's) would open behind it:
    // it stays on top too.
    for (const QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible() && (w->windowFlags() & Qt::WindowStaysOnTopHint)) {
            box->setWindowFlag(Qt::WindowStaysOnTopHint);
            break;
        }
    switch (r.type) {
    case MsgDlgType::Warning: box->setIcon(QMessageBox::Warning); break;
    case MsgDlgType::Error: box->setIcon(QMessageBox::Critical); break;
    case MsgDlgType::Confirmation: box->setIcon(QMessageBox::Question); break;
    case MsgDlgType::Information: box->setIcon(QMessageBox::Information); break;
    default: break;
    }
    box->setWindowTitle(r.caption.isEmpty() ? captionOf(r.type) : r.caption);
    box->setText(r.text);
    // A short text ("Fertig.") makes a box narrower than its title bar needs: the window
    // manager would cut the caption. The text is given room for the caption and the title
    // bar's icon and buttons.
    if (auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"))) {
        const QFontMetrics title(QApplication::font("QMdiSubWindowTitleBar"));
        label->setMinimumWidth(std::min(title.horizontalAdvance(box->windowTitle()), kLongestCaptionRoom) +
                               kTitleBarDecorations);
    }
    QMessageBox::StandardButtons buttons;
    for (const ButtonMap& m : kButtonMaps)
        if (r.buttons & m.bit) buttons |= m.button;
    if (!buttons) buttons = QMessageBox::Ok;
    box->setStandardButtons(buttons);
    for (const ButtonMap& m : kButtonMaps)
        if (r.defaultButton == m.bit && (r.buttons & m.bit)) box->setDefaultButton(m.button);
    return box;
}

int modalResultOf(int button) {
    switch (button) {
    case mbYes: return mrYes;
    case mbNo: return mrNo;
    case mbOK: return mrOk;
    case mbCancel: return mrCancel;
    case mbAbort: return mrAbort;
    case mbRetry: return mrRetry;
    case mbIgnore: return mrIgnore;
    case mbAll: return mrAll;
    case mbNoToAll: return mrNoToAll;
    case mbYesToAll: return mrYesToAll;
    default: return mrNone;
    }
}

bool canAskUser() {
    if (!qobject_cast<QApplication*>(QCoreApplication::instance())) return false;
    // A box can only open on the user-interface thread; other threads (a web host's page
    // scripts) go to the unattended answer.
    if (QThread::currentThread() != QCoreApplication::instance()->thread()) return false;
    if (!qEnvironmentVariableIsEmpty("CI")) return false;
    const QString platform = QGuiApplication::platformName();
    return platform != QLatin1String("offscreen") && platform != QLatin1String("minimal");
}

void setMessageHandler(MessageHandler handler) {
    QMutexLocker lock(&g_mutex);
    g_handler = std::move(handler);
}

MessageHandler messageHandler() {
    QMutexLocker lock(&g_mutex);
    return g_handler ? g_handler : MessageHandler(defaultHandler);
}

int messageDlg(const QString& text, MsgDlgType type, int buttons, int defaultResult) {
    MessageRequest r;
    r.text = text;
    r.type = type;
    r.buttons = buttons;
    r.defaultResult = defaultResult;
    return messageHandler()(r);
}

void showMessage(const QString& text) { messageDlg(text, MsgDlgType::Information, mbOK, mrOk); }

void showError(const QString& text) { messageDlg(text, MsgDlgType::Error, mbOK, mrOk); }

} // namespace qz::ui

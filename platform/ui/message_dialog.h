// Message dialogs behind one replaceable hook, with the Windows system's buttons and modal results.
//
// The default handler shows a QMessageBox when a person can answer (a QApplication on a real
// display, not in CI); otherwise it writes the message to stderr and answers with the default
// result, so that no run without a person ever waits on a box. Hosts, tests and batch runs
// install their own handler.
#pragma once

#include <QString>
#include <functional>
#include <memory>

class QMessageBox;

namespace qz::ui {

enum class MsgDlgType { Warning, Error, Information, Confirmation, Custom };

// Buttons, combined as a bit set.
enum MsgDlgBtn : int {
    mbYes = 1 << 0,
    mbNo = 1 << 1,
    mbOK = 1 << 2,
    mbCancel = 1 << 3,
    mbAbort = 1 << 4,
    mbRetry = 1 << 5,
    mbIgnore = 1 << 6,
    mbAll = 1 << 7,
    mbNoToAll = 1 << 8,
    mbYesToAll = 1 << 9,
    mbHelp = 1 << 10,
};

// The usual button combinations.
constexpr int mbYesNoCancel = mbYes | mbNo | mbCancel;
constexpr int mbYesNo = mbYes | mbNo;
constexpr int mbOKCancel = mbOK | mbCancel;
constexpr int mbAbortRetryIgnore = mbAbort | mbRetry | mbIgnore;

// Modal results numbered as on the Windows system.
enum ModalResult : int {
    mrNone = 0,
    mrOk = 1,
    mrCancel = 2,
    mrAbort = 3,
    mrRetry = 4,
    mrIgnore = 5,
    mrYes = 6,
    mrNo = 7,
    mrAll = 8,
    mrNoToAll = 9,
    mrYesToAll = 10,
};

struct MessageRequest {
    QString text;
    MsgDlgType type = MsgDlgType::Information;
    int buttons = mbOK;
    int defaultResult = mrOk; // the answer given when nobody can be asked
    QString caption;
    int helpContext = 0;
    int defaultButton = 0; // one MsgDlgBtn: the button that has the focus (0: the first one)
};

using MessageHandler = std::function<int(const MessageRequest&)>;

// Installs a handler for the whole process; an empty function restores the default one.
void setMessageHandler(MessageHandler handler);
MessageHandler messageHandler();

// The modal result a button gives (mbOK -> mrOk, ...); mrNone for mbHelp and unknown values.
int modalResultOf(int button);

// Shows a message and returns the modal result.
int messageDlg(const QString& text, MsgDlgType type, int buttons, int defaultResult = mrNone);
void showMessage(const QString& text);
void showError(const QString& text);

// The box the default handler shows for a request (not yet shown), in the program's language
// (platform/ui/program_language.h): the buttons carry Qt's texts ("&Ja", "&Nein", "OK",
// "Abbrechen" in German); without a caption of its own the box is captioned by its type
// ("Warnung", "Fehler", "Informationen", "Bestätigen"; a custom box by the program's name).
// The box is wide enough for its caption and the title bar's icon and buttons.
std::unique_ptr<QMessageBox> createMessageBox(const MessageRequest& r);

// True when the default handler may show a window (a QApplication on a real display, not CI).
bool canAskUser();

} // namespace qz::ui

// Unit zTools: string, number and small system helpers without state, the notify-event
// dispatcher for closures, the password prompt and unique component names.
#pragma once

#include "platform/rtl/component.h"
#include "platform/rtl/datetime.h"

#include <QString>
#include <functional>
#include <memory>

class QDialog;

// --- notify events for closures ---------------------------------------------------------------

// A notify event: called with the object that fired it.
using TqzNotifyEvent = std::function<void(QObject* Sender)>;
using TqzNotifyClosure = std::function<void(QObject* Sender)>;

// Holds a closure for the lifetime of its owner and hands out notify events that call it.
// An event handed out stays safe to call after the dispatcher is gone: it then does nothing.
class TqzNotifyEventDispatcher : public qz::rtl::Component {
    Q_OBJECT

public:
    explicit TqzNotifyEventDispatcher(qz::rtl::Component* AOwner);

    // Creates a dispatcher owned by AOwner (freed with it), attaches the closure and returns
    // its notify event. Without an owner the returned event (and its copies) own the dispatcher.
    static TqzNotifyEvent Create(qz::rtl::Component* AOwner, TqzNotifyClosure AClosure);

    // Stores the closure (replacing one attached before) and returns the notify event that
    // calls it with its sender while this dispatcher lives.
    TqzNotifyEvent Attach(TqzNotifyClosure AClosure);

    // The event method: calls the closure with Sender when one is attached.
    void Notify(QObject* Sender);

private:
    TqzNotifyClosure FClosure;
};

// --- password prompt --------------------------------------------------------------------------

// Replaceable prompt: caption, label text, width and height (0: the defaults 355 x 150) ->
// the text entered on "OK", empty otherwise.
using TqzPasswordPrompt =
    std::function<QString(const QString& vcaption, const QString& vlabel, int vwidth, int vheight)>;

// Installs a prompt for the whole process; an empty function restores the default, which
// shows the dialog of qzBuildInputPasswordBox modally when a person can answer
// (qz::ui::canAskUser) and otherwise answers at once with an empty text.
void qzSetInputPasswordPrompt(TqzPasswordPrompt vprompt);

// Asks for a password through the installed prompt; empty when cancelled.
QString qzInputPasswordBox(const QString& vcaption, const QString& vlabel, int vwidth = 0, int vheight = 0);

// The hidden prompt dialog: named "qzInputPasswordBox" + a random number 0..999, always on
// top, centred on the screen, vwidth x vheight (0: 355 x 150); a word-wrapped label at
// (10, 5) of width - 35 x 30; a password edit "epassword" at (10, 45) of width - 35; the
// buttons "&Abbrechen" (rejects) at (110, 80) and "&Ok" (accepts) at (230, 80), 100 x 25.
// The edit has the focus; accepting yields its text.
std::unique_ptr<QDialog> qzBuildInputPasswordBox(const QString& vcaption, const QString& vlabel,
                                                 int vwidth = 0, int vheight = 0);

// --- component names --------------------------------------------------------------------------

// The component-name alphabets: the foundation's, and the backup tool's without "-".
inline constexpr const char* kqzComponentNameChars = "abcdefghijklmnopqrstuvwxyz_-0123456789";
inline constexpr const char* kqzBackupComponentNameChars = "abcdefghijklmnopqrstuvwxyz_0123456789";

// vtext lower-cased (ASCII), trimmed and reduced to valphabet; then, with an owner, the first
// of that text, text + "0" ... text + "100" that neither the owner nor the owner's own owner
// has as a component; the text itself when all are taken. "Kunde Nr. 1" gives "kundenr1".
QString qzUniqueComponentName(const qz::rtl::Component* vowner, const QString& vtext,
                              const QString& valphabet = QLatin1String(kqzComponentNameChars));

// --- system -------------------------------------------------------------------------------------

// True in a remote session: an SSH login (SSH_CONNECTION or SSH_CLIENT set), an xrdp session
// (XRDP_SESSION, XRDP_SOCKET_PATH) or an X2Go session (X2GO_SESSION, X2GO_AGENT_PID).
bool qzIsRemoteSession();

// --- characters and case ------------------------------------------------------------------------

// Keeps (vdrop false) or drops (vdrop true) the characters of vtext found in the alphabet,
// compared with ASCII letters upper-cased; kept characters stay as written. An alphabet
// blank after trimming is "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"; vextra is appended unless
// it is blank after trimming.
QString qzFilterChars(const QString& vtext, const QString& valphabet, bool vdrop, const QString& vextra);

// Lower case of the whole Unicode range by the rules of the current locale.
QString qzLowerCase(const QString& vtext);

// Every occurrence of vold replaced by vnew, without regard to case. An empty vold changes nothing.
QString qzStringReplaceAll(const QString& vtext, const QString& vold, const QString& vnew);

// 1-based position of vpart in vtext with ASCII letters compared without case; 0 when absent.
int qzPosNoCase(const QString& vtext, const QString& vpart);

// Overwrites vtarget from the 1-based vposition on with vtext; vtarget keeps its length,
// characters that would fall outside it are left out.
void qzOverwriteAt(QString& vtarget, const QString& vtext, int vposition);

// --- numbers --------------------------------------------------------------------------------------

// Two decimals, no thousands separators, "." as decimal point: 1234.5 gives "1234.50".
QString qzFloatToStrDot(double vvalue);

// Decimal text of at least two digits: 7 gives "07"; larger numbers keep all their digits.
QString qzIntToStr2(int vvalue);

// Exactly three digits: zero-padded, or the last three digits of a longer number (1234: "234").
QString qzVersionGroup(qint64 vvalue);

// "0" prepended until vtext has vlength characters; a longer text stays as it is.
QString qzZeroPad(const QString& vtext, int vlength);

// Up to the next multiple of 0.5: 1.2 gives 1.5, 1.5 stays, -1.2 gives -1.0.
double qzroundup_0_5(double vvalue);

// The system's money rounding, computed in 80-bit extended precision: s = value * 10^digits,
// nudged by 0.01 away from zero, then integer part of s + integer part of twice its fraction,
// divided by 10^digits. Halves and scaled remainders from .49 on round away from zero:
// 1.005 gives 1.01, 1.2349 gives 1.24, 1.2348 gives 1.23, -0.125 gives -0.13.
double qzround(long double vvalue, int vdigits);
double qztmcurr(long double vvalue);  // qzround to 2 decimals
double qztmcurr3(long double vvalue); // 3 decimals
double qztmcurr4(long double vvalue); // 4 decimals
double qztmcurr6(long double vvalue); // 6 decimals

// --- file information ---------------------------------------------------------------------------

// Information on one file, as a directory search gives it.
struct _fileinfo {
    QString falternatename;                // the short 8.3 name: always empty here, no such names exist
    QString fattribute;                    // attribute text, see qzGetFileInfo
    qz::rtl::TDateTime fcreationtime = 0;  // local
    qz::rtl::TDateTime flastaccestime = 0; // local
    qint64 filesize = 0;                   // bytes
};

// A Windows file time: 100-nanosecond steps since 1601-01-01 00:00 UTC.
using TqzFileTime = qint64;

// The file time as a local date-time; 1900-01-01 when it cannot be represented.
qz::rtl::TDateTime qzFileTimeToDateTime(TqzFileTime vfiletime);

// Fills vinfo for an existing file (a missing one leaves vinfo as it was). fattribute is
// set only for exactly one attribute: read-only (no write permission for the owner)
// "Attribute - Read only file", hidden (the name starts with ".") "Attribute - File is
// hidden", neither "Attribute - File has no any attributes"; read-only and hidden together,
// and folders, leave it as it was. The creation time is the birth time where the file
// system records one, else the last change of the content.
void qzGetFileInfo(const QString& vfile, _fileinfo& vinfo);

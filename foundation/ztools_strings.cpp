/*
 * Collects small helpers, many of which work on their arguments alone: text filtering and
 * replacement, zero padding, decimal rounding, file times and component names. Two parts involve
 * more. The password prompt goes through a replaceable handler, kept behind a mutex, and falls
 * back to a built-in modal dialog. The event dispatcher turns a closure into an event handler, and
 * its lifetime hangs on an owner component or, without one, on the handler itself.
 */
#include "foundation/ztools_strings.h"

#include "platform/rtl/formatting.h"
#include "platform/ui/message_dialog.h"

#include <QDateTime>
#include <QDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMutex>
#include <QPointer>
#include <QPushButton>
#include <QRandomGenerator>
#include <QScreen>

#include <cmath>
#include <limits>

namespace {

// --- password prompt ---------------------------------------------------------------------------

constexpr int kDefaultPromptWidth = 355;
constexpr int kDefaultPromptHeight = 150;
constexpr int kPromptMargin = 10;
// With the default width of 355 the label and the edit are 320 wide and end at 330, the same edge
// as the Ok button (230 + 100).
constexpr int kPromptInnerWidthCut = 35;
constexpr int kLabelTop = 5;
constexpr int kLabelHeight = 30;
constexpr int kEditTop = 45;
constexpr int kButtonTop = 80;
constexpr int kButtonWidth = 100;
constexpr int kButtonHeight = 25;
constexpr int kCancelLeft = 110;
constexpr int kOkLeft = 230;
constexpr int kPromptNameRange = 1000;

QMutex g_promptMutex;
TqzPasswordPrompt g_prompt;

QString defaultPrompt(const QString& vcaption, const QString& vlabel, int vwidth, int vheight) {
    // Nobody can answer in a run without a person: that is a cancel, never a wait.
    if (!qz::ui::canAskUser()) return {};
    const std::unique_ptr<QDialog> box = qzBuildInputPasswordBox(vcaption, vlabel, vwidth, vheight);
    // A cancel and an accepted empty password both give an empty text, so callers cannot tell them
    // apart.
    if (box->exec() != QDialog::Accepted) return {};
    // The object name is the only link to the edit made in qzBuildInputPasswordBox; the two texts
    // must stay the same, or the search gives null.
    return box->findChild<QLineEdit*>(QStringLiteral("epassword"))->text();
}

// --- characters --------------------------------------------------------------------------------

QChar asciiUpper(QChar c) {
    // Only a to z change, so the result does not depend on the locale and letters such as "ä" stay
    // as they are.
    return (c >= QLatin1Char('a') && c <= QLatin1Char('z')) ? QChar(c.unicode() - 'a' + 'A') : c;
}

QChar asciiLower(QChar c) {
    return (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) ? QChar(c.unicode() - 'A' + 'a') : c;
}

QString asciiLowerText(const QString& vtext) {
    QString result = vtext;
    for (QChar& c : result)
        c = asciiLower(c);
    return result;
}

// --- file times --------------------------------------------------------------------------------

// 100-ns steps from 1601-01-01 to 1970-01-01.
constexpr qint64 kFileTimeUnixEpoch = 116444736000000000LL;
// One millisecond is 10000 steps of 100 ns.
constexpr qint64 kFileTimeStepsPerMSec = 10000;

TqzFileTime toFileTime(const QDateTime& vtime) {
    return vtime.toMSecsSinceEpoch() * kFileTimeStepsPerMSec + kFileTimeUnixEpoch;
}

} // namespace

// --- TqzNotifyEventDispatcher --------------------------------------------------------------------

TqzNotifyEventDispatcher::TqzNotifyEventDispatcher(qz::rtl::Component* AOwner) : Component(AOwner) {}

TqzNotifyEvent TqzNotifyEventDispatcher::Create(qz::rtl::Component* AOwner, TqzNotifyClosure AClosure) {
    // Nothing here deletes this dispatcher; its lifetime is left to the owner, and the returned
    // event merely watches it.
    if (AOwner) return (new TqzNotifyEventDispatcher(AOwner))->Attach(std::move(AClosure));
    // Without an owner the event keeps its dispatcher alive instead.
    auto keeper = std::make_shared<TqzNotifyEventDispatcher>(nullptr);
    // Attach would not do here: its event holds only a weak pointer, so the dispatcher would be
    // gone when this function returns.
    keeper->FClosure = std::move(AClosure);
    return [keeper](QObject* Sender) { keeper->Notify(Sender); };
}

TqzNotifyEvent TqzNotifyEventDispatcher::Attach(TqzNotifyClosure AClosure) {
    FClosure = std::move(AClosure);
    // The QPointer turns null when the dispatcher is destroyed, so an event that outlives it does
    // nothing.
    QPointer<TqzNotifyEventDispatcher> self(this);
    return [self](QObject* Sender) {
        if (self) self->Notify(Sender);
    };
}

void TqzNotifyEventDispatcher::Notify(QObject* Sender) {
    // A copy, so that a closure that replaces itself or frees its dispatcher runs to its end.
    const TqzNotifyClosure closure = FClosure;
    if (closure) closure(Sender);
}

// --- password prompt ---------------------------------------------------------------------------

void qzSetInputPasswordPrompt(TqzPasswordPrompt vprompt) {
    QMutexLocker lock(&g_promptMutex);
    // An empty handler brings the built-in dialog back.
    g_prompt = std::move(vprompt);
}

QString qzInputPasswordBox(const QString& vcaption, const QString& vlabel, int vwidth, int vheight) {
    TqzPasswordPrompt prompt;
    {
        // The handler is copied and the lock released before it runs. An open prompt therefore
        // does not block qzSetInputPasswordPrompt, and a handler may call that function itself
        // without a deadlock.
        QMutexLocker lock(&g_promptMutex);
        prompt = g_prompt;
    }
    if (!prompt) return defaultPrompt(vcaption, vlabel, vwidth, vheight);
    return prompt(vcaption, vlabel, vwidth, vheight);
}

std::unique_ptr<QDialog> qzBuildInputPasswordBox(const QString& vcaption, const QString& vlabel, int vwidth,
                                                 int vheight) {
    // Zero selects the default for each dimension by itself.
    const int width = vwidth == 0 ? kDefaultPromptWidth : vwidth;
    const int height = vheight == 0 ? kDefaultPromptHeight : vheight;
    auto box = std::make_unique<QDialog>(nullptr, Qt::Dialog | Qt::WindowStaysOnTopHint);
    // The number runs from 0 to 999 and can repeat, so the name is not a unique key.
    box->setObjectName(
        QStringLiteral("qzInputPasswordBox%1").arg(QRandomGenerator::global()->bounded(kPromptNameRange)));
    box->setWindowTitle(vcaption);
    box->setModal(true);
    box->resize(width, height);
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        box->move(area.center() - QPoint(width / 2, height / 2));
    }

    // The box is the parent of the label, edit and buttons and deletes them with itself; the
    // caller owns only the returned box.
    auto* label = new QLabel(vlabel, box.get());
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    label->setGeometry(kPromptMargin, kLabelTop, width - kPromptInnerWidthCut, kLabelHeight);

    auto* edit = new QLineEdit(box.get());
    edit->setObjectName(QStringLiteral("epassword"));
    edit->setEchoMode(QLineEdit::Password);
    edit->move(kPromptMargin, kEditTop);
    edit->resize(width - kPromptInnerWidthCut, edit->sizeHint().height());

    // Neither button is the default one, so Return in the edit does not end the prompt.
    auto* cancel = new QPushButton(QStringLiteral("&Abbrechen"), box.get());
    cancel->setObjectName(QStringLiteral("bcancel"));
    cancel->setAutoDefault(false);
    // Both buttons keep fixed places whatever size is asked for; only the label and the edit
    // follow the width.
    cancel->setGeometry(kCancelLeft, kButtonTop, kButtonWidth, kButtonHeight);
    QObject::connect(cancel, &QPushButton::clicked, box.get(), &QDialog::reject);

    auto* ok = new QPushButton(QStringLiteral("&Ok"), box.get());
    ok->setObjectName(QStringLiteral("bok"));
    ok->setAutoDefault(false);
    ok->setGeometry(kOkLeft, kButtonTop, kButtonWidth, kButtonHeight);
    QObject::connect(ok, &QPushButton::clicked, box.get(), &QDialog::accept);

    box->setTabOrder(edit, cancel);
    box->setTabOrder(cancel, ok);
    edit->setFocus();
    return box;
}

// --- component names ---------------------------------------------------------------------------

QString qzUniqueComponentName(const qz::rtl::Component* vowner, const QString& vtext,
                              const QString& valphabet) {
    // The filter copies characters as they stand, so the text stays lower case even with an
    // upper-case alphabet. With an empty valphabet "Abt. 7" gives the base "abt7", which is then
    // made unique for the owner.
    const QString base = qzFilterChars(asciiLowerText(vtext).trimmed(), valphabet, false, QString());
    return qz::rtl::uniqueComponentName(vowner, base);
}

// --- system ------------------------------------------------------------------------------------

bool qzIsRemoteSession() {
    // One variable with content is enough; one that is set but empty does not count.
    for (const char* name : {"SSH_CONNECTION", "SSH_CLIENT", "XRDP_SESSION", "XRDP_SOCKET_PATH",
                             "X2GO_SESSION", "X2GO_AGENT_PID"})
        if (!qEnvironmentVariableIsEmpty(name)) return true;
    return false;
}

// --- characters and case -----------------------------------------------------------------------

QString qzFilterChars(const QString& vtext, const QString& valphabet, bool vdrop, const QString& vextra) {
    QString alphabet = valphabet;
    if (alphabet.trimmed().isEmpty()) alphabet = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789");
    // A vextra of blanks alone is ignored, while " -" adds both the space and the hyphen.
    if (!vextra.trimmed().isEmpty()) alphabet += vextra;
    for (QChar& c : alphabet)
        c = asciiUpper(c);

    QString result;
    result.reserve(vtext.size());
    for (const QChar c : vtext) {
        const bool found = alphabet.contains(asciiUpper(c));
        // Without vdrop the characters of the alphabet stay, with it all others do. For the
        // alphabet "ab" the text "CAb1" gives "Ab" or "C1"; the comparison ignores ASCII case, the
        // result keeps it.
        if (found != vdrop) result += c;
    }
    return result;
}

QString qzLowerCase(const QString& vtext) {
    // This follows the default locale and also changes letters outside a to z, unlike the ASCII
    // helpers above.
    return QLocale().toLower(vtext);
}

QString qzStringReplaceAll(const QString& vtext, const QString& vold, const QString& vnew) {
    // For an empty search text Qt would insert vnew around each character.
    if (vold.isEmpty()) return vtext;
    QString result = vtext;
    return result.replace(vold, vnew, Qt::CaseInsensitive);
}

int qzPosNoCase(const QString& vtext, const QString& vpart) {
    if (vpart.isEmpty()) return 0;
    // Positions count from 1, and the -1 of a failed search becomes 0: "LL" in "Hello" gives 3. An
    // empty part counts as not found.
    return int(asciiLowerText(vtext).indexOf(asciiLowerText(vpart))) + 1;
}

void qzOverwriteAt(QString& vtarget, const QString& vtext, int vposition) {
    for (qsizetype i = 0; i < vtext.size(); ++i) {
        // Positions count from 1, and what falls outside the target is dropped, so its length
        // never changes. "XY" written over "abcd" gives "abcX" at 4 and "Ybcd" at 0.
        const qsizetype at = qsizetype(vposition) - 1 + i;
        if (at >= 0 && at < vtarget.size()) vtarget[at] = vtext[i];
    }
}

// --- numbers -----------------------------------------------------------------------------------

QString qzFloatToStrDot(double vvalue) {
    // The padding to 16 characters is trimmed off again and a decimal comma becomes a dot, so 3.5
    // gives "3.50".
    return qz::rtl::Format(QStringLiteral("%16.2F"), {qz::rtl::Variant(vvalue)})
        .trimmed()
        .replace(QLatin1Char(','), QLatin1Char('.'));
}

QString qzIntToStr2(int vvalue) {
    // Longer numbers are not cut: 5 gives "05", 123 stays "123".
    return qzZeroPad(QString::number(vvalue), 2);
}

QString qzVersionGroup(qint64 vvalue) {
    const QString digits = QString::number(vvalue);
    // Unlike the plain padding, this also shortens: 7 gives "007", 4567 gives "567".
    return digits.size() > 3 ? digits.right(3) : qzZeroPad(digits, 3);
}

QString qzZeroPad(const QString& vtext, int vlength) {
    return vtext.size() >= vlength ? vtext : QString(vlength - vtext.size(), QLatin1Char('0')) + vtext;
}

double qzroundup_0_5(double vvalue) {
    // Rounds up to the next half, toward zero for negative values: 2.1 gives 2.5, 2.5 stays, and
    // -2.1 gives -2.0.
    return double(std::ceil(2.0L * vvalue) / 2.0L);
}

double qzround(long double vvalue, int vdigits) {
    // The nudge lifts values that binary storage holds just below a half. It also moves the limit,
    // so rounding away from zero starts near 0.49 of the last kept place instead of 0.5.
    constexpr long double kNudge = 0.01L;
    const long double p = std::pow(10.0L, vdigits);
    long double s = vvalue * p;
    s = vvalue >= 0 ? s + kNudge : s - kNudge;
    const long double whole = std::trunc(s);
    const long double fraction = s - whole;
    // The doubled fraction is cut to 0 or 1, with the sign of the value. For 1.005 and two digits
    // s is about 100.51, whole is 100, 2 * 0.51 cuts to 1, and 101 / 100 gives 1.01; -1.005 gives
    // -1.01 the same way.
    return double((whole + std::trunc(2.0L * fraction)) / p);
}

double qztmcurr(long double vvalue) {
    return qzround(vvalue, 2);
}
double qztmcurr3(long double vvalue) {
    return qzround(vvalue, 3);
}
double qztmcurr4(long double vvalue) {
    return qzround(vvalue, 4);
}
double qztmcurr6(long double vvalue) {
    return qzround(vvalue, 6);
}

// --- file information --------------------------------------------------------------------------

qz::rtl::TDateTime qzFileTimeToDateTime(TqzFileTime vfiletime) {
    constexpr qz::rtl::TDateTime kFallback = 2.0; // 1900-01-01
    // Below this the subtraction overflows; such times lie far before the year 1 anyway.
    if (vfiletime < std::numeric_limits<qint64>::min() + kFileTimeUnixEpoch) return kFallback;
    // The division drops anything finer than a millisecond.
    const qint64 msecs = (vfiletime - kFileTimeUnixEpoch) / kFileTimeStepsPerMSec;
    const QDateTime local = QDateTime::fromMSecsSinceEpoch(msecs, Qt::LocalTime);
    if (!local.isValid() || local.date().year() < 1 || local.date().year() > 9999) return kFallback;
    return qz::rtl::fromQDateTime(local);
}

void qzGetFileInfo(const QString& vfile, _fileinfo& vinfo) {
    const QFileInfo info(vfile);
    // A missing file leaves vinfo untouched, so the caller sees whatever was in it before.
    if (!info.exists()) return;

    // Only the owner's write bit counts here, not whether the current user may write.
    const bool readOnly = !(info.permissions() & QFileDevice::WriteOwner);
    const bool hidden = info.fileName().startsWith(QLatin1Char('.'));
    // A folder, and a file that is both hidden and read-only, gets no text here, so fattribute
    // keeps its earlier value.
    if (!info.isDir()) {
        if (readOnly && !hidden)
            vinfo.fattribute = QStringLiteral("Attribute - Read only file");
        else if (hidden && !readOnly)
            vinfo.fattribute = QStringLiteral("Attribute - File is hidden");
        else if (!hidden && !readOnly)
            vinfo.fattribute = QStringLiteral("Attribute - File has no any attributes");
    }

    QDateTime created = info.birthTime();
    // Not every file system records a creation time; the last change then stands in for it.
    if (!created.isValid()) created = info.lastModified();
    vinfo.fcreationtime = qzFileTimeToDateTime(toFileTime(created));
    vinfo.flastaccestime = qzFileTimeToDateTime(toFileTime(info.lastRead()));
    vinfo.filesize = info.size();
    vinfo.falternatename.clear();
}

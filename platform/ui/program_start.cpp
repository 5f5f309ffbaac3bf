/*
 * Prepares a program's surroundings before its windows appear. prepareProgramEnvironment() sees to
 * a private runtime folder, and prepareProgramWindows() sets the dialogs, language and window
 * placement. Both install the filter that drops platform messages, whichever runs first.
 */
#include "platform/ui/program_start.h"

#include "platform/translate/translate.h"
#include "platform/ui/file_dialogs.h"
#include "platform/ui/program_language.h"
#include "platform/ui/window_placement.h"

#include <QApplication>
#include <QByteArray>
#include <QEvent>
#include <QFile>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace qz::ui {

namespace {

constexpr mode_t kPrivateFolderMode = 0700;

// A folder Qt accepts as the runtime folder without a word: ours, 0700, not a link.
bool isPrivateFolder(const QByteArray& path) {
    // lstat() looks at a link itself, so a link to a folder fails the directory test below.
    struct stat st {};
    if (path.isEmpty() || ::lstat(path.constData(), &st) != 0) return false;
    return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 07777) == kPrivateFolderMode;
}

QByteArray tempRoot() {
    const QByteArray tmp = qgetenv("TMPDIR");
    return tmp.isEmpty() ? QByteArrayLiteral("/tmp") : tmp;
}

// One fixed folder per user, so that starts do not pile up folders; when another user holds
// that name (or it has the wrong mode) a fresh folder of a random name instead.
QByteArray makePrivateFolder() {
    const QByteArray fixed = tempRoot() + "/qz-runtime-" + QByteArray::number(uint(::geteuid()));
    // A folder that already exists is checked just like a new one, as its owner and mode may be
    // different.
    if (::mkdir(fixed.constData(), kPrivateFolderMode) == 0 || errno == EEXIST) {
        if (isPrivateFolder(fixed)) return fixed;
    }
    QByteArray pattern = tempRoot() + "/qz-runtime-XXXXXX";
    // mkdtemp() writes the chosen name over the X characters, so pattern then holds the real path.
    if (::mkdtemp(pattern.data()) != nullptr) return pattern;
    return {};
}

QtMessageHandler g_nextHandler = nullptr;

void filterQtMessage(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (isPlatformNoise(type, context.category, text)) return;
    g_nextHandler(type, context, text); // Qt's default handler when none was installed before
}

// Runs once only: a second installation would return the filter itself as the next handler, and
// each message passed on would call it without end.
void installMessageFilter() {
    static bool installed = false;
    if (installed) return;
    installed = true;
    g_nextHandler = qInstallMessageHandler(filterQtMessage);
}

// The QZ_WINDOW_SHOT seam: the first main window shown is saved, then the program ends.
class WindowShot : public QObject {
public:
    WindowShot(const QString& file, QObject* parent) : QObject(parent), fFile(file) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Show && watched->isWidgetType() && !fWindow) {
            auto* w = static_cast<QWidget*>(watched);
            // Dialogs, popups and tool windows have other window types and are passed over.
            if (w->isWindow() && w->windowType() == Qt::Window) {
                fWindow = w;
                // The filter sees the event before the window does, so the picture waits until
                // control is back in the event loop.
                QTimer::singleShot(0, this, [this] { take(); });
            }
        }
        return QObject::eventFilter(watched, event);
    }

private:
    void take() {
        // If the window is gone by then, the guarded pointer is empty and the program ends with
        // code 1.
        const bool saved = fWindow && fWindow->grab().save(fFile, "PNG");
        QCoreApplication::exit(saved ? 0 : 1);
    }
    QString fFile;
    QPointer<QWidget> fWindow;
};

} // namespace

// Critical and fatal messages always pass. In the "qt.qpa" categories debug and info messages are
// dropped, but a warning only when it starts with the XCB error text.
bool isPlatformNoise(QtMsgType vtype, const char* vcategory, const QString& vtext) {
    if (vtype == QtCriticalMsg || vtype == QtFatalMsg) return false;
    if (vtext.startsWith(QLatin1String("This plugin does not support"))) return true;
    const bool platform = vcategory && std::strncmp(vcategory, "qt.qpa", 6) == 0;
    if (!platform) return false;
    if (vtype == QtDebugMsg || vtype == QtInfoMsg) return true;
    return vtext.startsWith(QLatin1String("QXcbConnection: XCB error"));
}

void prepareProgramWindows(int vlanguage) {
    installMessageFilter();
    QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
    // A language of 0 or less means the user's stored choice.
    setProgramLanguage(vlanguage > 0 ? vlanguage : qz::translate::readUserLanguage());
    prepareFileDialogs();
    placeWindowsOnScreen();
    const QString shot = qEnvironmentVariable("QZ_WINDOW_SHOT");
    // A filter on the application object sees the events of all objects in its thread; the
    // application owns the filter.
    if (!shot.isEmpty() && QCoreApplication::instance())
        QCoreApplication::instance()->installEventFilter(new WindowShot(shot, QCoreApplication::instance()));
}

// Returns the folder in use, or an empty string when none could be made. A folder that passes the
// check is kept and the variable stays as it is.
QString prepareProgramEnvironment() {
    installMessageFilter();
    QByteArray folder = qgetenv("XDG_RUNTIME_DIR");
    if (!isPrivateFolder(folder)) {
        folder = makePrivateFolder();
        if (folder.isEmpty()) return {};
        qputenv("XDG_RUNTIME_DIR", folder);
    }
    return QFile::decodeName(folder);
}

} // namespace qz::ui

#include "platform/ui/program_start.h"

#include <QByteArray>
#include <QFile>
#include <cerrno>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace qz::ui {

namespace {

constexpr mode_t kPrivateFolderMode = 0700;

// A folder Qt accepts as the runtime folder without a word: ours, 0700, not a link.
bool isPrivateFolder(const QByteArray& path) {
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
    if (::mkdir(fixed.constData(), kPrivateFolderMode) == 0 || errno == EEXIST) {
        if (isPrivateFolder(fixed)) return fixed;
    }
    QByteArray pattern = tempRoot() + "/qz-runtime-XXXXXX";
    if (::mkdtemp(pattern.data()) != nullptr) return pattern;
    return {};
}

} // namespace

QString prepareProgramEnvironment() {
    QByteArray folder = qgetenv("XDG_RUNTIME_DIR");
    if (!isPrivateFolder(folder)) {
        folder = makePrivateFolder();
        if (folder.isEmpty()) return {};
        qputenv("XDG_RUNTIME_DIR", folder);
    }
    return QFile::decodeName(folder);
}

} // namespace qz::ui

// Test helper: a small file system (a tmpfs of a given size) mounted over a folder, so a test can
// fill it up part-way or make it read-only. Only root may mount, and some machines allow no
// mounts at all: mounted() then says false and the test takes its seam variant instead. The
// folder's files are carried into the mount; the mount goes (lazily, so open files do not keep
// it) when the helper goes, also after a failed assertion.
#pragma once

#include <QByteArray>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QString>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace qz::test {

class SmallDisk {
public:
    SmallDisk(const QString& folder, qint64 bytes)
        : path_(QDir::cleanPath(QFileInfo(folder).absoluteFilePath())), size_(bytes) {
        if (::geteuid() != 0) return;
        QDir().mkpath(path_);
        struct Carried {
            QString name;
            QByteArray bytes;
            QFile::Permissions mode;
        };
        QList<Carried> files;
        QDirIterator it(path_, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString f = it.next();
            QFile in(f);
            if (!in.open(QIODevice::ReadOnly)) return;
            files.append({QDir(path_).relativeFilePath(f), in.readAll(), in.permissions()});
        }
        if (::mount("tmpfs", QFile::encodeName(path_).constData(), "tmpfs", MS_NOSUID | MS_NODEV,
                    options().constData()) != 0)
            return;
        mounted_ = true;
        for (const Carried& c : files) {
            const QString to = path_ + QLatin1Char('/') + c.name;
            QDir().mkpath(QFileInfo(to).path());
            QFile out(to);
            if (out.open(QIODevice::WriteOnly)) out.write(c.bytes);
            out.close();
            out.setPermissions(c.mode);
        }
    }
    ~SmallDisk() {
        if (!mounted_) return;
        ::umount2(QFile::encodeName(path_).constData(), MNT_DETACH);
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    bool mounted() const { return mounted_; }
    qint64 freeBytes() const {
        struct statvfs st {};
        if (::statvfs(QFile::encodeName(path_).constData(), &st) != 0) return -1;
        return qint64(st.f_bavail) * qint64(st.f_frsize);
    }
    // Takes all free space but about vleave bytes (a filler file in a subfolder of its own, so
    // the files of the folder itself stay as they were); false when that failed.
    bool fill(qint64 vleave) {
        const qint64 take = (freeBytes() - vleave) / kPage * kPage;
        if (take <= 0) return freeBytes() >= 0;
        QDir().mkpath(QFileInfo(filler()).path());
        const int fd = ::open(QFile::encodeName(filler()).constData(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        if (fd < 0) return false;
        const bool ok = ::posix_fallocate(fd, 0, off_t(QFileInfo(filler()).size() + take)) == 0;
        ::close(fd);
        return ok;
    }
    // The space the filler took is free again.
    void unfill() { QFile::remove(filler()); }
    bool setReadOnly(bool vreadOnly) {
        return ::mount(nullptr, QFile::encodeName(path_).constData(), nullptr,
                       MS_REMOUNT | MS_NOSUID | MS_NODEV | (vreadOnly ? MS_RDONLY : 0),
                       options().constData()) == 0;
    }

private:
    static constexpr qint64 kPage = 4096;
    QByteArray options() const { return "size=" + QByteArray::number(size_) + ",mode=0755"; }
    QString filler() const { return path_ + QStringLiteral("/.fill/filler"); }

    QString path_;
    qint64 size_;
    bool mounted_ = false;
};

} // namespace qz::test

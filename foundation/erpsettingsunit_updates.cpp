// Update installer and local database server settings of tqzERPsettings.
//
// Update files lie in the updates folder as "<target name>.update" (suffix without case); their
// versions are recorded in erpupdates.ini of the data root. A replaced program stays beside the
// new one as "<target name>.<12-digit version>". Every step that could lose the program is
// ordered so that the old file keeps its name until the new file stands ready beside it.
#include "foundation/erpsettingsunit.h"

#include "foundation/ztools_qzexeversion.h"
#include "foundation/ztools_shellapi.h"
#include "platform/fs/file_ops.h"
#include "platform/fs/paths.h"
#include "platform/inifile/ini_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProgressBar>

#include <functional>
#include <stdexcept>

// Test seam: the copy that puts an update file beside its target (destination does not exist
// yet). Tests install a failing copy to check that a failed update leaves the old program in
// place; an empty function restores the file layer's copy.
using qzUpdateCopyFunction = std::function<bool(const QString& vsource, const QString& vdestination)>;
void qzSetUpdateCopyFunction(qzUpdateCopyFunction vcopy);

namespace {

const QString kUpdateSuffix = QStringLiteral(".update");
const QString kIniName = QStringLiteral("erpupdates.ini");
const QString kNoVersion = QStringLiteral("000000000000");
// A missing target counts as this version, so that any update is newer than nothing.
const QString kMissingTargetVersion = QStringLiteral("000000000001");
const QString kNewFileSuffix = QStringLiteral(".update-new");
constexpr int kVersionLength = 12;

constexpr int kProgressMin = 1;
constexpr int kProgressMax = 10;
constexpr int kProgressVersions = 3;
constexpr int kProgressInstall = 6;
constexpr int kProgressCopy = 8;

qzUpdateCopyFunction& copyFunction() {
    static qzUpdateCopyFunction copy;
    return copy;
}

// The installer stops at its first failure without a word; files handled before stay installed.
class UpdateStopped : public std::runtime_error {
public:
    UpdateStopped() : std::runtime_error("update stopped") {}
};

QString withSlash(QString p) {
    if (!p.isEmpty() && !p.endsWith(QLatin1Char('/'))) p += QLatin1Char('/');
    return p;
}

// A folder as the file system knows it: a network form ("//srv/share/x", or written with
// backslashes) becomes the local folder of its mount (empty when none serves it).
QString localFolder(const QString& folder) {
    const QString f = folder.trimmed();
    if (f.startsWith(QLatin1String("//")) || f.startsWith(QLatin1String("\\\\")))
        return withSlash(qzLocalPathOfUNC(f));
    return f;
}

bool folderExists(const QString& folder) {
    const QString local = localFolder(folder);
    return !local.isEmpty() && QFileInfo(qz::fs::resolveNoCase(local)).isDir();
}

// The file name found without case in the folder; the folder itself is taken as written.
QString fileInFolder(const QString& folder, const QString& name) {
    const QString path = folder + name;
    if (QFileInfo::exists(path)) return path;
    const QStringList found =
        qz::fs::listFolder(folder, name, int(qz::fs::ListFlag::Files) | int(qz::fs::ListFlag::Hidden));
    for (const QString& n : found) {
        if (n.compare(name, Qt::CaseInsensitive) == 0) return folder + n;
    }
    return path;
}

// erpupdates.ini for an updates folder: the folder with the word "updates" (without case)
// removed from the end of every step, so "<root>/UPDATES/" gives "<root>/erpupdates.ini". Only
// the steps that end in that word change; the case of the rest of the path is kept.
QString iniFileFor(const QString& updatesFolder) {
    QStringList kept;
    const QStringList steps = updatesFolder.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    for (QString step : steps) {
        if (step.endsWith(QLatin1String("updates"), Qt::CaseInsensitive)) step.chop(7);
        if (!step.isEmpty()) kept.append(step);
    }
    QString folder = updatesFolder.startsWith(QLatin1Char('/')) ? QStringLiteral("/") : QString();
    if (!kept.isEmpty()) folder += kept.join(QLatin1Char('/')) + QLatin1Char('/');
    return fileInFolder(folder, kIniName);
}

QString exeVersion(const QString& file) {
    QZExeDescription d;
    qzGetExeDescription(file, d);
    return d.vVersionDATA;
}

bool isVersionText(const QString& v) {
    if (v.size() != kVersionLength) return false;
    for (QChar c : v) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9')) return false;
    }
    return true;
}

void setProgress(QProgressBar* bar, int position) {
    if (!bar) return;
    bar->setValue(position);
    bar->repaint();
}

// The updates folder may be writable by others: its file is opened without following a link, so
// a planted link cannot copy somebody's private file into the program folder.
bool copyBeside(const QString& source, const QString& destination) {
    if (copyFunction()) return copyFunction()(source, destination);
    qz::fs::CopyOptions options;
    options.noFollowSource = true;
    return qz::fs::copyFile(source, destination, options);
}

// Puts the update file in place of the target. The new file is first copied beside the target
// and given the target's mode; only then is the target renamed to its backup name and the new
// file renamed into place. When that last rename fails the backup goes back under the target's
// name, so the folder always holds a working program.
void installFile(const QString& source, const QString& target, const QString& backup) {
    const QString fresh = target + kNewFileSuffix;
    if (QFileInfo(fresh).isFile()) QFile::remove(fresh); // left over from an interrupted run
    if (!copyBeside(source, fresh)) {
        QFile::remove(fresh);
        throw UpdateStopped();
    }
    const bool targetExists = QFileInfo::exists(target);
    if (targetExists) {
        QFile::setPermissions(fresh, QFile::permissions(target));
        if (QFileInfo::exists(backup) || QFileInfo(backup).isSymLink()) qzRecycleFile(backup);
        if (!qz::fs::moveNoReplace(target, backup)) {
            QFile::remove(fresh);
            throw UpdateStopped();
        }
    }
    if (!qz::fs::moveNoReplace(fresh, target)) {
        if (targetExists) qz::fs::moveNoReplace(backup, target);
        QFile::remove(fresh);
        throw UpdateStopped();
    }
}

} // namespace

void qzSetUpdateCopyFunction(qzUpdateCopyFunction vcopy) {
    copyFunction() = std::move(vcopy);
}

QString tqzERPsettings::StandardUpdateDirectory(const QString& vqzroot) {
    const QString root = withSlash(vqzroot.trimmed());
    if (root.isEmpty()) return {};
    if (root.startsWith(QLatin1String("//")) || root.startsWith(QLatin1String("\\\\")))
        return root + QStringLiteral("UPDATES/");
    return withSlash(qz::fs::resolveNoCase(root + QStringLiteral("UPDATES")));
}

QString tqzERPsettings::UpdateDirectory() {
    const QString root = withSlash(ActiveConfig().qzroot);
    const QString local = localFolder(root);
    if (local.isEmpty()) return {};
    const QString standard = StandardUpdateDirectory(local);
    qz::inifile::IniFile ini(fileInFolder(local, kIniName));
    const QString global =
        withSlash(ini.readString(QStringLiteral("updates"), QStringLiteral("globaldirectory")).trimmed());
    if (!global.isEmpty() && folderExists(global)) return global;
    return standard;
}

QString tqzERPsettings::QZS3_DOUPDATES(const QString& vVRAX3DIR, const QString& vNETWORKDIR,
                                       const QString& vINGNOREVERSION, QProgressBar* cbar) {
    QString result;
    const QString installDir = localFolder(withSlash(vVRAX3DIR.trimmed()));
    const QString networkDir = withSlash(vNETWORKDIR.trimmed());
    if (installDir.isEmpty() || networkDir.isEmpty()) return result;
    QString folder = localFolder(networkDir);
    if (folder.isEmpty()) return result; // a network folder that no mount serves

    try {
        qz::inifile::IniFile ini(iniFileFor(folder));
        const __qzerp_config& c = ActiveConfig();
        ini.writeString(QStringLiteral("dbconfig"), QStringLiteral("qzroot"), c.qzroot);
        QString type;
        if (c.stdADS_LOCAL) type = QStringLiteral("0");
        if (c.stdADS_REMOTE) type = QStringLiteral("1");
        if (c.stdADS_INTERNET) type = QStringLiteral("2");
        if (!type.isEmpty()) ini.writeString(QStringLiteral("dbconfig"), QStringLiteral("type"), type);
        ini.writeInteger(QStringLiteral("dbconfig"), QStringLiteral("port"), c.ads_port);

        const QString global =
            withSlash(ini.readString(QStringLiteral("updates"), QStringLiteral("globaldirectory")).trimmed());
        QString inUse = networkDir;
        if (!global.isEmpty() && folderExists(global)) {
            inUse = global;
            folder = localFolder(global);
            result = global;
        }
        ini.writeString(QStringLiteral("updates"), QStringLiteral("globaldirectory"), inUse);
        folder = withSlash(qz::fs::resolveNoCase(folder));

        if (cbar) cbar->show();
        const QStringList files = qz::fs::listFolder(
            folder, QStringLiteral("*.UPDATE"), int(qz::fs::ListFlag::Files) | int(qz::fs::ListFlag::Hidden));
        for (const QString& name : files) {
            if (!name.endsWith(kUpdateSuffix, Qt::CaseInsensitive)) continue;
            const QString targetName = name.chopped(kUpdateSuffix.size());
            // A name from the folder is one step inside the install folder, never a path.
            if (!qz::fs::isSafeName(targetName)) continue;
            if (cbar) cbar->setRange(kProgressMin, kProgressMax);
            setProgress(cbar, kProgressMin);

            const QString source = folder + name;
            // Only real files are installed; a link in the shared folder is left alone.
            if (QFileInfo(source).isSymLink()) continue;
            const QString target = fileInFolder(installDir, targetName);
            const QString versionKey = name.toLower();
            QString updateVersion = ini.readString(QStringLiteral("version"), versionKey).trimmed();
            if (!isVersionText(updateVersion)) {
                updateVersion = exeVersion(source);
                ini.writeString(QStringLiteral("version"), versionKey, updateVersion);
            }

            const QFileInfo targetInfo(target);
            const bool targetExists = targetInfo.exists();
            if (targetExists && !targetInfo.isFile()) continue; // a folder of that name is left alone
            const QString targetVersion = targetExists ? exeVersion(target) : kNoVersion;
            setProgress(cbar, kProgressVersions);
            const QString compared = targetExists ? updateVersion : kMissingTargetVersion;

            const bool icuData = targetName.trimmed().toLower().contains(QLatin1String("icudt40l.dat"));
            if (!(icuData && targetExists)) {
                if (compared > targetVersion || targetVersion == vINGNOREVERSION) {
                    setProgress(cbar, kProgressInstall);
                    installFile(source, target, target + QLatin1Char('.') + targetVersion);
                    setProgress(cbar, kProgressCopy);
                } else if (updateVersion < targetVersion) {
                    // The record is older than what is installed: take the file's own version.
                    ini.writeString(QStringLiteral("version"), versionKey, exeVersion(source));
                }
            }
            setProgress(cbar, kProgressMax);
        }
    } catch (const UpdateStopped&) {
    } catch (const std::exception&) {
        // ini, rename and copy errors end the installer; what was installed stays installed
    }
    if (cbar) cbar->hide();
    return result;
}

void tqzERPsettings::ADS_CheckSystemParameters(const QString& vadslocalfile) {
    struct Minimum {
        const char* key;
        int value;
    };
    static const Minimum minimums[] = {
        {"CONNECTIONS", 500}, {"TABLES", 500}, {"INDEXES", 750}, {"LOCKS", 1000}};
    struct Default {
        const char* key;
        const char* value;
        bool onlyWhenEmpty;
    };
    static const Default defaults[] = {{"ERROR_LOG_MAX", "1000", false},
                                       {"FLUSH_FREQUENCY", "20000", false},
                                       {"ANSI_CHAR_SET", "German", true},
                                       {"OEM_CHAR_SET", "GERMAN", true}};
    const QString section = QStringLiteral("SETTINGS");
    try {
        const QString file = vadslocalfile.trimmed();
        if (file.isEmpty()) return;
        // A missing file is made with the minimums; on Windows it lies in the system folder, which
        // is always there, here in the user's configuration folder, which may not be made yet.
        if (!QFileInfo::exists(file)) QDir().mkpath(QFileInfo(file).absolutePath());
        qz::inifile::IniFile ini(file);
        if (ini.readBool(section, QStringLiteral("VRAX3IGNORE"), false)) return;
        for (const Minimum& m : minimums) {
            const QString key = QString::fromLatin1(m.key);
            if (ini.readInteger(section, key, -1) < m.value) ini.writeInteger(section, key, m.value);
        }
        for (const Default& d : defaults) {
            const QString key = QString::fromLatin1(d.key);
            if (ini.valueExists(section, key)) continue;
            if (d.onlyWhenEmpty && !ini.readString(section, key).isEmpty()) continue;
            ini.writeString(section, key, QString::fromLatin1(d.value));
        }
        ini.deleteKey(section, QStringLiteral("RETRY_ADS_CONNECTS"));
    } catch (const std::exception&) {
        // a settings file that cannot be written stays as it is
    }
}

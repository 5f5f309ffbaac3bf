/*
 * Lists the stored configurations and starts the main program with the chosen one, after cleaning
 * up, extending the user's PATH and installing updates. GOVRAX3() carries out that sequence and
 * reports to a TqzStarterView. It relies on earlier calls: determineInstallPath() supplies the
 * update target, and readIniSettings() loads the two localization values that are written back at
 * the end. URL protocols make a round trip: registration writes desktop entries that call the
 * starter with "--url-protocol", and the constructor turns such a call into an argument for the
 * main program.
 */
#include "starter/qzStarter.h"

#include "foundation/erpsettingsunit.h"
#include "foundation/zTools.h"
#include "foundation/ztools_qzexeversion.h"
#include "foundation/ztools_shellapi.h"
#include "platform/fs/paths.h"
#include "platform/fs/process.h"
#include "platform/inifile/ini_file.h"
#include "platform/registry/registry.h"
#include "platform/translate/translate.h"
#include "platform/ui/message_dialog.h"
#include "platform/ui/program_language.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QThread>

namespace {

const QString kMainProgram = QStringLiteral("VRAX3.BIN");
const QString kTrackFile = QStringLiteral("VRAX3.TRK");
const QString kRegistrationArgument = QStringLiteral("erpmutex");
// Written into the desktop entries by qzRegisterURLProtocol() and recognised by the constructor;
// entries registered earlier keep the old text if this changes.
const QString kUrlOption = QStringLiteral("--url-protocol");
const QString kInstallPathValue = QStringLiteral("InstallPath");
const QString kDefaultApplications = QStringLiteral("[Default Applications]");
const QString kSchemeHandler = QStringLiteral("x-scheme-handler/");
constexpr int kAlternativeFolderPauseMs = 500;

QString withSlash(QString p) {
    // An empty path stays empty; a slash added to it would make it the root folder.
    if (!p.isEmpty() && !p.endsWith(QLatin1Char('/'))) p += QLatin1Char('/');
    return p;
}

// A data root as the file system knows it (a network form becomes the local mount folder).
QString localFolder(const QString& folder) {
    // Both slash styles mark a network form. If the mapping yields nothing, the result stays
    // empty, and GOVRAX3() tests for that before it deletes files.
    if (folder.startsWith(QLatin1String("//")) || folder.startsWith(QLatin1String("\\\\")))
        return withSlash(qzLocalPathOfUNC(folder));
    return folder;
}

QString xdgFolder(const char* variable, const QString& fallback) {
    const QString value = QFile::decodeName(qgetenv(variable));
    // A relative value counts as unset, as the XDG base directory rules ask, and the folder below
    // the home folder is used.
    if (!value.isEmpty() && QDir::isAbsolutePath(value)) return withSlash(value);
    return withSlash(QDir::homePath() + fallback);
}

QString configHome() {
    return xdgFolder("XDG_CONFIG_HOME", QStringLiteral("/.config"));
}
QString dataHome() {
    return xdgFolder("XDG_DATA_HOME", QStringLiteral("/.local/share"));
}

// Pauses while the window keeps painting.
void pause(int ms) {
    // Without an application object there are no events to handle, so a plain sleep does.
    if (!QCoreApplication::instance()) {
        QThread::msleep(ms);
        return;
    }
    QDeadlineTimer deadline(ms);
    while (!deadline.hasExpired()) {
        // Slots can run in here while the caller is still in the middle of its work. The call
        // returns as soon as no events are left, so the short sleep below keeps the loop from
        // using the processor all the time.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        QThread::msleep(10);
    }
}

bool saveText(const QString& path, const QString& text) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    // QSaveFile writes to a temporary file and replaces the target only in commit(), so a failed
    // write leaves the old content in place. A folder that could not be created shows up as a
    // failed open().
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) return false;
    file.write(text.toUtf8());
    return file.commit();
}

QStringList readLines(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    QString text = QString::fromUtf8(file.readAll());
    text.remove(QLatin1Char('\r'));
    QStringList lines = text.split(QLatin1Char('\n'));
    // "A\nB\n" splits into "A", "B" and an empty rest. The rest is dropped because the callers add
    // a final line break when they save; otherwise the file would grow by a blank line each time.
    if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
    return lines;
}

// One argument of a desktop entry's Exec key: quoted, with the characters that the quoting
// reserves escaped, then written as a desktop-entry string (backslash doubled).
QString execArgument(const QString& argument) {
    QString quoted;
    for (QChar c : argument) {
        if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\'))
            quoted += QLatin1Char('\\');
        // A single "%" starts a field code in an Exec key, so a literal one is doubled.
        if (c == QLatin1Char('%')) quoted += QLatin1Char('%');
        quoted += c;
    }
    quoted = QLatin1Char('"') + quoted + QLatin1Char('"');
    // This must come last, because it also doubles the backslashes added above: /opt/a$b becomes
    // "/opt/a\$b" and then "/opt/a\\$b".
    return quoted.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
}

// Sets key=value in the [Default Applications] group of mimeapps.list, keeping every other line.
bool setDefaultApplication(const QString& file, const QString& key, const QString& value) {
    QStringList lines = readLines(file);
    qsizetype group = -1;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (lines.at(i).trimmed() == kDefaultApplications) {
            group = i;
            break;
        }
    }
    const QString entry = key + QLatin1Char('=') + value;
    if (group < 0) {
        // A blank line sets the new group off from existing content; an empty file or one that
        // ends in a blank line gets none.
        if (!lines.isEmpty() && !lines.last().trimmed().isEmpty()) lines.append(QString());
        lines << kDefaultApplications << entry;
    } else {
        qsizetype end = group + 1;
        bool replaced = false;
        // Runs to the next group header or the end of the file and does not stop at a match, so a
        // key that is listed twice gets the new value in both lines. Lines of other groups are
        // left alone.
        for (; end < lines.size() && !lines.at(end).trimmed().startsWith(QLatin1Char('[')); ++end) {
            const QString line = lines.at(end);
            const qsizetype eq = line.indexOf(QLatin1Char('='));
            if (eq > 0 && line.left(eq).trimmed() == key) {
                lines[end] = entry;
                replaced = true;
            }
        }
        if (!replaced) {
            qsizetype at = end;
            // Steps back over the blank lines before the next group. With the header at 0, an
            // entry at 1, a blank line at 2 and the next header at 3, the new entry goes in at 2,
            // directly below the existing one.
            while (at > group + 1 && lines.at(at - 1).trimmed().isEmpty())
                --at;
            lines.insert(at, entry);
        }
    }
    return saveText(file, lines.join(QLatin1Char('\n')) + QLatin1Char('\n'));
}

// The command of a known protocol with the URL in place of "%1"; empty for an unknown one.
QString urlCommand(const QString& protocol, const QString& url) {
    for (const TqzUrlProtocol& p : TqzStarter::urlProtocols()) {
        // Case is ignored, so "QZERPPOS" with the URL "X" gives "OPENPOS{X}"; an empty URL gives
        // "OPENPOS{}".
        if (p.name.compare(protocol, Qt::CaseInsensitive) == 0)
            return QString(p.command).replace(QLatin1String("%1"), url);
    }
    return {};
}

} // namespace

QString qzGetParamLine(const QStringList& varguments) {
    // Nothing is quoted, so an argument with a space looks like two here. The launch in GOVRAX3()
    // passes the list of mainProgramArguments() instead.
    return varguments.join(QLatin1Char(' '));
}

QString qzGetInstallPath(const QString& vstarterdir) {
    QString path;
    try {
        path = qzRegReadValueHKLM(tqzERPsettings::initKey(), kInstallPathValue, QString(), qzRegTypeString)
                   .toString();
    } catch (const std::exception&) {
        path.clear(); // an unreadable value counts as none
    }
    // A stored path wins and is returned as it is, without a look at the disk. The starter's own
    // folder counts only if nothing is stored and the main program lies there.
    if (!path.trimmed().isEmpty()) return path;
    const QString dir = withSlash(vstarterdir);
    if (QFileInfo(qz::fs::resolveNoCase(dir + kMainProgram)).isFile()) {
        try {
            // Stored so that later calls take the short way above; if the write is refused, the
            // folder is simply found again next time.
            qzRegWriteValueHKLM(tqzERPsettings::initKey(), kInstallPathValue, dir, qzRegTypeString);
        } catch (const std::exception&) {
        }
        return dir;
    }
    qz::ui::showError(QStringLiteral("VRAX3.BIN not found!"));
    return {};
}

bool qzRegisterURLProtocol(const QString& vprotocol, const QString& vdescription, const QString& vprogram) {
    // The name becomes part of a file name, of the Exec line and of a key in mimeapps.list, so it
    // is checked before it is used in any of them.
    if (!qz::fs::isSafeName(vprotocol)) return false;
    const QString desktop = TqzStarter::desktopFileFor(vprotocol);
    // The one arg() call fills all places in a single pass, so a "%1" inside the description or
    // the program is not replaced again. "%u" is no place marker and reaches the file, where the
    // desktop puts the URL. The last key becomes, for example, x-scheme-handler/qzerppos.
    const QString text =
        QStringLiteral("[Desktop Entry]\n"
                       "Type=Application\n"
                       "Name=%1\n"
                       "Comment=URL:%1\n"
                       "Exec=%2 %3 %4 %u\n"
                       "Terminal=false\n"
                       "NoDisplay=true\n"
                       "MimeType=%5%4;\n")
            .arg(vdescription, execArgument(vprogram), kUrlOption, vprotocol, kSchemeHandler);
    // The desktop entry is written first, so that mimeapps.list never gets to name an entry that
    // could not be saved.
    if (!saveText(desktop, text)) return false;
    return setDefaultApplication(TqzStarter::mimeAppsFile(), kSchemeHandler + vprotocol,
                                 QFileInfo(desktop).fileName());
}

TqzStarter::TqzStarter(const QString& vstarterpath, const QStringList& varguments)
    : fStarterPath(QFileInfo(vstarterpath).absoluteFilePath()),
      fStarterDir(withSlash(QFileInfo(vstarterpath).absolutePath())), fArguments(varguments) {
    // A URL handed over by the desktop: "--url-protocol <protocol> [<URL>]" becomes the one
    // argument that the Windows protocol command gave, "$MUTEX:" + the command with the URL.
    if ((varguments.size() == 2 || varguments.size() == 3) && varguments.first() == kUrlOption) {
        // value(2) is empty when no URL was given. "--url-protocol qzerppos X" ends up as the
        // single argument "$MUTEX:OPENPOS{X}"; with an unknown protocol the arguments stay as they
        // came.
        const QString command = urlCommand(varguments.at(1), varguments.value(2));
        if (!command.isEmpty()) fArguments = QStringList{QStringLiteral("$MUTEX:") + command};
    }
}

const QList<TqzUrlProtocol>& TqzStarter::urlProtocols() {
    // The names go into desktop file names and mimeapps.list keys. Registration only adds or
    // overwrites, so after a renaming the entries under the old name remain.
    static const QList<TqzUrlProtocol> protocols = {
        {QStringLiteral("qzerppos"), QStringLiteral("Norquell ERP Position Open"),
         QStringLiteral("OPENPOS{%1}")},
        {QStringLiteral("qzerpkd"), QStringLiteral("Norquell ERP Address Open"),
         QStringLiteral("OPENKD{%1}")},
        {QStringLiteral("qzerptgr"), QStringLiteral("Norquell ERP Trigger Call"),
         QStringLiteral("OPENTRIG{%1}")},
        {QStringLiteral("qzerpmobilehwr"), QStringLiteral("Norquell ERP Mobile Hardware Registering"),
         QStringLiteral("REGMOBHW{%1}")},
    };
    return protocols;
}

bool TqzStarter::isRegistrationMode() const {
    return !fArguments.isEmpty() && fArguments.first() == kRegistrationArgument;
}

QString TqzStarter::versionText() const {
    // A starter called vrax3 looks for vrax3.bin beside it in any spelling of case, and the
    // version shown is that file's; if there is none, the starter's own version is shown.
    const QFileInfo self(fStarterPath);
    const QString beside =
        qz::fs::resolveNoCase(fStarterDir + self.completeBaseName() + QStringLiteral(".bin"));
    QZExeDescription d;
    qzGetExeDescription(QFileInfo(beside).isFile() ? beside : fStarterPath, d);
    return QStringLiteral("Version ") + d.vVersion;
}

void TqzStarter::writeInstallPath() const {
    try {
        qzRegWriteValueHKLM(tqzERPsettings::initKey(), kInstallPathValue, fStarterDir, qzRegTypeString);
    } catch (const std::exception&) {
        // HKEY_LOCAL_MACHINE may not be writable for this user
    }
}

QString TqzStarter::iniFile() const {
    return fStarterDir + QFileInfo(fStarterPath).completeBaseName() + QStringLiteral(".ini");
}

void TqzStarter::readIniSettings() {
    qz::inifile::IniFile ini(iniFile());
    // Only the write is guarded, so a folder without write permission still lets the two values
    // below be read; a missing value reads as 0.
    try {
        ini.writeString(QStringLiteral("init"), QStringLiteral("applicationdir"), fStarterDir);
    } catch (const qz::inifile::IniFileError&) {
        // a read-only program folder: the value is informational
    }
    localization_qzroot_updates =
        ini.readInteger(QStringLiteral("localization"), QStringLiteral("doqzrootupdates"), 0);
    localization_iseditor = ini.readInteger(QStringLiteral("localization"), QStringLiteral("iseditor"), 0);
}

void TqzStarter::writeIniSettings() const {
    try {
        qz::inifile::IniFile ini(iniFile());
        ini.writeInteger(QStringLiteral("localization"), QStringLiteral("doqzrootupdates"),
                         localization_qzroot_updates);
        ini.writeInteger(QStringLiteral("localization"), QStringLiteral("iseditor"), localization_iseditor);
    } catch (const qz::inifile::IniFileError&) {
    }
}

TqzStarterListing TqzStarter::listConfigurations(tqzERPsettings& vsettings) const {
    TqzStarterListing listing;
    const QString last =
        qzRegReadValue(tqzERPsettings::initKey(), QStringLiteral("LastActiveDB"), QString(), qzRegTypeString)
            .toString();
    // Empty parts are skipped, so a trailing line break makes no nameless button and the index
    // used for names, tags and positions has no gaps.
    const QStringList names = vsettings.config_read_list().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (int i = 0; i < names.size(); ++i) {
        const QString& name = names.at(i);
        // The first kButtonsWithoutGrowth buttons fit the window as it is; each further one adds
        // its height and one gap.
        if (i >= kButtonsWithoutGrowth) listing.windowGrowth += kButtonHeight + kButtonGap;
        const __qzerp_config c = vsettings.config_read(name, true);
        TqzStarterButton b;
        b.componentName = QStringLiteral("cfgcall") + QString::number(i);
        // The line break matters: tqzImgBtn cuts the first line, the description, at its end and
        // the second, the path, in the middle.
        b.caption = c.description + QLatin1Char('\n') + c.qzroot;
        b.configName = name;
        b.left = kButtonLeft;
        b.top = kButtonTop + i * (kButtonHeight + kButtonGap);
        b.width = kButtonWidth;
        b.height = kButtonHeight;
        b.tag = i;
        // lastConfig takes the spelling of the list, not the one in the registry. If no last
        // configuration is stored, nothing matches, since empty names were skipped above, and no
        // button becomes the default.
        if (last.compare(name, Qt::CaseInsensitive) == 0) {
            b.isDefault = true;
            listing.lastConfig = name;
        }
        listing.buttons.append(b);
    }
    listing.names = names;
    // The first entry is only the fallback; the loop below replaces it when the last used
    // configuration is still in the list.
    if (!names.isEmpty()) listing.selected = 0;
    for (int i = 0; i < names.size(); ++i) {
        if (names.at(i).compare(last, Qt::CaseInsensitive) == 0) listing.selected = i;
    }
    return listing;
}

void TqzStarter::determineInstallPath() {
    // This can show an error message and leave the path empty; GOVRAX3() then installs updates
    // into the starter's folder.
    fInstallPath = qzGetInstallPath(fStarterDir);
}

QString TqzStarter::mainProgram() const {
    // Taken from the starter's folder even when the registry names another install path.
    return qz::fs::resolveNoCase(fStarterDir + kMainProgram);
}

QStringList TqzStarter::mainProgramArguments(const QString& vconfigname) const {
    // " demo " becomes "$START:DEMO". The starter's own arguments follow it, including a "$MUTEX:"
    // one made by the constructor.
    QStringList arguments{QStringLiteral("$START:") + vconfigname.trimmed().toUpper()};
    arguments += fArguments;
    return arguments;
}

QString TqzStarter::mainProgramCommandLine(const QString& vconfigname) const {
    QString line = QStringLiteral("$START:") + vconfigname.trimmed().toUpper();
    if (!fArguments.isEmpty()) line += QLatin1Char(' ') + qzGetParamLine(fArguments);
    return line;
}

void TqzStarter::CleanBackupFiles() const {
    qzRecycleFiles(fStarterDir, QStringLiteral("*.0030*"));
}

QString TqzStarter::userPathFile() {
    // The systemd user manager reads this folder when it starts, so a change shows in later
    // sessions and not in the running one.
    return configHome() + QStringLiteral("environment.d/60-norquell-vrax3.conf");
}

void TqzStarter::AddToUserPath() const {
    const QString entry = fStarterDir;
    // The environment file expands "$" and "\" and separates entries by ":"; a folder with
    // such characters cannot be written as a Path entry.
    for (QChar c : entry) {
        if (c == QLatin1Char(':') || c == QLatin1Char('$') || c == QLatin1Char('\\') ||
            c == QLatin1Char('"') || c == QLatin1Char('\'') || c == QLatin1Char('\n') ||
            c == QLatin1Char('\r'))
            return;
    }
    const QString file = userPathFile();
    QStringList lines = readLines(file);
    for (QString& line : lines) {
        if (!line.startsWith(QLatin1String("PATH="))) continue;
        const QString value = line.mid(5).trimmed();
        const QStringList parts = value.split(QLatin1Char(':'));
        // The folder counts as present with or without its final slash, so repeated starts do not
        // lengthen the value.
        if (parts.contains(entry) || parts.contains(qz::fs::withoutTrailingSlash(entry))) return;
        line = QStringLiteral("PATH=") + value;
        // "PATH=/a" becomes "PATH=/a:/opt/erp/" and an empty value "PATH=/opt/erp/". The separator
        // is added only where it is needed, because an empty PATH element would stand for the
        // current folder.
        if (!value.isEmpty() && !value.endsWith(QLatin1Char(':'))) line += QLatin1Char(':');
        line += entry;
        saveText(file, lines.join(QLatin1Char('\n')) + QLatin1Char('\n'));
        return;
    }
    // The user's Path adds to the system's: the entry follows what the session already has.
    lines.append(QStringLiteral("PATH=${PATH}:") + entry);
    saveText(file, lines.join(QLatin1Char('\n')) + QLatin1Char('\n'));
}

QString TqzStarter::desktopFileFor(const QString& vprotocol) {
    return dataHome() + QStringLiteral("applications/norquell-vrax3-") + vprotocol +
           QStringLiteral(".desktop");
}

QString TqzStarter::mimeAppsFile() {
    return configHome() + QStringLiteral("mimeapps.list");
}

QString TqzStarter::urlProgramPath() const {
    const QFileInfo self(fStarterPath);
    const QString name = self.fileName();
    // "vrax3.bin" gives "vrax3", the program beside it without the suffix, which is what the
    // desktop entries then call. A name without ".bin" is used with its full path as it is.
    const qsizetype bin = name.indexOf(QLatin1String(".bin"), 0, Qt::CaseInsensitive);
    if (bin < 0) return fStarterPath;
    return qz::fs::resolveNoCase(fStarterDir + name.left(bin));
}

void TqzStarter::RegisterURLProtocols() const {
    const QString program = urlProgramPath();
    // The results are not looked at, so a protocol that cannot be registered does not keep the
    // others from being tried.
    for (const TqzUrlProtocol& p : urlProtocols())
        qzRegisterURLProtocol(p.name, p.description, program);
}

TqzLaunchResult TqzStarter::GOVRAX3(tqzERPsettings& vsettings, const QString& vconfigname,
                                    TqzStarterView* vview) {
    // Stands in for a missing view, so that the steps below can report without testing for null.
    TqzStarterView none;
    TqzStarterView& view = vview ? *vview : none;
    const __qzerp_config c = vsettings.config_read(vconfigname, true);
    // A configuration without a data root skips the clean-up, the PATH entry and the update and
    // goes straight to the launch.
    if (!c.qzroot.isEmpty()) {
        const QString root = localFolder(withSlash(c.qzroot));
        const QString languages = qz::fs::resolveNoCase(root + QStringLiteral("LANGUAGES"));
        // With an empty root the name would be just "LANGUAGES", relative to the current folder,
        // and the deletion would hit whatever lies there.
        if (!root.isEmpty() && QFileInfo(languages).isDir()) {
            for (const char* mask : {"*.LNG", "*.TRK", "*.NTV"})
                qzDeleteDirTree(languages, QString::fromLatin1(mask));
        }
        view.setStatusText(QStringLiteral("Cleaning backupfiles ..."));
        CleanBackupFiles();
        AddToUserPath();
        view.setStatusText(QStringLiteral("Checking updates ..."));
        try {
            // Without a known install folder the updates go beside the starter, where the main
            // program is started from, so that a missing VRAX3.BIN can be put back.
            const QString target = fInstallPath.isEmpty() ? fStarterDir : fInstallPath;
            const QString alternative =
                vsettings.QZS3_DOUPDATES(target, tqzERPsettings::StandardUpdateDirectory(c.qzroot),
                                         QStringLiteral("0"), view.updateBar());
            // A folder returned here is shown to the user. The window is hidden a few steps later,
            // so the pause keeps the folder on screen for at least half a second.
            if (!alternative.isEmpty()) {
                view.showUpdatesFolder(alternative);
                pause(kAlternativeFolderPauseMs);
            }
        } catch (const std::exception&) {
            // the installation never stops the start
        }
    }
    view.setProgress(0, 10, 6);
    qz::fs::ProcessRequest request;
    request.program = mainProgram();
    request.arguments = mainProgramArguments(vconfigname);
    request.folder = fStarterDir;

    vsettings.ReadActiveConfig(vconfigname, true);
    view.setProgress(0, 10, 7);
    view.setProgress(0, 10, 10);

    const QString track = qz::fs::resolveNoCase(fStarterDir + kTrackFile);
    // Removed before the launch, so that the new program does not come upon the file of an earlier
    // run.
    if (QFileInfo(track).isFile()) QFile::remove(track);

    view.hideWindow();
    view.setStatusText(QStringLiteral("SAVING SETTINGS / EXITING"));
    view.setProgress(0, 3, 0);

    const qz::fs::StartResult started = qz::fs::startDetached(request);
    if (started.error == qz::fs::StartError::InvalidFormat) {
        // A broken main program goes; the next start finds it missing and the installer puts
        // the update back.
        qzRecycleFile(request.program);
        // Leaves before the common end: no message is shown and the ini settings are not written,
        // so the caller has only the result to go by.
        return TqzLaunchResult::InvalidProgram;
    }
    TqzLaunchResult result = TqzLaunchResult::Started;
    if (!started.ok()) {
        qz::ui::showError(
            qzLaunchErrorText(started, request.program, request.folder, qz::ui::programLanguage()));
        result = TqzLaunchResult::Failed;
    }
    // Reached after a failed start as well as after a successful one.
    writeIniSettings();
    return result;
}

QString qzLaunchErrorText(const qz::fs::StartResult& vresult, const QString& vprogram, const QString& vfolder,
                          int vlanguage) {
    // English gets the message unchanged; every other language gets the German wording.
    if (vlanguage == qz::translate::kEnglish) return vresult.message;
    const QString start = QStringLiteral("Das Programm \"%1\" kann nicht gestartet werden: ").arg(vprogram);
    // There is no default branch, so a value without a case of its own ends, like Failed, at the
    // general text below the switch.
    switch (vresult.error) {
    case qz::fs::StartError::None:
        return {};
    case qz::fs::StartError::NotFound:
        return start + QStringLiteral("die Datei ist nicht vorhanden.");
    case qz::fs::StartError::NotExecutable:
        return start + QStringLiteral("die Datei ist nicht ausführbar.");
    case qz::fs::StartError::InvalidFormat:
        return start + QStringLiteral("die Datei ist kein gültiges Programm.");
    case qz::fs::StartError::BadFolder:
        return start + QStringLiteral("der Ordner \"%1\" ist nicht vorhanden.").arg(vfolder);
    case qz::fs::StartError::Failed:
        break;
    }
    // The system's reason (Qt's text, in the program's language) follows the file's name.
    const QString english = QStringLiteral("Cannot start \"%1\": ").arg(vprogram);
    // The English opening is cut off so that the file is not named twice: from 'Cannot start "X":
    // reason' only "reason" follows the German opening. A message that begins differently is
    // appended whole.
    return start +
           (vresult.message.startsWith(english) ? vresult.message.mid(english.size()) : vresult.message);
}

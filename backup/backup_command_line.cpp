/*
 * Turns the arguments of the backup tool into fields of BackupToolState and collects messages for
 * the user instead of showing them. takePasswordArgument has to run first on the raw argv: it
 * returns the password and blanks it there. applyCommandLine then walks the list once, left to
 * right, so a later switch overrides an earlier one that sets the same field. The text for an
 * unknown database is settled after the loop, when it is known whether the run is unattended.
 */
#include "backup/backup_command_line.h"

#include "foundation/ztools_shellapi.h"

#include <cstring>
#include <strings.h>

namespace qz::backup {

namespace {

// Expects lower-case text without blanks around it. Other values, "true" among them, count as off.
bool isOnValue(const QString& v) {
    return v == QLatin1String("1") || v == QLatin1String("on") || v == QLatin1String("yes");
}

// A folder switch's value: the rest as typed (folder names keep their case), with "/".
QString folderValue(const QString& original, int switchLength) {
    QString folder = original.mid(switchLength);
    qzAddBackslash(folder);
    return folder;
}

} // namespace

QList<CommandLineMessage> applyCommandLine(const QStringList& args, BackupToolState& s) {
    QList<CommandLineMessage> out;
    int unknownDatabase = -1; // the message of the last db= that named no configuration
    for (int i = 1; i < args.size(); ++i) {
        const QString original = args[i];
        const QString a = original.toLower();
        // Cuts the value from the lower-cased argument, so it suits names, numbers and options;
        // folders and the password are cut from the original instead.
        auto rest = [&](const char* sw) { return a.mid(int(std::strlen(sw))); };
        if (a.startsWith(QLatin1String("db="))) {
            const QString wanted = rest("db=").trimmed();
            int found = -1;
            // The first configuration with a matching name wins; case and outer blanks do not
            // matter.
            for (int k = 0; k < s.configNames.size(); ++k)
                if (s.configNames[k].trimmed().toLower() == wanted) {
                    found = k;
                    break;
                }
            if (found >= 0) {
                s.configIndex = found;
                s.startDatabase = s.configNames[found];
            } else {
                s.unknownDatabase = true;
                // The position in the list is kept because "unattended" may come after "db=" and
                // change what this message has to say.
                unknownDatabase = int(out.size());
                out.append({false, QString(),
                            QStringLiteral("db=") + rest("db=") +
                                QStringLiteral(" not found!\r\rUsing first found db!")});
            }
        } else if (a.startsWith(QLatin1String("storepass"))) {
            s.savePassToIni = true;
        } else if (a.startsWith(QLatin1String("getpass"))) {
            // recognised, no effect
        } else if (a.startsWith(QLatin1String("backupoptions="))) {
            s.backupOptions = rest("backupoptions=").trimmed();
        } else if (a.startsWith(QLatin1String("restoreoptions="))) {
            s.restoreOptions = rest("restoreoptions=").trimmed();
        } else if (a.startsWith(QLatin1String("restoreextractonly"))) {
            s.restoreOnlyExtract = true;
        } else if (a.startsWith(QLatin1String("rtm="))) {
            s.reports = isOnValue(rest("rtm="));
        } else if (a.startsWith(QLatin1String("bkdays="))) {
            bool ok = false;
            const int days = rest("bkdays=").toInt(&ok);
            // Text that is no number gives the default without a message; a number below one gives
            // the default and a message.
            s.backupDays = ok ? days : kDefaultBackupDays;
            // Below one would delete every archive, the new ones too.
            if (ok && days < 1) {
                s.backupDays = kDefaultBackupDays;
                out.append({false, QStringLiteral("msg_backup_bkdaysinvalid"), rest("bkdays=")});
            }
        } else if (a.startsWith(QLatin1String("cmethod="))) {
            bool ok = false;
            const int m = rest("cmethod=").toInt(&ok);
            // A value outside the four list entries 0 to 3 leaves the earlier choice in place.
            if (ok && m >= 0 && m <= 3) s.compression = m;
        } else if (a.startsWith(QLatin1String("encmethod="))) {
            bool ok = false;
            const int m = rest("encmethod=").toInt(&ok);
            // Valid are 0 to 8, the positions of the nine entries in encryptionItems().
            if (ok && m >= 0 && m <= 8) s.encryption = m;
        } else if (a.startsWith(QLatin1String("frm="))) {
            s.frm = isOnValue(rest("frm="));
        } else if (a.startsWith(QLatin1String("deleteoldbackups="))) {
            s.deleteOldBackups = isOnValue(rest("deleteoldbackups="));
        } else if (a.startsWith(QLatin1String("destination="))) {
            const QString folder = folderValue(original, int(std::strlen("destination=")));
            // This switch does not create the folder. When it is missing, the destination stays as
            // it was and destinationGiven is not set by it.
            if (qzCheckDirExists(folder, false)) {
                s.zielDir = folder;
                s.startZielDir = folder;
                s.destinationGiven = true;
            }
        } else if (a.startsWith(QLatin1String("createdestination="))) {
            const QString folder = folderValue(original, int(std::strlen("createdestination=")));
            // Here the check may create the folder, and a failure is reported as an error.
            if (qzCheckDirExists(folder, true)) {
                s.zielDir = folder;
                s.startZielDir = folder;
                s.destinationGiven = true;
            } else {
                out.append({true, QStringLiteral("msg_dircreateerror"), folder});
            }
        } else if (a.startsWith(QLatin1String("tempdir="))) {
            const QString folder = folderValue(original, int(std::strlen("tempdir=")));
            // When the folder cannot be had, tempDirBackups keeps its value; an empty one makes
            // the run work below its root folder.
            if (qzCheckDirExists(folder, true)) s.tempDirBackups = folder;
        } else if (a.startsWith(QLatin1String("unattended"))) {
            s.runUnattended = true;
        } else if (a.startsWith(QLatin1String("autoexit"))) {
            s.autoExit = true;
        } else if (a.startsWith(QLatin1String("password="))) {
            // Taken out of argv at start; an argument still holding a value counts as well.
            const QString pw = original.mid(int(std::strlen("password=")));
            // After takePasswordArgument the switch is still there but empty, and it must not
            // reset a password stored before.
            if (!pw.isEmpty()) {
                s.commandLinePassword = pw;
                s.passwordGiven = true;
            }
        } else if (a.startsWith(QLatin1String("help")) || a.startsWith(QLatin1String("?")) ||
                   a.startsWith(QLatin1String("/?")) || a.startsWith(QLatin1String("-?")) ||
                   a.startsWith(QLatin1String("/help")) || a.startsWith(QLatin1String("-help"))) {
            s.showHelp = true;
        }
    }
    // An unattended run does not fall back to the first database (a scheduled task must back up
    // the one it names or none): its message says what happens instead.
    if (s.runUnattended && unknownDatabase >= 0) {
        QString& text = out[unknownDatabase].text;
        // Keeps the part before the first carriage return, such as "db=test not found!", and
        // replaces the sentence about the first database.
        text = text.left(text.indexOf(QLatin1Char('\r'))) +
               QStringLiteral("\r\rNo database configuration has this name: the unattended run backs up "
                              "nothing.");
    }
    return out;
}

QString takePasswordArgument(int argc, char** argv) {
    QString found;
    constexpr size_t kSwitch = 9; // "password="
    for (int i = 1; i < argc; ++i) {
        char* a = argv[i];
        // The length test comes first, and the case is ignored as it is for the other switches.
        if (std::strlen(a) < kSwitch || strncasecmp(a, "password=", kSwitch) != 0) continue;
        // The value is copied before the bytes are cleared. With several such switches the last
        // one is returned, but the loop goes on so that each of them is blanked.
        found = QString::fromLocal8Bit(a + kSwitch);
        std::memset(a + kSwitch, 0, std::strlen(a + kSwitch));
    }
    return found;
}

} // namespace qz::backup

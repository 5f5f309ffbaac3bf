// The command line of qzdatabasebackup and the state it sets.
//
// Each argument is lower-cased and recognised by its beginning, in the order of the switch
// table; the first match wins and unknown arguments are ignored. password= is taken out of the
// process's arguments by takePasswordArgument() before anything else runs (so `ps` never shows
// it), keeping its case.
#pragma once

#include <QString>
#include <QStringList>

namespace qz::backup {

// The state of the tool that the start and the command line set (the form's fields and the
// choices of its controls).
struct BackupToolState {
    QStringList configNames;      // eDatabase / restoreDBlist
    int configIndex = 0;          // selected entry of eDatabase (-1: none)
    QString zielDir;              // eZielDir
    bool reports = true;          // cReports
    bool frm = true;              // cFRM
    bool deleteOldBackups = true; // cDeloldbackups
    int compression = 0;          // eCompressionMethod index
    int encryption = 0;           // eEncryptionMethod index
    int backupDays = 14;          // fBackupDays
    bool runUnattended = false;   // fRunUnattended
    bool autoExit = false;        // fAutoExit
    QString commandLinePassword;  // password= (fdbpass from the command line)
    bool passwordGiven = false;
    QString startDatabase;           // fstart_database
    QString startZielDir;            // fstart_zieldir
    QString backupOptions;           // fbackup_options
    QString restoreOptions;          // frestore_options
    QString tempDirBackups;          // ftempdir_Backups
    bool savePassToIni = false;      // fSavePassToIni
    bool restoreOnlyExtract = false; // fRestore_Only_Extract
    bool showHelp = false;
    bool destinationGiven = false;
    bool unknownDatabase = false; // db= named no configuration
};

// What applying the arguments has to say: warnings and errors for the user, in order.
struct CommandLineMessage {
    bool error = false;
    QString textId; // a translation id, or empty when text is final
    QString text;   // the argument for %s, or the final text
};

// Applies arguments 1..n (args[0] is the program) to state. Never raises.
QList<CommandLineMessage> applyCommandLine(const QStringList& args, BackupToolState& state);

// Finds "password=..." in argv (the switch without case), returns its value as typed and
// overwrites it in place, so the process list shows only "password=". Returns a null string
// when there is none.
QString takePasswordArgument(int argc, char** argv);

inline constexpr int kDefaultBackupDays = 14;

} // namespace qz::backup

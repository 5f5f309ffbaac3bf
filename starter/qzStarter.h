// Unit qzStarter: what the starter vrax3 decides and does, without a window.
//
// The starter lists the named database configurations as buttons, cleans up leftovers of
// earlier installations, installs pending updates and starts the main program VRAX3.BIN beside
// itself with "$START:" + the upper-cased configuration name + its own arguments. Started with
// "erpmutex" it only registers the ERP's URL protocols. The window (MainForm) only shows what
// this class answers.
//
// On this system the main program is a separate process with an argument list (never a shell
// command), started in its own session and not waited for. The URL protocols are desktop
// entries (MimeType=x-scheme-handler/<protocol>) set as the user's default handlers in
// mimeapps.list; the launcher hands the URL to the starter as "--url-protocol <protocol> <URL>",
// which the starter turns into the one argument "$MUTEX:<command>" that the main program
// expects. The user's Path addition goes to the user's environment configuration
// ($XDG_CONFIG_HOME/environment.d).
#pragma once

#include "platform/fs/process.h"

#include <QList>
#include <QString>
#include <QStringList>

class QProgressBar;
class tqzERPsettings;

// One configuration button of the start window.
struct TqzStarterButton {
    QString componentName; // "cfgcall" + index
    QString caption;       // description, line break, data root
    QString configName;    // the configuration the button starts
    int left = 0;
    int top = 0;
    int width = 0;
    int height = 0;
    int tag = 0;
    bool isDefault = false; // the configuration that was last active
};

// What the configuration list shows.
struct TqzStarterListing {
    QList<TqzStarterButton> buttons;
    QStringList names;    // the configuration names in list order
    int selected = -1;    // index of the selected name (first, or the last active one)
    QString lastConfig;   // the name of the last active configuration, empty when none matches
    int windowGrowth = 0; // pixels the window grows for the buttons beyond the first four
};

// One URL protocol of the ERP.
struct TqzUrlProtocol {
    QString name;
    QString description;
    QString command; // "%1" stands for the URL
};

// What the launch came to.
enum class TqzLaunchResult {
    Started,
    InvalidProgram, // VRAX3.BIN is no program: it went to the Trash, the starter ends at once
    Failed,         // any other start error; its message was shown
};

// What the launch shows on the way; the window implements it, tests record it.
class TqzStarterView {
public:
    virtual ~TqzStarterView() = default;
    virtual void setStatusText(const QString& vtext) { Q_UNUSED(vtext); }
    virtual void setProgress(int vmin, int vmax, int vposition) {
        Q_UNUSED(vmin);
        Q_UNUSED(vmax);
        Q_UNUSED(vposition);
    }
    // The alternative updates folder that the installer used.
    virtual void showUpdatesFolder(const QString& vfolder) { Q_UNUSED(vfolder); }
    virtual void hideWindow() {}
    // The progress bar of the update installer, or nullptr.
    virtual QProgressBar* updateBar() { return nullptr; }
};

class TqzStarter {
public:
    static constexpr int kButtonLeft = 3;
    static constexpr int kButtonTop = 0;
    static constexpr int kButtonHeight = 45;
    static constexpr int kButtonGap = 4;
    static constexpr int kButtonWidth = 320;
    static constexpr int kButtonsWithoutGrowth = 4;

    // vstarterpath: the starter's own program file; varguments: its arguments without the
    // program name, as received (the URL form is taken apart here).
    TqzStarter(const QString& vstarterpath, const QStringList& varguments);

    QString starterPath() const { return fStarterPath; }
    QString starterDir() const { return fStarterDir; } // with trailing "/"
    const QStringList& arguments() const { return fArguments; }
    // Started with the single argument "erpmutex": register the URL protocols and end.
    bool isRegistrationMode() const;

    // "Version " + the dotted version of VRAX3.BIN beside the starter, else of the starter.
    QString versionText() const;
    // HKEY_LOCAL_MACHINE InstallPath := the starter's folder; a failure is ignored.
    void writeInstallPath() const;

    // The starter's ini file "<starter name>.ini" beside it.
    QString iniFile() const;
    // [init] applicationdir, and the two [localization] values read (default 0).
    void readIniSettings();
    // [localization] written back as read.
    void writeIniSettings() const;
    int localization_qzroot_updates = 0;
    int localization_iseditor = 0;

    // The configuration buttons and the default choice.
    TqzStarterListing listConfigurations(tqzERPsettings& vsettings) const;

    // Install folder of the main program (qzGetInstallPath), kept for the update installation.
    void determineInstallPath();
    QString installPath() const { return fInstallPath; }

    // The main program beside the starter and what it is given.
    QString mainProgram() const;
    QStringList mainProgramArguments(const QString& vconfigname) const;
    // The same as one text, as the Windows command line read: "$START:NAME[ params]".
    QString mainProgramCommandLine(const QString& vconfigname) const;

    // Clean-up, updates, activation and launch of one configuration (GOVRAX3). The ini file is
    // written afterwards, except when VRAX3.BIN turned out to be no program.
    TqzLaunchResult GOVRAX3(tqzERPsettings& vsettings, const QString& vconfigname, TqzStarterView* vview);

    void CleanBackupFiles() const;
    void AddToUserPath() const;
    void RegisterURLProtocols() const;

    // The program that the URL protocols start: the starter itself (a ".bin" in its name, as the
    // main program calling it has, is dropped).
    QString urlProgramPath() const;

    static const QList<TqzUrlProtocol>& urlProtocols();
    // The environment file that holds the Path addition.
    static QString userPathFile();
    static QString desktopFileFor(const QString& vprotocol);
    static QString mimeAppsFile();

private:
    QString fStarterPath;
    QString fStarterDir;
    QStringList fArguments;
    QString fInstallPath;
};

// The error dialog's text for a failed start of vprogram in vfolder, in a language of
// platform/translate: English as the process layer words it, German for every other language
// (the starter has no dictionary of its own).
QString qzLaunchErrorText(const qz::fs::StartResult& vresult, const QString& vprogram, const QString& vfolder,
                          int vlanguage);

// The starter's arguments joined by single blanks, without quotes.
QString qzGetParamLine(const QStringList& varguments);

// HKEY_LOCAL_MACHINE InstallPath when set; else vstarterdir when VRAX3.BIN lies there (then
// written to InstallPath); else the error "VRAX3.BIN not found!" and an empty result.
QString qzGetInstallPath(const QString& vstarterdir);

// Registers one URL protocol for vprogram: a desktop entry whose command hands the URL to
// vprogram, set as the user's default handler of x-scheme-handler/<vprotocol>. False when a
// file could not be written (what depends on it is skipped).
bool qzRegisterURLProtocol(const QString& vprotocol, const QString& vdescription, const QString& vprogram);

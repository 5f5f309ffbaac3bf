#include "starter/qzStarter.h"

#include "platform/translate/translate.h"
#include "platform/ui/program_language.h"

#include "foundation/ztools_shellapi_net.h"
#include "platform/inifile/ini_file.h"
#include "starter_fixture.h"

#include <unistd.h>

namespace {

using namespace qz::test;
using qz::registry::Hive;
using qz::registry::Registry;

// Opened read-only so that the check itself does not create the key. A missing key gives an empty
// string, the same as an empty value.
QString hklmInstallPath() {
    Registry r(Hive::LocalMachine);
    if (!r.openKeyReadOnly(tqzERPsettings::initKey())) return {};
    return r.readString(QStringLiteral("InstallPath"));
}

// Splits the Exec value of a desktop entry as a launcher does and puts the URL in for %u.
QStringList launcherArguments(QString exec, const QString& url) {
    // Two layers of escaping are undone in order: first the doubled backslashes of the string
    // value, then, in the loop, the escapes inside quotes. The other way round, an escaped quote
    // would be read as a closing one.
    exec.replace(QLatin1String("\\\\"), QLatin1String("\\")); // the string-value escape
    QStringList args;
    QString current;
    // Here any remembers that the current argument had quotes, so that an empty pair of quotes
    // still gives an empty argument.
    bool quoted = false, any = false;
    for (qsizetype i = 0; i < exec.size(); ++i) {
        const QChar c = exec.at(i);
        // Inside quotes a backslash makes the next character literal, so an escaped quote does not
        // end the quoting. The index moves past that character as well.
        if (quoted && c == QLatin1Char('\\') && i + 1 < exec.size()) {
            current += exec.at(++i);
        } else if (c == QLatin1Char('"')) {
            quoted = !quoted;
            any = true;
        } else if (c == QLatin1Char(' ') && !quoted) {
            // Several spaces in a row give no empty arguments, because nothing has been collected
            // between them.
            if (any || !current.isEmpty()) args << current;
            current.clear();
            any = false;
        } else if (c == QLatin1Char('%') && i + 1 < exec.size()) {
            // The URL is added to the current argument and not put back into exec. Its spaces
            // therefore do not split it and its own "%41" is not read as a code. Codes other than
            // %u and %% are dropped.
            const QChar code = exec.at(++i);
            if (code == QLatin1Char('u'))
                current += url;
            else if (code == QLatin1Char('%'))
                current += QLatin1Char('%');
        } else {
            current += c;
        }
    }
    // The last argument has no space after it, so it is added here.
    if (any || !current.isEmpty()) args << current;
    return args;
}

TEST_F(StarterTest, MainProgramGetsTheConfigurationAndTheStarterArguments) {
    // Each case gives the arguments received, those handed on and the same as one line. The line
    // sets no quotes: {"a b", "c"} becomes "a b c", so only the list keeps the limits between
    // arguments. A known protocol is turned into a $MUTEX argument, with empty braces if there is
    // no URL, while an unknown one passes unchanged.
    const struct {
        QStringList received;
        QStringList expected;
        const char* line;
    } cases[] = {
        {{}, {QStringLiteral("$START:MAIN")}, "$START:MAIN"},
        {{QStringLiteral("$MUTEX:OPENKD{x}")},
         {QStringLiteral("$START:MAIN"), QStringLiteral("$MUTEX:OPENKD{x}")},
         "$START:MAIN $MUTEX:OPENKD{x}"},
        {{QStringLiteral("a b"), QStringLiteral("c")},
         {QStringLiteral("$START:MAIN"), QStringLiteral("a b"), QStringLiteral("c")},
         "$START:MAIN a b c"},
        // A URL from the desktop stays one argument, whatever it holds.
        {{QStringLiteral("--url-protocol"), QStringLiteral("qzerpkd"),
          QStringLiteral("qzerpkd://4711 x;$(id)\"")},
         {QStringLiteral("$START:MAIN"), QStringLiteral("$MUTEX:OPENKD{qzerpkd://4711 x;$(id)\"}")},
         "$START:MAIN $MUTEX:OPENKD{qzerpkd://4711 x;$(id)\"}"},
        {{QStringLiteral("--url-protocol"), QStringLiteral("qzerpmobilehwr")},
         {QStringLiteral("$START:MAIN"), QStringLiteral("$MUTEX:REGMOBHW{}")},
         "$START:MAIN $MUTEX:REGMOBHW{}"},
        {{QStringLiteral("--url-protocol"), QStringLiteral("other"), QStringLiteral("u")},
         {QStringLiteral("$START:MAIN"), QStringLiteral("--url-protocol"), QStringLiteral("other"),
          QStringLiteral("u")},
         "$START:MAIN --url-protocol other u"},
    };
    for (const auto& c : cases) {
        const TqzStarter s(starterPath, c.received);
        // The name is trimmed and put in capitals: "  main " becomes MAIN.
        EXPECT_EQ(s.mainProgramArguments(QStringLiteral("  main ")), c.expected) << c.line;
        EXPECT_EQ(s.mainProgramCommandLine(QStringLiteral(" main")), QString::fromUtf8(c.line));
        EXPECT_FALSE(s.isRegistrationMode());
    }
    // The registration word is matched by case, so in capitals it is an ordinary argument.
    EXPECT_TRUE(TqzStarter(starterPath, {QStringLiteral("erpmutex")}).isRegistrationMode());
    EXPECT_FALSE(TqzStarter(starterPath, {QStringLiteral("ERPMUTEX")}).isRegistrationMode());
    EXPECT_EQ(qzGetParamLine({QStringLiteral("a"), QStringLiteral("b c")}), QStringLiteral("a b c"));
}

TEST_F(StarterTest, ButtonsFollowTheConfigurationsAndTheLastActiveOne) {
    addConfigs({QStringLiteral("c0"), QStringLiteral("c1"), QStringLiteral("c2"), QStringLiteral("c3"),
                QStringLiteral("c4"), QStringLiteral("c5")},
               QStringLiteral("C3"));
    // The settings object and the starter are used for both listings below, so the second one
    // shows that the last active name is read anew each time.
    tqzERPsettings settings;
    const TqzStarter s(starterPath, {});
    TqzStarterListing l = s.listConfigurations(settings);
    ASSERT_EQ(l.buttons.size(), 6);
    EXPECT_EQ(l.windowGrowth, 2 * 49);
    // Refers into l.buttons, so it may be used only until l is assigned again further down.
    const TqzStarterButton& b5 = l.buttons.at(5);
    EXPECT_EQ(b5.componentName, QStringLiteral("cfgcall5"));
    // Row 5 begins at 5 * 49 = 245; the window grows by two rows, 98, for six configurations.
    EXPECT_EQ(QRect(b5.left, b5.top, b5.width, b5.height), QRect(3, 245, 320, 45));
    EXPECT_EQ(b5.tag, 5);
    EXPECT_EQ(b5.caption, QStringLiteral("Beschreibung c5\n") + root);
    EXPECT_EQ(b5.configName, QStringLiteral("c5"));
    // Checks all six buttons, so that a second default would be noticed too. "C3" in the registry
    // matches "c3".
    for (const TqzStarterButton& b : l.buttons)
        EXPECT_EQ(b.isDefault, b.configName == QLatin1String("c3"));
    EXPECT_EQ(l.lastConfig, QStringLiteral("c3"));
    EXPECT_EQ(l.selected, 3);

    Registry r;
    r.openKey(tqzERPsettings::initKey(), true);
    // A name that no configuration has. No button becomes the default and the last configuration
    // is empty, but the selection falls back to the first row, so that a row is still chosen.
    r.writeString(QStringLiteral("LastActiveDB"), QStringLiteral("gone"));
    l = s.listConfigurations(settings);
    for (const TqzStarterButton& b : l.buttons)
        EXPECT_FALSE(b.isDefault);
    EXPECT_EQ(l.lastConfig, QString());
    EXPECT_EQ(l.selected, 0);
}

TEST_F(StarterTest, InstallPathComesFromTheRegistryOrTheStarterFolder) {
    // Neither the registry nor the folder knows the program yet: the result is empty and the user
    // is told.
    EXPECT_EQ(qzGetInstallPath(prog), QString());
    EXPECT_EQ(messages, QStringList{QStringLiteral("VRAX3.BIN not found!")});

    ASSERT_TRUE(writeFile(prog + QStringLiteral("vrax3.bin"), "x", true)); // found without case
    EXPECT_EQ(qzGetInstallPath(prog), prog);
    // Finding the program in the folder also records that folder, so that later calls can take it
    // from the registry.
    EXPECT_EQ(hklmInstallPath(), prog);

    // writeInstallPath replaces the recorded path with the folder of this starter, including the
    // closing slash.
    const TqzStarter other(env.path() + QStringLiteral("/elsewhere/vrax3"), {});
    other.writeInstallPath();
    // The registry goes before the folder passed in, although that one holds the program and the
    // other was not made by this test.
    EXPECT_EQ(qzGetInstallPath(prog), env.path() + QStringLiteral("/elsewhere/"));
    // Still the one message from the first call: the later lookups succeeded without another.
    EXPECT_EQ(messages.size(), 1);
}

TEST_F(StarterTest, StarterFolderIsAddedToTheUserPathOnce) {
    const TqzStarter s(starterPath, {});
    s.AddToUserPath();
    const QString file = TqzStarter::userPathFile();
    EXPECT_TRUE(file.startsWith(env.path() + QStringLiteral("/config/environment.d/")));
    // Compared byte for byte: the existing path stays in front as ${PATH} and the starter's folder
    // is appended to it.
    EXPECT_EQ(readFile(file), QByteArray("PATH=${PATH}:") + QFile::encodeName(prog) + "\n");
    // A second call has to recognise its own entry, or the path would grow with each start.
    s.AddToUserPath();
    EXPECT_EQ(readFile(file), QByteArray("PATH=${PATH}:") + QFile::encodeName(prog) + "\n");

    // With a PATH line already there, the folder is appended to that line. The comment and the
    // other entry must survive, and no second PATH line may appear.
    ASSERT_TRUE(writeFile(file, "# own entries\nPATH=${PATH}:/opt/x\n"));
    s.AddToUserPath();
    EXPECT_EQ(readFile(file),
              QByteArray("# own entries\nPATH=${PATH}:/opt/x:") + QFile::encodeName(prog) + "\n");

    // Removed first, so that a file found afterwards could only come from the next call.
    QFile::remove(file);
    TqzStarter(env.path() + QStringLiteral("/a:b/vrax3"), {}).AddToUserPath(); // ":" cannot be a Path entry
    EXPECT_FALSE(QFile::exists(file));
}

TEST_F(StarterTest, UrlProtocolsAreRegisteredAsDesktopHandlers) {
    // Spaces, quotes and a dollar sign all have a meaning in an Exec line, so this path comes back
    // whole only if each of them is quoted or escaped properly.
    const QString spaced = env.path() + QStringLiteral("/my \"progs\" $HOME/vrax3");
    const QString mimeapps = env.path() + QStringLiteral("/config/mimeapps.list");
    // One entry to be replaced, the old qzerpkd handler, between entries of other programs that
    // have to stay.
    ASSERT_TRUE(writeFile(
        mimeapps,
        "[Default Applications]\ntext/html=firefox.desktop\nx-scheme-handler/qzerpkd=old.desktop\n\n"
        "[Added Associations]\nfoo/bar=baz.desktop\n"));
    const TqzStarter s(spaced, {QStringLiteral("erpmutex")});
    ASSERT_TRUE(s.isRegistrationMode());
    s.RegisterURLProtocols();

    const qz::inifile::IniFile list(mimeapps);
    EXPECT_EQ(list.readString(QStringLiteral("Default Applications"), QStringLiteral("text/html")),
              QStringLiteral("firefox.desktop"));
    EXPECT_EQ(list.readString(QStringLiteral("Added Associations"), QStringLiteral("foo/bar")),
              QStringLiteral("baz.desktop"));
    // The raw text is searched because a lookup by key would not show an old line left beside the
    // new one.
    EXPECT_FALSE(readFile(mimeapps).contains("old.desktop"));
    EXPECT_FALSE(readFile(mimeapps).contains('\r'));
    for (const TqzUrlProtocol& p : TqzStarter::urlProtocols()) {
        const QString desktop = TqzStarter::desktopFileFor(p.name);
        // The list of defaults holds only the file name of the desktop entry, not its path.
        EXPECT_EQ(list.readString(QStringLiteral("Default Applications"),
                                  QStringLiteral("x-scheme-handler/") + p.name),
                  QFileInfo(desktop).fileName());
        const qz::inifile::IniFile entry(desktop);
        const QString group = QStringLiteral("Desktop Entry");
        EXPECT_EQ(entry.readString(group, QStringLiteral("Name")), p.description);
        EXPECT_EQ(entry.readString(group, QStringLiteral("MimeType")),
                  QStringLiteral("x-scheme-handler/") + p.name + ';');
        EXPECT_EQ(entry.readString(group, QStringLiteral("Type")), QStringLiteral("Application"));
        // What a launcher runs for a URL, and what the starter then hands the main program.
        const QString url = p.name + QStringLiteral("://1 2;`id` %41");
        // A round trip: the Exec line is split as a launcher would do it, and the result is given
        // to a new starter. Four arguments are expected: the program, --url-protocol, the protocol
        // name and the URL, which stays whole despite its space, semicolon and backticks.
        const QStringList argv = launcherArguments(entry.readString(group, QStringLiteral("Exec")), url);
        ASSERT_EQ(argv.size(), 4) << entry.readString(group, QStringLiteral("Exec")).toStdString();
        EXPECT_EQ(argv.first(), spaced);
        const TqzStarter fromUrl(argv.first(), argv.mid(1));
        EXPECT_EQ(fromUrl.arguments(), QStringList{QStringLiteral("$MUTEX:") +
                                                   QString(p.command).replace(QLatin1String("%1"), url)});
    }
    // The ending .BIN is dropped, so the handler is registered for the starter and not for the
    // main program beside it.
    EXPECT_EQ(TqzStarter(prog + QStringLiteral("VRAX3.BIN"), {}).urlProgramPath(),
              prog + QStringLiteral("VRAX3"));
}

TEST_F(StarterTest, LaunchCleansUpInstallsUpdatesAndStartsTheMainProgram) {
    addConfigs({QStringLiteral("main")});
    ASSERT_TRUE(writeFile(prog + QStringLiteral("VRAX3.BIN"),
                          "#!/bin/sh\necho old > \"$(dirname \"$0\")/program.txt\"\n", true));
    {
        // The inner block ends the life of this IniFile before the starter reads the same file.
        qz::inifile::IniFile updates(root + QStringLiteral("erpupdates.ini"));
        updates.writeString(QStringLiteral("version"), QStringLiteral("vrax3.bin.update"),
                            QStringLiteral("003000000002"));
    }
    // Written without the execute permission, yet it runs below, so installing the update has to
    // supply it.
    ASSERT_TRUE(writeFile(root + QStringLiteral("UPDATES/vrax3.bin.update"), standInProgram("updated")));
    // Two backups of different generations: the one starting with 003 is to go to the Trash, the
    // one starting with 002 has to stay.
    ASSERT_TRUE(writeFile(prog + QStringLiteral("tool.exe.003000000001"), "old backup"));
    ASSERT_TRUE(writeFile(prog + QStringLiteral("tool.exe.002000000001"), "older generation"));
    ASSERT_TRUE(writeFile(prog + QStringLiteral("VRAX3.TRK"), "track"));
    // Only the language file is to be removed from this folder; the text file beside it shows that
    // the clean-up goes by file type.
    ASSERT_TRUE(writeFile(root + QStringLiteral("LANGUAGES/de.LNG"), "x"));
    ASSERT_TRUE(writeFile(root + QStringLiteral("LANGUAGES/keep.txt"), "x"));
    ASSERT_TRUE(writeFile(prog + QStringLiteral("vrax3.ini"),
                          "[localization]\r\ndoqzrootupdates=1\r\niseditor=7\r\n"));

    tqzERPsettings settings;
    TqzStarter s(starterPath, {QStringLiteral("--url-protocol"), QStringLiteral("qzerppos"),
                               QStringLiteral("qzerppos://17 a")});
    s.readIniSettings();
    EXPECT_EQ(s.localization_qzroot_updates, 1);
    EXPECT_EQ(s.localization_iseditor, 7);
    // Reading the settings also writes: the starter leaves its own folder in the ini file.
    EXPECT_EQ(qz::inifile::IniFile(s.iniFile())
                  .readString(QStringLiteral("init"), QStringLiteral("applicationdir")),
              prog);
    // The file is emptied after it was read. The values 1 and 7 found at the end can then come
    // only from the starter's memory, which proves that the launch saves them.
    ASSERT_TRUE(
        writeFile(prog + QStringLiteral("vrax3.ini"), "[localization]\r\n")); // written back at the end
    // Comes before the launch, which needs to know where the main program lies and where updates
    // are to be installed.
    s.determineInstallPath();

    EXPECT_EQ(s.GOVRAX3(settings, QStringLiteral("main"), nullptr), TqzLaunchResult::Started);
    ASSERT_TRUE(waitForFile(started()));
    EXPECT_EQ(recordedArguments(started()), (QStringList{QStringLiteral("$START:MAIN"),
                                                         QStringLiteral("$MUTEX:OPENPOS{qzerppos://17 a}")}));
    EXPECT_EQ(readFile(prog + QStringLiteral("program.txt")),
              QByteArray("updated\n")); // the update ran, not the old file
    // The replaced program is kept under its version number. A shell script has none, so the
    // number is all zeros.
    EXPECT_TRUE(readFile(prog + QStringLiteral("VRAX3.BIN.000000000000")).contains("echo old"));
    // A session of its own keeps the main program running independently of the starter and its
    // terminal.
    EXPECT_NE(readFile(prog + QStringLiteral("session.txt")).trimmed().toLongLong(), qint64(getsid(0)));
    // pwd prints no closing slash, so the one at the end of prog is cut off before the comparison.
    EXPECT_EQ(readFile(prog + QStringLiteral("cwd.txt")).trimmed(), QFile::encodeName(prog.chopped(1)));

    EXPECT_FALSE(QFile::exists(prog + QStringLiteral("tool.exe.003000000001")));
    // The backup is moved and not deleted, so the user could still restore it.
    EXPECT_TRUE(QFile::exists(env.path() + QStringLiteral("/data/Trash/files/tool.exe.003000000001")));
    EXPECT_TRUE(QFile::exists(prog + QStringLiteral("tool.exe.002000000001")));
    EXPECT_FALSE(QFile::exists(prog + QStringLiteral("VRAX3.TRK")));
    EXPECT_FALSE(QFile::exists(root + QStringLiteral("LANGUAGES/de.LNG")));
    EXPECT_TRUE(QFile::exists(root + QStringLiteral("LANGUAGES/keep.txt")));
    EXPECT_TRUE(readFile(TqzStarter::userPathFile()).contains(QFile::encodeName(prog)));

    const qz::inifile::IniFile ini(s.iniFile());
    // The default of -1 tells a missing entry from one that was stored.
    EXPECT_EQ(ini.readInteger(QStringLiteral("localization"), QStringLiteral("doqzrootupdates"), -1), 1);
    EXPECT_EQ(ini.readInteger(QStringLiteral("localization"), QStringLiteral("iseditor"), -1), 7);
    Registry r;
    r.openKey(tqzERPsettings::initKey(), true);
    EXPECT_EQ(r.readString(QStringLiteral("LastActiveDB")), QStringLiteral("main"));
    // The database path is built from the data root of the chosen configuration and stored for the
    // main program together with the active name.
    EXPECT_EQ(r.readString(QStringLiteral("DBPATH")), root + QStringLiteral("db/zuvore3.add"));
    EXPECT_TRUE(messages.isEmpty()) << messages.join(QLatin1Char('|')).toStdString();
}

TEST_F(StarterTest, StartErrorsAreReportedOrRemoveABrokenProgram) {
    addConfigs({QStringLiteral("main")});
    const QString program = prog + QStringLiteral("VRAX3.BIN");
    const QString localization = QStringLiteral("localization");
    {
        // Not a program at all: it goes to the Trash so that the next start reinstalls it.
        ASSERT_TRUE(writeFile(program, QByteArray("MZ\x90\0garbage", 11), true));
        // The file just written is executable but has neither a program header nor a script line,
        // so the system refuses to run it. Its length is given as 11 because it contains a zero
        // byte, at which the array would otherwise end.
        tqzERPsettings settings;
        TqzStarter s(starterPath, {});
        s.readIniSettings();
        EXPECT_EQ(s.GOVRAX3(settings, QStringLiteral("main"), nullptr), TqzLaunchResult::InvalidProgram);
        EXPECT_FALSE(QFile::exists(program));
        EXPECT_TRUE(QFile::exists(env.path() + QStringLiteral("/data/Trash/files/VRAX3.BIN")));
        // The settings are not saved after an invalid program, unlike in the next block, where the
        // start fails for another reason.
        EXPECT_FALSE(qz::inifile::IniFile(s.iniFile()).sectionExists(localization));
        EXPECT_TRUE(messages.isEmpty());
    }
    {
        // Not executable, or missing: the reason is shown and the settings are saved.
        ASSERT_TRUE(writeFile(program, standInProgram(), false));
        tqzERPsettings settings;
        TqzStarter s(starterPath, {});
        // The same result as for a missing file, and the program stays where it is: a missing
        // permission does not mean that its content is broken.
        EXPECT_EQ(s.GOVRAX3(settings, QStringLiteral("main"), nullptr), TqzLaunchResult::Failed);
        // In the program's language: German unless the user chose English.
        const QString start =
            QStringLiteral("Das Programm \"") + program + QStringLiteral("\" kann nicht gestartet werden: ");
        // Asserted, because first would be called on an empty list if no message had come.
        ASSERT_EQ(messages.size(), 1);
        EXPECT_EQ(messages.first(), start + QStringLiteral("die Datei ist nicht ausführbar."));
        EXPECT_TRUE(QFile::exists(program));
        EXPECT_TRUE(qz::inifile::IniFile(s.iniFile()).sectionExists(localization));

        // The same starter goes on, and the messages add up through the block: one, two, then
        // three.
        QFile::remove(program);
        EXPECT_EQ(s.GOVRAX3(settings, QStringLiteral("main"), nullptr), TqzLaunchResult::Failed);
        ASSERT_EQ(messages.size(), 2);
        EXPECT_EQ(messages.last(), start + QStringLiteral("die Datei ist nicht vorhanden."));

        // The language is shared by the whole process. It is set back right after the call and
        // before the next assertion, because a failed one leaves the test at once and later tests
        // would run in English.
        qz::ui::setProgramLanguage(qz::translate::kEnglish);
        EXPECT_EQ(s.GOVRAX3(settings, QStringLiteral("main"), nullptr), TqzLaunchResult::Failed);
        qz::ui::setProgramLanguage(qz::translate::kGerman);
        ASSERT_EQ(messages.size(), 3);
        EXPECT_EQ(messages.last(), QStringLiteral("Cannot start \"") + program +
                                       QStringLiteral("\": the program does not exist"));
    }
    EXPECT_FALSE(QFile::exists(started()));
}

} // namespace

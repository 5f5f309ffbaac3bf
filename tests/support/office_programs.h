// Test helper: office programs as the other side of the spreadsheets the suite writes and reads.
//
// gnumeric's ssconvert (Debian package gnumeric, installed by scripts/setup-deps) reads and
// writes xlsx, Excel 97 and Excel 5 files; gnumericShows() gives the cells of a sheet as gnumeric
// formats them for display. LibreOffice is too large for CI and is not installed there:
// libreOfficeShows() is for the few things only it shows, and a test skips when soffice is missing.
#pragma once

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace qz::test {

inline constexpr const char* kSsconvert = "/usr/bin/ssconvert";
inline constexpr const char* kSoffice = "/usr/bin/soffice";
// What separates the cells of a row in gnumericShows(): a character no test text holds.
inline constexpr char16_t kShownSeparator = u'|';

inline bool hasLibreOffice() {
    return QFileInfo(QString::fromLatin1(kSoffice)).isExecutable();
}

// Runs an office program and waits for it; a failure or a time-out fails the test.
inline void runOfficeProgram(const QString& program, const QStringList& args, const QString& home = {}) {
    QProcess p;
    if (!home.isEmpty()) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), home);
        p.setProcessEnvironment(env);
    }
    p.start(program, args);
    ASSERT_TRUE(p.waitForFinished(120000)) << program.toStdString() << " did not finish";
    ASSERT_EQ(p.exitStatus(), QProcess::NormalExit);
    ASSERT_EQ(p.exitCode(), 0) << program.toStdString() << " " << args.join(u' ').toStdString() << ": "
                               << p.readAllStandardError().toStdString();
}

// gnumeric converts `in` to `out` with an exporter ("Gnumeric_Excel:excel_biff7" for Excel 5,
// "Gnumeric_Excel:excel_biff8" for Excel 97, "Gnumeric_Excel:xlsx2" for xlsx).
inline void gnumericConverts(const QString& in, const QString& out, const QString& exporter) {
    runOfficeProgram(QString::fromLatin1(kSsconvert), {QStringLiteral("-T"), exporter, in, out});
    ASSERT_TRUE(QFileInfo::exists(out)) << out.toStdString();
}

// The lines of a file of shown cells, the empty cells at the end of a row left out.
inline QStringList shownRows(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    QStringList rows = QString::fromUtf8(f.readAll()).split(u'\n', Qt::SkipEmptyParts);
    for (QString& row : rows)
        while (row.endsWith(QChar(kShownSeparator)) || row.endsWith(u'\r'))
            row.chop(1);
    return rows;
}

// The rows of the first sheet as gnumeric shows them: each cell formatted by its number format,
// a formula as its result, the cells of a row joined by kShownSeparator.
inline QStringList gnumericShows(const QString& file) {
    QTemporaryDir dir;
    const QString out = dir.filePath(QStringLiteral("shown.txt"));
    runOfficeProgram(QString::fromLatin1(kSsconvert),
                     {QStringLiteral("-T"), QStringLiteral("Gnumeric_stf:stf_assistant"),
                      QStringLiteral("-O"),
                      QStringLiteral("separator=%1 quoting-mode=never format=preserve locale=C")
                          .arg(QChar(kShownSeparator)),
                      file, out});
    return shownRows(out);
}

// LibreOffice converts `file` into `outDir` with a filter ("Calc MS Excel 2007 XML" for xlsx,
// "MS Excel 97" for Excel 97) and the suffix; the path of what it wrote.
inline QString libreOfficeConverts(const QString& file, const QString& outDir, const QString& suffix,
                                   const QString& filter) {
    QTemporaryDir profile;
    runOfficeProgram(QString::fromLatin1(kSoffice),
                     {QStringLiteral("--headless"), QStringLiteral("--norestore"),
                      QStringLiteral("--convert-to"), suffix + u':' + filter, QStringLiteral("--outdir"),
                      outDir, file},
                     profile.path());
    return QDir(outDir).filePath(QFileInfo(file).completeBaseName() + u'.' + suffix);
}

// The rows of the first sheet as LibreOffice shows them (its CSV export of the cells as shown,
// UTF-8, the cells joined by kShownSeparator); call only where hasLibreOffice().
inline QStringList libreOfficeShows(const QString& file) {
    QTemporaryDir dir;
    // A profile of its own: no other LibreOffice running on the machine is asked to convert.
    runOfficeProgram(QString::fromLatin1(kSoffice),
                     {QStringLiteral("--headless"), QStringLiteral("--norestore"),
                      QStringLiteral("--convert-to"),
                      QStringLiteral("csv:Text - txt - csv (StarCalc):%1,0,76,1,,0,false,true,true")
                          .arg(int(kShownSeparator)),
                      QStringLiteral("--outdir"), dir.path(), file},
                     dir.filePath(QStringLiteral("home")));
    return shownRows(dir.filePath(QFileInfo(file).completeBaseName() + QStringLiteral(".csv")));
}

} // namespace qz::test

// Unit ztools_qzexeversion: the version record of a program file.
//
// Windows program files carry their version in the version resource; the programs of this
// suite carry it in an ELF note written by the build from the project version.
#pragma once

#include <QString>

// A file's version record.
struct QZExeDescription {
    QString vFileName;                                     // file name with extension, no folder
    QString vDirectory;                                    // folder of the file, without a trailing "/"
    qint32 v1 = 0;                                         // major
    qint32 v2 = 0;                                         // minor
    qint32 v3 = 0;                                         // release
    qint32 v4 = 0;                                         // build
    QString vVersion = QStringLiteral("0.0.0.0");          // "v1.v2.v3.v4"
    QString vVersionDATA = QStringLiteral("000000000000"); // each part as three digits
};

// Fills vdesc for vfile: true when the file exists (also without a version, which reads as
// "0.0.0.0" and "000000000000"); false for a missing file, with the same texts. The 12-digit
// form writes each part with exactly three digits, keeping the last three of a larger part
// (1.2.3.4567 gives 001002003567), so versions compare as texts.
bool qzGetExeDescription(const QString& vfile, QZExeDescription& vdesc);

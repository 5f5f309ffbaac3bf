// Unit zTools: files packed as GZIP into blob fields and back, and money values read from
// dataset fields.
//
// A packed blob is a standard gzip file (RFC 1952) that carries the file's name (in the ANSI
// code page) and modification time in its header; concatenated members count as several items
// on extraction. Names read from a blob are reduced to their last part, so that no "/", "\" or
// ".." of a stored name ever becomes a path step.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

class QObject;

namespace qz::db {
class Dataset;
class Field;
} // namespace qz::db

// Collects the failure of a GZIP operation.
class TqzGZIP_Error_Func {
public:
    // Error classes of an item failure.
    static constexpr int kErrorClassCompression = 1;
    static constexpr int kErrorClassFileOpen = 4; // the file could not be opened or read
    // Process types of an item failure.
    static constexpr int kProcessAdd = 0;
    static constexpr int kProcessExtract = 1;

    QString GZIP_error_msg;
    qint32 GZIP_error_int = 0;

    // Item-failure handler: "GZIP Error on Item <name>", or for error class 4
    // "Datei <name> konnte nicht gelesen/eingefügt werden"; the code is kept.
    void GZIP_OnError(QObject* Sender, const QString& vitemfilename, int vprocesstype, int verrorclass,
                      int verrorcode);

    bool failed() const { return GZIP_error_int != 0 || !GZIP_error_msg.isEmpty(); }
};

// Packs vfile into vgzip: 1 done, -1 when the file could not be read or packed (the reason is
// in vcollector, vgzip is then left as it was). A missing file raises qz::fs::IoError.
int qzGzipFileToBytes(const QString& vfile, QByteArray& vgzip, TqzGZIP_Error_Func& vcollector);

// Packs vfile into the blob field (the dataset in edit or insert state): 1 done; -1 when the
// file could not be read or packed, which is shown in an error dialog and leaves the field
// untouched. A missing file raises qz::fs::IoError; a field that cannot be written raises its
// EDatabaseError. The packing runs in memory: nothing is left in the temporary folder.
int qzGzipFileToBlob(const QString& vfile, qz::db::Field* vblob);

// Unpacks every member of vgzip into the folder of vtarget (created when missing): under its
// stored name (reduced to its last part and lower-cased), or, for a member without a name
// ("unknown") or when that file exists, under vtarget's file name lower-cased, then "1_" + it,
// "2_" + it, ... until the name is free. Existing files are never overwritten, the folders of
// the path keep their case, and a damaged member leaves no partial file. vlist, when given,
// receives the full path of every extracted file. Returns the size of the last extracted file;
// 0 for no members (with the dialog "Archiv enthält keine Dateien!" when vshowempty is set)
// and for any error, which is shown in an error dialog naming vsource.
qint64 qzGzipExtractFromBytes(const QByteArray& vgzip, const QString& vsource, const QString& vtarget,
                              QStringList* vlist, bool vshowempty);

// qzGzipExtractFromBytes over the content of a blob field.
qint64 qzGzipExtractFromBlob(const qz::db::Field* vblob, const QString& vtarget, QStringList* vlist = nullptr,
                             bool vshowempty = true);

// The field's value as a number rounded with qzround to 2, 4 and 6 decimals; 0 when the
// dataset has no such field or its value is no number.
double qzFieldtmcurr(const qz::db::Dataset* vdataset, const QString& vfieldname);
double qzFieldtmcurr4(const qz::db::Dataset* vdataset, const QString& vfieldname);
double qzFieldtmcurr6(const qz::db::Dataset* vdataset, const QString& vfieldname);

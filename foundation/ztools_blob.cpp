/*
 * Streams files through zlib into gzip data for blob fields and unpacks such data into a folder,
 * and reads rounded numbers from dataset fields. Packing collects its failure in a
 * TqzGZIP_Error_Func, which the blob variant turns into a dialog before it touches the field.
 * Extraction goes member by member: each call takes the offset where a member starts and returns
 * the offset behind it, until nothing but zero bytes remains. Failures inside extraction travel as
 * ExtractError up to the extraction entry point, which shows them and returns 0.
 */
#include "foundation/ztools_blob.h"

#include "foundation/ztools_shellapi.h"
#include "foundation/ztools_strings.h"
#include "platform/db/dataset.h"
#include "platform/db/db_error.h"
#include "platform/db/field.h"
#include "platform/fs/file_ops.h"
#include "platform/text/text_codec.h"
#include "platform/ui/message_dialog.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <zlib.h>

#include <cstring>

namespace {

constexpr int kChunk = 64 * 1024;
constexpr int kGzipWindowBits = 15 + 16; // deflate window with a gzip wrapper
constexpr int kMemLevel = 8;
constexpr int kOsUnix = 3;
// The name buffer has one byte more than this limit, so a name cut at the limit still ends in a
// zero.
constexpr int kMaxStoredName = 1024;

QString zlibMessage(const z_stream& zs, int rc) {
    return zs.msg ? QString::fromLatin1(zs.msg) : QStringLiteral("zlib %1").arg(rc);
}

// The last part of a stored name; empty when nothing usable remains ("", ".", "..").
QString storedBaseName(const QString& vname) {
    QString last = vname;
    // Both separators count, whatever the platform: "a\b/C.txt" gives "C.txt". Without a separator
    // lastIndexOf gives -1, and mid(0) keeps the whole name.
    last.replace(QLatin1Char('\\'), QLatin1Char('/'));
    last = last.mid(last.lastIndexOf(QLatin1Char('/')) + 1);
    if (last.trimmed().isEmpty() || last == QLatin1String(".") || last == QLatin1String("..")) return {};
    return last;
}

bool taken(const QString& vpath) {
    const QFileInfo info(vpath);
    // exists() follows links and is false for a dangling one, so the link itself is tested too.
    return info.exists() || info.isSymLink();
}

// Chooses the name of an extracted member in vfolder (ending in "/").
QString chooseName(const QString& vfolder, const QString& vstored, const QString& vtargetname) {
    const QString stored = storedBaseName(vstored);
    // A stored name that is unusable, or "unknown" in any case, falls through to the target name.
    if (!stored.isEmpty() && stored.trimmed().toLower() != QLatin1String("unknown")) {
        const QString name = qzLowerCase(stored);
        if (!taken(vfolder + name)) return name;
    }
    const QString target = qzLowerCase(vtargetname);
    QString name = target;
    // With target "Out.pdf" and both "out.pdf" and "1_out.pdf" present, the result is "2_out.pdf".
    // The number goes in front of the original target, so prefixes do not pile up.
    for (int n = 1; taken(vfolder + name); ++n)
        name = QString::number(n) + QLatin1Char('_') + target;
    return name;
}

// Thrown inside the extraction; caught there and shown.
struct ExtractError {
    QString message;
};

// Owns the zlib state, so that every exit from the extraction, thrown errors included, releases
// it. Copying is forbidden because two copies would release the same state twice.
struct Inflater {
    z_stream zs{};
    bool ready = false;
    Inflater() { ready = inflateInit2(&zs, kGzipWindowBits) == Z_OK; }
    ~Inflater() {
        if (ready) inflateEnd(&zs);
    }
    Inflater(const Inflater&) = delete;
    Inflater& operator=(const Inflater&) = delete;
};

// Unpacks the member that starts at voffset; returns the offset after it.
qsizetype extractMember(const QByteArray& vgzip, qsizetype voffset, const QString& vsource,
                        const QString& vfolder, const QString& vtargetname, QString& vextracted) {
    Inflater inf;
    if (!inf.ready) throw ExtractError{QStringLiteral("GZIP: zlib konnte nicht gestartet werden")};
    char storedName[kMaxStoredName + 1] = {};
    gz_header header{};
    header.name = reinterpret_cast<Bytef*>(storedName);
    header.name_max = kMaxStoredName;
    // Must come after inflateInit2 and before the first inflate. From here on zlib fills header
    // while it decodes, sets done to 1 when the header is complete, and sets name to null if the
    // member carries none.
    inflateGetHeader(&inf.zs, &header);

    // The whole rest of the data is offered at once, so the loop below never refills the input.
    // The const_cast serves zlib's interface; inflate does not write to its input.
    inf.zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(vgzip.constData() + voffset));
    inf.zs.avail_in = uInt(vgzip.size() - voffset);
    QByteArray out(kChunk, Qt::Uninitialized);
    QFile file;
    // Ends the extraction for damaged data: removes the partial file if one was already created,
    // then throws, so it never returns to the loop.
    auto fail = [&](const QString& why) {
        if (file.isOpen()) {
            file.close();
            file.remove();
        }
        throw ExtractError{QStringLiteral("GZIP-Archiv %1 ist beschädigt: %2").arg(vsource, why)};
    };
    for (;;) {
        inf.zs.next_out = reinterpret_cast<Bytef*>(out.data());
        inf.zs.avail_out = uInt(out.size());
        const int rc = inflate(&inf.zs, Z_NO_FLUSH);
        // Z_BUF_ERROR is let through here and handled at the end of the loop.
        if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) fail(zlibMessage(inf.zs, rc));
        // The file can be created only once the header has been read, since its name comes from
        // there. The same inflate call may already have produced content, so this has to stand
        // before the write.
        if (header.done == 1 && !file.isOpen()) {
            const QString stored =
                header.name ? qz::text::decode(
                                  QByteArray(storedName, qsizetype(qstrnlen(storedName, kMaxStoredName))),
                                  qz::text::Encoding::Ansi)
                            : QStringLiteral("unknown");
            const QString name = chooseName(vfolder, stored, vtargetname);
            file.setFileName(vfolder + name);
            // NewOnly makes the open fail if a file of that name appeared after chooseName looked,
            // so it is not overwritten.
            if (name.isEmpty() || !file.open(QIODevice::WriteOnly | QIODevice::NewOnly))
                throw ExtractError{QStringLiteral("Datei %1 konnte nicht angelegt werden: %2")
                                       .arg(vfolder + name, file.errorString())};
        }
        const qsizetype produced = out.size() - qsizetype(inf.zs.avail_out);
        if (produced > 0 && file.write(out.constData(), produced) != produced) {
            // The reason is saved first because closing and removing the file can reset the error
            // text.
            const QString why = file.errorString();
            file.close();
            file.remove();
            throw ExtractError{
                QStringLiteral("Datei %1 konnte nicht geschrieben werden: %2").arg(file.fileName(), why)};
        }
        // zlib reports the end of the stream only after the checksum and length in the gzip
        // trailer matched, so a wrong checksum ends in fail() and not here.
        if (rc == Z_STREAM_END) break;
        // No progress was possible although the output buffer was empty: the input ran out before
        // the member ended, as in a truncated blob.
        if (rc == Z_BUF_ERROR) fail(QStringLiteral("unerwartetes Ende der Daten"));
    }
    // QFile buffers writes, so a full disk may show only now. Flushing also has to precede setting
    // the time, as a later write would renew it.
    if (!file.flush()) {
        file.close();
        file.remove();
        throw ExtractError{QStringLiteral("Datei %1 konnte nicht geschrieben werden").arg(file.fileName())};
    }
    // The file keeps the modification time it had when it was packed.
    if (header.time > 0)
        file.setFileTime(QDateTime::fromSecsSinceEpoch(qint64(header.time)),
                         QFileDevice::FileModificationTime);
    file.close();
    vextracted = file.fileName();
    // avail_in counts the bytes behind this member: with 1000 bytes in total and 300 unread, the
    // next member starts at 700.
    return vgzip.size() - qsizetype(inf.zs.avail_in);
}

// True when only zero padding is left from voffset on (as tape and block devices add).
bool onlyPadding(const QByteArray& vgzip, qsizetype voffset) {
    // At or past the end the loop does not run and the answer is true, so an empty array counts as
    // having no members and the extraction loop ends after the last one.
    for (qsizetype i = voffset; i < vgzip.size(); ++i)
        if (vgzip.at(i) != 0) return false;
    return true;
}

double fieldRounded(const qz::db::Dataset* vdataset, const QString& vfieldname, int vdigits) {
    if (!vdataset) return 0;
    try {
        // A missing dataset, a missing field and an exception while reading all give 0, so callers
        // cannot tell them from a stored zero.
        const qz::db::Field* field = vdataset->findField(vfieldname);
        return field ? qzround(field->asFloat(), vdigits) : 0;
    } catch (const std::exception&) {
        return 0;
    }
}

} // namespace

void TqzGZIP_Error_Func::GZIP_OnError(QObject* /*Sender*/, const QString& vitemfilename, int /*vprocesstype*/,
                                      int verrorclass, int verrorcode) {
    GZIP_error_msg = QStringLiteral("GZIP Error on Item ") + vitemfilename;
    if (verrorclass == kErrorClassFileOpen)
        GZIP_error_msg = QStringLiteral("Datei %1 konnte nicht gelesen/eingefügt werden").arg(vitemfilename);
    GZIP_error_int = verrorcode;
}

int qzGzipFileToBytes(const QString& vfile, QByteArray& vgzip, TqzGZIP_Error_Func& vcollector) {
    const QFileInfo info(vfile);
    if (!info.exists() || info.isDir())
        throw qz::fs::IoError(QStringLiteral("Datei %1 nicht gefunden").arg(vfile));
    auto itemFailed = [&](int errorClass, int code) {
        // A code of 0 is replaced by -1, so a recorded failure always has a nonzero code.
        vcollector.GZIP_OnError(nullptr, vfile, TqzGZIP_Error_Func::kProcessAdd, errorClass,
                                code == 0 ? -1 : code);
        return -1;
    };

    QFile file(vfile);
    if (!file.open(QIODevice::ReadOnly))
        return itemFailed(TqzGZIP_Error_Func::kErrorClassFileOpen, file.error());

    z_stream zs{};
    if (deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, kGzipWindowBits, kMemLevel,
                     Z_DEFAULT_STRATEGY) != Z_OK)
        return itemFailed(TqzGZIP_Error_Func::kErrorClassCompression, Z_MEM_ERROR);
    // deflateSetHeader keeps only a pointer to the header, which in turn points into this array;
    // both must live until the header has been written by deflate.
    QByteArray name = qz::text::encode(info.fileName(), qz::text::Encoding::Ansi);
    gz_header header{};
    header.name = reinterpret_cast<Bytef*>(name.data());
    // A time before 1970 becomes 0, which in gzip means no time stamp; extraction then leaves the
    // file's time alone.
    header.time = uLong(qMax<qint64>(0, info.lastModified().toSecsSinceEpoch()));
    header.os = kOsUnix;
    // Has to follow deflateInit2 and precede the first deflate call, which writes the header.
    deflateSetHeader(&zs, &header);

    QByteArray packed;
    QByteArray in(kChunk, Qt::Uninitialized);
    QByteArray out(kChunk, Qt::Uninitialized);
    int result = 1;
    for (bool last = false; !last && result == 1;) {
        const qint64 got = file.read(in.data(), in.size());
        if (got < 0) {
            result = itemFailed(TqzGZIP_Error_Func::kErrorClassFileOpen, file.error());
            break;
        }
        // A file of 100000 bytes is read as 65536 and 34464, the second read being last. One of
        // exactly 65536 bytes needs a further read of 0 bytes, which finishes the stream without
        // input. An empty file likewise gives a valid gzip without content.
        last = got == 0 || (got < in.size() && file.atEnd());
        zs.next_in = reinterpret_cast<Bytef*>(in.data());
        zs.avail_in = uInt(got);
        // A completely filled output buffer may mean that more is pending, so deflate is called
        // again. Space left over shows that this input is used up and, with Z_FINISH, that the
        // stream is complete.
        do {
            zs.next_out = reinterpret_cast<Bytef*>(out.data());
            zs.avail_out = uInt(out.size());
            const int rc = deflate(&zs, last ? Z_FINISH : Z_NO_FLUSH);
            // Z_BUF_ERROR is no failure here: it only says that a repeated call had nothing left
            // to do.
            if (rc == Z_STREAM_ERROR) {
                result = itemFailed(TqzGZIP_Error_Func::kErrorClassCompression, rc);
                break;
            }
            packed.append(out.constData(), out.size() - qsizetype(zs.avail_out));
        } while (zs.avail_out == 0);
    }
    deflateEnd(&zs);
    // The caller's array is replaced only after complete success.
    if (result == 1) vgzip = packed;
    return result;
}

int qzGzipFileToBlob(const QString& vfile, qz::db::Field* vblob) {
    if (!vblob)
        throw qz::db::EDatabaseError(QStringLiteral("qzGzipFileToBlob: no blob field for %1").arg(vfile));
    TqzGZIP_Error_Func collector;
    QByteArray packed;
    // The return value is not needed, because each failure that returns -1 is also recorded in the
    // collector.
    qzGzipFileToBytes(vfile, packed, collector);
    if (collector.failed()) {
        qz::ui::messageDlg(collector.GZIP_error_msg, qz::ui::MsgDlgType::Error, qz::ui::mbOK);
        return -1;
    }
    vblob->setAsBytes(packed);
    return 1;
}

qint64 qzGzipExtractFromBytes(const QByteArray& vgzip, const QString& vsource, const QString& vtarget,
                              QStringList* vlist, bool vshowempty) {
    try {
        if (onlyPadding(vgzip, 0)) {
            if (vshowempty)
                qz::ui::messageDlg(QStringLiteral("Archiv enthält keine Dateien!"), qz::ui::MsgDlgType::Error,
                                   qz::ui::mbOK);
            return 0;
        }
        const QFileInfo target(vtarget);
        // A target such as "out/" has no file name, and without one there is no fallback for
        // unnamed members.
        if (target.fileName().isEmpty())
            throw ExtractError{QStringLiteral("Zieldatei %1 hat keinen Dateinamen").arg(vtarget)};
        const QString folder = target.absolutePath() + QLatin1Char('/');
        if (!QDir().mkpath(folder))
            throw ExtractError{QStringLiteral("Ordner %1 konnte nicht angelegt werden").arg(folder)};
        QString last;
        // Members extracted before a damaged one stay on disk and in vlist, although the result is
        // then 0.
        for (qsizetype offset = 0; !onlyPadding(vgzip, offset);) {
            QString extracted;
            offset = extractMember(vgzip, offset, vsource, folder, target.fileName(), extracted);
            last = extracted;
            if (vlist && QFileInfo::exists(extracted)) vlist->append(extracted);
        }
        return qzGetFileSize(last);
    } catch (const ExtractError& e) {
        qz::ui::messageDlg(e.message, qz::ui::MsgDlgType::Error, qz::ui::mbOK);
    } catch (const qz::fs::IoError& e) {
        qz::ui::messageDlg(e.message(), qz::ui::MsgDlgType::Error, qz::ui::mbOK);
    }
    return 0;
}

qint64 qzGzipExtractFromBlob(const qz::db::Field* vblob, const QString& vtarget, QStringList* vlist,
                             bool vshowempty) {
    QByteArray packed;
    // Stands in error messages when there is no field. A null field leaves the data empty and is
    // treated like an archive without members.
    QString source = QStringLiteral("?");
    try {
        if (vblob) {
            source = vblob->dataset()
                         ? vblob->dataset()->displayName() + QLatin1Char('.') + vblob->fieldName()
                         : vblob->fieldName();
            packed = vblob->asBytes();
        }
    } catch (const qz::rtl::Exception& e) {
        qz::ui::messageDlg(e.message(), qz::ui::MsgDlgType::Error, qz::ui::mbOK);
        return 0;
    }
    return qzGzipExtractFromBytes(packed, source, vtarget, vlist, vshowempty);
}

double qzFieldtmcurr(const qz::db::Dataset* vdataset, const QString& vfieldname) {
    return fieldRounded(vdataset, vfieldname, 2);
}

double qzFieldtmcurr4(const qz::db::Dataset* vdataset, const QString& vfieldname) {
    return fieldRounded(vdataset, vfieldname, 4);
}

double qzFieldtmcurr6(const qz::db::Dataset* vdataset, const QString& vfieldname) {
    return fieldRounded(vdataset, vfieldname, 6);
}

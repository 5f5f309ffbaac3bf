/*
 * Checks file names, finds and writes files in a folder, and unpacks gzip data into one.
 * gunzipFile and gunzipData differ in where the input comes from: each gives gunzip a function
 * that returns the next piece. gunzip then writes one file per archive member and commits it when
 * the member is complete. An error ends the run at once, but members committed before it stay in
 * the folder and stay counted in the result.
 */
#include "liveupdate/update_files.h"

#include "platform/fs/file_ops.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrl>

#include <zlib.h>

#include <array>
#include <memory>

namespace qz::liveupdate {

namespace {

constexpr qsizetype kGunzipChunk = 256 * 1024;
constexpr qsizetype kGunzipMaxPiece = qsizetype(1) << 30;
constexpr int kGzipWindowBits = 15 + 16; // zlib: gzip header and trailer only
constexpr int kStoredNameMax = 1024;

// True for a name that could lead out of its folder or is not usable as a plain name. ".." is
// refused anywhere, so "a..b" fails too, and so do control characters.
bool hasPathStep(const QString& vname) {
    if (vname.isEmpty() || vname == QLatin1String(".") || vname == QLatin1String("..")) return true;
    if (vname.contains(u'/') || vname.contains(u'\\') || vname.contains(QLatin1String(".."))) return true;
    if (vname.size() >= 2 && vname.at(1) == u':') return true; // a drive: "C:name"
    for (const QChar c : vname)
        if (c.unicode() < 0x20 || c.unicode() == 0x7f) return true;
    return false;
}

// Takes off one ending at most: "tool.exe.gz" gives "tool.exe", and "a.zip.gz" gives "a.zip".
QString archiveBaseName(const QString& vsource) {
    QString name = QFileInfo(vsource).fileName();
    for (const char* ext : {".gzip", ".gz", ".zip"})
        if (name.endsWith(QLatin1String(ext), Qt::CaseInsensitive)) {
            name.chop(qsizetype(qstrlen(ext)));
            break;
        }
    return name;
}

// The zlib state for one member at a time. zlib keeps pointers to the header and name buffer until
// the header is read, so the object must stay where it is while in use.
struct InflateStream {
    z_stream zs{};
    gz_header header{};
    std::array<Bytef, kStoredNameMax> name{};
    bool live = false;
    ~InflateStream() {
        if (live) inflateEnd(&zs);
    }
    bool begin() {
        // Called again for each member, so the state of the one before is released first.
        if (live) inflateEnd(&zs);
        zs = z_stream{};
        live = inflateInit2(&zs, kGzipWindowBits) == Z_OK;
        if (!live) return false;
        header = gz_header{};
        name.fill(0);
        header.name = name.data();
        // One byte less than the buffer: a longer stored name is cut at 1023 bytes and still ends
        // in the zero that fill() left.
        header.name_max = kStoredNameMax - 1;
        return inflateGetHeader(&zs, &header) == Z_OK;
    }
};

} // namespace

QString urlDecodedName(const QString& vname) {
    return QUrl::fromPercentEncoding(vname.toUtf8());
}

bool isPlainFileName(const QString& vname) {
    // Checked as written and decoded once: "a%2Fb" has no slash as it stands but decodes to "a/b"
    // and is refused.
    return !hasPathStep(vname) && !hasPathStep(urlDecodedName(vname));
}

bool writeFileAtomically(const QString& vpath, const QByteArray& vdata, QString* verror) {
    qz::fs::ReplacingFile file(vpath);
    // Success needs all three steps, and verror is left untouched then.
    if (file.open() && file.write(vdata.constData(), vdata.size()) && file.commit()) return true;
    if (verror) *verror = QStringLiteral("%1: %2").arg(QDir::toNativeSeparators(vpath), file.reason());
    return false;
}

// An exact match wins, then the first entry that differs only in case. With no match the result is
// the path of a file that does not exist, so callers cannot take the result as proof of a file.
// vfolder must end with a separator, since the name is simply appended.
QString resolveInFolder(const QString& vfolder, const QString& vname) {
    const QString exact = vfolder + vname;
    if (QFileInfo::exists(exact)) return exact;
    const QStringList entries = QDir(vfolder).entryList(QDir::Files | QDir::Hidden);
    for (const QString& e : entries)
        if (e.compare(vname, Qt::CaseInsensitive) == 0) return vfolder + e;
    return exact;
}

namespace {

// The archive's bytes piece by piece: false with vwhat set on a read error, an empty piece at
// the end.
using GzipSource = std::function<bool(QByteArrayView& vpiece, QString& vwhat)>;

// Unpacks what vnext gives; vsource names the archive in messages and gives the name of members
// without one.
GunzipResult gunzip(const GzipSource& vnext, const QString& vsource, const QString& vdestFolder,
                    const QString& vsuffix, const std::atomic<bool>* vabort,
                    const std::function<void(qint64)>& vprogress) {
    GunzipResult result;
    // Returns result as it stands, with the count and last file of the members finished so far.
    const auto fail = [&](const QString& vwhat) {
        result.error = QStringLiteral("%1: %2").arg(QDir::toNativeSeparators(vsource), vwhat);
        return result;
    };

    QByteArray outBuf(kGunzipChunk, Qt::Uninitialized);
    InflateStream stream;
    qint64 readTotal = 0;
    qsizetype pending = 0; // unread input bytes of the current piece, from pendingAt
    const char* pendingAt = nullptr;
    bool eof = false;

    while (true) {
        // One member per pass; input that ends between members ends the archive.
        if (pending == 0 && !eof) {
            QByteArrayView piece;
            QString what;
            if (!vnext(piece, what)) return fail(what);
            eof = piece.isEmpty();
            pending = piece.size();
            pendingAt = piece.data();
            readTotal += pending;
        }
        if (pending == 0) break;
        if (!stream.begin()) return fail(QStringLiteral("zlib kann nicht starten"));

        std::unique_ptr<qz::fs::ReplacingFile> out;
        QString itemName;
        qint64 written = 0;
        int rc = Z_OK;
        while (rc != Z_STREAM_END) {
            // Looked at before each inflate call, so at most one output buffer of 256 KB is
            // unpacked after the flag is set.
            if (vabort && vabort->load()) {
                result.errorItem = itemName;
                return fail(QStringLiteral("abgebrochen"));
            }
            if (pending == 0) {
                QByteArrayView piece;
                QString what;
                if (!vnext(piece, what)) return fail(what);
                // Within a member an empty piece means the archive was cut off; between members it
                // is the normal end.
                if (piece.isEmpty()) {
                    result.errorItem = itemName;
                    return fail(QStringLiteral("unvollständige gzip-Daten (Datei zu kurz)"));
                }
                pending = piece.size();
                pendingAt = piece.data();
                readTotal += pending;
                // Counts packed bytes read, not bytes written, and includes the pieces fetched at
                // the start of a member.
                if (vprogress) vprogress(readTotal);
            }
            stream.zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(pendingAt));
            stream.zs.avail_in = uInt(pending);
            stream.zs.next_out = reinterpret_cast<Bytef*>(outBuf.data());
            stream.zs.avail_out = uInt(outBuf.size());
            rc = inflate(&stream.zs, Z_NO_FLUSH);
            // avail_in is what zlib left over: with 1000 bytes pending and 400 left, 600 were used
            // and pendingAt moves on by 600.
            const qsizetype used = pending - qsizetype(stream.zs.avail_in);
            pendingAt += used;
            pending -= used;
            // Z_BUF_ERROR only says that zlib could not go on with these buffers; the next round
            // brings new input or an emptied output buffer.
            if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) {
                result.errorItem = itemName;
                return fail(QStringLiteral("beschädigte gzip-Daten (%1)")
                                .arg(QString::fromLatin1(stream.zs.msg ? stream.zs.msg : "zlib")));
            }
            // The file can be opened only once zlib has read the whole header, because its name
            // comes from there. This happens once per member.
            if (!out && stream.header.done == 1) {
                // The gzip format stores names as Latin-1.
                itemName = stream.header.name && stream.name[0]
                               ? QString::fromLatin1(reinterpret_cast<const char*>(stream.name.data()))
                               : archiveBaseName(vsource);
                if (!isPlainFileName(itemName)) {
                    result.errorItem = itemName;
                    return fail(QStringLiteral("gespeicherter Name \"%1\" ist kein einfacher Dateiname")
                                    .arg(itemName));
                }
                // The updates folder is shared: the file is replaced by name, a link there too.
                out = std::make_unique<qz::fs::ReplacingFile>(vdestFolder + (itemName + vsuffix).toLower());
                // Name and suffix are lower-cased together, the folder is not: "Setup.exe" with
                // ".New" becomes "setup.exe.new".
                if (!out->open()) {
                    result.errorItem = itemName;
                    return fail(out->reason());
                }
            }
            const qsizetype produced = outBuf.size() - qsizetype(stream.zs.avail_out);
            if (produced > 0) {
                if (!out || !out->write(outBuf.constData(), produced)) {
                    result.errorItem = itemName;
                    return fail(out ? out->reason() : QStringLiteral("Daten vor dem gzip-Kopf"));
                }
                written += produced;
            }
        }
        if (!out) return fail(QStringLiteral("kein gzip-Kopf"));
        // Reached only after Z_STREAM_END, when zlib has checked the member's checksum and length
        // against the trailer. Earlier returns leave the member uncommitted.
        if (!out->commit()) {
            result.errorItem = itemName;
            return fail(out->reason());
        }
        ++result.items;
        result.lastFile = out->fileName();
        result.lastSize = written;
    }
    // Input that is empty from the start leaves the loop without an error, so it is caught here.
    if (result.items == 0) return fail(QStringLiteral("das Archiv enthält keine Datei"));
    return result;
}

} // namespace

GunzipResult gunzipFile(const QString& vsource, const QString& vdestFolder, const QString& vsuffix,
                        const std::atomic<bool>* vabort, const std::function<void(qint64)>& vprogress) {
    QFile in(vsource);
    if (!in.open(QIODevice::ReadOnly)) {
        GunzipResult result;
        result.error = QStringLiteral("%1: %2").arg(QDir::toNativeSeparators(vsource), in.errorString());
        return result;
    }
    QByteArray buffer(kGunzipChunk, Qt::Uninitialized);
    // Each piece points into the one buffer and is overwritten by the next call. That works
    // because gunzip asks for more only when the current piece is used up.
    const GzipSource next = [&in, &buffer](QByteArrayView& vpiece, QString& vwhat) {
        const qint64 n = in.read(buffer.data(), buffer.size());
        if (n < 0) {
            vwhat = in.errorString();
            return false;
        }
        vpiece = QByteArrayView(buffer.constData(), qsizetype(n));
        return true;
    };
    return gunzip(next, vsource, vdestFolder, vsuffix, vabort, vprogress);
}

GunzipResult gunzipData(const QByteArray& vdata, const QString& vsource, const QString& vdestFolder,
                        const QString& vsuffix, const std::atomic<bool>* vabort) {
    qsizetype at = 0;
    const GzipSource next = [&vdata, &at](QByteArrayView& vpiece, QString&) {
        // zlib counts its input in 32 bits.
        const qsizetype n = qMin<qsizetype>(vdata.size() - at, kGunzipMaxPiece);
        // The piece is a view into vdata, not a copy. Once at reaches the size, n is 0 and the
        // empty piece signals the end.
        vpiece = QByteArrayView(vdata.constData() + at, n);
        at += n;
        return true;
    };
    return gunzip(next, vsource, vdestFolder, vsuffix, vabort, {});
}

} // namespace qz::liveupdate

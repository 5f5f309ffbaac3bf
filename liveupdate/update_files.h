// The files of a live update: names from the update server checked before they become paths,
// and gzip archives unpacked into the updates folder.
//
// Every name that comes from the server (a list entry's file name, the name stored in a gzip
// header) ends up as a file name in the updates folder. A name that could step out of it is
// refused: a "/" or "\", a ".." or "." name, a drive ("C:"), a NUL or other control character,
// also after URL-decoding.
//
// Nothing half-written is left under a final name, and nothing is written through a link planted
// in the shared folder: an unpacked file is written to a new file in the destination folder and
// renamed over the name only when its gzip member ended with a
// matching check sum and length; on any failure the temporary file is removed and a file of the
// final name from an earlier run stays as it was.
#pragma once

#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>

namespace qz::liveupdate {

// The URL-decoded form of a name ("%20" -> " ", UTF-8); "+" stays.
QString urlDecodedName(const QString& vname);
// True when the name, as given and URL-decoded, is one plain file name (see above).
bool isPlainFileName(const QString& vname);

struct GunzipResult {
    int items = 0;    // members unpacked
    QString lastFile; // full path of the last unpacked file
    qint64 lastSize = -1;
    QString error;     // empty on success; names the archive or the member
    QString errorItem; // the member's file name when the error belongs to one
    bool ok() const { return error.isEmpty() && items > 0; }
};

// Unpacks every member of the gzip file vsource to vdestFolder + (the member's stored name +
// vsuffix) in lower case; the folder keeps its case. A member without a stored name takes the
// archive's file name without ".gzip", ".gz" or ".zip". vprogress (optional) gets the bytes of
// the archive read so far. An archive without members, damaged or truncated data, a stored name
// that is not a plain file name, a write error or vabort set end the unpacking with error set.
GunzipResult gunzipFile(const QString& vsource, const QString& vdestFolder, const QString& vsuffix,
                        const std::atomic<bool>* vabort = nullptr,
                        const std::function<void(qint64 vread)>& vprogress = {});

// The same for gzip data in memory (a download): vsource is the archive's file name, for the
// messages and for members without a stored name. Nothing is written under vsource.
GunzipResult gunzipData(const QByteArray& vdata, const QString& vsource, const QString& vdestFolder,
                        const QString& vsuffix, const std::atomic<bool>* vabort = nullptr);

// Writes vdata into vpath through a new file in the same folder renamed over the name (a link
// there is replaced, never followed: qz::fs::ReplacingFile); false with *verror on any failure
// (the new file is then gone, an older vpath unchanged).
bool writeFileAtomically(const QString& vpath, const QByteArray& vdata, QString* verror = nullptr);

// The file of that name in vfolder (ending in "/"): as written when it exists, else the entry
// whose name matches without case, else vfolder + vname.
QString resolveInFolder(const QString& vfolder, const QString& vname);

} // namespace qz::liveupdate

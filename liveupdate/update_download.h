// A download streamed into a file: the body never sits in memory, and the file takes its name
// only when it is whole and of the size expected.
#pragma once

#include <QString>
#include <QStringList>

class tqzHTTP_indy_Connections;

namespace qz::liveupdate {

enum class DownloadOutcome {
    Saved,         // the file stands under its name
    RequestFailed, // the request failed or the server refused it: see reply
    WrongSize,     // the body had another size than expected: see size
    WriteFailed,   // the file could not be written: see error
};

struct DownloadResult {
    DownloadOutcome outcome = DownloadOutcome::RequestFailed;
    QStringList reply; // the helper's reply lines ("OK=OK" when the request succeeded)
    qint64 size = 0;   // bytes received
    QString error;     // WriteFailed: the file and the reason
};

// One stream request of vurl through vhttp into the file vlocal. The body goes into a new file
// beside vlocal as it arrives (it is never held in memory), and that file takes the name only
// when the request succeeded and its size is vexpectedSize (any size when that is 0): a
// download cut short, refused or of the wrong size leaves no new file, and a file of that name
// from an earlier run stays as it was. A link planted under the name is replaced, never
// followed (qz::fs::ReplacingFile).
DownloadResult downloadFile(tqzHTTP_indy_Connections& vhttp, const QString& vurl, const QString& vlocal,
                            qint64 vexpectedSize);

} // namespace qz::liveupdate

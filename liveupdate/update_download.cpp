/*
 * Runs one HTTP request, writes the body to disk as it arrives and then decides whether the file
 * gets its name. The checks after the request run in a fixed order that ends in commit(), so a
 * failed check returns before the file is put in place.
 */
#include "liveupdate/update_download.h"

#include "foundation/vhttp_indy_connections.h"
#include "platform/fs/file_ops.h"

namespace qz::liveupdate {

DownloadResult downloadFile(tqzHTTP_indy_Connections& vhttp, const QString& vurl, const QString& vlocal,
                            qint64 vexpectedSize) {
    DownloadResult result;
    qz::fs::ReplacingFile file(vlocal);
    if (!file.open()) {
        result.outcome = DownloadOutcome::WriteFailed;
        result.error = file.errorString();
        return result;
    }
    bool written = true;
    vhttp.setResultSink([&](QByteArrayView vpiece) {
        written = file.write(vpiece.data(), vpiece.size());
        result.size += vpiece.size();
        return written;
    });
    // Declared after file and therefore destroyed before it, so the sink is gone by the time the
    // file is.
    struct SinkReset {
        tqzHTTP_indy_Connections& http;
        ~SinkReset() { http.setResultSink({}); } // the sink refers to this call's file
    } sinkReset{vhttp};
    result.reply = vhttp.gethttpresult(vurl, {}, false, true);
    // Comes before LastError(), so a local write error is reported as WriteFailed even if the
    // helper holds an error too.
    if (!written) {
        result.outcome = DownloadOutcome::WriteFailed;
        result.error = file.errorString();
    } else if (!vhttp.LastError().isEmpty()) {
        result.outcome = DownloadOutcome::RequestFailed;
    } else if (vexpectedSize != 0 && result.size != vexpectedSize) {
        result.outcome = DownloadOutcome::WrongSize;
    } else if (!file.commit()) {
        result.outcome = DownloadOutcome::WriteFailed;
        result.error = file.errorString();
    } else {
        result.outcome = DownloadOutcome::Saved;
    }
    return result; // a file not committed is removed with `file`
}

} // namespace qz::liveupdate

/*
 * Plays the update server on a loopback connection: one handler answers list requests, finish
 * reports, the agreement text and file downloads from state set by the test. Parameters and list
 * lines pass through the cipher of an HTTP helper object, while file and agreement bytes go out as
 * they are. Requests run on the server's thread, so the mutex guards the file list, the list
 * settings and the recorded values shared with the test. Listening must succeed before there is a
 * base URL to put into a list.
 */
#include "liveupdate/update_test_server.h"

#include "foundation/vhttp_indy_connections.h"

#include <QMutexLocker>
#include <QUrl>

#include <zlib.h>

namespace qz::liveupdate {

QByteArray gzipBytes(const QByteArray& vdata, const QString& vstoredName, int vlevel) {
    z_stream zs{};
    // Adding 16 to the window bits makes zlib write a gzip header and trailer instead of the zlib
    // ones.
    deflateInit2(&zs, vlevel, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
    gz_header header{};
    // The header holds only a pointer to these bytes, so the array has to live until deflate has
    // written the header.
    QByteArray name = vstoredName.toLatin1();
    header.name = name.isEmpty() ? Z_NULL : reinterpret_cast<Bytef*>(name.data());
    // zlib accepts a header only after the initialisation and before the first deflate call.
    deflateSetHeader(&zs, &header);
    // The single deflate call below must finish the whole stream, so the buffer takes the
    // worst-case size plus room for the header and the stored name; it is cut to the real length
    // afterwards.
    QByteArray out(qsizetype(deflateBound(&zs, uLong(vdata.size())) + 64 + name.size()), Qt::Uninitialized);
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(vdata.constData()));
    zs.avail_in = uInt(vdata.size());
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = uInt(out.size());
    deflate(&zs, Z_FINISH);
    out.resize(qsizetype(zs.total_out));
    deflateEnd(&zs);
    return out;
}

UpdateTestServer::UpdateTestServer(const QByteArray& vkey, const QByteArray& viv)
    : fCipher(std::make_unique<tqzHTTP_indy_Connections>()) {
    fCipher->setProperty("doEncrypt", true);
    fCipher->setProperty("EncryptKEY", vkey);
    fCipher->setProperty("EncryptIV", viv);
    fLicense = "{\\rtf1\\ansi{\\fonttbl{\\f0 Arial;}}\\f0 Lizenzvereinbarung\\par Test\\'e4\\par}";
    fServer.setHandler([this](const qz::net::ReceivedRequest& r) { return handle(r); });
}

UpdateTestServer::~UpdateTestServer() {
    // fServer is declared first and therefore destroyed last. Closing it here keeps requests from
    // reaching the handler while the lists and the mutex it uses are being destroyed.
    fServer.close();
}

// The address is read once here: the request handler runs on the server's own thread, where
// asking the server for its port would wait for that same thread.
bool UpdateTestServer::listen() {
    const bool ok = fServer.listen();
    if (ok) fBase = fServer.baseUrl();
    return ok;
}
bool UpdateTestServer::listenTls(const QSslCertificate& c, const QSslKey& k) {
    const bool ok = fServer.listenTls(c, k);
    if (ok) fBase = fServer.baseUrl();
    return ok;
}
QString UpdateTestServer::baseUrl() const {
    return fBase;
}

void UpdateTestServer::addFile(const File& vfile) {
    QMutexLocker lock(&fMutex);
    fFiles << vfile;
}
void UpdateTestServer::clearFiles() {
    QMutexLocker lock(&fMutex);
    fFiles.clear();
}
void UpdateTestServer::setExtraLines(const QStringList& v) {
    QMutexLocker lock(&fMutex);
    fExtra = v;
}
void UpdateTestServer::setRawListReply(const QStringList& v) {
    QMutexLocker lock(&fMutex);
    fRaw = v;
}
void UpdateTestServer::setRootBin(const QString& v) {
    QMutexLocker lock(&fMutex);
    fRootBin = v;
}
QList<UpdateTestServer::File> UpdateTestServer::files() const {
    QMutexLocker lock(&fMutex);
    return fFiles;
}
QStringList UpdateTestServer::finishedVersions() const {
    QMutexLocker lock(&fMutex);
    return fFinished;
}
QStringList UpdateTestServer::listLanguages() const {
    QMutexLocker lock(&fMutex);
    return fLanguages;
}

QString UpdateTestServer::decrypt(const QString& vvalue) const {
    // The marks stand for characters of the encrypted text, so they are put back before
    // decrypting: "ab((PLUS))c" becomes "ab+c".
    QString v = vvalue;
    v.replace(QStringLiteral("((PLUS))"), QStringLiteral("+"))
        .replace(QStringLiteral("((D))"), QStringLiteral("\r"))
        .replace(QStringLiteral("((A))"), QStringLiteral("\n"))
        .replace(QStringLiteral("((09))"), QStringLiteral("\t"));
    return fCipher->decryptLine(v);
}

QByteArray UpdateTestServer::encryptLines(const QStringList& vlines) const {
    QStringList out;
    for (const QString& l : vlines) {
        QString e = fCipher->encryptValue(l);
        // Line breaks inside an encrypted value would split it, since a line feed separates the
        // values of the reply.
        e.remove(QLatin1Char('\r')).remove(QLatin1Char('\n'));
        out << e;
    }
    return out.join(QLatin1Char('\n')).toLatin1();
}

qz::net::CannedReply UpdateTestServer::handle(const qz::net::ReceivedRequest& r) {
    qz::net::CannedReply reply;
    const QString path = QUrl::fromPercentEncoding(r.path);
    // Held until the reply is built. The mutex is not recursive, so nothing called from here may
    // lock it again; baseUrl() takes no lock for that reason to hold.
    QMutexLocker lock(&fMutex);
    if (path.endsWith(QLatin1String("/ERP/erp_client.php"))) {
        const QString ef = decrypt(r.field(QStringLiteral("ef")));
        if (ef == QLatin1String("liveupdate_finish")) {
            fFinished << decrypt(r.field(QStringLiteral("version")));
            reply.body = encryptLines({QStringLiteral("OK=OK")});
            return reply;
        }
        // Any other "ef" value is answered as a list request, and its language is recorded even
        // when a raw reply is set.
        fLanguages << decrypt(r.field(QStringLiteral("lng")));
        if (!fRaw.isEmpty()) {
            reply.body = encryptLines(fRaw);
            return reply;
        }
        const QString base = baseUrl();
        // The extra lines come first. UpdateListReply keeps the first line of a key, so an extra
        // "root=..." wins over the one added below.
        QStringList lines = fExtra;
        lines << QStringLiteral("root=") + base + QLatin1Char('/');
        lines << QStringLiteral("root_bin=") +
                     (fRootBin.isEmpty() ? base + QStringLiteral("/bin/") : fRootBin);
        lines << QStringLiteral("root_ads=") + base + QStringLiteral("/ads/");
        for (const char* list : {"bin", "ads"}) {
            int n = 0;
            QStringList entries;
            for (const File& f : fFiles) {
                if (f.list != QLatin1String(list)) continue;
                // The number counts matches within one list: files added as bin, ads, bin become
                // "bin.1_", "ads.1_" and "bin.2_".
                const QString p = QStringLiteral("%1.%2_").arg(QLatin1String(list)).arg(++n);
                entries << p + QStringLiteral("file=") + f.name;
                entries << p + QStringLiteral("version=") + f.version;
                // A listed size of 0 or more is sent even if it differs from the content, which
                // lets a test announce a wrong size.
                entries << p + QStringLiteral("bytes=") +
                               QString::number(f.listedBytes >= 0 ? f.listedBytes : f.content.size());
                entries << p + QStringLiteral("overwrite=1");
                entries << p + QStringLiteral("dtstamp=2026-12-01 10:00:00");
            }
            lines << QStringLiteral("%1_count=%2").arg(QLatin1String(list)).arg(n);
            lines << entries;
        }
        reply.body = encryptLines(lines);
        return reply;
    }
    if (path.endsWith(QLatin1String("/ERP/QZL3_LICENSE.RTF"))) {
        reply.body = fLicense;
        reply.cutBodyAt = fLicenseCutAt;
        return reply;
    }
    for (File& f : fFiles) {
        // Both sides are compared decoded: the listed name "a%20b.gz" in "bin" and the request
        // "/bin/a%20b.gz" both become "/bin/a b.gz". The first matching file answers.
        const QString want =
            QLatin1Char('/') + f.list + QLatin1Char('/') + QUrl::fromPercentEncoding(f.name.toUtf8());
        if (path != want) continue;
        ++f.requests;
        reply.status = f.status;
        reply.reason = f.status == 200 ? "OK" : "Error";
        reply.body = f.content;
        reply.cutBodyAt = f.cutBodyAt;
        reply.headers << qMakePair(QByteArray("Content-Type"), QByteArray("application/octet-stream"));
        return reply;
    }
    reply.status = 404;
    reply.reason = "Not Found";
    return reply;
}

} // namespace qz::liveupdate

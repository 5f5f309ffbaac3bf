// A loopback update server for tests, demos and benchmarks: it speaks the live update's
// protocol on 127.0.0.1 (plain HTTP, or TLS with a given certificate).
//
// - "<base>/ERP/erp_client.php" with ef=liveupdate answers the list of the files set with
//   addFile(); ef=liveupdate_finish is recorded (finishedVersions()) and answered "OK=OK".
//   Parameter values arrive encrypted and the reply lines leave encrypted with the key and the
//   initialisation text given to the constructor, as the live update's helper expects.
// - "<base>/ERP/QZL3_LICENSE.RTF" serves the agreement text; "<base>/bin/<name>" and
//   "<base>/ads/<name>" serve the files' bytes (the name as listed, percent escapes decoded).
// - A file can be served cut short (the connection closes mid-body) or with an HTTP status.
#pragma once

#include "platform/net/test_server.h"

#include <QByteArray>
#include <QList>
#include <QMutex>
#include <QString>
#include <QStringList>

#include <memory>

class tqzHTTP_indy_Connections;

namespace qz::liveupdate {

// gzip bytes of vdata with vstoredName in the header (empty: no name), for tests and demos.
QByteArray gzipBytes(const QByteArray& vdata, const QString& vstoredName, int vlevel = 6);

class UpdateTestServer {
public:
    struct File {
        QString list;            // "bin" or "ads"
        QString name;            // as listed (may carry escapes, may be hostile)
        QString version;         // as listed ("" for none)
        qint64 listedBytes = -1; // -1: the size of content
        QByteArray content;
        qint64 cutBodyAt = -1; // see qz::net::CannedReply
        int status = 200;
        int requests = 0; // downloads served
    };

    UpdateTestServer(const QByteArray& vkey, const QByteArray& viv);
    ~UpdateTestServer();

    bool listen();
    bool listenTls(const QSslCertificate& vcertificate, const QSslKey& vkey);
    QString baseUrl() const;
    QString clientUrl() const { return baseUrl() + QStringLiteral("/ERP/erp_client.php"); }

    void addFile(const File& vfile);
    void clearFiles();
    // The extra lines of the list reply ("epopupmsg=...", ...), or a whole reply of its own.
    void setExtraLines(const QStringList& vlines);
    void setRawListReply(const QStringList& vlines); // empty: the normal list
    void setRootBin(const QString& vurl);            // default baseUrl() + "/bin/"
    // The agreement text; vcutAt 0 or more serves only that many bytes of it before the close.
    void setLicense(const QByteArray& vrtf, qint64 vcutAt = -1) {
        fLicense = vrtf;
        fLicenseCutAt = vcutAt;
    }

    QList<File> files() const;
    QStringList finishedVersions() const;
    QStringList listLanguages() const; // the "lng" of each list request
    qz::net::TestServer& http() { return fServer; }

private:
    qz::net::CannedReply handle(const qz::net::ReceivedRequest& vrequest);
    QString decrypt(const QString& vvalue) const;
    QByteArray encryptLines(const QStringList& vlines) const;

    qz::net::TestServer fServer;
    std::unique_ptr<tqzHTTP_indy_Connections> fCipher;
    mutable QMutex fMutex;
    QList<File> fFiles;
    QStringList fExtra;
    QStringList fRaw;
    QString fRootBin;
    QString fBase;
    QByteArray fLicense;
    qint64 fLicenseCutAt = -1;
    QStringList fFinished;
    QStringList fLanguages;
};

} // namespace qz::liveupdate

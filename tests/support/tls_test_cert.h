// Test helper: a self-signed certificate for "localhost" made by the openssl program, with its
// key, for TLS tests on loopback.
#pragma once
#include <QFile>
#include <QProcess>
#include <QSslCertificate>
#include <QSslKey>
#include <QTemporaryDir>

namespace qz::test {

struct TlsTestCert {
    QSslCertificate certificate;
    QSslKey key;
    bool isValid() const { return !certificate.isNull() && !key.isNull(); }
};

// A fresh certificate with the subject CN=<commonName> and the DNS name localhost only (so a
// request to 127.0.0.1 fails the host check).
inline TlsTestCert makeTlsTestCert(const QString& commonName = QStringLiteral("localhost")) {
    QTemporaryDir dir;
    const QString key = dir.filePath(QStringLiteral("key.pem"));
    const QString cert = dir.filePath(QStringLiteral("cert.pem"));
    QProcess p;
    p.start(QStringLiteral("openssl"),
            {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("ec"),
             QStringLiteral("-pkeyopt"), QStringLiteral("ec_paramgen_curve:prime256v1"),
             QStringLiteral("-nodes"), QStringLiteral("-keyout"), key, QStringLiteral("-out"), cert,
             QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-subj"),
             QStringLiteral("/CN=") + commonName, QStringLiteral("-addext"),
             QStringLiteral("subjectAltName=DNS:localhost")});
    p.waitForFinished(30000);
    TlsTestCert out;
    QFile c(cert), k(key);
    if (!c.open(QIODevice::ReadOnly) || !k.open(QIODevice::ReadOnly)) return out;
    out.certificate = QSslCertificate(c.readAll(), QSsl::Pem);
    out.key = QSslKey(k.readAll(), QSsl::Ec, QSsl::Pem);
    return out;
}

} // namespace qz::test

// The TLS communication type against a PostgreSQL server of its own on loopback, whose
// certificate a test authority made with openssl signed for "localhost" only: the connection
// checks the chain and the host name, so a server that fails either is refused and the message
// says why. The server is made here (initdb; as root it belongs to the system user postgres,
// since initdb refuses root); the test is skipped when the server programs or openssl are missing.
#include "platform/db/connection.h"
#include "platform/db/db_error.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace qz::db::test {
namespace {

// Builds a throwaway PostgreSQL server with TLS for each test and checks which connections the
// client accepts. SetUp finds the server programs, settles which system user owns the cluster,
// makes the certificates, runs initdb and then starts the server on a free port. Commands go
// through tlsRun, and those that must not run as root go through asOwner, which switches user
// first. connectTo turns each attempt into a string, empty on success, so the test can compare
// error texts. TearDown stops the server while its temporary directory still exists.
QString tlsServerBinDir() {
    QStringList found = QDir(QStringLiteral("/usr/lib/postgresql")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    // Directory names are compared as numbers because as text "9" would sort after "16"; walking
    // the list backwards then tries the highest version first.
    std::sort(found.begin(), found.end(), [](const QString& a, const QString& b) { return a.toInt() < b.toInt(); });
    for (auto it = found.crbegin(); it != found.crend(); ++it) {
        const QString bin = QStringLiteral("/usr/lib/postgresql/%1/bin").arg(*it);
        if (QFile::exists(bin + QStringLiteral("/initdb"))) return bin;
    }
    return {};
}

// A port that was free a moment ago on 127.0.0.1 (the server's start is retried when another
// process took it in between).
int tlsFreeLoopbackPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return 0;
    // Zero initialisation leaves sin_port at 0, which asks the kernel to pick a free port;
    // getsockname then reads back the one it chose. If a call fails, the result is 0.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    ::close(fd);
    return port;
}

// True just for a normal exit with code 0 within two minutes. A program that cannot be started
// also gives false, which is how SetUp notices a missing openssl. Standard error is merged into
// the output, so a failed assertion can print the reason.
bool tlsRun(const QString& program, const QStringList& args, QString* output = nullptr) {
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    const bool done = p.waitForFinished(120000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    if (output) *output = QString::fromLocal8Bit(p.readAll());
    return done;
}

class PostgresTlsTest : public ::testing::Test {
protected:
    // The order matters: the owner must be known before files are handed over, and the
    // certificates must exist before the server starts with ssl=on. A skip or failed assertion
    // here returns early and the test body does not run, but TearDown still does.
    void SetUp() override {
        bin_ = tlsServerBinDir();
        if (bin_.isEmpty()) GTEST_SKIP() << "PostgreSQL server programs missing (package postgresql)";
        if (!tlsRun(QStringLiteral("openssl"), {QStringLiteral("version")})) GTEST_SKIP() << "openssl missing";
        ASSERT_TRUE(tmp_.isValid());
        dir_ = tmp_.path();
        asRoot_ = ::geteuid() == 0;
        if (asRoot_) {
            const passwd* pw = ::getpwnam("postgres");
            if (!pw) GTEST_SKIP() << "running as root without the system user postgres for initdb";
            owner_ = QStringLiteral("postgres");
            // QTemporaryDir creates the directory for the current user alone, so as root it has to
            // be handed to postgres before initdb, run as that user, can create data inside it.
            ASSERT_EQ(::chown(QFile::encodeName(dir_).constData(), pw->pw_uid, pw->pw_gid), 0);
        } else {
            const passwd* pw = ::getpwuid(::geteuid());
            ASSERT_NE(pw, nullptr);
            owner_ = QString::fromLocal8Bit(pw->pw_name);
        }
        makeCertificates();
        QString out;
        // The cluster's superuser is named owner_, the name connectTo logs in with, and trust
        // authentication lets it in without a password.
        ASSERT_TRUE(asOwner(bin_ + QStringLiteral("/initdb"),
                            {QStringLiteral("-D"), dir_ + QStringLiteral("/data"), QStringLiteral("-U"), owner_,
                             QStringLiteral("-A"), QStringLiteral("trust"), QStringLiteral("-E"), QStringLiteral("UTF8"),
                             QStringLiteral("--locale=C.UTF-8")},
                            &out))
            << out.toStdString();
        constexpr int kStartTries = 5;
        // Each try picks a new port, since another process may take the previous one between its
        // release and the server's bind. The loop ends at the first successful start or after five
        // tries.
        for (int attempt = 0; attempt < kStartTries && !started_; ++attempt) {
            port_ = tlsFreeLoopbackPort();
            // The first arg call fills each %1 with the directory and the second fills %2 with the
            // port. The -k option puts the Unix socket in the temporary directory as well, away
            // from any system server. Turning fsync off is acceptable because the data is thrown
            // away.
            const QString options =
                QStringLiteral("-c listen_addresses='127.0.0.1' -k %1 -p %2 -c ssl=on -c ssl_cert_file=%1/server.pem "
                               "-c ssl_key_file=%1/server.key -c fsync=off")
                    .arg(dir_)
                    .arg(port_);
            // With -w, pg_ctl returns once the server accepts connections or 60 seconds have
            // passed, so started_ means it is ready for connectTo.
            started_ = asOwner(bin_ + QStringLiteral("/pg_ctl"),
                               {QStringLiteral("-D"), dir_ + QStringLiteral("/data"), QStringLiteral("-l"),
                                dir_ + QStringLiteral("/server.log"), QStringLiteral("-w"), QStringLiteral("-t"),
                                QStringLiteral("60"), QStringLiteral("-o"), options, QStringLiteral("start")},
                               &out);
        }
        ASSERT_TRUE(started_) << out.toStdString();
    }
    // Runs before the fixture's members are destroyed, so the server has stopped when tmp_ removes
    // its files. Immediate mode skips a clean shutdown, which the discarded data does not need.
    void TearDown() override {
        if (started_)
            asOwner(bin_ + QStringLiteral("/pg_ctl"),
                    {QStringLiteral("-D"), dir_ + QStringLiteral("/data"), QStringLiteral("-m"), QStringLiteral("immediate"),
                     QStringLiteral("-w"), QStringLiteral("stop")});
    }

    // Without root the program runs directly. As root it runs through runuser, where "--" ends
    // runuser's own options so that arguments such as -D reach the program.
    bool asOwner(const QString& program, const QStringList& args, QString* output = nullptr) {
        if (!asRoot_) return tlsRun(program, args, output);
        return tlsRun(QStringLiteral("runuser"), QStringList{QStringLiteral("-u"), owner_, QStringLiteral("--"), program} + args,
                   output);
    }

    // A test authority and a server certificate it signed for the DNS name localhost only.
    void makeCertificates() {
        const QString d = dir_ + QLatin1Char('/');
        const QString ossl = QStringLiteral("openssl");
        QString out;
        ASSERT_TRUE(tlsRun(ossl,
                        {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("ec"),
                         QStringLiteral("-pkeyopt"), QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes"),
                         QStringLiteral("-keyout"), d + QStringLiteral("ca.key"), QStringLiteral("-out"),
                         d + QStringLiteral("ca.pem"), QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-subj"),
                         QStringLiteral("/CN=Vrax3 Test CA")},
                        &out))
            << out.toStdString();
        ASSERT_TRUE(tlsRun(ossl,
                        {QStringLiteral("req"), QStringLiteral("-newkey"), QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
                         QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes"), QStringLiteral("-keyout"),
                         d + QStringLiteral("server.key"), QStringLiteral("-out"), d + QStringLiteral("server.csr"),
                         QStringLiteral("-subj"), QStringLiteral("/CN=localhost")},
                        &out))
            << out.toStdString();
        // The DNS name goes in through an extension file because the signing request carries just
        // the subject CN=localhost.
        QFile ext(d + QStringLiteral("server.ext"));
        ASSERT_TRUE(ext.open(QIODevice::WriteOnly));
        ext.write("subjectAltName=DNS:localhost\n");
        ext.close();
        ASSERT_TRUE(tlsRun(ossl,
                        {QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"), d + QStringLiteral("server.csr"),
                         QStringLiteral("-CA"), d + QStringLiteral("ca.pem"), QStringLiteral("-CAkey"),
                         d + QStringLiteral("ca.key"), QStringLiteral("-CAcreateserial"), QStringLiteral("-out"),
                         d + QStringLiteral("server.pem"), QStringLiteral("-days"), QStringLiteral("2"),
                         QStringLiteral("-extfile"), d + QStringLiteral("server.ext")},
                        &out))
            << out.toStdString();
        // The server reads its key only when nobody else may.
        ASSERT_TRUE(QFile::setPermissions(d + QStringLiteral("server.key"), QFile::ReadOwner | QFile::WriteOwner));
        // openssl ran as root here, so the files belong to root; with the key readable by its
        // owner alone, a server running as postgres could not open it.
        if (asRoot_) {
            const passwd* pw = ::getpwnam("postgres");
            for (const char* f : {"server.key", "server.pem"})
                ASSERT_EQ(::chown(QFile::encodeName(d + QLatin1String(f)).constData(), pw->pw_uid, pw->pw_gid), 0);
        }
    }

    // Opens a TLS connection to host; empty when it stands, else the error's message.
    QString connectTo(const QString& host, const QString& caFile) {
        // A fresh connection for each call, so no setting or session from an earlier attempt can
        // affect the outcome.
        Connection c;
        c.setConnectPath(QStringLiteral("//%1:%2/erp/db/postgres.add").arg(host).arg(port_));
        c.setServerTypes(Connection::stRemote);
        c.setCommunicationType(Connection::CommunicationType::Tls);
        c.setTlsCaFile(caFile);
        c.setUserName(owner_);
        c.setLoginPrompt(false);
        c.setBusyTimeout(10000);
        try {
            c.open();
            c.close();
            return {};
        } catch (const EDatabaseError& e) {
            return e.message();
        }
    }

    QTemporaryDir tmp_;
    QString bin_, dir_, owner_;
    bool asRoot_ = false;
    // Set once pg_ctl reports success; it ends the retry loop and tells TearDown whether there is
    // a server to stop.
    bool started_ = false;
    int port_ = 0;
};

TEST_F(PostgresTlsTest, OnlyAServerWithATrustedCertificateForItsHostNameIsAccepted) {
    const QString ca = dir_ + QStringLiteral("/ca.pem");
    // The accepted case comes first and proves that server, login and certificate work, so the
    // refusals below come from the one thing each of them changes.
    EXPECT_EQ(connectTo(QStringLiteral("localhost"), ca), QString());

    // The test authority is not among the system's: the chain fails.
    const QString untrusted = connectTo(QStringLiteral("localhost"), QString());
    EXPECT_TRUE(untrusted.contains(QStringLiteral("TLS check"))) << untrusted.toStdString();
    EXPECT_TRUE(untrusted.contains(QStringLiteral("certificate verify failed"))) << untrusted.toStdString();

    // A trusted certificate for another name: the host check fails.
    const QString otherHost = connectTo(QStringLiteral("127.0.0.1"), ca);
    EXPECT_TRUE(otherHost.contains(QStringLiteral("TLS check"))) << otherHost.toStdString();
    EXPECT_TRUE(otherHost.contains(QStringLiteral("does not match host name"))) << otherHost.toStdString();

    // A CA file that cannot be read is named.
    const QString missing = connectTo(QStringLiteral("localhost"), dir_ + QStringLiteral("/missing.pem"));
    EXPECT_TRUE(missing.contains(dir_ + QStringLiteral("/missing.pem"))) << missing.toStdString();
}

} // namespace
} // namespace qz::db::test

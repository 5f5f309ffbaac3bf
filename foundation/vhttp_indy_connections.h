// Unit vhttp_indy_connections: the HTTP helper tqzHTTP_indy_Connections, one request per call.
//
// A request sends form-encoded parameters to the system's server scripts and returns the reply
// as lines of text (or fills the component's memory stream). It runs on a worker thread
// (tqzHTTP_downloader) while the caller waits; progress events and credential prompts run on the
// caller's thread meanwhile (see platform/net/http_request.h). Nothing is raised to the caller:
//
// - A transport failure (connection, time-out, TLS, refused redirect, a reply cut short or
//   malformed: never a partial body) or a status of 500 and above gives the lines "OK=<message>" and
//   "error=<message>" (stream results: the message alone) and sets LastError to the message.
// - A status 400-499 gives the single line "<status>: <reason>" and sets LastError to it.
// - Otherwise LastError is empty and the lines are the reply, reduced to the inner HTML of its
//   body and with "<br>" made a line break as the two result options say, and decrypted when
//   encryption is on.
//
// Parameter values are escaped for the server scripts ("+" -> "((PLUS))", CR -> "((D))",
// LF -> "((A))", tab -> "((09))") and, with doEncrypt, encrypted: AES-CBC (OpenSSL) with NUL
// padding and Base64, or one of two simple encodings (doEncryptQZType). The key and the
// initialisation text are settings of the installation: they start empty and the program sets
// them. Encryption with an empty EncryptKEY is refused (the request is not sent).
//
// HTTPS always verifies the certificate and host name; http stays plain. qzEarlierForm selects
// the earlier form of this unit that the address import program links (see its property).
#pragma once

#include "platform/net/http_request.h"
#include "platform/rtl/component.h"

#include <QBuffer>
#include <QByteArray>
#include <QPointer>
#include <QStringList>
#include <functional>

// One request parameter.
struct _qzhttp_postparams {
    QString name;
    QString value;
};

enum TWorkMode { wmRead, wmWrite };

using tqzhttp_Authentication = qz::net::Credentials;
using tqzhttp_WorkBeginEvent =
    std::function<void(QObject* Sender, TWorkMode AWorkMode, qint64 AWorkCountMax)>;
using Tqzhttp_WorkEvent = std::function<void(QObject* Sender, TWorkMode AWorkMode, qint64 AWorkCount)>;
using tqzhttp_WorkEndEvent = std::function<void(QObject* Sender, TWorkMode AWorkMode)>;
using tqzhttp_OnAuthorization =
    std::function<void(QObject* Sender, tqzhttp_Authentication& Authentication, bool& Handled)>;
using tqzhttp_NotifyEvent = std::function<void(QObject* Sender)>;

// Asks for a line of text (value holds the default on entry); secret asks for a password (the
// answer is not shown). False when cancelled or nobody can be asked. The default shows an
// input dialog when a person can answer.
using tqzhttp_InputHandler =
    std::function<bool(const QString& caption, const QString& prompt, QString& value, bool secret)>;
// Installs the handler of the proxy prompts for the whole process; empty restores the default.
void qzhttp_setInputHandler(tqzhttp_InputHandler handler);

// The proxy settings copied into the HTTP client before each request.
class tqzhttp_ProxyParams : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString ProxyServer MEMBER ProxyServer)
    Q_PROPERTY(int ProxyPort MEMBER ProxyPort)
    Q_PROPERTY(QString ProxyUsername MEMBER ProxyUsername)
    Q_PROPERTY(QString ProxyPassword MEMBER ProxyPassword)
    Q_PROPERTY(bool BasicAuthentication MEMBER BasicAuthentication)
public:
    using QObject::QObject;
    QString ProxyServer;
    int ProxyPort = 0;
    QString ProxyUsername;
    QString ProxyPassword;
    bool BasicAuthentication = false;
};

// The HTTP client of one request: the request as the component set it up. qzOnNeedProxyConfig
// receives it as sender.
class tqzhttp_Client : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    qz::net::Request request;
};

class tqzHTTP_indy_Connections;

// The worker of one request (created suspended, freed by the component).
class tqzHTTP_downloader : public qz::net::RequestThread {
    Q_OBJECT
public:
    explicit tqzHTTP_downloader(tqzHTTP_indy_Connections* relay, bool vPOST, qint64 vtag);
    ~tqzHTTP_downloader() override;

    // Disconnects the client (ends a running transfer).
    void Do_Abort() { abort(); }

    std::function<void(tqzHTTP_downloader*)> fWorkingEvent; // progress relay
    QString fURL;
    qint64 fWorkCountMax = 0;
    qint64 fWorkCount = 0;
    int fPercent = 0;
    tqzhttp_Client* fBROWSER = nullptr; // owned
    bool fResultAsStream = false;
    QByteArray fResultStream;                        // the body of a stream result; the component keeps it
    std::function<bool(QByteArrayView)> fResultSink; // set: the body goes there instead
    QStringList fResultText;
    QStringList fPostParams; // name=value lines
    QString ferror_lastConnectError;
    bool fResultOnlyInnerHtml = true;
    bool fResultBRtoNL = true;
    bool fPOST = true;
    bool fEarlierForm = false;
    QString fCharset = QStringLiteral("utf-8"); // encoding of the form body
    qint64 ftag = 0;
    int fStatus = 0;
    QString fReason;

protected:
    void run() override; // Execute

private:
    void workBegin(qint64 max);
    void work(qint64 count);
};

class tqzHTTP_indy_Connections : public qz::rtl::Component {
    Q_OBJECT
    Q_PROPERTY(int TimeOut READ TimeOut WRITE setTimeOut)
    Q_PROPERTY(QString Charset MEMBER fCharset)
    Q_PROPERTY(bool qzPOST MEMBER fPOST)
    Q_PROPERTY(bool doEncrypt MEMBER fdoEncrypt)
    Q_PROPERTY(bool doEncryptQZType MEMBER fdoEncryptQZType)
    Q_PROPERTY(int doEncryptQZTypeID MEMBER fdoEncryptQZTypeID)
    Q_PROPERTY(QByteArray EncryptKEY MEMBER fEncryptKEY)
    Q_PROPERTY(QByteArray EncryptIV MEMBER fEncryptIV)
    Q_PROPERTY(QStringList Document MEMBER fDocument)
    Q_PROPERTY(QObject* qzProxyParams READ qzProxyParams)
    Q_PROPERTY(bool qzResultOnlyInnerHTML MEMBER fResultOnlyInnerHTML)
    Q_PROPERTY(bool qzResultBRtoNL MEMBER fResultBRtoNL)
    Q_PROPERTY(QObject* qzIoHandler MEMBER fIoHandler)
    Q_PROPERTY(QString qzstd_Authorization_username MEMBER fstdUser)
    Q_PROPERTY(QString qzstd_Authorization_password MEMBER fstdPassword)
    Q_PROPERTY(QString LastError READ LastError)
    Q_PROPERTY(bool ShowConnectErrors MEMBER fShowConnectErrors)
    Q_PROPERTY(QString qzOriginalResult READ qzOriginalResult)
    // The earlier form that the address import program links: no qzPOST (a text request is a
    // POST when it has parameter lines, else a GET without query string), and the proxy prompt
    // always asks.
    Q_PROPERTY(bool qzEarlierForm MEMBER fEarlierForm)
    Q_PROPERTY(bool ThisIsBusy READ ThisIsBusy)

public:
    explicit tqzHTTP_indy_Connections(qz::rtl::Component* AOwner = nullptr);
    ~tqzHTTP_indy_Connections() override;

    // Connect time-out; a value below 1000 counts as seconds and is stored back as milliseconds
    // at the next request. The read time-out is three times the connect time-out.
    int TimeOut() const { return fTimeOut; }
    void setTimeOut(int v) { fTimeOut = v; }
    tqzhttp_ProxyParams* qzProxyParams() const { return fProxyParams; }
    QString LastError() const { return fLastError; }
    QString qzOriginalResult() const { return fOriginalResult; }
    bool ThisIsBusy() const { return fBusy; }
    // The stream of stream results (owned).
    QBuffer* ResultStream() const { return fStream; }
    // Stream results go to this sink piece by piece as they arrive, in place of
    // ResultStream(), which then stays empty: a large download never sits in memory. A sink that
    // returns false fails the request like a broken connection (what it took so far is the
    // caller's to discard). Empty (the default): the memory stream.
    void setResultSink(std::function<bool(QByteArrayView piece)> sink) { fResultSink = std::move(sink); }
    // Plain http only to this machine, on every hop (redirects included): for users whose
    // requests carry keys or credentials. Off by default (scripts reach any server).
    void setSecureOrLoopbackOnly(bool on) { fSecureOrLoopbackOnly = on; }

    // Sends one request and waits for it. dontwaitforresult only suppresses the decryption of
    // the reply. With vResultAsStream the body goes into ResultStream() and the list holds a
    // status line. The list belongs to the caller.
    QStringList gethttpresult(const QString& vurl, const QList<_qzhttp_postparams>& vparameters,
                              bool dontwaitforresult = false, bool vResultAsStream = false);
    static void vhttp_parameter_add(_qzhttp_postparams& vrecord, const QString& vname, const QString& vwert);
    // Extra parameters go with every request until cleared.
    void vhttp_parameter_intern_add(const QString& vname, const QString& vwert, bool vuppercase = false);
    void vhttp_parameter_intern_clear() { fInternParams.clear(); }
    const QList<_qzhttp_postparams>& internParams() const { return fInternParams; }
    void ResetConnection() {}

    // One value encrypted as the current settings say, and one reply line decrypted. Exposed
    // for the server side of tests and for tools that speak the same protocol.
    QString encryptValue(const QString& value) const;
    QString decryptLine(const QString& line) const;

    // Published events.
    tqzhttp_WorkBeginEvent qzOnWorkBegin;
    Tqzhttp_WorkEvent qzOnWork;
    tqzhttp_WorkEndEvent qzOnWorkEnd;
    tqzhttp_OnAuthorization qzOnAuthorization;
    tqzhttp_OnAuthorization qzOnProxyAuthorization;
    tqzhttp_NotifyEvent qzOnNeedProxyConfig;
    tqzhttp_NotifyEvent OnConnectError; // kept for its users; a request does not call it

private:
    friend class tqzHTTP_downloader;
    void relayProgress(tqzHTTP_downloader* t);
    bool serverAuthorization(tqzhttp_Authentication& a);
    bool proxyAuthorization(tqzhttp_Authentication& a);
    bool encryptionUsable(QString& why) const;

    int fTimeOut = 20;
    QString fCharset = QStringLiteral("utf-8");
    bool fPOST = true;
    bool fdoEncrypt = false;
    bool fdoEncryptQZType = false;
    int fdoEncryptQZTypeID = 0;
    QByteArray fEncryptKEY;
    QByteArray fEncryptIV;
    QStringList fDocument;
    tqzhttp_ProxyParams* fProxyParams;
    bool fResultOnlyInnerHTML = true;
    bool fResultBRtoNL = true;
    QPointer<QObject> fIoHandler; // kept for its users: https needs no handler
    QString fstdUser;
    QString fstdPassword;
    QString fLastError;
    bool fShowConnectErrors = false;
    QString fOriginalResult;
    bool fEarlierForm = false;
    bool fSecureOrLoopbackOnly = false;
    bool fBusy = false;
    QList<_qzhttp_postparams> fInternParams;
    QBuffer* fStream;
    std::function<bool(QByteArrayView)> fResultSink;
};

// The text between the opening tag (its own ">" dropped) and the closing tag, both searched
// without case. No opening tag: the text unchanged; no closing tag: empty.
QString GetInnerHtml(const QString& vOpenTag, const QString& vCloseTag, const QString& vtext);
// Every "<br>" (any case) becomes a carriage return.
QString BRtoNL(const QString& vtext);
// The five XML special characters as entities, and "ÄÖÜäöüßşğİıŞĞçÇ" as numeric references.
QString xmlescapestring(const QString& vtext);

// The per-request context of a web server whose pages are made by trigger scripts, and the
// server objects it refers to. No program of the suite runs such a server: a host creates one
// tqzweb_session_config per request (on the thread that handles the request), fills the
// request side, runs a page script with the context at hand and sends what the script put into
// the output fields.
//
// The host's objects are ours: WebRequestInfo and WebResponseInfo (what scripts see as
// TIdHTTPRequestInfo / TIdHTTPResponseInfo), WebConnectionContext (the client connection) and
// WebSession, the content of one web session shared by all its requests, which a host may
// handle at the same time: every operation on it takes the session's lock.
//
// Files are served only from below the document root: request paths are resolved there
// (names without case), and a path that leads outside it, also through a link, is not found.
#pragma once

#include "platform/rtl/component.h"
#include "platform/rtl/variant.h"

#include <QBuffer>
#include <QFile>
#include <QIODevice>
#include <QList>
#include <QMutex>
#include <QPointer>
#include <QStringList>
#include <functional>
#include <memory>

class tqzAdsConnection;
class tqzAdsQuery;
class tqzERPTriggerSystem;

namespace qz::script {
class ScriptStringList;
}

namespace qz::trigger {

// name=value lines of one web session; every operation holds the session's lock.
class WebSession : public QObject {
    Q_OBJECT
public:
    explicit WebSession(const QString& id, QObject* parent = nullptr) : QObject(parent), id_(id) {}
    const QString& id() const { return id_; }
    QString value(const QString& name) const;
    void setValue(const QString& name, const QString& value);
    int count() const;
    QString line(int index) const;
    QString nameAt(int index) const;
    int indexOfName(const QString& name) const;
    int add(const QString& line);
    void remove(int index);
    void clear();
    QStringList lines() const;
    void setLines(const QStringList& lines);

private:
    int indexOfNameLocked(const QString& name) const;
    QString id_;
    mutable QMutex mutex_;
    QStringList lines_;
};

class WebConnectionContext : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    QString remoteIP;
    int remotePort = 0;
};

class WebRequestInfo : public QObject {
    Q_OBJECT
public:
    explicit WebRequestInfo(QObject* parent = nullptr);
    QString command, document, host, from, uri, remoteIP, referer, userAgent;
    qz::script::ScriptStringList* cookies;
    qz::script::ScriptStringList* params;
    // The session of the request (not owned), or none.
    QPointer<WebSession> session;
};

class WebResponseInfo : public QObject {
    Q_OBJECT
public:
    explicit WebResponseInfo(QObject* parent = nullptr);
    QString serverSoftware = QStringLiteral("qzweb");
    int responseNo = 200;
    QString responseText;
    QString contentType;
    // -1: the length of what is sent.
    qint64 contentLength = -1;
    qz::script::ScriptStringList* cookies;
    QString redirectTo;
    // A file that the host sends as the body.
    QString serveFileName;
    void redirect(const QString& url);
    // The host sends the file as the body.
    void serveFile(WebConnectionContext* context, const QString& fileName);
};

// A stream for scripts: a file opened for reading, or bytes in memory.
class ScriptStream : public qz::rtl::Component {
    Q_OBJECT
public:
    using Component::Component;
    virtual QIODevice& device() = 0;
};

class ScriptFileStream : public ScriptStream {
    Q_OBJECT
public:
    // Opens the file for reading; raises EInOutError naming it when that fails.
    explicit ScriptFileStream(const QString& fileName, qz::rtl::Component* owner = nullptr);
    QIODevice& device() override { return file_; }

private:
    QFile file_;
};

class ScriptMemoryStream : public ScriptStream {
    Q_OBJECT
public:
    explicit ScriptMemoryStream(qz::rtl::Component* owner = nullptr);
    // Replaces the bytes by the file's; raises EInOutError naming it when that fails.
    void loadFromFile(const QString& fileName);
    // Writes the bytes through a temporary file and a rename (no half-written file); raises
    // EInOutError naming it when that fails.
    void saveToFile(const QString& fileName) const;
    const QByteArray& bytes() const { return buffer_.data(); }
    // Replaces the bytes; the position goes to 0.
    void setBytes(const QByteArray& bytes);
    QIODevice& device() override { return buffer_; }

private:
    QBuffer buffer_;
};

} // namespace qz::trigger

struct _qzhttpserver_params_detail {
    QString vName;
    QString vValue;
};
using _qzhttpserver_params = QList<_qzhttpserver_params_detail>;
using _qzhttpserver_dolog_function = std::function<void(qz::rtl::Component* vContext, const QString& vText)>;

class tqzweb_session_config : public qz::rtl::Component {
    Q_OBJECT

public:
    // With a main connection the context connects its own copy of it (login prompt off; a
    // failing connect raises). Without one it has no connection.
    tqzweb_session_config(const QString& vSessionId, tqzAdsConnection* vMainConnection);
    ~tqzweb_session_config() override;

    // An open query on the context's connection; the caller owns it. Parameters (":name" in the
    // text) are bound from vParams, never spliced into the statement.
    tqzAdsQuery* _createquery(const QString& vSQL,
                              const QList<QPair<QString, qz::rtl::Variant>>& vParams = {});

    // Serves a file below the document root: 200 and the file (for HEAD only its length), or
    // 404 when there is no such file inside the root.
    void getFile(qz::trigger::WebConnectionContext* vContext, const QString& vPath);
    // The file's path below the root, empty when it is not an existing file inside it.
    QString resolveDocument(const QString& vPath) const;
    static QString getMimeType(const QString& vFileName);
    void doLog(const QString& vText);
    // Takes the stream over (a previous one is freed).
    void setOutputContentStream(qz::trigger::ScriptStream* vStream);

    QString fSessionId;
    tqzAdsConnection* fDBConnection = nullptr;
    tqzERPTriggerSystem* ferpTrigger = nullptr;
    QString fDocRoot;
    QPointer<qz::trigger::WebConnectionContext> fContext;
    QString frequest_doc;
    QPointer<qz::trigger::WebRequestInfo> frequest_Info;
    QPointer<qz::trigger::WebResponseInfo> fresponse_info;
    QString foutput_ContentType;
    QString foutput_AddonJs;
    QString foutput_PageHeader;
    QString foutput_PageTitle;
    QString foutput_ContentText;
    qz::trigger::ScriptStream* foutput_ContentStream = nullptr;
    _qzhttpserver_params fwork_SessionVars;
    _qzhttpserver_params fwork_Params;
    _qzhttpserver_dolog_function fLogFunction;
};

// The text with quotation marks, ampersands, angle brackets and apostrophes as entities; it
// ends at a character 0.
QString qznet_html_encodestring(const QString& vText);

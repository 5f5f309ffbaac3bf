/*
 * Holds the state of one web request for scripts: session variables, request and response data,
 * content streams, and a context with its own database connection and trigger system. Session
 * variables are "name=value" lines behind a mutex, each public call locking for itself. The
 * response objects only record status, redirect target and file to serve. Paths from a request
 * become files through one resolver that keeps them inside the document root, and the context
 * frees its trigger system before the connection that system uses.
 */
#include "trigger/qzweb_session_config.h"

#include "foundation/qzAdsTable.h"
#include "platform/fs/paths.h"
#include "platform/rtl/exceptions.h"
#include "platform/script/adapter_registry.h"
#include "trigger/zqzERPTriggerSystem.h"

#include <QDir>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QSaveFile>

namespace qz::trigger {

// A file that exists but cannot be read: the script sees the error.
[[noreturn]] void throwWebOpenError(const QString& fileName, const QString& reason) {
    throw qz::rtl::EInOutError(
        QStringLiteral("Die Datei \"%1\" kann nicht geöffnet werden: %2").arg(fileName, reason));
}

// ---- WebSession ----

int WebSession::indexOfNameLocked(const QString& name) const {
    // The caller must already hold mutex_. A line without "=" counts as a bare name, and with
    // duplicates the first line wins.
    for (int i = 0; i < lines_.size(); ++i) {
        const QString& l = lines_.at(i);
        const int eq = l.indexOf(QLatin1Char('='));
        if ((eq < 0 ? l : l.left(eq)).compare(name, Qt::CaseInsensitive) == 0) return i;
    }
    return -1;
}

QString WebSession::value(const QString& name) const {
    QMutexLocker lock(&mutex_);
    const int i = indexOfNameLocked(name);
    // Takes everything after the first "=", so "a=b=c" gives "b=c"; a line without "=" gives an
    // empty string, just like an unknown name.
    return i < 0 ? QString() : lines_.at(i).section(QLatin1Char('='), 1);
}

void WebSession::setValue(const QString& name, const QString& value) {
    QMutexLocker lock(&mutex_);
    const int i = indexOfNameLocked(name);
    // As a string list does: the empty value removes the name.
    if (value.isEmpty()) {
        if (i >= 0) lines_.removeAt(i);
        return;
    }
    const QString line = name + QLatin1Char('=') + value;
    // An existing name keeps its position in the list. If add() has put the same name in twice,
    // only the first line changes.
    if (i < 0)
        lines_.append(line);
    else
        lines_[i] = line;
}

int WebSession::count() const {
    QMutexLocker lock(&mutex_);
    return int(lines_.size());
}

QString WebSession::line(int index) const {
    QMutexLocker lock(&mutex_);
    if (index < 0 || index >= lines_.size())
        throw qz::rtl::Exception(QStringLiteral("List index out of bounds (%1)").arg(index));
    return lines_.at(index);
}

QString WebSession::nameAt(int index) const {
    // line() takes the lock and checks the index, so this method must not lock as well. A line
    // without "=" has no name here, although indexOfName finds it by its whole text.
    const QString l = line(index);
    const int eq = l.indexOf(QLatin1Char('='));
    return eq < 0 ? QString() : l.left(eq);
}

int WebSession::indexOfName(const QString& name) const {
    QMutexLocker lock(&mutex_);
    return indexOfNameLocked(name);
}

// Appends the line as given, with no check for an existing name, and returns its index.
int WebSession::add(const QString& line) {
    QMutexLocker lock(&mutex_);
    lines_.append(line);
    return int(lines_.size()) - 1;
}

void WebSession::remove(int index) {
    QMutexLocker lock(&mutex_);
    if (index < 0 || index >= lines_.size())
        throw qz::rtl::Exception(QStringLiteral("List index out of bounds (%1)").arg(index));
    lines_.removeAt(index);
}

void WebSession::clear() {
    QMutexLocker lock(&mutex_);
    lines_.clear();
}

QStringList WebSession::lines() const {
    QMutexLocker lock(&mutex_);
    return lines_;
}

void WebSession::setLines(const QStringList& lines) {
    QMutexLocker lock(&mutex_);
    lines_ = lines;
}

// ---- Request, response, streams ----

WebRequestInfo::WebRequestInfo(QObject* parent)
    : QObject(parent), cookies(new qz::script::ScriptStringList(this)),
      params(new qz::script::ScriptStringList(this)) {}

WebResponseInfo::WebResponseInfo(QObject* parent)
    : QObject(parent), cookies(new qz::script::ScriptStringList(this)) {}

// Records only the target and the status; nothing is sent here.
void WebResponseInfo::redirect(const QString& url) {
    redirectTo = url;
    responseNo = 302;
}

void WebResponseInfo::serveFile(WebConnectionContext*, const QString& fileName) {
    serveFileName = fileName;
    // Only name and size are recorded; the file's content is not read here. A content type set
    // earlier takes precedence over the one derived from the name.
    contentLength = QFileInfo(fileName).size();
    if (contentType.isEmpty()) contentType = tqzweb_session_config::getMimeType(fileName);
}

ScriptFileStream::ScriptFileStream(const QString& fileName, qz::rtl::Component* owner)
    : ScriptStream(owner), file_(fileName) {
    // Raising in the constructor means that a finished stream object always starts with an open
    // file.
    if (!file_.open(QIODevice::ReadOnly)) throwWebOpenError(fileName, file_.errorString());
}

ScriptMemoryStream::ScriptMemoryStream(qz::rtl::Component* owner) : ScriptStream(owner) {
    buffer_.open(QIODevice::ReadWrite);
}

void ScriptMemoryStream::loadFromFile(const QString& fileName) {
    QFile f(fileName);
    // Opened before the buffer is touched, so a file that cannot be opened leaves the old content
    // in place.
    if (!f.open(QIODevice::ReadOnly)) throwWebOpenError(fileName, f.errorString());
    // QBuffer ignores setData while it is open, so it is closed first. Reopening puts the position
    // back to the start.
    buffer_.close();
    buffer_.setData(f.readAll());
    buffer_.open(QIODevice::ReadWrite);
}

void ScriptMemoryStream::saveToFile(const QString& fileName) const {
    QSaveFile f(fileName);
    const QByteArray& data = buffer_.data();
    // QSaveFile writes to a temporary file and replaces the target only in commit(). A failed open
    // or a short write skips the commit, so an existing file keeps its old content.
    if (!f.open(QIODevice::WriteOnly) || f.write(data) != data.size() || !f.commit())
        throw qz::rtl::EInOutError(QStringLiteral("Cannot write file '%1': %2").arg(fileName, f.errorString()));
}

void ScriptMemoryStream::setBytes(const QByteArray& bytes) {
    buffer_.close();
    buffer_.setData(bytes);
    buffer_.open(QIODevice::ReadWrite);
}

} // namespace qz::trigger

using qz::trigger::WebConnectionContext;

// ---- The context ----

tqzweb_session_config::tqzweb_session_config(const QString& vSessionId, tqzAdsConnection* vMainConnection)
    : Component(nullptr), fSessionId(vSessionId) {
    if (vMainConnection) {
        // A separate connection with the main one's settings, so the session can close it without
        // affecting the main connection. The unique_ptr frees it if open() raises, since the
        // destructor does not run for an object whose constructor failed.
        auto own = std::make_unique<tqzAdsConnection>();
        own->setAliasName(vMainConnection->aliasName());
        own->setConnectPath(vMainConnection->connectPath());
        own->setCollation(vMainConnection->collation());
        own->setServerTypes(vMainConnection->serverTypes());
        own->setUserName(vMainConnection->userName());
        own->setPassword(vMainConnection->password());
        own->setLoginPrompt(false);
        own->open();
        fDBConnection = own.release();
    }
    ferpTrigger = new tqzERPTriggerSystem(nullptr);
    ferpTrigger->setqzShowExceptionMessages(false);
    ferpTrigger->setADSConnection(fDBConnection);
    ferpTrigger->setQzINI(nullptr);
}

tqzweb_session_config::~tqzweb_session_config() {
    fwork_SessionVars.clear();
    fwork_Params.clear();
    delete foutput_ContentStream;
    foutput_ContentStream = nullptr;
    // Deleted before the connection because it still holds a pointer to it.
    delete ferpTrigger;
    ferpTrigger = nullptr;
    if (fDBConnection) {
        // An exception leaving a destructor would end the program, so a failing close must not get
        // out.
        try {
            fDBConnection->close();
        } catch (...) {
            // The connection goes anyway.
        }
        delete fDBConnection;
        fDBConnection = nullptr;
    }
}

tqzAdsQuery* tqzweb_session_config::_createquery(const QString& vSQL,
                                                 const QList<QPair<QString, qz::rtl::Variant>>& vParams) {
    // The caller owns the returned query; until release() the unique_ptr frees it if a parameter
    // or open() raises. The SQL and the parameter values are set first, so that open() runs with
    // both.
    auto query = std::make_unique<tqzAdsQuery>();
    query->setConnection(fDBConnection);
    query->setTableType(qz::db::SqlDataset::TableType::ttAdsADT);
    query->setFreshRecordCount(true);
    query->setFilterResolution(qz::db::SqlDataset::FilterResolution::Immediate);
    query->addSql(vSQL);
    for (const auto& [name, value] : vParams)
        query->setParamValue(name, value);
    query->open();
    return query.release();
}

// Returns the file for a request path, or an empty string when there is none to serve.
// "/img//logo.png" is reduced to the steps "img" and "logo.png", which are then joined to the
// root.
QString tqzweb_session_config::resolveDocument(const QString& vPath) const {
    QString path = vPath;
    path.replace(QLatin1Char('/'), QLatin1Char('\\'));
    while (path.contains(QStringLiteral("\\\\")))
        path.replace(QStringLiteral("\\\\"), QStringLiteral("\\"));
    if (path.startsWith(QLatin1Char('\\'))) path.remove(0, 1);
    QStringList steps;
    for (const QString& step : path.split(QLatin1Char('\\'), Qt::SkipEmptyParts)) {
        if (step == QLatin1String(".")) continue;
        // One ".." rejects the whole path, even where it would stay inside the root.
        if (step == QLatin1String("..") || step.contains(QChar(0))) return QString();
        steps << step;
    }
    if (steps.isEmpty() || fDocRoot.isEmpty()) return QString();
    QString root = fDocRoot;
    root.replace(QLatin1Char('\\'), QLatin1Char('/'));
    // The canonical path is empty when the root does not exist, and then nothing is served.
    const QString rootReal = QFileInfo(root).canonicalFilePath();
    if (rootReal.isEmpty()) return QString();
    const QString file =
        qz::fs::resolveNoCase(qz::fs::withTrailingSlash(root) + steps.join(QLatin1Char('/')));
    const QFileInfo fi(file);
    if (!fi.isFile()) return QString();
    // A link may lead out of the root: what counts is where the file really is.
    if (!fi.canonicalFilePath().startsWith(qz::fs::withTrailingSlash(rootReal))) return QString();
    return file;
}

void tqzweb_session_config::getFile(WebConnectionContext* vContext, const QString& vPath) {
    if (!fresponse_info) return;
    const QString file = resolveDocument(vPath);
    if (file.isEmpty()) {
        fresponse_info->responseNo = 404;
        return;
    }
    fresponse_info->responseNo = 200;
    const bool head =
        frequest_Info && frequest_Info->command.compare(QLatin1String("HEAD"), Qt::CaseInsensitive) == 0;
    // A HEAD request gets the size without the file being handed over. The file is still opened,
    // so an unreadable one raises here as well.
    if (!head) {
        fresponse_info->serveFile(vContext, file);
        return;
    }
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly)) qz::trigger::throwWebOpenError(file, f.errorString());
    fresponse_info->contentLength = f.size();
}

QString tqzweb_session_config::getMimeType(const QString& vFileName) {
    static const QMimeDatabase db;
    // Goes by the file name alone, so the file need not exist; an unknown extension gives Qt's
    // default type.
    return db.mimeTypeForFile(vFileName, QMimeDatabase::MatchExtension).name();
}

void tqzweb_session_config::doLog(const QString& vText) {
    if (fLogFunction) fLogFunction(this, vText);
}

void tqzweb_session_config::setOutputContentStream(qz::trigger::ScriptStream* vStream) {
    // Without this test, setting the same stream again would delete it and then keep the dangling
    // pointer. Passing null just frees the current stream.
    if (foutput_ContentStream == vStream) return;
    delete foutput_ContentStream;
    foutput_ContentStream = vStream;
    // Owned from now on: its former owner must not free it too.
    if (vStream && vStream->owner()) vStream->owner()->removeComponent(vStream);
}

QString qznet_html_encodestring(const QString& vText) {
    QString text = vText;
    // The text ends at the first NUL character; the rest is dropped.
    const qsizetype nul = text.indexOf(QChar(0));
    if (nul >= 0) text.truncate(nul);
    QString out;
    out.reserve(text.size());
    // One pass over the source means that inserted entities are not encoded again: "a<b & c" gives
    // "a&lt;b &amp; c". Text that is already encoded does change, "&lt;" becoming "&amp;lt;".
    for (const QChar c : text) {
        switch (c.unicode()) {
        case '"':
            out += QStringLiteral("&quot;");
            break;
        case '&':
            out += QStringLiteral("&amp;");
            break;
        case '<':
            out += QStringLiteral("&lt;");
            break;
        case '>':
            out += QStringLiteral("&gt;");
            break;
        // Apostrophes too, so that the text is safe in single-quoted attributes.
        case '\'':
            out += QStringLiteral("&#39;");
            break;
        default:
            out += c;
        }
    }
    return out;
}

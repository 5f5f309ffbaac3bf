// Web pages made by scripts: the per-request context "tqzweb_session_config", the host's request
// and response, the session content, two stream classes and qznet_html_encodestring.
#include "trigger/adapters/adapter.h"

#include "platform/rtl/exceptions.h"
#include "trigger/qzweb_session_config.h"
#include "trigger/trigger_script_args.h"

using qz::rtl::Variant;
using qz::trigger::ScriptFileStream;
using qz::trigger::ScriptMemoryStream;
using qz::trigger::ScriptStream;
using qz::trigger::WebConnectionContext;
using qz::trigger::WebRequestInfo;
using qz::trigger::WebResponseInfo;
using qz::trigger::WebSession;
using namespace qz::script;

namespace {

// The callbacks keep no state of their own. Each one looks up its target again and works on that
// object, so what a script writes to the context or the response stays there after the call. The
// unnamed namespace keeps this constant apart from those of the same name in the other adapters.
const QString kUnit = QStringLiteral("qzERP");

// Resolves the target for every context member except getMimeType, which needs none.
tqzweb_session_config& ctx(HostCall& c) {
    return requireTarget<tqzweb_session_config>(c);
}

WebRequestInfo& request(HostCall& c) {
    return requireTarget<WebRequestInfo>(c);
}

WebResponseInfo& response(HostCall& c) {
    return requireTarget<WebResponseInfo>(c);
}

// A request may come without a session. SessionContent and SessionValue both go through here, so
// in that case the script gets an exception (the text says that the request has no session) and
// not an empty value.
WebSession& sessionOf(HostCall& c) {
    WebSession* s = request(c).session;
    if (!s) throw qz::rtl::Exception(QStringLiteral("Die Anfrage hat keine Sitzung"));
    return *s;
}

// A null pointer is passed on unchecked, so an unset object reaches the script as a Variant made
// from null.
Variant objectValue(QObject* o) {
    return Variant(o);
}

// Binds one text field of the context for reading and writing. The member pointer is captured by
// value because the callbacks outlive this call. For "outputPageTitle" both of them work on
// foutput_PageTitle.
void addText(HostClass& cls, const char* name, QString tqzweb_session_config::*member) {
    cls.addProperty(
        QString::fromLatin1(name), [member](HostCall& c) { return Variant(ctx(c).*member); },
        [member](HostCall& c, const Variant& v) { ctx(c).*member = v.toString(); });
}

// Like addText but without a setter: scripts can read these request fields, not assign them.
void addRequestText(HostClass& cls, const char* name, QString WebRequestInfo::*member) {
    cls.addProperty(QString::fromLatin1(name), [member](HostCall& c) { return Variant(request(c).*member); });
}

// What describes the request gets only a getter here, while the output fields further down also
// get a setter, since the script builds its page in them.
void registerContext(HostLibrary& lib) {
    HostClass& t = lib.addClass(kUnit, QStringLiteral("tqzweb_session_config"),
                                &tqzweb_session_config::staticMetaObject, QStringLiteral("TComponent"));
    t.addProperty(QStringLiteral("SessionId"), [](HostCall& c) { return Variant(ctx(c).fSessionId); });
    t.addProperty(QStringLiteral("aContext"),
                  [](HostCall& c) { return objectValue(ctx(c).fContext.data()); });
    t.addProperty(QStringLiteral("vDoc"), [](HostCall& c) { return Variant(ctx(c).frequest_doc); });
    t.addProperty(QStringLiteral("RequestInfo"),
                  [](HostCall& c) { return objectValue(ctx(c).frequest_Info.data()); });
    t.addProperty(QStringLiteral("ResponseInfo"),
                  [](HostCall& c) { return objectValue(ctx(c).fresponse_info.data()); });
    t.addMethod(
        QStringLiteral("doLog"),
        [](HostCall& c) {
            ctx(c).doLog(c.argString(0));
            return Variant();
        },
        1);
    // A static function, so the context is not looked up and only the argument counts.
    t.addMethod(
        QStringLiteral("getMimeType"),
        [](HostCall& c) { return Variant(tqzweb_session_config::getMimeType(c.argString(0))); }, 1);
    t.addMethod(
        QStringLiteral("getFile"),
        [](HostCall& c) {
            // The connection is the one the script passes in, not the context's own fContext.
            ctx(c).getFile(argAs<WebConnectionContext>(c, 0), c.argString(1));
            return Variant();
        },
        2);
    addText(t, "outputContentType", &tqzweb_session_config::foutput_ContentType);
    addText(t, "outputContentText", &tqzweb_session_config::foutput_ContentText);
    addText(t, "outputAddonJS", &tqzweb_session_config::foutput_AddonJs);
    addText(t, "outputPageHeader", &tqzweb_session_config::foutput_PageHeader);
    addText(t, "outputPageTitle", &tqzweb_session_config::foutput_PageTitle);
    t.addProperty(
        QStringLiteral("outputContentStream"),
        [](HostCall& c) { return objectValue(ctx(c).foutput_ContentStream); },
        [](HostCall& c, const Variant& v) {
            // An empty or null value means no stream and clears the output stream. Anything else
            // is read as an object and checked below.
            QObject* o = v.isEmptyOrNull() ? nullptr : v.toObject();
            auto* s = qobject_cast<ScriptStream*>(o);
            // Only an object of another class fails here; nil passes, because o is null too. The
            // throw comes before the assignment, so after a wrong value the context keeps its
            // earlier stream.
            if (o && !s) throwInvalidCast(o, "TStream");
            // Goes through the setter, unlike the text fields, which are assigned directly. Do not
            // replace it with a plain write to foutput_ContentStream.
            ctx(c).setOutputContentStream(s);
        });
}

// Registers the session content class as well, because scripts reach it through the request's
// SessionContent property.
void registerRequest(HostLibrary& lib) {
    HostClass& r =
        lib.addClass(kUnit, QStringLiteral("TIdHTTPRequestInfo"), &WebRequestInfo::staticMetaObject);
    addRequestText(r, "Command", &WebRequestInfo::command);
    addRequestText(r, "Document", &WebRequestInfo::document);
    addRequestText(r, "Host", &WebRequestInfo::host);
    addRequestText(r, "From", &WebRequestInfo::from);
    addRequestText(r, "URI", &WebRequestInfo::uri);
    addRequestText(r, "RemoteIP", &WebRequestInfo::remoteIP);
    addRequestText(r, "Referer", &WebRequestInfo::referer);
    addRequestText(r, "UserAgent", &WebRequestInfo::userAgent);
    // Cookies and Params hand out the request's own objects. There is no setter, so a script
    // cannot put another object in their place.
    r.addProperty(QStringLiteral("Cookies"), [](HostCall& c) { return objectValue(request(c).cookies); });
    r.addProperty(QStringLiteral("Params"), [](HostCall& c) { return objectValue(request(c).params); });
    // Gives the live session and not a copy, so changes made through it are seen by other requests
    // of the same session.
    r.addProperty(QStringLiteral("SessionContent"), [](HostCall& c) { return objectValue(&sessionOf(c)); });
    // Reads lock as writes do: other requests of the session may write at the same time.
    r.addProperty(
        QStringLiteral("SessionValue"),
        [](HostCall& c) { return Variant(sessionOf(c).value(c.argString(0))); },
        [](HostCall& c, const Variant& v) { sessionOf(c).setValue(c.argString(0), v.toString()); }, 1);

    // The session content: a name=value list whose every operation takes the session's lock.
    HostClass& s = lib.addClass(kUnit, QStringLiteral("TqzWebSessionContent"), &WebSession::staticMetaObject);
    // From here on the target is the session itself, so sessionOf and its test for a missing
    // session are not needed.
    s.addProperty(QStringLiteral("Count"),
                  [](HostCall& c) { return Variant(requireTarget<WebSession>(c).count()); });
    // The index goes to the session unchanged. A range check against count() here would be a
    // separate locked step, and another request could shorten the list between the two.
    s.addProperty(
        QStringLiteral("Strings"),
        [](HostCall& c) { return Variant(requireTarget<WebSession>(c).line(c.argInt(0))); }, {}, 1);
    // Lets a script index the session content directly, without naming Strings.
    s.setDefaultProperty(QStringLiteral("Strings"));
    s.addProperty(
        QStringLiteral("Names"),
        [](HostCall& c) { return Variant(requireTarget<WebSession>(c).nameAt(c.argInt(0))); }, {}, 1);
    // Reads and writes by name, with the same calls that SessionValue of the request uses.
    s.addProperty(
        QStringLiteral("Values"),
        [](HostCall& c) { return Variant(requireTarget<WebSession>(c).value(c.argString(0))); },
        [](HostCall& c, const Variant& v) {
            requireTarget<WebSession>(c).setValue(c.argString(0), v.toString());
        },
        1);
    s.addProperty(QStringLiteral("Text"), [](HostCall& c) {
        // All lines are fetched in one call, so the text shows one state of the list even when
        // other requests write meanwhile. Reading them one by one would not ensure that.
        const QStringList lines = requireTarget<WebSession>(c).lines();
        // Every line ends with a line break, the last one too: "a=1" and "b=2" give
        // "a=1\r\nb=2\r\n". An empty list gives an empty string and not a lone line break.
        return Variant(lines.isEmpty() ? QString()
                                       : lines.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n"));
    });
    s.addMethod(
        QStringLiteral("Add"),
        [](HostCall& c) { return Variant(requireTarget<WebSession>(c).add(c.argString(0))); }, 1);
    s.addMethod(
        QStringLiteral("Delete"),
        [](HostCall& c) {
            requireTarget<WebSession>(c).remove(c.argInt(0));
            return Variant();
        },
        1);
    s.addMethod(QStringLiteral("Clear"), [](HostCall& c) {
        requireTarget<WebSession>(c).clear();
        return Variant();
    });
    // The index found is good only until the list changes. The lock is released between two script
    // calls, so a Delete that follows may meet a list altered by another request.
    s.addMethod(
        QStringLiteral("IndexOfName"),
        [](HostCall& c) { return Variant(requireTarget<WebSession>(c).indexOfName(c.argString(0))); }, 1);
}

void registerResponse(HostLibrary& lib) {
    HostClass& r =
        lib.addClass(kUnit, QStringLiteral("TIdHTTPResponseInfo"), &WebResponseInfo::staticMetaObject);
    // Despite its name this is a property, and it has no setter.
    r.addProperty(QStringLiteral("GetServer"),
                  [](HostCall& c) { return Variant(response(c).serverSoftware); });
    // Number and text are independent fields: assigning ResponseNo does not touch ResponseText, so
    // a script that wants both to agree sets both.
    r.addProperty(
        QStringLiteral("ResponseNo"), [](HostCall& c) { return Variant(response(c).responseNo); },
        [](HostCall& c, const Variant& v) { response(c).responseNo = v.toInt(); });
    r.addProperty(
        QStringLiteral("ResponseText"), [](HostCall& c) { return Variant(response(c).responseText); },
        [](HostCall& c, const Variant& v) { response(c).responseText = v.toString(); });
    r.addProperty(QStringLiteral("Cookies"), [](HostCall& c) { return objectValue(response(c).cookies); });
    // Indexed by the target; the assigned value is not used.
    r.addProperty(
        QStringLiteral("Redirect"), [](HostCall& c) { return Variant(response(c).redirectTo); },
        [](HostCall& c, const Variant&) { response(c).redirect(c.argString(0)); }, 1);
}

// Size and Position are defined once, on TStream, and work through device(), so they serve any
// target that is a ScriptStream. This is also the class that outputContentStream accepts.
void registerStreams(HostLibrary& lib) {
    HostClass& s = lib.addClass(kUnit, QStringLiteral("TStream"), &ScriptStream::staticMetaObject,
                                QStringLiteral("TComponent"));
    // The cast fixes the type at 64 bits, whatever integer type size() returns.
    s.addProperty(QStringLiteral("Size"), [](HostCall& c) {
        return Variant(qint64(requireTarget<ScriptStream>(c).device().size()));
    });
    // Counted in bytes from the start of the device, so assigning 0 rewinds the stream.
    s.addProperty(
        QStringLiteral("Position"),
        [](HostCall& c) { return Variant(qint64(requireTarget<ScriptStream>(c).device().pos())); },
        [](HostCall& c, const Variant& v) { requireTarget<ScriptStream>(c).device().seek(v.toInt()); });
    // The constructor is declared with two arguments, but only the first, the file name, is read.
    HostClass& f = lib.addClass(kUnit, QStringLiteral("tFileStream"), &ScriptFileStream::staticMetaObject);
    // Opened for reading; other readers and writers may keep the file open.
    f.addConstructor([](HostCall& c) { return objectValue(new ScriptFileStream(c.argString(0))); }, 2);
    // Takes no constructor arguments; content can be brought in with LoadFromFile. As with the
    // file stream, the object is made with plain new and not deleted in this adapter.
    HostClass& m =
        lib.addClass(kUnit, QStringLiteral("tMemoryStream"), &ScriptMemoryStream::staticMetaObject);
    m.addConstructor([](HostCall&) { return objectValue(new ScriptMemoryStream()); }, 0);
    m.addMethod(
        QStringLiteral("LoadFromFile"),
        [](HostCall& c) {
            requireTarget<ScriptMemoryStream>(c).loadFromFile(c.argString(0));
            return Variant();
        },
        1);
    m.addMethod(
        QStringLiteral("SaveToFile"),
        [](HostCall& c) {
            requireTarget<ScriptMemoryStream>(c).saveToFile(c.argString(0));
            return Variant();
        },
        1);
}

} // namespace

// Registers the classes group by group into lib. The encoding function comes last as a plain
// function, since it works on its argument alone and needs no target object.
QZ_SCRIPT_ADAPTER(JvInterpreter_qzHttpServer) {
    registerContext(lib);
    registerRequest(lib);
    registerResponse(lib);
    registerStreams(lib);
    lib.addFunction(
        kUnit, QStringLiteral("qznet_html_encodestring"),
        [](HostCall& c) { return Variant(qznet_html_encodestring(c.argString(0))); }, 1);
}

// Scripts talk to serial devices: tTriggerComport with its settings, the framed read and the
// write. Texts cross as single-byte text in the ANSI code page.
#include "trigger/adapters/adapter.h"

#include "platform/text/text_codec.h"
#include "trigger/triggerComportUnit.h"
#include "trigger/trigger_script_args.h"

using qz::rtl::Variant;
using namespace qz::script;

namespace {

const QString kUnit = QStringLiteral("qzERP");

// Each callback resolves its target anew through this helper, so no callback keeps a pointer to a
// port between calls. The reference return leaves the property lambdas without a null branch of
// their own.
tTriggerComport& port(HostCall& c) {
    return requireTarget<tTriggerComport>(c);
}

// The value is turned into text first and then into bytes. A framing marker must therefore arrive
// as a character: a script that passes the number 2 sets the digit "2", not the byte with the
// value 2.
QByteArray bytes(const Variant& v) {
    return qz::text::encode(v.toString(), qz::text::Encoding::Ansi);
}

// The reverse of bytes(). Both use the same encoding; if only one side changed, a marker read back
// by a script would no longer match the one it had set.
Variant text(const QByteArray& b) {
    return Variant(qz::text::decode(b, qz::text::Encoding::Ansi));
}

} // namespace

QZ_SCRIPT_ADAPTER(JvInterpreter_TriggerComport) {
    HostClass& t = lib.addClass(kUnit, QStringLiteral("tTriggerComport"), &tTriggerComport::staticMetaObject,
                                QStringLiteral("TComponent"));
    t.addConstructor([](HostCall& c) { return Variant(new tTriggerComport(qzScriptSenderArg(c, 0))); }, 1);
    t.addProperty(
        QStringLiteral("Port"), [](HostCall& c) { return Variant(port(c).Port()); },
        [](HostCall& c, const Variant& v) { port(c).setPort(v.toInt()); });
    t.addProperty(
        QStringLiteral("TimeOut"), [](HostCall& c) { return Variant(port(c).TimeOut()); },
        [](HostCall& c, const Variant& v) { port(c).setTimeOut(v.toInt()); });
    t.addProperty(
        QStringLiteral("Baud"), [](HostCall& c) { return Variant(port(c).Baud()); },
        [](HostCall& c, const Variant& v) { port(c).setBaud(v.toInt()); });
    t.addProperty(
        QStringLiteral("CharStart"), [](HostCall& c) { return text(port(c).CharStart()); },
        [](HostCall& c, const Variant& v) { port(c).setCharStart(bytes(v)); });
    t.addProperty(
        QStringLiteral("CharEnd"), [](HostCall& c) { return text(port(c).CharEnd()); },
        [](HostCall& c, const Variant& v) { port(c).setCharEnd(bytes(v)); });
    t.addMethod(QStringLiteral("ReadResult"), [](HostCall& c) { return text(port(c).scriptReadResult()); });
    t.addMethod(
        QStringLiteral("WriteResult"),
        [](HostCall& c) {
            // The script gets an empty value back, so WriteResult works as a procedure and reports
            // no byte count.
            port(c).Write(bytes(c.arg(0)));
            return Variant();
        },
        1);
    // Databuffer and the two entries after it have a getter only, so scripts can watch the
    // reception but can't reset or replace its state.
    t.addProperty(QStringLiteral("Databuffer"), [](HostCall& c) { return text(port(c).DataBuffer()); });
    t.addProperty(QStringLiteral("LastReceivedChar"),
                  [](HostCall& c) { return text(port(c).LastReceivedChar()); });
    t.addProperty(QStringLiteral("GlobalReceiveCount"),
                  [](HostCall& c) { return Variant(port(c).GlobalReceiveCount()); });
}

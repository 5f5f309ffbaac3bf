// Script unit "qzERP": the order-exchange client (tqztessaroRU_soap), its event bridge
// (tmytrigger_tessaroRU_events) and qzTessaroRU_Initialize; the bridge's trigger runs.
#include "trigger/adapters/adapter.h"

#include "interfaces/jvinterpreter_qzTessaroRUsoap.h"
#include "interfaces/soap_client_support.h"
#include "platform/rtl/exceptions.h"
#include "platform/ui/message_dialog.h"

using qz::rtl::Component;
using qz::rtl::Variant;
using qz::script::HostCall;
using qz::script::HostClass;

namespace {

// Holds the current bridge for initialize and current. The function-local static is built on first
// use, and the QPointer turns null by itself when the bridge is destroyed, so current then returns
// nullptr and not a dangling pointer.
QPointer<tmytrigger_tessaroRU_events>& truCurrentBridge() {
    static QPointer<tmytrigger_tessaroRU_events> bridge;
    return bridge;
}

const QString kTruNoTrigger = QStringLiteral("erptrigger in qztessaroRU_soap not set!");

// Reports through a message dialog instead of an exception, so the caller carries on after the
// user has confirmed.
void truShowError(const QString& text) {
    qz::ui::messageDlg(text, qz::ui::MsgDlgType::Error, qz::ui::mbOK, qz::ui::mrOk);
}

tqztessaroRU_soap& truClient(HostCall& c) {
    return qz::script::requireTarget<tqztessaroRU_soap>(c);
}

tmytrigger_tessaroRU_events& truBridge(HostCall& c) {
    return qz::script::requireTarget<tmytrigger_tessaroRU_events>(c);
}

void registerTessaroClient(qz::script::HostLibrary& lib, const QString& unit) {
    HostClass& s = lib.addClass(unit, QStringLiteral("tqztessaroRU_soap"), &tqztessaroRU_soap::staticMetaObject);
    s.addConstructor(
        [](HostCall& c) {
            // The client gets a name that is unique, derived from the second argument. The name
            // matters later, because FillXML_OrderData builds the trigger function's name from it.
            auto* client = qz::interfaces::newUniquelyNamed<tqztessaroRU_soap>(qz::script::argAs<Component>(c, 0),
                                                                                c.argString(1));
            // Wiring takes place once, at construction. A client made before
            // qzTessaroRU_Initialize gets no events through this step, so scripts should create
            // the bridge first. When another bridge becomes current later, clients already wired
            // keep the one they have.
            if (tmytrigger_tessaroRU_events* bridge = tmytrigger_tessaroRU_events::current()) bridge->wire(client);
            return Variant(static_cast<QObject*>(client));
        },
        2);
    s.addMethod(
        QStringLiteral("doLogin"),
        [](HostCall& c) {
            // Returns nothing to the script; the outcome is read afterwards from the Login_
            // properties.
            truClient(c).doLogin(c.argString(0), c.argString(1));
            return Variant();
        },
        2);
    s.addMethod(QStringLiteral("doLogout"), [](HostCall& c) { return Variant(truClient(c).doLogout()); });
    s.addMethod(
        QStringLiteral("PutOrder"), [](HostCall& c) { return Variant(truClient(c).PutOrder(c.argString(0))); }, 1);
    // Hands the ids over as decimal text, for instance 17 as "17", in a string list created
    // without a parent. No orders give an empty list, not null.
    s.addMethod(QStringLiteral("GetOrderIdList"), [](HostCall& c) {
        const ArrayOfInt ids = truClient(c).GetOrderIdList();
        auto* list = new qz::script::ScriptStringList();
        for (const qint32 id : ids)
            list->items.append(QString::number(id));
        // The objects run parallel to the strings, so the list needs as many object slots as items
        // although none carries an object.
        list->objects.resize(list->items.size());
        return Variant(static_cast<QObject*>(list));
    });
    s.addMethod(
        QStringLiteral("GetOrderXml"), [](HostCall& c) { return Variant(truClient(c).GetOrderXml(c.argInt(0))); },
        1);
    s.addMethod(
        QStringLiteral("OrderCompleted"),
        [](HostCall& c) { return Variant(truClient(c).OrderCompleted(c.argInt(0))); }, 1);
    s.addProperty(QStringLiteral("OwnerForm"),
                  [](HostCall& c) { return Variant(static_cast<QObject*>(truClient(c).owner())); });
    s.addProperty(
        QStringLiteral("erpTrigger"),
        [](HostCall& c) { return Variant(static_cast<QObject*>(truClient(c).erptrigger())); },
        [](HostCall& c, const Variant& v) {
            // A value that is no object counts as null and therefore unsets the trigger system.
            QObject* o = v.isObject() ? v.toObject() : nullptr;
            auto* ts = qobject_cast<tqzERPTriggerSystem*>(o);
            // Separates "no object", which is allowed, from an object of the wrong class. It
            // raises before seterptrigger, so the previous trigger system stays set.
            if (o && !ts) throw qz::rtl::EInvalidCast(QStringLiteral("erpTrigger: not a trigger system"));
            truClient(c).seterptrigger(ts);
        });
    s.addProperty(
        QStringLiteral("SelfModul"), [](HostCall& c) { return Variant(truClient(c).SelfModul()); },
        [](HostCall& c, const Variant& v) { truClient(c).setSelfModul(v.toInt()); });
    // The Login_ properties read the client's Login record at the moment of access, so they follow
    // a new doLogin without a fresh object, and scripts cannot write them.
    s.addProperty(QStringLiteral("Login_Authenticated"),
                  [](HostCall& c) { return Variant(truClient(c).Login.authenticated); });
    s.addProperty(QStringLiteral("Login_authToken"), [](HostCall& c) { return Variant(truClient(c).Login.authToken); });
    s.addProperty(QStringLiteral("Login_fault"), [](HostCall& c) { return Variant(truClient(c).Login.fault); });
    s.addProperty(QStringLiteral("Login_fault_code"),
                  [](HostCall& c) { return Variant(truClient(c).Login.fault_code); });
    s.addProperty(QStringLiteral("Login_fault_message"),
                  [](HostCall& c) { return Variant(truClient(c).Login.fault_message); });
    s.addProperty(QStringLiteral("Login_error_code"),
                  [](HostCall& c) { return Variant(truClient(c).Login.error_code); });
    s.addProperty(QStringLiteral("Login_error_message"),
                  [](HostCall& c) { return Variant(truClient(c).Login.error_message); });
}

void registerTessaroBridge(qz::script::HostLibrary& lib, const QString& unit) {
    // Gives the script the bridge's name and not the object. Since the name is made unique, it can
    // differ from the one requested, and the script needs the returned text to find the component.
    lib.addFunction(
        unit, QStringLiteral("qzTessaroRU_Initialize"),
        [](HostCall& c) {
            return Variant(tmytrigger_tessaroRU_events::initialize(qz::script::argAs<Component>(c, 0), c.argString(1),
                                                                   c.argString(2))
                               ->name());
        },
        3);
    HostClass& b = lib.addClass(unit, QStringLiteral("tmytrigger_tessaroRU_events"),
                                &tmytrigger_tessaroRU_events::staticMetaObject);
    // Filled while an order fill event runs and null again after it, so a script must use xmlNode
    // and NativeXml within the trigger function. The qztessaroru_soap property is not cleared and
    // goes on naming the last sender as long as that exists.
    b.addProperty(QStringLiteral("xmlNode"),
                  [](HostCall& c) { return Variant(static_cast<QObject*>(truBridge(c).xmlNode.data())); });
    b.addProperty(QStringLiteral("NativeXml"),
                  [](HostCall& c) { return Variant(static_cast<QObject*>(truBridge(c).NativeXml.data())); });
    b.addProperty(QStringLiteral("qztessaroru_soap"),
                  [](HostCall& c) { return Variant(static_cast<QObject*>(truBridge(c).qzTessaroRU_Soap.data())); });
    b.addProperty(
        QStringLiteral("qzapos"), [](HostCall& c) { return Variant(truBridge(c).qzAPOS); },
        [](HostCall& c, const Variant& v) { truBridge(c).qzAPOS = v.toString(); });
}

} // namespace

tmytrigger_tessaroRU_events::tmytrigger_tessaroRU_events(Component* AOwner) : Component(AOwner) {}

// Takes the handlers off the clients this bridge wired. Clients destroyed earlier show up as null
// entries and are skipped.
tmytrigger_tessaroRU_events::~tmytrigger_tessaroRU_events() {
    for (const QPointer<tqztessaroRU_soap>& client : fWired)
        if (client) client->clearEvents();
}

tmytrigger_tessaroRU_events* tmytrigger_tessaroRU_events::current() {
    return truCurrentBridge().data();
}

// Makes the new bridge current without deleting the one before, which goes on serving the clients
// it has wired.
tmytrigger_tessaroRU_events* tmytrigger_tessaroRU_events::initialize(Component* vowner, const QString& vname,
                                                                     const QString& vapos) {
    auto* b = qz::interfaces::newUniquelyNamed<tmytrigger_tessaroRU_events>(vowner, vname);
    // Set before the bridge becomes current, so code that reaches it through current finds the
    // order number in place.
    b->qzAPOS = vapos;
    truCurrentBridge() = b;
    return b;
}

// Assigns one handler per event, which replaces whatever handler the client had there; a null
// client is ignored.
void tmytrigger_tessaroRU_events::wire(tqztessaroRU_soap* vclient) {
    if (!vclient) return;
    // Entries of destroyed clients compare equal to null and are dropped here, which keeps the
    // list from growing with every client ever made.
    fWired.removeAll(nullptr);
    fWired.append(vclient);
    // The handlers live in the client, which may outlast the bridge. They capture this weak
    // pointer instead of the raw this, so an event that arrives after the bridge has gone does
    // nothing.
    const QPointer<tmytrigger_tessaroRU_events> self(this);
    vclient->OnBeforeLoginXMLsend = [self](tqztessaroRU_soap* s, const QString& xml) {
        if (self) self->xmlEvent(s, QStringLiteral("BeforeLogin"), xml);
    };
    vclient->OnAfterLoginXMLreceive = [self](tqztessaroRU_soap* s, const QString& xml) {
        if (self) self->xmlEvent(s, QStringLiteral("AfterLogin"), xml);
    };
    // The message type becomes part of the event name: a vtype of "abc" runs as
    // "beforexmlsend_abc" before sending and as "afterxmlreceive_abc" after receiving.
    vclient->onBeforeXMLsend = [self](tqztessaroRU_soap* s, const QString& vtype, const QString& xml) {
        if (self) self->xmlEvent(s, QStringLiteral("beforexmlsend_") + vtype, xml);
    };
    vclient->onAfterXMLreceive = [self](tqztessaroRU_soap* s, const QString& vtype, const QString& xml) {
        if (self) self->xmlEvent(s, QStringLiteral("afterxmlreceive_") + vtype, xml);
    };
    // The handled flag is passed on by reference, which is how the trigger's answer gets back to
    // the client. With the bridge gone, the flag keeps the value the client gave it.
    vclient->FillXML_OrderData = [self](tqztessaroRU_soap* s, qz::xml::Document* doc, qz::xml::Node* node,
                                        tqztessaroRU_xml_fill_Position pos, bool& handled) {
        if (self) self->FillXML_OrderData(s, doc, node, pos, handled);
    };
}

// Trigger system and module number are read from the client at each event, so changing erpTrigger
// or SelfModul after the wiring takes effect at once.
void tmytrigger_tessaroRU_events::xmlEvent(tqztessaroRU_soap* vclient, const QString& vshortName,
                                           const QString& vxml) {
    if (vclient)
        qz::interfaces::runSoapXmlEvent(vclient, vclient->erptrigger(), vclient->SelfModul(), vshortName, vxml,
                                        kTruNoTrigger);
}

// Publishes the node, document and sender as properties of the bridge, runs the script function
// for this client and reports its Boolean result in vHandled. The script receives component names
// as constants and the XML node through self.xmlNode.
void tmytrigger_tessaroRU_events::FillXML_OrderData(tqztessaroRU_soap* Sender, qz::xml::Document* vNativeXml,
                                                    qz::xml::Node* vNode, tqztessaroRU_xml_fill_Position vPosition,
                                                    bool& vHandled) {
    // Set first, so that both early returns and an exception from the trigger leave the order
    // marked as not filled.
    vHandled = false;
    if (!Sender) return;
    xmlNode = vNode;
    NativeXml = vNativeXml;
    qzTessaroRU_Soap = Sender;
    // The node and the document belong to this one order document.
    struct ClearAfterRun {
        // The destructor does the clearing, so it also happens on the return without a trigger
        // system and when the script raises.
        tmytrigger_tessaroRU_events* b;
        ~ClearAfterRun() {
            b->xmlNode.clear();
            b->NativeXml.clear();
        }
    } clearAfterRun{this};
    tqzERPTriggerSystem* ts = Sender->erptrigger();
    if (!ts) {
        truShowError(kTruNoTrigger);
        return;
    }
    const QString shortName = QStringLiteral("FXML_OrderData");
    // Component names are passed, not pointers; a missing document gives an empty name. Any
    // position other than qztrufp_after is reported as "before".
    const c__TriggerConstants constants = {
        {QStringLiteral("vOnFunction"), Variant(shortName)},
        {QStringLiteral("vqztessaroruname"), Variant(Sender->name())},
        {QStringLiteral("vnativexmlname"), Variant(vNativeXml ? vNativeXml->objectName() : QString())},
        {QStringLiteral("vcalltype"),
         Variant(vPosition == qztrufp_after ? QStringLiteral("after") : QStringLiteral("before"))}};
    // The function name joins the trimmed client name and the event: a client named "ru1" runs
    // "ru1_FXML_OrderData". Two clients can thus have separate fill functions, and renaming a
    // client changes which one runs.
    vHandled = ts->Run_OnFunction_ReturnValue(
                     this, Sender->SelfModul(), Sender->name().trimmed() + u'_' + shortName,
                     QStringLiteral("self.xmlNode = tXmlNode, Const: vOnFunction, vqztessaroruname (Component "
                                    "Name), vnativexmlname (Component Name, owner = vqztessaroRU), "
                                    "vcalltype:[before|after]"),
                     Variant(false), constants)
                   .toBool();
}

QZ_SCRIPT_ADAPTER(jvinterpreter_qzTessaroRUsoap) {
    const QString unit = QStringLiteral("qzERP");
    registerTessaroBridge(lib, unit);
    registerTessaroClient(lib, unit);
}

// Script unit "qzERP": the parcel carrier client (tqzdpd_soap), its event bridge
// (tmytrigger_dpd_events) and qzdpd_Initialize; the bridge's trigger runs.
#include "trigger/adapters/adapter.h"

#include "interfaces/JvInterpreter_qzdpdsoap.h"
#include "interfaces/soap_client_support.h"
#include "platform/rtl/exceptions.h"
#include "platform/ui/message_dialog.h"
#include "trigger/zqzERPTriggerSystem.h"

using qz::rtl::Component;
using qz::rtl::Variant;
using qz::script::HostCall;
using qz::script::HostClass;

namespace {

// The one place that holds the process's bridge. It returns a reference so that initialize can
// assign through it and current can read it; the QPointer turns null by itself when the bridge is
// destroyed.
QPointer<tmytrigger_dpd_events>& dpdCurrentBridge() {
    static QPointer<tmytrigger_dpd_events> bridge;
    return bridge;
}

const QString kDpdNoTrigger = QStringLiteral("erptrigger in qzdpd_soap not set!");
// Handed over with each fill trigger run as its description. It names the constants that FillXML
// passes, so change the two together.
const QString kDpdFillDescription =
    QStringLiteral("self.xmlNode = tXmlNode, Const: vOnFunction, vqzdpdname (Component Name), vnativexmlname "
                   "(Component Name, owner = vqzdpd), vcalltype:[before|after]");

void dpdShowError(const QString& text) {
    qz::ui::messageDlg(text, qz::ui::MsgDlgType::Error, qz::ui::mbOK, qz::ui::mrOk);
}

// Blank text means German: "  " gives "de_DE", while " en_US " gives "en_US". The code itself is
// not checked against a list.
QString dpdLanguage(const QString& v) {
    const QString t = v.trimmed();
    return t.isEmpty() ? QStringLiteral("de_DE") : t;
}

tqzdpd_soap& dpdClient(HostCall& c) {
    return qz::script::requireTarget<tqzdpd_soap>(c);
}

tmytrigger_dpd_events& dpdBridge(HostCall& c) {
    return qz::script::requireTarget<tmytrigger_dpd_events>(c);
}

// "0190": depots below 1000 padded to four digits, longer numbers as they are.
QString dpdDepotText(qint32 depot) {
    // rightJustified pads but does not cut: 190 gives "0190", 12345 stays "12345", and a depot of
    // 0 reads "0000".
    return QString::number(depot).rightJustified(4, u'0');
}

// The script's arguments come in the order type, URL, service, port, xmlns, xmlns1. The type is
// compared trimmed and in any case, so " Login " selects the login group. Only the fields of the
// chosen service are written; the other two keep their values.
void dpdSetSoapParameters(tqzdpd_soap& s, HostCall& c) {
    const QString vtype = c.argString(0).trimmed().toLower();
    const QString url = c.argString(1), service = c.argString(2), port = c.argString(3);
    const QString ns = c.argString(4), ns1 = c.argString(5);
    // The login service has no field for a second namespace, so argument 5 is ignored here, though
    // the script must still pass six arguments.
    if (vtype == QLatin1String("login")) {
        s.dpd_login2_URL = url;
        s.dpd_login2_xmlns = ns;
        s.dpd_login2_service = service;
        s.dpd_login2_port = port;
    } else if (vtype == QLatin1String("shipment")) {
        s.dpd_shipmentservice2_url = url;
        s.dpd_shipmentservice2_xmlns = ns;
        s.dpd_shipmentservice2_xmlns1 = ns1;
        s.dpd_shipmentservice2_service = service;
        s.dpd_shipmentservice2_port = port;
    } else if (vtype == QLatin1String("tracking")) {
        s.dpd_getTrackingData_URL = url;
        s.dpd_getTrackingData_xmlns = ns;
        s.dpd_getTrackingData_xmlns1 = ns1;
        s.dpd_getTrackingData_service = service;
        s.dpd_getTrackingData_port = port;
    } else {
        // An unknown type changes nothing in the client. The user sees the message and the script
        // runs on, as no exception is raised.
        dpdShowError(QStringLiteral("vtype not found! (login|shipment|tracking)"));
    }
}

// Reports failure to the script as false after a message, not as an exception, so a script has to
// look at the result to know whether the file was written.
bool dpdSavePdf(tqzdpd_soap& s, const QString& fileName) {
    try {
        // Caught by the handler just below, so a missing PDF takes the same way as a failed save:
        // message, then false.
        if (!s.StoreOrderResult.PDFstream) throw qz::rtl::Exception(QStringLiteral("There is no label PDF"));
        s.StoreOrderResult.PDFstream->saveToFile(fileName);
        return true;
    } catch (const qz::rtl::Exception& e) {
        dpdShowError(QStringLiteral("Error on Save PDFStream to ") + fileName + u'\r' + e.message());
    } catch (const std::exception& e) {
        dpdShowError(QStringLiteral("Error on Save PDFStream to ") + fileName + u'\r' +
                     qz::rtl::messageOf(e));
    }
    return false;
}

// The getter is a plain function pointer, so the lambdas passed to it must not capture anything.
// The value is read from the client at each access, so a script sees the state after the latest
// login or order without fetching the object again.
void dpdAddText(HostClass& cls, const char* name, QString (*get)(const tqzdpd_soap&)) {
    cls.addProperty(QString::fromLatin1(name), [get](HostCall& c) { return Variant(get(dpdClient(c))); });
}

void dpdAddFlag(HostClass& cls, const char* name, bool (*get)(const tqzdpd_soap&)) {
    cls.addProperty(QString::fromLatin1(name), [get](HostCall& c) { return Variant(get(dpdClient(c))); });
}

// Adds the client class for scripts. The Login_ and SOR_ properties flatten the members of Login
// and StoreOrderResult into single names, and they have no setters: they show what the requests
// left behind.
void registerDpdClient(qz::script::HostLibrary& lib, const QString& unit) {
    HostClass& s = lib.addClass(unit, QStringLiteral("tqzdpd_soap"), &tqzdpd_soap::staticMetaObject);
    s.addConstructor(
        [](HostCall& c) {
            // Argument 0 is the owner, argument 1 the wished name, which is made unique.
            auto* client = qz::interfaces::newUniquelyNamed<tqzdpd_soap>(qz::script::argAs<Component>(c, 0),
                                                                         c.argString(1));
            // Wiring happens only here, at creation. A script must therefore call qzdpd_Initialize
            // before it creates the client: a client made earlier is not wired later, and one made
            // under an older bridge stays with that bridge.
            if (tmytrigger_dpd_events* bridge = tmytrigger_dpd_events::current()) bridge->wire(client);
            return Variant(static_cast<QObject*>(client));
        },
        2);
    s.addMethod(
        QStringLiteral("Reset"),
        [](HostCall& c) {
            bool token = false;
            QString language = QStringLiteral("de_DE");
            // The two arguments are taken together or not at all. If the token converts to true
            // but the language then raises, the handler sets the token back to false as well, so
            // Reset never runs with half of the script's values.
            try {
                token = c.arg(0).toBool();
                language = dpdLanguage(c.argString(1));
            } catch (const qz::rtl::Exception&) {
                token = false;
                language = QStringLiteral("de_DE");
            }
            dpdClient(c).Reset(token, language);
            return Variant();
        },
        2);
    s.addMethod(
        QStringLiteral("get_Authentication"),
        [](HostCall& c) {
            dpdClient(c).get_Authentication(c.argString(0), c.argString(1), dpdLanguage(c.argString(2)));
            return Variant();
        },
        3);
    s.addMethod(
        QStringLiteral("storeOrders"),
        [](HostCall& c) {
            const QString format = c.argString(0).trimmed();
            // A blank paper format falls back to "A4"; any other text is passed on trimmed and
            // unchecked.
            dpdClient(c).storeOrders(format.isEmpty() ? QStringLiteral("A4") : format);
            return Variant();
        },
        1);
    s.addMethod(
        QStringLiteral("setSoapParameters"),
        [](HostCall& c) {
            dpdSetSoapParameters(dpdClient(c), c);
            return Variant();
        },
        6);
    s.addMethod(
        QStringLiteral("sor_pdfstream_save"),
        [](HostCall& c) { return Variant(dpdSavePdf(dpdClient(c), c.argString(0))); }, 1);
    // Returns the owner given at construction, whatever its class; nothing here requires it to be
    // a form.
    s.addProperty(QStringLiteral("OwnerForm"),
                  [](HostCall& c) { return Variant(static_cast<QObject*>(dpdClient(c).owner())); });
    s.addProperty(
        QStringLiteral("SelfModul"), [](HostCall& c) { return Variant(dpdClient(c).SelfModul()); },
        [](HostCall& c, const Variant& v) { dpdClient(c).setSelfModul(v.toInt()); });
    // The client's published trigger system, as scripts set it.
    s.addProperty(
        QStringLiteral("erptrigger"),
        [](HostCall& c) { return Variant(static_cast<QObject*>(dpdClient(c).erptrigger())); },
        [](HostCall& c, const Variant& v) {
            // Nil and values that are not objects both end as a null pointer and so unset the
            // trigger system. Only an object of another class raises, so that a wrong assignment
            // is noticed at once and does not silently switch the triggers off.
            QObject* o = v.isObject() ? v.toObject() : nullptr;
            auto* ts = qobject_cast<tqzERPTriggerSystem*>(o);
            if (o && !ts) throw qz::rtl::EInvalidCast(QStringLiteral("erptrigger: not a trigger system"));
            dpdClient(c).seterptrigger(ts);
        });
    s.addProperty(QStringLiteral("Login_Authenticated"),
                  [](HostCall& c) { return Variant(dpdClient(c).Login.authenticated); });
    dpdAddText(s, "Login_delisId", [](const tqzdpd_soap& x) { return x.Login.delisId; });
    dpdAddText(s, "Login_customerUid", [](const tqzdpd_soap& x) { return x.Login.customerUid; });
    dpdAddText(s, "Login_authToken", [](const tqzdpd_soap& x) { return x.Login.authToken; });
    // Given to scripts as padded text, not as a number, so that leading zeros are kept.
    dpdAddText(s, "Login_depot", [](const tqzdpd_soap& x) { return dpdDepotText(x.Login.depot); });
    dpdAddFlag(s, "Login_fault", [](const tqzdpd_soap& x) { return x.Login.fault; });
    dpdAddText(s, "Login_fault_code", [](const tqzdpd_soap& x) { return x.Login.fault_code; });
    dpdAddText(s, "Login_fault_message", [](const tqzdpd_soap& x) { return x.Login.fault_message; });
    dpdAddText(s, "Login_error_code", [](const tqzdpd_soap& x) { return x.Login.error_code; });
    dpdAddText(s, "Login_error_message", [](const tqzdpd_soap& x) { return x.Login.error_message; });
    // Hands out the client's own stream, not a copy. Without a label the pointer is null, so a
    // script should test it before use.
    s.addProperty(QStringLiteral("SOR_PDFstream"), [](HostCall& c) {
        return Variant(static_cast<QObject*>(dpdClient(c).StoreOrderResult.PDFstream.data()));
    });
    dpdAddText(s, "SOR_identificationNumber",
               [](const tqzdpd_soap& x) { return x.StoreOrderResult.identificationNumber; });
    dpdAddText(s, "SOR_mpsId", [](const tqzdpd_soap& x) { return x.StoreOrderResult.mpsId; });
    dpdAddText(s, "SOR_ParcelLabelNumber",
               [](const tqzdpd_soap& x) { return x.StoreOrderResult.ParcelLabelNumber; });
    dpdAddFlag(s, "SOR_fault", [](const tqzdpd_soap& x) { return x.StoreOrderResult.fault; });
    dpdAddText(s, "SOR_fault_code", [](const tqzdpd_soap& x) { return x.StoreOrderResult.fault_code; });
    dpdAddText(s, "SOR_fault_message", [](const tqzdpd_soap& x) { return x.StoreOrderResult.fault_message; });
    dpdAddText(s, "SOR_error_code", [](const tqzdpd_soap& x) { return x.StoreOrderResult.error_code; });
    dpdAddText(s, "SOR_error_message", [](const tqzdpd_soap& x) { return x.StoreOrderResult.error_message; });
}

// Adds qzdpd_Initialize and the bridge class. No constructor is registered for the class here:
// scripts get a bridge through the function, and as self inside a fill trigger.
void registerDpdBridge(qz::script::HostLibrary& lib, const QString& unit) {
    lib.addFunction(
        unit, QStringLiteral("qzdpd_Initialize"),
        [](HostCall& c) {
            tmytrigger_dpd_events* b = tmytrigger_dpd_events::initialize(
                qz::script::argAs<Component>(c, 0), c.argString(1),
                qz::script::argAs<qz::db::DataSource>(c, 2), qz::script::argAs<qz::db::DataSource>(c, 3));
            // The script receives the name, not the object. It can differ from the name asked for,
            // because it is made unique, so the script should keep this result if it wants to find
            // the bridge later.
            return Variant(b->name());
        },
        4);
    HostClass& b =
        lib.addClass(unit, QStringLiteral("tmytrigger_dpd_events"), &tmytrigger_dpd_events::staticMetaObject);
    // This and the getters below read weak pointers, so an object that has been freed comes back
    // as null. xmlNode and NativeXml are also null outside a fill event.
    b.addProperty(QStringLiteral("xmlNode"),
                  [](HostCall& c) { return Variant(static_cast<QObject*>(dpdBridge(c).xmlNode.data())); });
    b.addProperty(QStringLiteral("NativeXml"),
                  [](HostCall& c) { return Variant(static_cast<QObject*>(dpdBridge(c).NativeXml.data())); });
    b.addProperty(QStringLiteral("qzdpd_soap"),
                  [](HostCall& c) { return Variant(static_cast<QObject*>(dpdBridge(c).qzdpd_Soap.data())); });
    b.addProperty(QStringLiteral("dposition"),
                  [](HostCall& c) { return Variant(static_cast<QObject*>(dpdBridge(c).dposition.data())); });
    b.addProperty(QStringLiteral("dpossdgd"),
                  [](HostCall& c) { return Variant(static_cast<QObject*>(dpdBridge(c).dpossdgd.data())); });
}

} // namespace

tmytrigger_dpd_events::tmytrigger_dpd_events(Component* AOwner) : Component(AOwner) {}

// Clients that were freed earlier show up as null entries and are skipped. The others lose their
// handlers here, while the list is still intact.
tmytrigger_dpd_events::~tmytrigger_dpd_events() {
    for (const QPointer<tqzdpd_soap>& client : fWired)
        if (client) client->clearEvents();
}

tmytrigger_dpd_events* tmytrigger_dpd_events::current() {
    return dpdCurrentBridge().data();
}

// An earlier bridge is neither freed nor unwired by this: it lives on with its owner and keeps
// serving the clients it wired. Only clients created from now on go to the new one.
tmytrigger_dpd_events* tmytrigger_dpd_events::initialize(Component* vowner, const QString& vname,
                                                         qz::db::DataSource* vposition,
                                                         qz::db::DataSource* vpossdgd) {
    auto* b = qz::interfaces::newUniquelyNamed<tmytrigger_dpd_events>(vowner, vname);
    // Both data sources are held weakly and may be null; scripts reach them through self as
    // dposition and dpossdgd.
    b->dposition = vposition;
    b->dpossdgd = vpossdgd;
    dpdCurrentBridge() = b;
    return b;
}

void tmytrigger_dpd_events::wire(tqzdpd_soap* vclient) {
    if (!vclient) return;
    // Drops the entries of clients that are gone, so the list does not grow over a long session in
    // which many clients come and go.
    fWired.removeAll(nullptr);
    fWired.append(vclient);
    // The handlers capture this weak pointer and not the bare this. An event that fires after the
    // bridge has ended finds it null and does nothing.
    const QPointer<tmytrigger_dpd_events> self(this);
    // Turns one of the bridge's member functions into an event handler, so that the null check on
    // the bridge is written once for all four text events.
    const auto text = [self](void (tmytrigger_dpd_events::*handler)(tqzdpd_soap*, const QString&)) {
        return [self, handler](tqzdpd_soap* sender, const QString& xml) {
            if (self) (self.data()->*handler)(sender, xml);
        };
    };
    vclient->OnBeforeLoginXMLsend = text(&tmytrigger_dpd_events::BeforeLoginXMLsend);
    vclient->OnAfterLoginXMLreceive = text(&tmytrigger_dpd_events::AfterLoginXMLreceive);
    vclient->OnBeforeStoreOrdersXMLsend = text(&tmytrigger_dpd_events::BeforeStoreOrdersXMLsend);
    vclient->OnAfterStoreOrdersXMLreceive = text(&tmytrigger_dpd_events::AfterStoreOrdersXMLreceive);
    for (const tqzdpd_soap::FillEvent& e : tqzdpd_soap::fillEvents()) {
        // Each handler holds its own copy of the name and does not depend on the loop variable.
        // The name is the only thing that tells the fill events apart once they all arrive in
        // FillXML.
        const QString eventName = QString::fromLatin1(e.name);
        // The event is reached through the member pointer in the client's table, so an entry added
        // to fillEvents is wired without a change here.
        vclient->*(e.event) = [self, eventName](tqzdpd_soap* sender, qz::xml::Document* doc,
                                                qz::xml::Node* node, tqzdpd_xml_fill_Position pos,
                                                bool& handled) {
            if (self) self->FillXML(eventName, sender, doc, node, pos, handled);
        };
    }
}

// The four text handlers differ only in the short name they pass to xmlEvent. Triggers are chosen
// by that name, so renaming one here cuts off the triggers stored for it.
void tmytrigger_dpd_events::BeforeLoginXMLsend(tqzdpd_soap* Sender, const QString& vXML) {
    xmlEvent(Sender, QStringLiteral("BeforeLogin"), vXML);
}

void tmytrigger_dpd_events::AfterLoginXMLreceive(tqzdpd_soap* Sender, const QString& vXML) {
    xmlEvent(Sender, QStringLiteral("AfterLogin"), vXML);
}

void tmytrigger_dpd_events::BeforeStoreOrdersXMLsend(tqzdpd_soap* Sender, const QString& vXML) {
    xmlEvent(Sender, QStringLiteral("BeforeStoreOrders"), vXML);
}

void tmytrigger_dpd_events::AfterStoreOrdersXMLreceive(tqzdpd_soap* Sender, const QString& vXML) {
    xmlEvent(Sender, QStringLiteral("AfterStoreOrders"), vXML);
}

// The trigger system and the module number are read from the client at each event, so a script may
// change them between two requests. The text for a missing trigger system goes along, as the
// helper does the reporting.
void tmytrigger_dpd_events::xmlEvent(tqzdpd_soap* vclient, const QString& vshortName, const QString& vxml) {
    if (vclient)
        qz::interfaces::runSoapXmlEvent(vclient, vclient->erptrigger(), vclient->SelfModul(), vshortName,
                                        vxml, kDpdNoTrigger);
}

// Example: "FillXML_GSD_Sender" becomes "FXML_GSD_Sender". Trigger names are built from the
// result, so a change here renames the triggers of all fill events.
QString tmytrigger_dpd_events::shortFillName(const QString& vEventName) {
    QString s = vEventName;
    s.replace(QStringLiteral("FillXML_"), QStringLiteral("FXML_"), Qt::CaseInsensitive);
    return s;
}

// Runs one trigger function for one node of the order request. It puts node, document and client
// on the bridge, where the script finds them through self, then returns the function's Boolean to
// the client in vHandled.
void tmytrigger_dpd_events::FillXML(const QString& vEventName, tqzdpd_soap* Sender,
                                    qz::xml::Document* vNativeXml, qz::xml::Node* vNode,
                                    tqzdpd_xml_fill_Position vPosition, bool& vHandled) {
    // Set before anything else, so that both early returns below report the node as not filled.
    vHandled = false;
    if (!Sender) return;
    xmlNode = vNode;
    NativeXml = vNativeXml;
    qzdpd_Soap = Sender;
    // The node and the document belong to the request of this storeOrders only.
    struct ClearAfterRun {
        // The destructor does the clearing, so it happens on the early return without a trigger
        // system and when the script raises as well. qzdpd_Soap is left out on purpose of this
        // list's scope: it still names the last client after the run.
        tmytrigger_dpd_events* b;
        ~ClearAfterRun() {
            b->xmlNode.clear();
            b->NativeXml.clear();
        }
    } clearAfterRun{this};
    const QString shortName = shortFillName(vEventName);
    tqzERPTriggerSystem* ts = Sender->erptrigger();
    // Reported for each fill event that arrives, and vHandled stays false.
    if (!ts) {
        dpdShowError(kDpdNoTrigger);
        return;
    }
    // What the script can read as constants during the run. Without a document the name is empty
    // text; any position other than qzdpdfp_after is given as "before".
    const c__TriggerConstants constants = {
        {QStringLiteral("vOnFunction"), Variant(shortName)},
        {QStringLiteral("vqzdpdname"), Variant(Sender->name())},
        {QStringLiteral("vnativexmlname"), Variant(vNativeXml ? vNativeXml->objectName() : QString())},
        {QStringLiteral("vcalltype"),
         Variant(vPosition == qzdpdfp_after ? QStringLiteral("after") : QStringLiteral("before"))}};
    // The function name joins client and event: a client named "dpd1" and FillXML_GSD_Sender run
    // "dpd1_FXML_GSD_Sender". Triggers thus belong to a client's name, and a client that was given
    // another name to make it unique looks for other triggers.
    vHandled =
        ts->Run_OnFunction_ReturnValue(this, Sender->SelfModul(), Sender->name().trimmed() + u'_' + shortName,
                                       kDpdFillDescription, Variant(false), constants)
            .toBool();
}

QZ_SCRIPT_ADAPTER(JvInterpreter_qzdpdsoap) {
    const QString unit = QStringLiteral("qzERP");
    registerDpdBridge(lib, unit);
    registerDpdClient(lib, unit);
}

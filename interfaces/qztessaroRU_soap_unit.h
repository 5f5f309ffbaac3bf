// tqztessaroRU_soap: the client of the order-exchange SOAP 1.1 service: log in for a ticket,
// send orders built by the fill event, list, fetch and complete waiting orders, log out.
//
// - The endpoint URL and the service namespace are settings rows of the trigger system's
//   settings table (folder "tessaroru" of module -1, user -1: "url", "namespace"), read or
//   created empty; there is no built-in host. Without them (or without a trigger system) every
//   post raises qz::rtl::Exception saying which rows to set. The SOAP action of a call is
//   the namespace followed by the operation name. The reply size cap and time-out are the rows
//   "maxreplybytes" and "timeoutms" of the same folder.
// - Replies are data: a SOAP fault ends an operation with its failure result (false, an empty
//   list, an empty text); a reply that says "server unavailable" is not parsed. Exceptions end an
//   operation for transport errors (no answer, TLS or certificate, time-out, the size cap, an
//   endpoint that is not https or loopback) and for a reply of a ticket operation that is not
//   well-formed XML; the result is then unchanged. A login reply that does not parse is a login
//   fault (error_code "unknown").
// - A reply with its own XML declaration keeps it; one without gets the UTF-8 declaration.
// - The XML events receive copies; the login request's copy shows the password masked, since
//   trigger runs keep their constants for later runs.
#pragma once

#include "interfaces/qztessaroRU_soap_replies.h"
#include "platform/rtl/component.h"
#include "platform/xml/xml_document.h"
#include "trigger/zqzERPTriggerSystem.h"

#include <QList>
#include <QPointer>
#include <QString>
#include <functional>
#include <memory>

enum tqztessaroRU_xml_fill_Position { qztrufp_before = 0, qztrufp_after = 1 };

class tqztessaroRU_soap;
using tqztessaroRU_soap_ongeneralXMLdata =
    std::function<void(tqztessaroRU_soap* Sender, const QString& vtype, const QString& vXML)>;
using tqztessaroRU_soap_onXMLdata = std::function<void(tqztessaroRU_soap* Sender, const QString& vXML)>;
using tqztessaroRU_soap_Create_XML_Detail =
    std::function<void(tqztessaroRU_soap* Sender, qz::xml::Document* vNativeXml, qz::xml::Node* vNode,
                       tqztessaroRU_xml_fill_Position vPosition, bool& vHandled)>;

class tqztessaroRU_soap : public qz::rtl::Component {
    Q_OBJECT
    Q_PROPERTY(tqzERPTriggerSystem* erptrigger READ erptrigger WRITE seterptrigger)
    Q_PROPERTY(int SelfModul READ SelfModul WRITE setSelfModul)

public:
    explicit tqztessaroRU_soap(qz::rtl::Component* AOwner = nullptr);
    ~tqztessaroRU_soap() override;

    __mytessaro_authentication Login;

    tqzERPTriggerSystem* erptrigger() const { return ferptrigger.data(); }
    void seterptrigger(tqzERPTriggerSystem* vtrigger) { ferptrigger = vtrigger; }
    int SelfModul() const { return fSelfModul; }
    void setSelfModul(int vmodul) { fSelfModul = vmodul; }

    tqztessaroRU_soap_ongeneralXMLdata onBeforeXMLsend;
    tqztessaroRU_soap_ongeneralXMLdata onAfterXMLreceive;
    tqztessaroRU_soap_onXMLdata OnBeforeLoginXMLsend;
    tqztessaroRU_soap_onXMLdata OnAfterLoginXMLreceive;
    tqztessaroRU_soap_Create_XML_Detail FillXML_OrderData;
    // Unassigns every event (the bridge that was wired is gone).
    void clearEvents();

    void doLogin(const QString& vuser, const QString& vpass);
    bool doLogout();
    bool PutOrder(const QString& vRootName);
    ArrayOfInt GetOrderIdList();
    QString GetOrderXml(int vid);
    bool OrderCompleted(int vid);
    // Builds the order document (root vRootName, element "ORDER" filled by FillXML_OrderData)
    // and stores its text without declaration as the value of vaNode; true when the event
    // filled the order.
    bool qzDoFill_Orderdata(const QString& vRootName, qz::xml::Node* vaNode);

    // The endpoint URL and service namespace from the settings rows (empty without them).
    struct Endpoint {
        QString url;
        QString ns;
    };
    Endpoint endpoint() const;

private:
    // Posts a request; false when the reply says "server unavailable" (not to be parsed).
    bool post(const Endpoint& vendpoint, const QString& vaction, const QString& vrequest, QString& vreply);
    // A new request envelope; with the ticket header unless it is the login.
    std::unique_ptr<qz::xml::Document> envelope(const Endpoint& vendpoint, bool vwithTicket) const;
    // The body of a ticket operation's reply after onAfterXMLreceive; nullptr when the reply
    // says "server unavailable" or carries a fault.
    const qz::xml::Node* ticketReply(qz::xml::Document& vreplyDoc, const Endpoint& vendpoint, const QString& vaction,
                               const QString& vtype, const QString& vrequest);

    QPointer<tqzERPTriggerSystem> ferptrigger; // nil once the trigger system is destroyed
    int fSelfModul = 0;
};

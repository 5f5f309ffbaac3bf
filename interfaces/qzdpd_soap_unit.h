// tqzdpd_soap: the client of the parcel carrier's SOAP 1.1 services: login (getAuth), shipment
// orders with their label PDF (storeOrders) and tracking (getTrackingData).
//
// - Requests are XML documents; the content of a shipment order comes from the fill events,
//   one per node of the order skeleton (the trigger scripts fill them through the event bridge
//   of JvInterpreter_qzdpdsoap). An event that is not assigned is not called.
// - Replies are data: a SOAP fault, with any HTTP status, fills the fault fields of the result
//   record and the operation returns normally. Exceptions end an operation only for transport
//   errors (no answer, TLS or certificate, time-out, the reply size cap, an endpoint that is not
//   https or loopback: qz::rtl::Exception naming the endpoint) and for a reply that is not
//   well-formed XML (qz::rtl::Exception naming the reply). The result record then keeps what the
//   operation had set before the post (for storeOrders and the login: cleared).
// - The reply size cap and the time-out are settings rows (folder "dpd" of module -1, user -1:
//   "maxreplybytes", "timeoutms"), read or created in the settings table of erptrigger; without
//   a trigger system the defaults hold (64 MiB, 60 s), enough for the label PDF of many parcels.
// - The XML text events receive copies: they cannot change what is sent. The copy of the login
//   request shows the password masked, since trigger runs keep their constants for later runs.
// - The request document of a fill event lives only during storeOrders; nodes and document must
//   not be kept after the event (QPointer reads nil once they are gone). A fill event may delete
//   nodes; one that deletes a node that is always kept (or the document) ends storeOrders with
//   qz::rtl::Exception naming the event and the node, before anything is sent.
#pragma once

#include "interfaces/qzdpd_soap_replies.h"
#include "platform/rtl/component.h"
#include "platform/xml/xml_document.h"
#include "trigger/qzweb_session_config.h"
#include "trigger/zqzERPTriggerSystem.h"

#include <QPointer>
#include <QString>
#include <functional>

enum tqzdpd_xml_fill_Position { qzdpdfp_before = 0, qzdpdfp_after = 1 };

class tqzdpd_soap;
using tqzdpd_soap_onXMLdata = std::function<void(tqzdpd_soap* Sender, const QString& vXML)>;
using tqzdpd_soap_XML_DataNode =
    std::function<void(tqzdpd_soap* Sender, qz::xml::Document* vNativeXml, qz::xml::Node* vNode)>;
using tqzdpd_soap_Create_XML_Detail =
    std::function<void(tqzdpd_soap* Sender, qz::xml::Document* vNativeXml, qz::xml::Node* vNode,
                       tqzdpd_xml_fill_Position vPosition, bool& vHandled)>;

class tqzdpd_soap : public qz::rtl::Component {
    Q_OBJECT
    Q_PROPERTY(tqzERPTriggerSystem* erptrigger READ erptrigger WRITE seterptrigger)
    Q_PROPERTY(int SelfModul READ SelfModul WRITE setSelfModul)

public:
    explicit tqzdpd_soap(qz::rtl::Component* AOwner = nullptr);
    ~tqzdpd_soap() override;

    __mydpd_authentication Login;
    __mydpd_storeOrder_result StoreOrderResult;

    tqzERPTriggerSystem* erptrigger() const { return ferptrigger.data(); }
    void seterptrigger(tqzERPTriggerSystem* vtrigger) { ferptrigger = vtrigger; }
    int SelfModul() const { return fSelfModul; }
    void setSelfModul(int vmodul) { fSelfModul = vmodul; }

    // Endpoint settings (replaced through setSoapParameters of the script adapter).
    QString dpd_login2_URL;
    QString dpd_login2_xmlns;
    QString dpd_login2_service;
    QString dpd_login2_port;
    QString dpd_shipmentservice2_url;
    QString dpd_shipmentservice2_xmlns;
    QString dpd_shipmentservice2_xmlns1;
    QString dpd_shipmentservice2_service;
    QString dpd_shipmentservice2_port;
    QString dpd_getTrackingData_URL;
    QString dpd_getTrackingData_xmlns;
    QString dpd_getTrackingData_xmlns1;
    QString dpd_getTrackingData_service;
    QString dpd_getTrackingData_port;

    tqzdpd_soap_onXMLdata OnBeforeLoginXMLsend;
    tqzdpd_soap_onXMLdata OnAfterLoginXMLreceive;
    tqzdpd_soap_onXMLdata OnBeforeStoreOrdersXMLsend;
    tqzdpd_soap_onXMLdata OnAfterStoreOrdersXMLreceive;
    tqzdpd_soap_onXMLdata OnBeforeGetTrackingDataXMLsend;
    tqzdpd_soap_onXMLdata OnAfterGetTrackingDataXMLreceive;
    tqzdpd_soap_XML_DataNode OnAfterStoreOrders_XMLReceived;

    tqzdpd_soap_Create_XML_Detail FillXML_Main_StoreOrders;
    tqzdpd_soap_Create_XML_Detail FillXML_Main_Order;
    tqzdpd_soap_Create_XML_Detail FillXML_GeneralShipmentData;
    tqzdpd_soap_Create_XML_Detail FillXML_GSD_Sender;
    tqzdpd_soap_Create_XML_Detail FillXML_GSD_Recipient;
    tqzdpd_soap_Create_XML_Detail FillXML_Parcel;
    tqzdpd_soap_Create_XML_Detail FillXML_PARCEL_HigherInsurance;
    tqzdpd_soap_Create_XML_Detail FillXML_PARCEL_COD;
    tqzdpd_soap_Create_XML_Detail FillXML_PARCEL_International;
    tqzdpd_soap_Create_XML_Detail FillXML_PARCEL_Hazardous;
    tqzdpd_soap_Create_XML_Detail FillXML_ProductAndServiceData;
    tqzdpd_soap_Create_XML_Detail FillXML_PSD_PersonalDelivery;
    tqzdpd_soap_Create_XML_Detail FillXML_PSD_Pickup;
    tqzdpd_soap_Create_XML_Detail FillXML_PSD_ParcelShopDelivery;
    tqzdpd_soap_Create_XML_Detail FillXML_PSD_Predict;
    tqzdpd_soap_Create_XML_Detail FillXML_PSD_PersonalDeliveryNotification;
    tqzdpd_soap_Create_XML_Detail FillXML_PSD_ProactiveNotification;
    tqzdpd_soap_Create_XML_Detail FillXML_PSD_Delivery;
    tqzdpd_soap_Create_XML_Detail FillXML_PSD_InvoiceAddress;

    // The nineteen fill events by name, in the order above (for the event bridge's wiring).
    struct FillEvent {
        const char* name;
        tqzdpd_soap_Create_XML_Detail tqzdpd_soap::*event;
    };
    static const QList<FillEvent>& fillEvents();
    // Unassigns every event (the bridge that was wired is gone).
    void clearEvents();

    void Reset(bool vResetLoginToken, const QString& vDefaultLanguage);
    void get_Authentication(const QString& vuser, const QString& vpass, const QString& vlng);
    void storeOrders(const QString& vPaperFormat);
    void getTrackingData(const QString& vParcelLabelNumber);

private:
    // Posts the request and returns the reply text (UTF-8, see qz::interfaces::soapCallUtf8);
    // the one UTF-8 declaration is given to it as it is read (readReply).
    QByteArray post(const QString& vURL, const QString& vAction, const QString& vRequest);
    // The same reply body as it came (qz::interfaces::soapCallBody).
    QByteArray postBody(const QString& vURL, const QString& vAction, const QString& vRequest);
    void freeLabelStream();
    void clearStoreOrderResult();
    // The shipment order's request text, the skeleton filled by the fill events. Raises
    // qz::rtl::Exception naming the event when an event deleted a node that is always kept, or the
    // document.
    QString buildStoreOrdersRequest(const QString& vPaperFormat);
    static QString eventName(tqzdpd_soap_Create_XML_Detail tqzdpd_soap::*vevent);
    void readStoreOrdersReply(const qz::xml::Node* vBody);
    // The label stream and the error box of a read reply.
    void takeStoreOrdersReading(const qz::interfaces::DpdStoreOrdersReading& reading);

    QPointer<tqzERPTriggerSystem> ferptrigger; // nil once the trigger system is destroyed
    int fSelfModul = 0;
};

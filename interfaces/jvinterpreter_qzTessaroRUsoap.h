// tmytrigger_tessaroRU_events: the event bridge between order-exchange clients
// (tqztessaroRU_soap) and the trigger system, as tmytrigger_dpd_events is for the parcel carrier:
// XML events become trigger runs, the order fill event a trigger function whose Boolean result
// says whether the order was filled. The same lifetime rules hold: the current bridge is held
// weakly, a freed bridge unassigns the events of the clients it wired, and xmlNode and NativeXml
// are cleared after each fill event.
#pragma once

#include "interfaces/qztessaroRU_soap_unit.h"
#include "platform/rtl/component.h"

#include <QList>
#include <QPointer>

class tmytrigger_tessaroRU_events : public qz::rtl::Component {
    Q_OBJECT
public:
    explicit tmytrigger_tessaroRU_events(qz::rtl::Component* AOwner = nullptr);
    ~tmytrigger_tessaroRU_events() override;

    QPointer<qz::xml::Node> xmlNode;
    QPointer<qz::xml::Document> NativeXml;
    QPointer<tqztessaroRU_soap> qzTessaroRU_Soap;
    QString qzAPOS; // the order number given at creation

    static tmytrigger_tessaroRU_events* current();
    // qzTessaroRU_Initialize: a new bridge owned by vowner, named uniquely from vname, made current.
    static tmytrigger_tessaroRU_events* initialize(qz::rtl::Component* vowner, const QString& vname,
                                                   const QString& vapos);

    // Points the client's login events, onBeforeXMLsend, onAfterXMLreceive and FillXML_OrderData
    // at this bridge.
    void wire(tqztessaroRU_soap* vclient);

    void xmlEvent(tqztessaroRU_soap* vclient, const QString& vshortName, const QString& vxml);
    void FillXML_OrderData(tqztessaroRU_soap* Sender, qz::xml::Document* vNativeXml, qz::xml::Node* vNode,
                           tqztessaroRU_xml_fill_Position vPosition, bool& vHandled);

private:
    QList<QPointer<tqztessaroRU_soap>> fWired;
};

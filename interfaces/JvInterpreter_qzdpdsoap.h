// tmytrigger_dpd_events: the event bridge between parcel carrier clients (tqzdpd_soap) and the
// trigger system. It turns the clients' XML text events into trigger runs (Run_OnFunction) and
// their fill events into trigger functions whose Boolean result says whether the node was filled
// (Run_OnFunction_ReturnValue, with the bridge as the script's `self`).
//
// Lifetimes: the bridge and its clients are components of whatever owner the script gave; either
// may go first. The process's current bridge is held weakly: once it is freed there is none, and
// a client created then keeps its events unassigned. A bridge that is freed unassigns the events
// of the clients it wired, so no client ever calls into a freed bridge. xmlNode and NativeXml are
// set only for the run of one fill event and cleared after it (they point into the request
// document, which lives only during storeOrders).
#pragma once

#include "interfaces/qzdpd_soap_unit.h"
#include "platform/db/data_source.h"
#include "platform/rtl/component.h"

#include <QList>
#include <QPointer>

class tmytrigger_dpd_events : public qz::rtl::Component {
    Q_OBJECT
public:
    explicit tmytrigger_dpd_events(qz::rtl::Component* AOwner = nullptr);
    ~tmytrigger_dpd_events() override;

    QPointer<qz::xml::Node> xmlNode;
    QPointer<qz::xml::Document> NativeXml;
    QPointer<tqzdpd_soap> qzdpd_Soap;
    QPointer<qz::db::DataSource> dposition;
    QPointer<qz::db::DataSource> dpossdgd;

    // The bridge clients are wired to (nil when none was made or the last one is gone).
    static tmytrigger_dpd_events* current();
    // qzdpd_Initialize: a new bridge owned by vowner, named uniquely from vname, made current.
    static tmytrigger_dpd_events* initialize(qz::rtl::Component* vowner, const QString& vname,
                                             qz::db::DataSource* vposition, qz::db::DataSource* vpossdgd);

    // Points the client's login and store-orders text events and its nineteen fill events at
    // this bridge's handlers (the tracking events and OnAfterStoreOrders_XMLReceived stay unset).
    void wire(tqzdpd_soap* vclient);

    void BeforeLoginXMLsend(tqzdpd_soap* Sender, const QString& vXML);
    void AfterLoginXMLreceive(tqzdpd_soap* Sender, const QString& vXML);
    void BeforeStoreOrdersXMLsend(tqzdpd_soap* Sender, const QString& vXML);
    void AfterStoreOrdersXMLreceive(tqzdpd_soap* Sender, const QString& vXML);
    // All nineteen fill events; vEventName is the client's event name ("FillXML_GSD_Sender").
    void FillXML(const QString& vEventName, tqzdpd_soap* Sender, qz::xml::Document* vNativeXml,
                 qz::xml::Node* vNode, tqzdpd_xml_fill_Position vPosition, bool& vHandled);

    // "FillXML_" replaced by "FXML_" (any case, every occurrence).
    static QString shortFillName(const QString& vEventName);

private:
    void xmlEvent(tqzdpd_soap* vclient, const QString& vshortName, const QString& vxml);

    QList<QPointer<tqzdpd_soap>> fWired;
};

// Unit posDMunit: TposDM, the order-position data module.
//
// The module holds the datasets of one order (consignment): the order row of POSITIONEN
// (tPOSITION, filtered to the order number) and its detail tables, each linked to the order by
// A_POS; the cost and revenue rows and member list of a collective order; and the freight-cost
// lines of one carrier. It opens them for one order number (Initialize), stamps and numbers
// detail rows when they are inserted or posted, carries a change of the order number over to
// every detail table, computes the order's shipment totals (erpSendungsdatenberechnungen), and
// exchanges the order as an XML document (qzedi_Export_XML / qzedi_Import_XML). The Fortras
// import, the booking modules and scripts (class tposdm) build on it.
//
// Datasets (public members; data sources are named with "d" in place of "t"):
//   tPOSITION        POSITIONEN       index A_POS; filter A_POS = '<order>'
//   tpossdgd         POSSDGD          index A_POSSORT   (shipment lines)
//   tPOSFF, tPOSFZ   POSFF, POSFZ     index A_POSVSORT  (costs, revenues)
//   tPOSBARCODE, tPOSDOKUMENTE, tPOSADR, tPOSINFO, tPOSTRUCK, tPOSFAHRZEUGE   index A_POS
//   tPOSLADESTELLEN  POSLADESTELLEN   index A_POSNR
//   tPOSSTATI        POSSTATI         order A_POS;DATUM;ZEIT
//   tPOSAMETAKOSTEN, tPOSAMETAERLOSE  queries: costs (opa 1) / revenues (opa 0) of a collective order
//   tAmetaPosListe   query: the order numbers of a collective order
//   tFRACHTKOSTEN    live query: the POSFF lines of one carrier (InitializeFrachtkosten)
// The eleven detail tables are linked to dPOSITION by A_POS (master/detail).
//
// Order number change: a changed A_POS of the order row moves the detail rows of the order's
// branch (possdgd, posadr, posstati, posff, posfz, postruck, posinfo, posbarcode, posdokumente,
// posladestellen, posfahrzeuge) and the collective-order links of every branch (possammler
// vmaster, posameta_kosten vsammler_a_pos) when the order row is posted, in one transaction
// with the order row (inside a caller's transaction: one savepoint); the event
// "posdm_apos_change" fires after that. A number that another order of the branch already has
// is refused: the post fails with EDatabaseError and nothing is moved. A cancelled edit moves
// nothing.
//
// Events fired through the trigger runner given to Initialize (none without one):
// "posdm_DetailDatasetController", "posdm_apos_change", "onsdgdatenberechnung",
// "onqzedi_import_xml_auftrag"; the dataset helper fires its own.
//
// Ownership: the connection, the link component, the logon data and the settings table are not
// owned (each may be freed first; it then counts as absent). The datasets, data sources, the
// SQL helper and the dataset helper are owned. CloseAndFreeAll(true) deletes the module: it must
// have been made with new, and the caller must not touch it afterwards.
#pragma once

#include "foundation/qzADSSQLfunctionContainer.h"
#include "foundation/qzAdsTable.h"
#include "foundation/ztools_erp_usergrouprights.h"
#include "foundation/zvrax3ini.h"
#include "platform/db/data_source.h"
#include "platform/rtl/component.h"
#include "trigger/zqzERPTrigger_global.h"

#include <QPointer>
#include <QStringList>
#include <memory>

class zqzerpdb_functions;

namespace qz::xml {
class Document;
class Node;
} // namespace qz::xml

// Events of the module.
inline constexpr const char* kposdmDetailControllerEvent = "posdm_DetailDatasetController";
inline constexpr const char* kposdmAposChangeEvent = "posdm_apos_change";
inline constexpr const char* kposdmSdgdEvent = "onsdgdatenberechnung";
inline constexpr const char* kposdmImportXmlEvent = "onqzedi_import_xml_auftrag";
// The standard exclusion list of the order XML exchange.
inline constexpr const char* kqzediStandardExcludeFields =
    "|NLMINDEX|NL|RO_NL|IODATUM|IOSTATUS|*APID|*RENO|*GUNO|*GEOX|*GEOY|A_ERFASSER|NAPNAME|A_DISPONENT|"
    "A_DISPONENTNAME|G_VLL|G_FLL|G_VLLBEZ|G_FLLBEZ|G_KOSTEN|A_EKDM|A_VKDM|S_SRE|S_SGU|S_SBU|A_FZ|A_FZKURZ|"
    "A_AG|A_AGKURZ|A_ABSKURZ|A_ABSNR|A_EMPFKURZ|A_EMPFNR|";

class TposDM : public qz::rtl::Component {
    Q_OBJECT
    Q_PROPERTY(bool qzDoProcess_Sammler READ qzDoProcess_Sammler WRITE setqzDoProcess_Sammler)
    Q_PROPERTY(tqzAdsConnection* ADSDataBase READ ADSDataBase WRITE setADSDataBase)
    Q_PROPERTY(bool isFreed READ isFreed)

public:
    // DataModuleCreate: the own SQL helper; the connection of the owning form when it is a
    // TqzForm with one; every data source bound to its dataset.
    explicit TposDM(qz::rtl::Component* AOwner = nullptr);
    // DataModuleDestroy: CloseAndFreeAll(false).
    ~TposDM() override;

    // Opens the order vPos. vAdsConn when given, else the module's connection, else the main
    // window's when it is a tqzRibbonForm. Logon data, settings and trigger runner are taken
    // when given. The first call makes the dataset helper (caller form vDMLink, else the
    // module). A table that fails to open is shown ("Exception on open: ...") and left closed;
    // the others still open.
    void Initialize(const QString& vPos, bool vReadOnly = false, tqzAdsConnection* vAdsConn = nullptr,
                    qz::rtl::Component* vDMLink = nullptr, t_qz_togonuserdata* vlogonuserdata = nullptr,
                    tZVrax3Ini* vzini = nullptr, f_event_Triggersystem_Run_OnFunction vtriggerrun = nullptr);
    // tFRACHTKOSTEN becomes the live query of the POSFF lines of the current order with ff =
    // vFFNUMMER, opened, its data source enabled.
    void InitializeFrachtkosten(int vFFNUMMER);
    // Disables and closes every dataset, frees both helpers and marks the module freed; a
    // second call does nothing. With vFreeSelf the module deletes itself.
    void CloseAndFreeAll(bool vFreeSelf);
    bool isFreed() const { return fisFreed; }

    // The shipment totals of the order from its shipment lines (see the eleven settings of
    // module fSelfmodul, folder "setup"): each line's QBM and KGF are computed and posted, and
    // the order row of vdPosition (which the caller holds in edit or insert mode) gets the
    // totals. vdpossdgd's dataset, when given, is moved to its first row first.
    void erpSendungsdatenberechnungen(int fSelfmodul, qz::db::DataSource* vdPosition, bool vkgf_change,
                                      qz::db::DataSource* vdpossdgd);

    // The order XML exchange. The exclusion list holds "|NAME|" (exact, without case) and
    // "|*END|" (every name ending so) entries; empty means the standard list, a list starting
    // "++" adds the standard list, any other list replaces it.
    // The document of the current order (readable, UTF-8 text).
    QString qzedi_Export_XML(const QString& vExcludeFields);
    // Reads a document (the lines' text) and runs "onqzedi_import_xml_auftrag" for every
    // "Auftrag" element; returns the sender's AppName ("*" when it has none). A document that
    // cannot be read raises qz::xml::XmlError naming line and column; nothing is run then.
    QString qzedi_Import_XML(const QStringList& vXML_String);
    // Copies the child elements of vNode into the fields of the current row of vdataset (which
    // must be in edit or insert state), by field name without case, skipping excluded fields
    // and elements that name no field. A value that does not convert raises EConvertError
    // naming the element, before any field is written; so does an element naming a field
    // that cannot be written (an auto-increment MINDEX: exclude it, "++|MINDEX|").
    void qzedi_write_xml2dataset(qz::xml::Node* vNode, qz::db::Dataset* vdataset,
                                 const QString& vExcludeFields);
    // The field elements of the current row of vdataset below vParent (fields in alphabetical
    // order, names in capitals), as the export writes them.
    void qzedi_generate_xml4dataset(qz::xml::Node* vParent, qz::db::Dataset* vdataset,
                                    const QString& vExcludeFields);

    bool qzDoProcess_Sammler() const { return fProcessSammler; }
    void setqzDoProcess_Sammler(bool v) { fProcessSammler = v; }
    tqzAdsConnection* ADSDataBase() const { return fADSConnection.data(); }
    // Also the SQL helper's connection.
    void setADSDataBase(tqzAdsConnection* vconnection);
    bool ReadOnly() const { return fReadOnly; }
    tZVrax3Ini* zini() const { return fzini.data(); }
    const f_event_Triggersystem_Run_OnFunction& triggerrun() const { return ftriggerrun; }

    // The datasets (owned).
    tqzAdsTAble* tPOSITION;
    tqzAdsTAble* tpossdgd;
    tqzAdsTAble* tPOSFF;
    tqzAdsTAble* tPOSFZ;
    tqzAdsTAble* tPOSBARCODE;
    tqzAdsTAble* tPOSDOKUMENTE;
    tqzAdsTAble* tPOSLADESTELLEN;
    tqzAdsTAble* tPOSADR;
    tqzAdsTAble* tPOSSTATI;
    tqzAdsTAble* tPOSINFO;
    tqzAdsTAble* tPOSTRUCK;
    tqzAdsTAble* tPOSFAHRZEUGE;
    tqzAdsQuery* tPOSAMETAKOSTEN;
    tqzAdsQuery* tPOSAMETAERLOSE;
    tqzAdsQuery* tAmetaPosListe;
    tqzAdsQuery* tFRACHTKOSTEN;
    // Their data sources, and fBPLdatasource without a dataset.
    qz::db::DataSource* dPOSITION;
    qz::db::DataSource* dpossdgd;
    qz::db::DataSource* dPOSFF;
    qz::db::DataSource* dPOSFZ;
    qz::db::DataSource* dPOSBARCODE;
    qz::db::DataSource* dPOSDOKUMENTE;
    qz::db::DataSource* dPOSLADESTELLEN;
    qz::db::DataSource* dPOSADR;
    qz::db::DataSource* dPOSSTATI;
    qz::db::DataSource* dPOSINFO;
    qz::db::DataSource* dPOSTRUCK;
    qz::db::DataSource* dPOSFAHRZEUGE;
    qz::db::DataSource* dPOSAMETAKOSTEN;
    qz::db::DataSource* dPOSAMETAERLOSE;
    qz::db::DataSource* dAmetaPosListe;
    qz::db::DataSource* dFRACHTKOSTEN;
    qz::db::DataSource* fBPLdatasource;

    // The eleven detail tables in the order the number change moves them.
    QList<tqzAdsTAble*> detailTables() const;

private:
    class PositionTable;
    friend class PositionTable;

    tqzAdsTAble* makeTable(const QString& vname, const QString& vtable, const QString& vindex, bool vdetail);
    tqzAdsQuery* makeQuery(const QString& vname);
    qz::db::DataSource* makeSource(const QString& vname, qz::db::Dataset* vdataset);
    // The open step of one table (shows its failures).
    void ptOpen(qz::db::Dataset* vDataset);
    // Enables or disables the detail data sources and fires "posdm_DetailDatasetController".
    void DetailDatasetController(bool fEnabled);
    void openSammler(const QString& vPos);
    void fire(qz::rtl::Component* vsender, int vmodul, const QString& vevent, const QString& vinfo,
              const c__TriggerConstants& vconstants = {}, const c__TriggerComponents& vcomponents = {});

    // Dataset events.
    void tPOSITIONBeforeOpen(qz::db::Dataset& DataSet);
    void tPOSITIONBeforePost(qz::db::Dataset& DataSet);
    void tPOSITIONAfterOpen(qz::db::Dataset& DataSet);
    void tPOSITIONA_POSChange(qz::db::Field& Sender);
    void AfterInsertPosDetailTable(qz::db::Dataset& DataSet);
    void tPOSDOKUMENTEAfterInsert(qz::db::Dataset& DataSet);
    void tpossdgdBeforeInsert(qz::db::Dataset& DataSet);
    void tpossdgdAfterInsert(qz::db::Dataset& DataSet);
    void tPOSLADESTELLENBeforePost(qz::db::Dataset& DataSet);
    void tPOSSTATIBeforePost(qz::db::Dataset& DataSet);

    // The number change inside the order row's post (see the unit comment); called by the
    // order table with the stored and the new values of the row.
    struct AposMove {
        QString oldPos, newPos;
        int nl = 0;
    };
    bool pendingAposMove(const qz::db::Dataset::Values& oldValues, const qz::db::Dataset::Values& values,
                         AposMove& vmove) const;
    void moveAposDetails(const AposMove& vmove);
    void aposMoved(const AposMove& vmove);

    // The XML steps.
    struct ExcludeList;
    // The exclusion list of that text, kept while the same text comes again (the import
    // handler asks for it once per row).
    std::shared_ptr<const ExcludeList> qzediExcludeList(const QString& vExcludeFields);
    // The fields of a dataset by element name, kept while its fields stay the same (the
    // import handler writes one row after the other into the same dataset).
    struct XmlFieldMap;
    std::shared_ptr<XmlFieldMap> qzediFieldMap(qz::db::Dataset* vdataset);
    void qzedi_generate_xml4field(qz::xml::Node* vParent, qz::db::Field* vField, const ExcludeList& vexclude);
    void qzedi_generate_xml4rows(qz::xml::Node* vParent, qz::db::Dataset* vdataset,
                                 const ExcludeList& vexclude);
    int qzedi_AddDetailDataset2XML(qz::xml::Node* vDetails, const QString& vname, qz::db::Dataset* vdataset,
                                   const ExcludeList& vexclude);
    int qzedi_AddDetailDatasetSQL2XML(qz::xml::Node* vDetails, const QString& vname, const QString& vsql,
                                      const ExcludeList& vexclude);
    void qzedi_write_xml2field(qz::db::Field* vField, const QString& vtext, qz::xml::Node* vNode);

    bool fisFreed = false;
    bool fProcessSammler = false;
    bool fReadOnly = false;
    QPointer<tqzAdsConnection> fADSConnection;
    std::unique_ptr<zqzerpdb_functions> ferpdatabasefunc;
    QPointer<t_qz_togonuserdata> flogonuserdata;
    QPointer<tZVrax3Ini> fzini;
    f_event_Triggersystem_Run_OnFunction ftriggerrun;
    tqzADSSQLfunctionContainer* fsql = nullptr; // owned (component)
    QPointer<qz::rtl::Component> fdmlink;
    int fsdgd_old_sort = 0;
    bool fsdgdShifted = false; // lines were renumbered for an inserted line
    qz::db::FieldNotifyEvent ffieldchange_oldvalue;
    QPointer<qz::db::Field> fAposField;             // the field whose handler this module took over
    std::shared_ptr<const ExcludeList> fxmlExclude; // the last exclusion list read
    std::shared_ptr<XmlFieldMap> fxmlFields;        // of the last dataset written
};

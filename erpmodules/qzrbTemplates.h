// Unit qzrbTemplates: the report container tqzrb_function_container.
//
// One report (qz::report::Report) for the ERP: templates from ".rtm" files or from the table
// reportsdata, printer or preview output, the preview window's placement per user, the
// designer with its database entries, named report parameters ("qzrbp_" + name), PDF, image and
// export options from the settings table (module -1, user -1, folder "DRUCKMENUE"), and the
// trigger events "rbinit_" + event type for customer scripts (module 400).
//
// Settings kept apart from the Windows system's behaviour:
// - "PDFuserpassword" is stored scrambled ("{qz:scrambled}" + the "~" text of the scrambler,
//   keys of the use "report"); a clear value stored by earlier versions is read and written back
//   scrambled. Without it every protected PDF gets a random owner password of its own.
// - The second PDF engine's options ("PDFwt"), metafile and rich text as bitmap and the image
//   cache are stored on the report but change nothing here.
// - Loading by id refuses a deleted row; search texts match "%" and "_" literally; saving an
//   existing row returns that row's id and keeps its group and access lists.
#pragma once

#include "foundation/qzADSSQLfunctionContainer.h"
#include "foundation/qzForm.h"
#include "foundation/ztools_erp_usergrouprights.h"
#include "foundation/zvrax3ini.h"
#include "platform/db/dataset.h"
#include "platform/report/report.h"
#include "platform/rtl/component.h"
#include "platform/rtl/datetime.h"
#include "platform/rtl/variant.h"
#include "trigger/zqzERPTrigger_global.h"

#include <QPointer>
#include <QStringList>

class tqzFlexCell_Container;
namespace qz::report {
class PreviewWindow;
class ReportDesigner;
} // namespace qz::report

// The template in use in the designer (resetting: false, 0 or empty everywhere).
struct __qzrecord_rtmfileinfo {
    bool vdatabase = false;
    std::int32_t vDatabaseId = 0;
    QString vtype; // at most 8 characters
    QString vfilename;
    std::int32_t vgroup = 0;
    QString vsecgroups;
    QString vsecusers;
    std::int32_t vcompressed = 0;
    std::int32_t vdeleted = 0;
    std::int32_t venabled = 0;
    qz::rtl::TDateTime vdtstamp = 0;
};

struct _qzrbparameters {
    QString name;
    QString wert;
};

// The type of a template file name ("[LS]Lieferschein.rtm": "[LS]"; "RECHrechnung.rtm": "RECH")
// and its template name (after the type; folder and every ".rtm" removed).
QString qzrb_filetype(const QString& vfilename);
QString qzrb_filetemplatename(const QString& vfilename);
// The type without its first "[" and first "]".
QString qzrb_unbracketed_type(const QString& vtype);

// The second PDF engine's export component: options stored, no output of its own.
class tqzrb_wPDF_options : public qz::rtl::Component {
    Q_OBJECT
public:
    explicit tqzrb_wPDF_options(qz::rtl::Component* AOwner, const QString& vname);
    QVariantMap Options;
};

class tqzrb_function_container : public qz::rtl::Component {
    Q_OBJECT
    Q_PROPERTY(QObject* Report READ reportObject)
    Q_PROPERTY(QString qzFernwartung_Caption MEMBER fqzrb_Fernwartung_Caption)

public:
    tqzrb_function_container(qz::rtl::Component* AOwner, tZVrax3Ini* myzini,
                             tqzADSSQLfunctionContainer* mysql, t_qz_togonuserdata* myuserdata,
                             qz::db::Dataset* myNLData);
    ~tqzrb_function_container() override;

    qz::report::Report* Report() const { return fqzrb_report.data(); }
    QObject* reportObject() const { return fqzrb_report.data(); }
    QWidget* qzDesigner() const;
    const __qzrecord_rtmfileinfo& designerReportInfo() const { return fqzrb_designer_reportinfo; }
    std::int32_t reportLanguageID() const { return fqzrb_report_languageID; }

    void InitReport(int vLanguageID);
    void qzrb_report_CheckLanguage(int vLanguageID);
    void SetPrinter(const QString& vprintername, const QString& vPrinterBin, int vcopies,
                    bool vShowPrinterDialog, int vstartpage, int vendpage);
    void SetPreview(const QString& vPrinterBin, int vCopies, bool vShowPrinterDialog, int vstartpage,
                    int vendpage);
    void SetOutputDescription(const QString& vSubject, const QString& vTitle);

    QString get_report_output_devicefromid(int vid);
    static QString get_report_output_filesuffixfromid(int vid);
    // -1 for a name that is none of the twelve.
    static int get_report_output_deviceidfromname(const QString& vDocType);

    void qzrb_parameters_add(const QString& vname, const QString& vwert);
    void qzrb_parameters_clean();
    void qzrb_parameters_initialize();

    void Start_Designer(qz::report::Report* vreport, int vdbmindex, const QString& vCaption);
    bool LoadTemplate(const QString& vFilename);
    // Into vSubReport (a sub-report's template), or into the container's report when nullptr.
    bool LoadTemplate(int vMindex, qz::report::ReportTemplate* vSubReport = nullptr);
    bool dbreportexists(int vdbmindex);
    int SaveTemplate2Database(const QString& vtype, const QString& vFilename);
    int SaveTemplate2Database(const qz::report::ReportTemplate* vReport, const QString& vtype,
                              const QString& vname, int vgroup, const QString& vsecgroups,
                              const QString& vsecusers, int vmindex);

    void qzrb_Run_Trigger_Function(const QString& vType, const QString& vextraname,
                                   const QString& vextravalue);
    void qzrb_reset_fdesigner_reportinfo();

    // Handlers of the report, the preview window and the designer.
    void qzrb_OnReport_AfterTemplateLoading_Setup();
    void qzrb_OnReport_REPORTCancel();
    void REPORTPreviewFormCreate(qz::report::PreviewWindow* vwindow);
    void qzrb_OnReport_PreviewformOnCreate(qz::report::PreviewWindow* vwindow);
    void qzrb_OnReport_PreviewformOnShow(qz::report::PreviewWindow* vwindow);
    void qzrb_OnReport_PreviewformOnClose(qz::report::PreviewWindow* vwindow);
    void qzdesigner_CustomSaveQueryDoc(bool& aConfirm);
    void qzdesigner_CustomSaveDoc();
    void qzdesigner_CustomSaveDoc_As();
    void qzdesigner_CustomOpenDoc();
    void qzdesigner_CustomOpenDoc_From();
    void qzdesigner_Save2Database();
    void qzdesigner_OpenFromDatabase();
    void qzdesigner_SaveSub2Database();
    void qzdesigner_OpenSubFromDatabase();
    void qzdesigner_Filemenu_OnPopup();
    void QzDesigner_OnClose();
    bool qzDesigner_OnCloseQuery() { return true; }

    // The PDF owner password of protected PDFs ("PDFuserpassword", clear), empty when none.
    QString qzrb_pdf_ownerpassword();
    // Stores "PDFuserpassword" scrambled.
    void qzrb_set_pdf_ownerpassword(const QString& vpassword);

    // Set by the host.
    f_event_Triggersystem_Run_OnFunction fqzrb_Triggersystem_Run_OnFunction;
    TqzNotifyEvent fqzrb_callback_REPORTCancel;
    QString fqzrb_Fernwartung_Caption;
    TqzNotifyEvent fqzrb_Fernwartung_Click;
    // Spreadsheet holders made for the report's scripts; freed by InitReport.
    QList<QPointer<tqzFlexCell_Container>> rap_flexCells;
    QList<_qzrbparameters> qzrb_parameters;

    tZVrax3Ini* zini() const { return fqzrb_zini.data(); }
    tqzADSSQLfunctionContainer* sql() const { return fqzrb_sql.data(); }
    t_qz_togonuserdata* userData() const { return fqzrb_vLOGONUSERDATA.data(); }

private:
    QString setting(const QString& vname, const QString& vdescription, const qz::rtl::Variant& vdefault);
    QString imageSetting(const QString& vname, const QString& vdescription, const qz::rtl::Variant& vdefault,
                         const qz::rtl::Variant& vrdpdefault);
    bool pdfEngineWt();
    int previewSettingUser() const;
    void restorePreviewPlacement(qz::report::PreviewWindow* vwindow);
    QString reportsFolder() const;
    // Writes the template into an existing row (vmindex, type) or a new row; the row's id.
    int writeTemplateRow(const QByteArray& vdata, const QString& vtype, const QString& vname, int vgroup,
                         const QString& vsecgroups, const QString& vsecusers, int vmindex, bool vkeepAccess);
    bool openDialog(bool vsave, const QString& vtype, const QString& vname, int& vid, QString& vchosen);

    tqzrb_wPDF_options* fqzrb_wPDF_Drucker = nullptr;
    tqzrb_wPDF_options* fqzrb_wPDF_Settings = nullptr;
    QPointer<qz::report::Report> fqzrb_report;
    QPointer<tZVrax3Ini> fqzrb_zini;
    QPointer<tqzADSSQLfunctionContainer> fqzrb_sql;
    QPointer<qz::report::ReportDesigner> fqzrb_designer;
    QString fqzrb_designer_caption;
    __qzrecord_rtmfileinfo fqzrb_designer_reportinfo;
    std::int32_t fqzrb_report_languageID = -1;
    QPointer<qz::db::Dataset> fqzrb_nldaten;
    QPointer<t_qz_togonuserdata> fqzrb_vLOGONUSERDATA;
    // The report the designer edits (the container's or a sub-report's template).
    qz::report::ReportTemplate* fdesignerCurrent = nullptr;
};

// The process-wide formats of the ERP (thousands ".", decimals ",", two currency decimals,
// dates "dd.mm.yyyy"), set once when the program starts.
void qzrb_set_process_formats();

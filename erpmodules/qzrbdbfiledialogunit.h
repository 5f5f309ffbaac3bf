// Unit qzrbdbfiledialogunit: TqzrbDBfiledialog, the open/save dialog of report templates stored
// in reportsdata.
//
// The list holds the rows of one type that are not deleted and that the user's group and user id
// may use (access lists empty, or holding "*<id>*"), only enabled ones for users whose module
// flag 9 says so; the search box narrows it to names beginning with its text ("%" and "_" in it
// match themselves). Every value is a bound parameter.
#pragma once

#include "foundation/qzADSSQLfunctionContainer.h"
#include "foundation/qzForm.h"
#include "foundation/ztools_erp_usergrouprights.h"
#include "foundation/zvrax3ini.h"
#include "platform/db/dataset.h"

class QLineEdit;
class QPushButton;
class QLabel;
class TqzDBGrid;
namespace qz::db {
class DataSource;
}

enum class tqzrbdbfiledialogtype { qzrbfd_save, qzrbfd_load };

class TqzrbDBfiledialog : public TqzForm {
    Q_OBJECT
public:
    TqzrbDBfiledialog(qz::rtl::Component* AOwner, QWidget* parent = nullptr);
    ~TqzrbDBfiledialog() override;

    void qzCreate(QObject* myReport, tZVrax3Ini* myzini, tqzADSSQLfunctionContainer* mysql,
                  t_qz_togonuserdata* myuserdata, qz::db::Dataset* myNLData);
    void set_DialogType(tqzrbdbfiledialogtype value);
    tqzrbdbfiledialogtype DialogType() const { return fDialogType; }
    // Lists the type (without its first "[" and "]") and shows the dialog modally.
    bool Execute(const QString& myReportType);

    // The steps of the dialog, also for tests: list (with the search box's condition when
    // vsearch), confirm (true when the dialog may close with OK).
    void listFiles(bool vsearch = false);
    void search() { listFiles(true); }
    bool confirm();
    void gridClick();
    void gridDblClick();

    QString ReportType() const { return fReportType; }
    int FileId() const { return fFileId; }
    QString FileName() const { return fFileName; }
    int OwerWrite() const { return fOwerWrite; }
    void setFileNameText(const QString& vname);

    QLineEdit* ePath = nullptr;
    QLineEdit* eSearch = nullptr;
    QPushButton* bSearch = nullptr;
    TqzDBGrid* gridFiles = nullptr;
    tqzAdsQuery* tDBReports = nullptr;
    QLabel* lFileName = nullptr;
    QLineEdit* eFileName = nullptr;
    QPushButton* bOK = nullptr;
    QPushButton* bAbort = nullptr;

private:
    void updateSearchColour();

    QPointer<QObject> fReport;
    QPointer<tZVrax3Ini> fzini;
    QPointer<tqzADSSQLfunctionContainer> fsql;
    QPointer<t_qz_togonuserdata> fuserdata;
    QPointer<qz::db::Dataset> fNLData;
    qz::db::DataSource* fSource = nullptr;
    tqzrbdbfiledialogtype fDialogType = tqzrbdbfiledialogtype::qzrbfd_load;
    QString fReportType = QStringLiteral("NONE");
    int fOwerWrite = 0;
    int fFileId = 0;
    QString fFileName;
};

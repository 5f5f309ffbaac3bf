/*
 * Shows a modal dialog in which the user opens or saves a report template kept in the table
 * reportsdata. qzCreate hands over the connection and the user, set_DialogType picks load or save,
 * and Execute lists the rows of one type and waits for the modal result. Grid, name field and
 * buttons share the query tDBReports: its current record is the selection, and the row colours are
 * read from it too. Closing with OK passes through confirm, which leaves the choice in fFileId,
 * fFileName and fOwerWrite for the caller to read after Execute has returned true.
 */
#include "erpmodules/qzrbdbfiledialogunit.h"

#include "erpmodules/qzrbTemplates.h"
#include "foundation/qzADSSQLfunctionContainer.h"
#include "foundation/qzAdsTable.h"
#include "foundation/qzDBGridUnit.h"
#include "foundation/ztools_erp_usergrouprights.h"
#include "platform/db/data_source.h"
#include "platform/db/field.h"
#include "platform/ui/grid_model.h"
#include "platform/ui/message_dialog.h"

#include <QApplication>
#include <QFocusEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace {
constexpr int kqzrbdlgWidth = 656;
constexpr int kqzrbdlgHeight = 488;
// The colour numbers hold blue in the high byte and red in the low one: 8421631 is 0x8080FF, so
// red 255, green 128, blue 128.
constexpr qint32 kqzrbdlgSearchColour = 8421631;    // light red while the search box holds text
constexpr qint32 kqzrbdlgDisabledColour = 11589887; // light orange
constexpr qint32 kqzrbdlgDeletedColour = 255;       // red
constexpr qint32 kqzrbdlgWhite = 0xFFFFFF;

// LIKE pattern of a literal prefix: "!" escapes "!", "%" and "_".
QString qzrbdlgLikePrefix(const QString& vtext) {
    // The text a_1 becomes a!_1%. An empty text gives a lone %, which lets through each name that
    // is not null.
    QString out;
    for (QChar c : vtext) {
        if (c == QLatin1Char('!') || c == QLatin1Char('%') || c == QLatin1Char('_')) out += QLatin1Char('!');
        out += c;
    }
    return out + QLatin1Char('%');
}

// The focused editor's pending change goes into its field before a step reads the fields.
void qzrbdlgPostFocusedEditor() {
    // sendEvent runs the widget's focus-out handling at once, before the caller goes on, while the
    // keyboard focus itself stays where it is. Pressing Enter in a field starts a step without the
    // focus leaving that field, so its handling would otherwise come too late.
    if (QWidget* w = QApplication::focusWidget()) {
        QFocusEvent out(QEvent::FocusOut, Qt::OtherFocusReason);
        QApplication::sendEvent(w, &out);
    }
}
} // namespace

TqzrbDBfiledialog::TqzrbDBfiledialog(qz::rtl::Component* AOwner, QWidget* parent) : TqzForm(AOwner, parent) {
    setObjectName(QStringLiteral("TQZRBDBFILEDIALOG"));
    resize(kqzrbdlgWidth, kqzrbdlgHeight);
    setStyleSheet(QStringLiteral("TqzrbDBfiledialog { background: white; }"));
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::white);
    setPalette(pal);

    ePath = new QLineEdit(this);
    ePath->setObjectName(QStringLiteral("ePath"));
    ePath->setReadOnly(true);
    eSearch = new QLineEdit(this);
    eSearch->setObjectName(QStringLiteral("eSearch"));
    bSearch = new QPushButton(QStringLiteral("Suchen"), this);
    bSearch->setObjectName(QStringLiteral("bSearch"));
    auto* top = new QHBoxLayout;
    top->addWidget(ePath, 3);
    top->addWidget(eSearch, 2);
    top->addWidget(bSearch);

    tDBReports = new tqzAdsQuery(nullptr);
    tDBReports->setParent(this);
    tDBReports->setObjectName(QStringLiteral("tDBReports"));
    fSource = new qz::db::DataSource(nullptr);
    fSource->setParent(this);
    fSource->setDataSet(tDBReports);
    gridFiles = new TqzDBGrid(nullptr, this);
    gridFiles->setObjectName(QStringLiteral("gridFiles"));
    gridFiles->setqzTrigger_events(false);
    gridFiles->setOption(dgEditing, false);
    gridFiles->setOption(dgRowSelect, true);
    gridFiles->setDataSource(fSource);
    struct Col {
        const char* field;
        const char* title;
        int width;
        int align;
    } cols[] = {{"MINDEX", "Id", 45, taLeftJustify},
                {"VNAME", "Dateiname", 433, taLeftJustify},
                {"VDTSTAMP", "Zeitstempel", 149, taRightJustify}};
    for (const Col& c : cols) {
        TqzDBGridColumn* col = gridFiles->addColumn();
        col->setFieldName(QString::fromLatin1(c.field));
        col->Title()->setCaption(QString::fromLatin1(c.title));
        col->setWidth(c.width);
        col->setAlignment(c.align);
    }
    // Reads the query's current record rather than the field passed in, so the cells of a record
    // share one colour. The deleted test comes last and wins: venabled 0 with vdeleted 1 gives
    // red, not orange.
    gridFiles->OnGetCellProps = [this](TqzDBGrid&, qz::db::Field*, QColor& font, QColor& background, bool) {
        qint32 colour = kqzrbdlgWhite;
        if (tDBReports->active() && !tDBReports->isEmpty()) {
            if (tDBReports->fieldByName(QStringLiteral("venabled"))->asInteger() == 0)
                colour = kqzrbdlgDisabledColour;
            if (tDBReports->fieldByName(QStringLiteral("vdeleted"))->asInteger() == 1)
                colour = kqzrbdlgDeletedColour;
        }
        background = qz::ui::colorFromTColor(colour, palette());
        font = Qt::black;
    };
    gridFiles->OnDblClick = [this](TqzDBGrid&) { gridDblClick(); };
    connect(gridFiles, &QAbstractItemView::clicked, this, [this] { gridClick(); });

    lFileName = new QLabel(QStringLiteral("Dateiname:"), this);
    eFileName = new QLineEdit(this);
    eFileName->setObjectName(QStringLiteral("eFileName"));
    bOK = new QPushButton(this);
    bOK->setObjectName(QStringLiteral("bOK"));
    bAbort = new QPushButton(QStringLiteral("Abbrechen"), this);
    bAbort->setObjectName(QStringLiteral("bAbort"));
    auto* bottom = new QHBoxLayout;
    bottom->addWidget(lFileName);
    bottom->addWidget(eFileName, 1);
    bottom->addWidget(bOK);
    bottom->addWidget(bAbort);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(gridFiles, 1);
    layout->addLayout(bottom);

    connect(bSearch, &QPushButton::clicked, this, [this] { search(); });
    connect(eSearch, &QLineEdit::returnPressed, this, [this] { search(); });
    connect(eSearch, &QLineEdit::textChanged, this, [this] { updateSearchColour(); });
    connect(eFileName, &QLineEdit::returnPressed, this, [this] {
        if (confirm()) setModalResult(qz::ui::mrOk);
    });
    connect(bOK, &QPushButton::clicked, this, [this] {
        if (confirm()) setModalResult(qz::ui::mrOk);
    });
    connect(bAbort, &QPushButton::clicked, this, [this] { setModalResult(qz::ui::mrCancel); });
}

TqzrbDBfiledialog::~TqzrbDBfiledialog() {
    if (tDBReports) tDBReports->close();
}

void TqzrbDBfiledialog::qzCreate(QObject* myReport, tZVrax3Ini* myzini, tqzADSSQLfunctionContainer* mysql,
                                 t_qz_togonuserdata* myuserdata, qz::db::Dataset* myNLData) {
    // The objects are not owned here but held in QPointers, which turn null once an object is
    // destroyed; listFiles therefore tests fsql and fuserdata for null.
    fReport = myReport;
    fzini = myzini;
    fsql = mysql;
    fuserdata = myuserdata;
    fNLData = myNLData;
    set_DialogType(tqzrbdbfiledialogtype::qzrbfd_load);
    fReportType = QStringLiteral("NONE");
}

// The file name can be typed only when saving; when loading, confirm takes the selected row and
// the field merely shows its name. The title repeats the button's text, so the button must be set
// first.
void TqzrbDBfiledialog::set_DialogType(tqzrbdbfiledialogtype value) {
    fDialogType = value;
    const bool save = value == tqzrbdbfiledialogtype::qzrbfd_save;
    bOK->setText(_(save ? QStringLiteral("qzrbdlg_save") : QStringLiteral("qzrbdlg_open")));
    eFileName->setEnabled(save);
    setWindowTitle(bOK->text());
}

void TqzrbDBfiledialog::updateSearchColour() {
    QPalette pal = eSearch->palette();
    pal.setColor(QPalette::Base, eSearch->text().isEmpty()
                                     ? palette().color(QPalette::Base)
                                     : qz::ui::colorFromTColor(kqzrbdlgSearchColour, palette()));
    eSearch->setPalette(pal);
}

void TqzrbDBfiledialog::listFiles(bool vsearch) {
    if (vsearch) qzrbdlgPostFocusedEditor();
    gridFiles->BeginUpdate();
    tDBReports->close();
    tDBReports->setConnection(fsql ? fsql->ADSConnection() : nullptr);
    QString sql = QStringLiteral("SELECT mindex, vtype, vgroup, vname, vsecgroups, vsecusers, vcompressed, "
                                 "venabled, vdeleted, vdtstamp "
                                 "FROM reportsdata WHERE vDeleted = 0 AND upper(vtype) = upper(:vtype) "
                                 "AND (vSecGroups IS NULL OR vSecGroups = '' OR vSecGroups LIKE :vgroupmask) "
                                 "AND (vSecUsers IS NULL OR vSecUsers = '' OR vSecUsers LIKE :vusermask)");
    // Without user data the restriction to enabled templates is off, and the masks below use id 0.
    const bool enabledOnly =
        fuserdata && fuserdata->vSecurityID.sMOD_BIT[kqzSecFlagEnabledTemplatesOnly] == 1;
    if (enabledOnly) sql += QStringLiteral(" AND vEnabled = 1");
    if (vsearch) sql += QStringLiteral(" AND upper(trim(vname)) LIKE upper(:vsearch) ESCAPE '!'");
    sql += QStringLiteral(" ORDER BY vname");
    tDBReports->setSqlText(sql);
    tDBReports->setParamValue(QStringLiteral("vtype"), fReportType.trimmed());
    // The stars around the id keep it from matching inside a longer one: group 7 gives %*7*%,
    // which finds *7*12* but not *17*.
    tDBReports->setParamValue(QStringLiteral("vgroupmask"),
                              QStringLiteral("%*%1*%").arg(fuserdata ? fuserdata->vGROUPID : 0));
    tDBReports->setParamValue(QStringLiteral("vusermask"),
                              QStringLiteral("%*%1*%").arg(fuserdata ? fuserdata->vUSERID : 0));
    // Bound only when the SQL above got its :vsearch clause, so both tests must stay in step. The
    // input 10%_a is bound as 10!%!_a%.
    if (vsearch)
        tDBReports->setParamValue(QStringLiteral("vsearch"), qzrbdlgLikePrefix(eSearch->text().trimmed()));
    try {
        tDBReports->open();
    } catch (...) {
        // A failed open must still match the BeginUpdate above, otherwise the grid would stay in
        // its update state after the exception has gone on to the caller.
        gridFiles->EndUpdate();
        throw;
    }
    gridFiles->EndUpdate();
    updateSearchColour();
}

void TqzrbDBfiledialog::setFileNameText(const QString& vname) {
    eFileName->setText(vname);
}

void TqzrbDBfiledialog::gridClick() {
    if (tDBReports->active() && !tDBReports->isEmpty())
        eFileName->setText(tDBReports->fieldByName(QStringLiteral("vname"))->asString());
}

void TqzrbDBfiledialog::gridDblClick() {
    if (!tDBReports->active() || tDBReports->isEmpty()) return;
    // The row's name must reach eFileName before confirm: in save mode confirm takes the name from
    // there and then finds the row itself, so a double click leads to the overwrite question.
    gridClick();
    if (confirm()) setModalResult(qz::ui::mrOk);
}

bool TqzrbDBfiledialog::confirm() {
    qzrbdlgPostFocusedEditor();
    // The results are reset first, so a refused attempt leaves no file from an earlier one behind.
    fFileName.clear();
    fFileId = 0;
    fOwerWrite = 0;
    const bool rows = tDBReports->active() && !tDBReports->isEmpty();
    if (fDialogType == tqzrbdbfiledialogtype::qzrbfd_load) {
        const int id = rows ? tDBReports->fieldByName(QStringLiteral("mindex"))->asInteger() : 0;
        if (id == 0) {
            MessageDlg(this, _(QStringLiteral("qzrbdlg_selectfile")), qz::ui::MsgDlgType::Error, qz::ui::mbOK,
                       0);
            return false;
        }
        fFileId = id;
        fFileName = tDBReports->fieldByName(QStringLiteral("vname"))->asString();
        return true;
    }
    QString name = eFileName->text().trimmed();
    // Single quotes are dropped, not escaped: year's end becomes years end. The field gets the
    // resulting name back, so the user sees the name that is returned.
    name.remove(QLatin1Char('\''));
    eFileName->setText(name);
    if (name.isEmpty()) {
        MessageDlg(this, _(QStringLiteral("qzrbdlg_filenameneeded")), qz::ui::MsgDlgType::Error, qz::ui::mbOK,
                   0);
        return false;
    }
    if (rows) {
        // The search moves the query's cursor, and with it the selection; the bookmark puts it
        // back when the user declines to overwrite. Stored names are trimmed and compared with
        // regard to case, so Offer and offer are two names.
        const qz::db::Bookmark keep = tDBReports->bookmark();
        for (tDBReports->first(); !tDBReports->eof(); tDBReports->next()) {
            if (tDBReports->fieldByName(QStringLiteral("vname"))->asString().trimmed() != name) continue;
            if (MessageDlg(this, _(QStringLiteral("qzrbdlg_fileexists_overwrite")),
                           qz::ui::MsgDlgType::Confirmation, qz::ui::mbYesNo, 0) != qz::ui::mrYes) {
                tDBReports->setBookmark(keep);
                return false;
            }
            fOwerWrite = tDBReports->fieldByName(QStringLiteral("mindex"))->asInteger();
            break;
        }
    }
    // Zero means a new template, otherwise it is the mindex of the row to replace: saving over row
    // 12 gives fFileId and fOwerWrite 12, a name not in the list leaves both 0.
    fFileId = fOwerWrite;
    fFileName = name;
    return true;
}

bool TqzrbDBfiledialog::Execute(const QString& myReportType) {
    fReportType = qzrb_unbracketed_type(myReportType);
    listFiles(false);
    ePath->setText(QStringLiteral("ERP Reports DB > ") + fReportType);
    if (ShowModal() == qz::ui::mrOk) return true;
    // An earlier choice must not outlive a cancel: a caller that skips the return value finds id 0
    // and an empty name.
    fFileId = 0;
    fFileName.clear();
    return false;
}

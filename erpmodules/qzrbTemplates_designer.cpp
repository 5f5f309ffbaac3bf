// The report container's designer: start, File and Help menu entries, and the handlers of
// saving and opening templates in files and in reportsdata.
#include "erpmodules/qzrbTemplates.h"

#include "erpmodules/qzrbdbfiledialogunit.h"
#include "foundation/qzADSSQLfunctionContainer.h"
#include "foundation/qzAdsTable.h"
#include "foundation/qzFormbase.h"
#include "foundation/ztools_erp_usergrouprights.h"
#include "platform/db/field.h"
#include "platform/report/report_designer.h"
#include "platform/ui/form_component.h"
#include "platform/ui/message_dialog.h"

#include <QAction>
#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMenu>

namespace {
// Sub-report templates are kept in reportsdata under this type. The save and the open handler for
// sub-reports must pass the same value, otherwise a saved sub-report would later be asked for
// under a different type.
const QString kqzrbSubType = QStringLiteral("qz$sub");
QString qzrbdText(const QString& vid) {
    return tqzBaseform::_(nullptr, vid);
}
// The suffix test ignores case, so "A.RTM" stays as it is while "A" becomes "A.rtm".
QString qzrbdRtm(const QString& vname) {
    return vname.endsWith(QLatin1String(".rtm"), Qt::CaseInsensitive) ? vname
                                                                      : vname + QStringLiteral(".rtm");
}
} // namespace

// Start folder of the file dialogs. Without user data, or with an empty reports setting, it falls
// back to the home directory, so the dialogs get a folder in either case.
QString tqzrb_function_container::reportsFolder() const {
    if (fqzrb_vLOGONUSERDATA && !fqzrb_vLOGONUSERDATA->DBCONFIG.reports.isEmpty())
        return fqzrb_vLOGONUSERDATA->DBCONFIG.reports;
    return QDir::homePath();
}

// Builds a new designer for the report, wires its menus and save/open hooks to this container,
// runs it and cleans up. vdbmindex only decides the window title here; the row itself must already
// have been loaded by the caller.
void tqzrb_function_container::Start_Designer(qz::report::Report* vreport, int vdbmindex,
                                              const QString& vCaption) {
    try {
        // An exception in an earlier run skips QzDesigner_OnClose and can leave its designer
        // behind, so that one is destroyed first. Deleting a null pointer does nothing, and the
        // QPointer clears itself.
        delete fqzrb_designer.data();
        if (!vreport) vreport = fqzrb_report;
        if (!vreport) {
            InitReport(-1);
            vreport = fqzrb_report;
        }
        auto* d = new qz::report::ReportDesigner(vreport, qz::ui::mainForm());
        fqzrb_designer = d;
        // Points into vreport without owning anything, so it is valid only as long as that report
        // lives; QzDesigner_OnClose resets it.
        fdesignerCurrent = &vreport->Template();
        const QString folder = fqzrb_vLOGONUSERDATA
                                   ? fqzrb_vLOGONUSERDATA->WorkDir_Server
                                   : QCoreApplication::applicationDirPath() + QLatin1Char('/');
        // One settings file per user: user 17 gets "qzrb_17.ini" in the server work folder.
        // Without user data the name is "qzrb_0.ini" beside the program.
        d->setIniFile(QDir(folder).filePath(
            QStringLiteral("qzrb_%1.ini").arg(fqzrb_vLOGONUSERDATA ? fqzrb_vLOGONUSERDATA->vUSERID : 0)));
        fqzrb_designer_caption = vCaption;
        d->setWindowTitle(vdbmindex > 0 ? vCaption + QStringLiteral(" - DB Report") : vCaption);

        if (fqzrb_Fernwartung_Click) {
            // In an empty help menu value(0) yields null, and insertAction then appends, so the
            // entry is placed first either way.
            QAction* first = d->helpMenu()->actions().value(0);
            auto* a = new QAction(fqzrb_Fernwartung_Caption, d->helpMenu());
            a->setObjectName(QStringLiteral("qzFernwartung"));
            QObject::connect(a, &QAction::triggered, this, [this] { fqzrb_Fernwartung_Click(this); });
            d->helpMenu()->insertAction(first, a);
        }
        QMenu* file = d->fileMenu();
        // Puts a new entry directly below an existing one and borrows its icon. With "after" at
        // index 3, the entry goes in front of index 4. If "after" is last, value() returns null
        // and the entry is appended; if it is null or not in this menu, indexOf gives -1 and the
        // entry lands at the top.
        auto insertAfter = [file](QAction* after, const QString& name, const QString& caption) {
            auto* a = new QAction(qzrbdText(caption), file);
            a->setObjectName(name);
            if (after) a->setIcon(after->icon());
            const int at = int(file->actions().indexOf(after));
            file->insertAction(file->actions().value(at + 1), a);
            return a;
        };
        QObject::connect(insertAfter(d->action(QStringLiteral("Save")), QStringLiteral("qzsavetodb"),
                                     QStringLiteral("qzrbdlg_savetodb")),
                         &QAction::triggered, this, [this] { qzdesigner_Save2Database(); });
        QObject::connect(insertAfter(d->action(QStringLiteral("Open")), QStringLiteral("qzloadfromdb"),
                                     QStringLiteral("qzrbdlg_loadfromdb")),
                         &QAction::triggered, this, [this] { qzdesigner_OpenFromDatabase(); });
        d->OnSave = [this] { qzdesigner_CustomSaveDoc(); };
        d->OnSaveAs = [this] { qzdesigner_CustomSaveDoc_As(); };
        d->OnOpen = [this] { qzdesigner_CustomOpenDoc_From(); };
        if (!d->OnFilemenuPopup) {
            d->OnFilemenuPopup = [this] { qzdesigner_Filemenu_OnPopup(); };
            QAction* saveSub = d->action(QStringLiteral("SaveSubreport"));
            // The order matters: "open" is placed below SaveSubreport and then serves as the
            // anchor for "save", giving SaveSubreport, open, save.
            QAction* open = insertAfter(saveSub, QStringLiteral("qzsubreportdbopen"),
                                        QStringLiteral("qzrbdlg_subloadfromdb"));
            QAction* save =
                insertAfter(open, QStringLiteral("qzsubreportdbsave"), QStringLiteral("qzrbdlg_subsavetodb"));
            QObject::connect(open, &QAction::triggered, this, [this] { qzdesigner_OpenSubFromDatabase(); });
            QObject::connect(save, &QAction::triggered, this, [this] { qzdesigner_SaveSub2Database(); });
        }
        d->OnSaveQuery = [this](bool& c) { qzdesigner_CustomSaveQueryDoc(c); };
        qzrb_Run_Trigger_Function(QStringLiteral("beforedesignershow"), QString(), QString());
        // The closing trigger and the clean-up depend on this call returning only when the
        // designer is finished. The hooks set above must therefore be in place before it.
        d->showModalLoop();
        qzrb_Run_Trigger_Function(QStringLiteral("afterdesignerclose"), QString(), QString());
        QzDesigner_OnClose();
    } catch (const qz::rtl::Exception& e) {
        qz::ui::showError(QStringLiteral("Fehler beim Starten des Designers: ") + e.message());
    }
}

void tqzrb_function_container::QzDesigner_OnClose() {
    // deleteLater leaves the object alive until the event loop runs again. The pointers are
    // cleared at once, so handlers that test fqzrb_designer already treat it as gone.
    if (fqzrb_designer) fqzrb_designer->deleteLater();
    fqzrb_designer = nullptr;
    fdesignerCurrent = nullptr;
}

void tqzrb_function_container::qzdesigner_Filemenu_OnPopup() {
    if (!fqzrb_designer) return;
    const bool sub = !fqzrb_designer->editingMainReport();
    // The names must match the object names given in Start_Designer. An entry that isn't found is
    // passed over.
    for (const char* name : {"qzsubreportdbopen", "qzsubreportdbsave"})
        if (QAction* a = fqzrb_designer->action(QString::fromLatin1(name))) a->setVisible(sub);
}

// Chooses the target from the designer's state: a sub-report goes to its own file, a template with
// a row id to that row, one marked as database without an id through the database dialog, and
// anything else to its file.
void tqzrb_function_container::qzdesigner_CustomSaveDoc() {
    qz::report::ReportDesigner* d = fqzrb_designer;
    if (!fqzrb_report) return;
    try {
        if (d && !d->editingMainReport()) {
            qz::report::ReportTemplate* t = d->currentTemplate();
            // The edited template is recognised by pointer identity, because the path to write to
            // is taken from the sub-report element.
            for (qz::report::Element* sub : fqzrb_report->Template().subReports())
                if (sub->sub.get() == t && !sub->subFile.isEmpty()) t->saveToFile(sub->subFile);
            d->setModified(false);
            return;
        }
        __qzrecord_rtmfileinfo& i = fqzrb_designer_reportinfo;
        if (i.vdatabase && i.vDatabaseId > 0) {
            SaveTemplate2Database(&fqzrb_report->Template(), i.vtype, i.vfilename, i.vgroup, i.vsecgroups,
                                  i.vsecusers, i.vDatabaseId);
        } else if (i.vdatabase) {
            // Returns straight afterwards because the called method updates the record and the
            // modified state itself, and must leave both untouched when the dialog is cancelled.
            qzdesigner_Save2Database();
            return;
        } else {
            if (i.vfilename.isEmpty()) {
                // Save As fills in a file name and calls this method again. The second pass finds
                // the name set and writes the file, so the two calls can't loop.
                qzdesigner_CustomSaveDoc_As();
                return;
            }
            fqzrb_report->saveToFile(i.vfilename);
            i.vdatabase = false;
            i.vDatabaseId = 0;
            // "[LS]Lieferschein.rtm" gives "[LS]"; the cut keeps longer types within the record's
            // eight characters.
            i.vtype = qzrb_filetype(i.vfilename).left(8);
            i.venabled = 1;
        }
        if (d) d->setModified(false);
    } catch (const qz::rtl::Exception& e) {
        // An exception jumps past setModified(false), so the designer still counts the template as
        // changed.
        qz::ui::showError(QStringLiteral("Error on filesave: \"%1\"\r\r%2")
                              .arg(fqzrb_designer_reportinfo.vfilename, e.message()));
    }
}

void tqzrb_function_container::qzdesigner_CustomSaveDoc_As() {
    const QString name = QFileDialog::getSaveFileName(
        fqzrb_designer, qzrbdText(QStringLiteral("qzrbdlg_save")),
        QDir(reportsFolder()).filePath(QFileInfo(fqzrb_designer_reportinfo.vfilename).fileName()),
        QStringLiteral("Report (*.rtm)"));
    if (name.isEmpty()) return;
    // Resetting the whole record drops any database flag and row id. Otherwise CustomSaveDoc would
    // write to the old row instead of the chosen file. A cancelled dialog returns before this
    // point and changes nothing.
    fqzrb_designer_reportinfo = __qzrecord_rtmfileinfo();
    fqzrb_designer_reportinfo.vfilename = qzrbdRtm(name);
    fqzrb_designer_reportinfo.vtype = qzrb_filetype(name).left(8);
    fqzrb_designer_reportinfo.venabled = 1;
    qzdesigner_CustomSaveDoc();
}

void tqzrb_function_container::qzdesigner_CustomOpenDoc() {
    qzdesigner_CustomOpenDoc_From();
}

void tqzrb_function_container::qzdesigner_CustomOpenDoc_From() {
    const QString name =
        QFileDialog::getOpenFileName(fqzrb_designer, qzrbdText(QStringLiteral("qzrbdlg_open")),
                                     reportsFolder(), QStringLiteral("Report (*.rtm)"));
    if (name.isEmpty()) return;
    LoadTemplate(qzrbdRtm(name));
    if (fqzrb_designer) {
        fqzrb_designer->setCurrentTemplate(nullptr);
        fqzrb_designer->setWindowTitle(fqzrb_designer_caption);
    }
}

// Shared by the four database handlers. vid and vchosen are written only when the dialog is
// accepted; an id of 0 from a save dialog stands for a new row. Both are copied out because the
// dialog is destroyed on return.
bool tqzrb_function_container::openDialog(bool vsave, const QString& vtype, const QString& vname, int& vid,
                                          QString& vchosen) {
    TqzrbDBfiledialog dlg(nullptr, qz::ui::mainForm());
    dlg.qzCreate(fqzrb_report, fqzrb_zini, fqzrb_sql, fqzrb_vLOGONUSERDATA, fqzrb_nldaten);
    dlg.set_DialogType(vsave ? tqzrbdbfiledialogtype::qzrbfd_save : tqzrbdbfiledialogtype::qzrbfd_load);
    dlg.setFileNameText(vname);
    if (!dlg.Execute(vtype)) return false;
    vid = dlg.FileId();
    vchosen = dlg.FileName();
    return true;
}

void tqzrb_function_container::qzdesigner_Save2Database() {
    if (!fqzrb_report) return;
    __qzrecord_rtmfileinfo& i = fqzrb_designer_reportinfo;
    // A database record already holds the bare template name. A file name is reduced first:
    // "[LS]Lieferschein.rtm" is offered as "Lieferschein".
    const QString name = i.vdatabase ? i.vfilename : qzrb_filetemplatename(i.vfilename);
    int id = 0;
    QString chosen;
    if (!openDialog(true, i.vtype, name, id, chosen)) return;
    // Overwriting keeps the row's group and access lists.
    int group = 0;
    QString groups, users;
    if (id > 0 && fqzrb_sql && fqzrb_sql->ADSConnection()) {
        tqzAdsQuery q;
        q.setConnection(fqzrb_sql->ADSConnection());
        q.setSqlText(
            QStringLiteral("SELECT vgroup, vsecgroups, vsecusers FROM reportsdata WHERE mindex = :vmindex"));
        q.setParamValue(QStringLiteral("vmindex"), id);
        q.open();
        // If the row isn't found, group 0 and empty lists remain, the same values a new row gets.
        if (!q.eof()) {
            group = q.fieldByName(QStringLiteral("vgroup"))->asInteger();
            groups = q.fieldByName(QStringLiteral("vsecgroups"))->asString();
            users = q.fieldByName(QStringLiteral("vsecusers"))->asString();
        }
    }
    const int saved =
        SaveTemplate2Database(&fqzrb_report->Template(), i.vtype, chosen, group, groups, users, id);
    // An id of 0 or less means nothing was stored, so the record and the modified state stay as
    // they were.
    if (saved <= 0) return;
    i.vfilename = chosen;
    if (id == 0) i.vDatabaseId = saved;
    i.vdatabase = true;
    if (fqzrb_designer) fqzrb_designer->setModified(false);
}

void tqzrb_function_container::qzdesigner_OpenFromDatabase() {
    int id = 0;
    QString chosen;
    if (!openDialog(false, fqzrb_designer_reportinfo.vtype, QString(), id, chosen)) return;
    // The title gains its database suffix only after a successful load; a failed one leaves the
    // designer's title and current template alone.
    if (LoadTemplate(id) && fqzrb_designer) {
        fqzrb_designer->setCurrentTemplate(nullptr);
        fqzrb_designer->setWindowTitle(fqzrb_designer_caption + QStringLiteral(" - DB Report"));
    }
}

void tqzrb_function_container::qzdesigner_SaveSub2Database() {
    if (!fqzrb_designer) return;
    int id = 0;
    QString chosen;
    // The menu entry is visible only while a sub-report is being edited, so currentTemplate() is
    // that sub-report and its name is the suggestion.
    if (!openDialog(true, kqzrbSubType, fqzrb_designer->currentTemplate()->name, id, chosen)) return;
    SaveTemplate2Database(fqzrb_designer->currentTemplate(), kqzrbSubType, chosen, 0, QString(), QString(),
                          id);
}

void tqzrb_function_container::qzdesigner_OpenSubFromDatabase() {
    if (!fqzrb_designer) return;
    int id = 0;
    QString chosen;
    if (!openDialog(false, kqzrbSubType, QString(), id, chosen)) return;
    // The second argument directs the load into the sub-report's template; without it the
    // container's main report would be replaced.
    LoadTemplate(id, fqzrb_designer->currentTemplate());
    fqzrb_designer->refresh();
}

// Asks whether to save and reports the outcome through aConfirm, which Abort sets to false.
void tqzrb_function_container::qzdesigner_CustomSaveQueryDoc(bool& aConfirm) {
    const __qzrecord_rtmfileinfo& i = fqzrb_designer_reportinfo;
    if (i.vdatabase && i.vDatabaseId > 0) {
        // Set beforehand so that No leaves it true without saving. In the file branch below, No
        // leaves the designer's own value unchanged.
        aConfirm = true;
        const int answer = qz::ui::messageDlg(
            qzrbdText(QStringLiteral("qzrbdlg_saveconfirm")) +
                QStringLiteral("\r\rId:%1 - %2").arg(i.vDatabaseId).arg(i.vfilename),
            qz::ui::MsgDlgType::Confirmation, qz::ui::mbYes | qz::ui::mbNo | qz::ui::mbAbort);
        if (answer == qz::ui::mrYes)
            SaveTemplate2Database(&fqzrb_report->Template(), i.vtype, i.vfilename, i.vgroup, i.vsecgroups,
                                  i.vsecusers, i.vDatabaseId);
        else if (answer == qz::ui::mrAbort)
            aConfirm = false;
        return;
    }
    const int answer =
        qz::ui::messageDlg(qzrbdText(QStringLiteral("qzrbdlg_saveconfirm")), qz::ui::MsgDlgType::Confirmation,
                           qz::ui::mbYes | qz::ui::mbNo | qz::ui::mbAbort);
    if (answer == qz::ui::mrYes) {
        // Also reached by a database template without an id, which CustomSaveDoc passes on to the
        // database dialog.
        qzdesigner_CustomSaveDoc();
        aConfirm = true;
    } else if (answer == qz::ui::mrAbort) {
        aConfirm = false;
    }
}

// The report container and the template dialog on an ERP database of the test's driver; the test
// stands in for the host (settings, SQL helper, logon record, branch row, trigger runner, cancel
// callback).
#include "erpmodules/qzrbTemplates.h"
#include "erpmodules/qzrbdbfiledialogunit.h"
#include "foundation/qzADSSQLfunctionContainer.h"
#include "foundation/qzAdsTable.h"
#include "foundation/qzDBGridUnit.h"
#include "foundation/ztools_erp_usergrouprights.h"
#include "foundation/zvrax3ini.h"
#include "platform/db/field.h"
#include "platform/report/report_designer.h"
#include "platform/report/report_preview.h"
#include "platform/rtl/format_settings.h"
#include "platform/ui/form_component.h"
#include "platform/ui/message_dialog.h"
#include "tests/support/artefacts.h"
#include "tests/support/erp_db.h"
#include "tests/support/qt_application_env.h"
#include "tests/support/qt_print.h"
#include "tests/support/temp_env.h"
#include "tests/support/utf8.h"

#include <QAction>
#include <QComboBox>
#include <QFile>
#include <QLineEdit>
#include <QMenu>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <gtest/gtest.h>

using qz::rtl::Variant;
using qz::test::q;
using namespace qz::report;

namespace {

// Records message texts and replies with the current value of answer. The handler reads it at each
// message, so a test can switch between Yes and No midway.
class QzrbMessages {
public:
    QzrbMessages() {
        qz::ui::setMessageHandler([this](const qz::ui::MessageRequest& r) {
            texts << r.text;
            return answer;
        });
    }
    ~QzrbMessages() { qz::ui::setMessageHandler({}); }
    QStringList texts;
    int answer = qz::ui::mrOk;
};

// Builds the smallest template the tests need: one title band with one label. The label text
// identifies the template after loading, as bands[0].elements[0].text.
ReportTemplate qzrbSimpleTemplate(const QString& text) {
    ReportTemplate t;
    Element label;
    label.kind = ElementKind::Label;
    label.text = text;
    label.width = 100;
    t.bands << Band{BandKind::Title, 10, {}, {}, false, {label}};
    return t;
}

// Creates the folder first, since saving a screenshot does not create missing folders.
QString qzrbArtefacts() {
    const QString dir = qz::test::artefactsDir();
    QDir().mkpath(dir);
    return dir;
}

// The container is built on pointers to the settings, SQL helper, user record and branch query.
// Tests change these members afterwards, for example user.vUSERID, and a dialog sharing them works
// with the new values at its next listing.
class Qzrb : public ::testing::Test {
protected:
    void SetUp() override {
        // Widgets need a running QApplication, so this comes before anything that could create
        // one.
        ASSERT_TRUE(qz::test::ensureWidgetApp());
        db.connect(connection);
        zini.Initialize(&connection);
        sql.setADSConnection(&connection);
        // This id comes back in later expectations: preview settings are kept under user 12 and
        // the designer writes qzrb_12.ini.
        user.vUSERID = 12;
        user.vGROUPID = 3;
        user.vNL = 1;
        user.UserDisplayName = q("Eva Berg");
        user.ERP.Version = q("3.0.1");
        // The trailing slash is part of the value; the designer test expects the ini file directly
        // in this folder.
        user.WorkDir_Server = files.path() + QLatin1Char('/');
        // The only branch row. Its name, country, postcode and town return in the PDF author as
        // "Norquell GmbH, DE-50667 Köln".
        exec(q("INSERT INTO NLDATEN00 (NL, NAME, LAND, PLZ, ORT) VALUES (1, 'Norquell GmbH', 'DE', '50667', "
               "'Köln')"));
        nl.setConnection(&connection);
        nl.setSqlText(q("SELECT * FROM NLDATEN00 WHERE NL = 1"));
        // The branch query is opened here, before the container receives it.
        nl.open();
        container = std::make_unique<tqzrb_function_container>(nullptr, &zini, &sql, &user, &nl);
        // Stands in for the trigger system by writing each call down as one line, such as "400
        // rbinit_afterinit vrbtype=afterinit". Constants are appended in the order they arrive, so
        // comparing whole lines checks number, event, constants and their order together.
        container->fqzrb_Triggersystem_Run_OnFunction =
            [this](qz::rtl::Component*, int modul, const QString& event, const QString& description,
                   const QString&, const c__TriggerConstants& constants, const c__TriggerComponents&) {
                QString line = QString::number(modul) + QLatin1Char(' ') + event;
                for (const auto& c : constants)
                    line += QLatin1Char(' ') + c.vname + QLatin1Char('=') + c.vwert.toString();
                events << line;
                descriptions << description;
            };
    }
    // Uses a fresh query for each statement, so no parameters or results carry over from an
    // earlier one.
    void exec(const QString& text) {
        tqzAdsQuery x;
        x.setConnection(&connection);
        x.setSqlText(text);
        x.execSQL();
    }
    // Writes a template row directly, without the checks of SaveTemplate2Database. The name is
    // also used as label text, and by default the row is enabled, not deleted and open to all
    // users.
    int insertRow(const QString& type, const QString& name, const QString& users = {}, int deleted = 0,
                  int enabled = 1) {
        tqzAdsQuery x;
        x.setConnection(&connection);
        x.setSqlText(
            q("INSERT INTO reportsdata (nl, vtype, vgroup, vname, vsecgroups, vsecusers, vcompressed, "
              "vdeleted, venabled, vdata) VALUES (1, :t, 0, :n, '', :u, 0, :d, :e, :data)"));
        x.setParamValue(q("t"), type);
        x.setParamValue(q("n"), name);
        x.setParamValue(q("u"), users);
        x.setParamValue(q("d"), deleted);
        x.setParamValue(q("e"), enabled);
        x.setParamValue(q("data"), Variant(qzrbSimpleTemplate(name).toBytes()));
        x.execSQL();
        return int(x.lastAutoIncValue());
    }
    QString rowValue(int id, const QString& column) {
        tqzAdsQuery x;
        x.setConnection(&connection);
        x.setSqlText(q("SELECT * FROM reportsdata WHERE mindex = :id"));
        x.setParamValue(q("id"), id);
        x.open();
        return x.eof() ? q("<none>") : x.fieldByName(column)->asString();
    }
    QString file(const QString& name, const QByteArray& content) {
        const QString path = files.filePath(name);
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(content);
        return path;
    }
    // Walks the dialog's dataset and leaves its cursor behind the last row; a test that needs a
    // current row afterwards must call first().
    QStringList listed(TqzrbDBfiledialog& dlg) {
        QStringList names;
        for (dlg.tDBReports->first(); !dlg.tDBReports->eof(); dlg.tDBReports->next())
            names << dlg.tDBReports->fieldByName(q("vname"))->asString();
        return names;
    }

    qz::test::TempRegistry registry;
    qz::test::ErpDatabase db;
    tqzAdsConnection connection;
    tZVrax3Ini zini;
    tqzADSSQLfunctionContainer sql;
    t_qz_togonuserdata user;
    tqzAdsQuery nl;
    QTemporaryDir files;
    // Declared after the objects it points to, so it is destroyed before them.
    std::unique_ptr<tqzrb_function_container> container;
    QStringList events, descriptions;
    QzrbMessages messages;
};

} // namespace

TEST(QzrbNames, FileTypesDevicesAndFormats) {
    // In brackets the type keeps them and ends at the closing one; without brackets the leading
    // RECH is the type and the rest the name. The extension is dropped in upper or lower case.
    EXPECT_EQ(qzrb_filetype(q("/r/[LS]Lieferschein.rtm")), q("[LS]"));
    EXPECT_EQ(qzrb_filetemplatename(q("/r/[LS]Lieferschein.rtm")), q("Lieferschein"));
    EXPECT_EQ(qzrb_filetype(q("RECHrechnung.RTM")), q("RECH"));
    EXPECT_EQ(qzrb_filetemplatename(q("RECHrechnung.RTM")), q("rechnung"));
    EXPECT_EQ(qzrb_unbracketed_type(q("[RE]")), q("RE"));
    // Names match regardless of case and surrounding blanks, and "dtpdfile" and "PDF" share id 2.
    // "Screen" has no id here and gives -1.
    const struct {
        const char* name;
        int id;
    } cases[] = {{"dtpdfile", 2}, {"  xlsxreport ", 10}, {"PDF", 2},
                 {"textfile", 7}, {"XLSData", 4},        {"Screen", -1}};
    for (const auto& c : cases)
        EXPECT_EQ(tqzrb_function_container::get_report_output_deviceidfromname(QString::fromUtf8(c.name)),
                  c.id)
            << c.name;
    EXPECT_EQ(tqzrb_function_container::get_report_output_filesuffixfromid(8), q(".xls"));
    // An id without a suffix gives an empty string, not an error.
    EXPECT_EQ(tqzrb_function_container::get_report_output_filesuffixfromid(11), QString());
    // This test builds no container, so the format settings have to be in place without one.
    EXPECT_EQ(qz::rtl::formatSettings().longDateFormat, q("dd.mm.yyyy hh:nn:ss"));
    EXPECT_EQ(qz::rtl::formatSettings().currencyString, QString());
}

TEST_F(Qzrb, DeviceTwoFollowsThePdfEngineSetting) {
    EXPECT_EQ(container->get_report_output_devicefromid(2), q("dtPDFile"));
    // The blanks around the value are deliberate: the setting must be recognised after trimming.
    // The container already exists, so the setting has to be looked up when the name is asked for.
    zini.writeini(-1, -1, q("druckmenue"), q("PDFengine"), QString(), q(" PDFwt "));
    EXPECT_EQ(container->get_report_output_devicefromid(2), q("PDF"));
    // Other device ids are not affected by the PDF setting.
    EXPECT_EQ(container->get_report_output_devicefromid(6), q("PNG"));
    EXPECT_EQ(container->get_report_output_devicefromid(-1), QString());
}

TEST_F(Qzrb, StoresFileTemplatesAndLoadsThemById) {
    const QString ls = file(q("[LS]Lieferschein.rtm"), qzrbSimpleTemplate(q("Lieferschein Text")).toBytes());
    // The type is passed with brackets but stored as plain LS, and the row's name is taken from
    // the file name without type and extension.
    const int id = container->SaveTemplate2Database(q("[LS]"), ls);
    ASSERT_GT(id, 0);
    EXPECT_EQ(rowValue(id, q("vtype")), q("LS"));
    EXPECT_EQ(rowValue(id, q("vname")), q("Lieferschein"));
    EXPECT_EQ(rowValue(id, q("venabled")), q("1"));
    const QString rech = file(q("RECHrechnung.RTM"), qzrbSimpleTemplate(q("R")).toBytes());
    const int rid = container->SaveTemplate2Database(q("RECH"), rech);
    EXPECT_EQ(rowValue(rid, q("vname")), q("rechnung"));
    // A missing file returns 0, which is never a row id here, and the message names the full path.
    EXPECT_EQ(container->SaveTemplate2Database(q("LS"), files.filePath(q("fehlt.rtm"))), 0);
    EXPECT_EQ(messages.texts.last(),
              q("Error on SaveReport2DB -> File not found: ") + files.filePath(q("fehlt.rtm")));

    container->InitReport(1);
    // InitReport fires triggers of its own; they are cleared so that the list below holds just
    // those of loading.
    events.clear();
    descriptions.clear();
    ASSERT_TRUE(container->LoadTemplate(id));
    // The template takes its name from the row, while the label text proves that the stored
    // content was loaded.
    EXPECT_EQ(container->Report()->Template().name, q("Lieferschein"));
    EXPECT_EQ(container->Report()->Template().bands[0].elements[0].text, q("Lieferschein Text"));
    const __qzrecord_rtmfileinfo& info = container->designerReportInfo();
    EXPECT_TRUE(info.vdatabase);
    EXPECT_EQ(info.vDatabaseId, id);
    EXPECT_EQ(info.vtype, q("LS"));
    EXPECT_EQ(info.venabled, 1);
    // The trigger before loading carries the row id; the one afterwards has only its type.
    // Comparing the complete list also rules out additional events.
    EXPECT_EQ(
        events,
        (QStringList{q("400 rbinit_beforeloaddbtemplate vrbtype=beforeloaddbtemplate vmindex=%1").arg(id),
                     q("400 rbinit_afterloaddbtemplate vrbtype=afterloaddbtemplate")}));
    EXPECT_EQ(descriptions[0], q("Reportbuilder Init Script for \"beforeloaddbtemplate\", Params:vmindex"));

    // A deleted row, a missing one, foreign bytes: refused with the id named, the report kept.
    const int deleted = insertRow(q("LS"), q("alt"), {}, 1);
    EXPECT_FALSE(container->dbreportexists(deleted));
    EXPECT_TRUE(container->dbreportexists(id));
    EXPECT_FALSE(container->LoadTemplate(deleted));
    EXPECT_EQ(messages.texts.last(), q("Report with ID:%1 is deleted!").arg(deleted));
    EXPECT_FALSE(container->LoadTemplate(99999));
    EXPECT_EQ(messages.texts.last(), q("Report with ID:99999 not found!"));
    {
        // Overwrites the RECH row with bytes that are not a template of this program, while
        // leaving the row valid in every other respect.
        tqzAdsQuery x;
        x.setConnection(&connection);
        x.setSqlText(q("UPDATE reportsdata SET vdata = :data WHERE mindex = :id"));
        x.setParamValue(q("data"), Variant(QByteArray("TPF0\x0bTppReport")));
        x.setParamValue(q("id"), rid);
        x.execSQL();
    }
    EXPECT_FALSE(container->LoadTemplate(rid));
    EXPECT_TRUE(messages.texts.last().startsWith(
        q("Error on fileopen: \"DB-MINDEX:%1\"\r\rDB-MINDEX:%1: a binary template").arg(rid)))
        << messages.texts.last().toStdString();
    // After three refused loads the report must still hold the template loaded at the start.
    EXPECT_EQ(container->Report()->Template().name, q("Lieferschein"));
}

TEST_F(Qzrb, SavingAReportObjectKeepsExistingIdsAndAppendsForOtherTypes) {
    const ReportTemplate t = qzrbSimpleTemplate(q("neu"));
    // The last argument is the id of the row to replace; 0 asks for a new one. The brackets around
    // the type are removed here too, as the next calls with plain RE rely on.
    const int a = container->SaveTemplate2Database(&t, q("[RE]"), q("Rechnung"), 2, q("*3*"), QString(), 0);
    ASSERT_GT(a, 0);
    const int b = container->SaveTemplate2Database(&t, q("RE"), q("Gutschrift"), 0, {}, {}, 0);
    EXPECT_NE(a, b);
    // Writing back the first row returns its own id, not the last one appended.
    EXPECT_EQ(container->SaveTemplate2Database(&t, q("RE"), q("Rechnung 2"), 2, q("*3*"), {}, a), a);
    EXPECT_EQ(rowValue(a, q("vname")), q("Rechnung 2"));
    // The id of a row of another type appends a new row instead.
    const int c = container->SaveTemplate2Database(&t, q("LS"), q("Lieferschein"), 0, {}, {}, a);
    EXPECT_NE(c, a);
    // The RE row must stay as it was, although its id was passed with the type LS.
    EXPECT_EQ(rowValue(a, q("vtype")), q("RE"));
    // Both mistakes are made in one call and both must be reported, so the checks do not stop at
    // the first. A name of blanks counts as not set.
    EXPECT_EQ(container->SaveTemplate2Database(nullptr, q("RE"), q(" "), 0, {}, {}, 0), 0);
    EXPECT_EQ(messages.texts.mid(messages.texts.size() - 2),
              (QStringList{q("Error on SaveReport2DB -> report is nil"),
                           q("Error on SaveReport2DB -> Name is not set")}));
}

TEST_F(Qzrb, DialogListsByAccessListsSearchesLiterallyAndChecksNames) {
    // Every user id in the list is enclosed in stars. That way 12 and 7 are found, but 1 is not,
    // although it is a digit of 12.
    insertRow(q("RE"), q("Rechnung"), q("*12**7*"));
    insertRow(q("RE"), q("50% Rabatt"));
    insertRow(q("RE"), q("500 Stück"));
    // The fifth argument disables this row, and the fourth one marks the next row as deleted.
    insertRow(q("RE"), q("Aus"), {}, 0, 0);
    insertRow(q("RE"), q("Weg"), {}, 1);
    insertRow(q("LS"), q("Lieferschein"));
    TqzrbDBfiledialog dlg(nullptr);
    dlg.qzCreate(nullptr, &zini, &sql, &user, &nl);
    // Execute runs a modal loop and would not return by itself; the queued click is handled inside
    // that loop and closes the dialog.
    QTimer::singleShot(0, &dlg, [&dlg] { dlg.bAbort->click(); });
    EXPECT_FALSE(dlg.Execute(q("[RE]")));
    EXPECT_EQ(dlg.ReportType(), q("RE"));
    EXPECT_EQ(dlg.ePath->text(), q("ERP Reports DB > RE"));
    // Sorted by name. The deleted row and the one of type LS are absent, while the disabled "Aus"
    // is still listed because the flag for enabled templates is not set yet.
    EXPECT_EQ(listed(dlg), (QStringList{q("50% Rabatt"), q("500 Stück"), q("Aus"), q("Rechnung")}));
    user.vUSERID = 7;
    dlg.listFiles();
    EXPECT_TRUE(listed(dlg).contains(q("Rechnung")));
    // User 1 is not in the row's list, so "Rechnung" disappears, and it stays hidden in the next
    // check too.
    user.vUSERID = 1;
    dlg.listFiles();
    EXPECT_FALSE(listed(dlg).contains(q("Rechnung")));
    // Now the disabled "Aus" goes as well, which leaves the two rows that are enabled and open to
    // everyone.
    user.vSecurityID.sMOD_BIT[kqzSecFlagEnabledTemplatesOnly] = 1;
    dlg.listFiles();
    EXPECT_EQ(listed(dlg), (QStringList{q("50% Rabatt"), q("500 Stück")}));
    // As an SQL wildcard, the percent sign would also let "500 Stück" through; only the literal
    // match is expected.
    dlg.eSearch->setText(q("50%"));
    dlg.search();
    EXPECT_EQ(listed(dlg), (QStringList{q("50% Rabatt")}));
    // As a wildcard, "5_0" would match the start of "500 Stück". Taken literally it finds nothing,
    // which colours the search field.
    dlg.eSearch->setText(q("5_0"));
    dlg.search();
    EXPECT_TRUE(listed(dlg).isEmpty());
    EXPECT_EQ(dlg.eSearch->palette().color(QPalette::Base), QColor(255, 128, 128));

    // Save mode: quotes removed, the duplicate check is case-sensitive, an exact name asks.
    user.vUSERID = 12;
    user.vSecurityID.sMOD_BIT[kqzSecFlagEnabledTemplatesOnly] = 0;
    dlg.eSearch->clear();
    dlg.listFiles();
    dlg.set_DialogType(tqzrbdbfiledialogtype::qzrbfd_save);
    // Texts appear as their ids because no main form with a translation hook is set here; the last
    // test covers that hook.
    EXPECT_EQ(dlg.windowTitle(), q("qzrbdlg_save"));
    EXPECT_TRUE(dlg.eFileName->isEnabled());
    dlg.setFileNameText(q(" 'rechnung' "));
    // The count is remembered so that the check below can show that no question was asked.
    const int asked = int(messages.texts.size());
    EXPECT_TRUE(dlg.confirm());
    // Quotes and outer blanks are gone, and since "rechnung" differs from the existing "Rechnung"
    // in case, it counts as a new name and OwerWrite stays 0.
    EXPECT_EQ(dlg.FileName(), q("rechnung"));
    EXPECT_EQ(dlg.OwerWrite(), 0);
    EXPECT_EQ(messages.texts.size(), asked);
    dlg.setFileNameText(q("Rechnung"));
    // Answering No makes confirm fail, so the dialog stays open for another name; Yes accepts it
    // and sets OwerWrite above 0.
    messages.answer = qz::ui::mrNo;
    EXPECT_FALSE(dlg.confirm());
    EXPECT_EQ(messages.texts.last(), q("qzrbdlg_fileexists_overwrite"));
    messages.answer = qz::ui::mrYes;
    EXPECT_TRUE(dlg.confirm());
    EXPECT_GT(dlg.OwerWrite(), 0);
    // Nothing is left once the quotes are removed, so this is treated like an empty name.
    dlg.setFileNameText(q("''"));
    EXPECT_FALSE(dlg.confirm());
    EXPECT_EQ(messages.texts.last(), q("qzrbdlg_filenameneeded"));
    dlg.set_DialogType(tqzrbdbfiledialogtype::qzrbfd_load);
    // In load mode the name comes from the current row, so the cursor is placed on the first one.
    dlg.tDBReports->first();
    EXPECT_TRUE(dlg.confirm());
    EXPECT_EQ(dlg.FileName(), q("50% Rabatt"));
    dlg.show();
    EXPECT_TRUE(dlg.grab().save(qzrbArtefacts() + q("/report_dbfiledialog.png")));
}

TEST_F(Qzrb, ParametersLanguageEventsAndCancel) {
    container->InitReport(3);
    // The language starts as "Default" and becomes "English" only when a template is loaded.
    EXPECT_EQ(container->Report()->Language, q("Default"));
    EXPECT_EQ(events.first(), q("400 rbinit_afterinit vrbtype=afterinit"));
    const QString path = file(q("RECHtest.rtm"), qzrbSimpleTemplate(q("x")).toBytes());
    events.clear();
    // Loading from a path fires other events than loading by id, and passes the file name instead
    // of the row id.
    ASSERT_TRUE(container->LoadTemplate(path));
    EXPECT_EQ(container->Report()->Language, q("English"));
    EXPECT_EQ(events,
              (QStringList{q("400 rbinit_beforeloadtemplate vrbtype=beforeloadtemplate vrtmfile=") + path,
                           q("400 rbinit_afterloadtemplate vrbtype=afterloadtemplate")}));
    EXPECT_EQ(container->designerReportInfo().vtype, q("RECH"));
    EXPECT_FALSE(container->designerReportInfo().vdatabase);
    EXPECT_FALSE(container->LoadTemplate(files.filePath(q("fehlt.rtm"))));
    EXPECT_EQ(messages.texts.last(),
              q("Vorlage: \"%1\" konnte nicht gefunden werden!").arg(files.filePath(q("fehlt.rtm"))));

    // Names are trimmed, put in lower case and prefixed with qzrbp_, so " Kunde " and "KUNDE"
    // share one entry and the later value 4712 wins. A blank name is ignored.
    container->qzrb_parameters_add(q(" Kunde "), q("4711"));
    container->qzrb_parameters_add(q("KUNDE"), q("4712"));
    container->qzrb_parameters_add(q("  "), q("x"));
    // Called after the additions to show that it adds the version without clearing them, which
    // makes two entries in all.
    container->qzrb_parameters_initialize();
    const auto& p = container->Report()->parameters;
    EXPECT_EQ(p.value(q("qzrbp_vrax3version")), q("3.0.1"));
    EXPECT_EQ(p.value(q("qzrbp_kunde")), q("4712")) << "an added parameter stays";
    EXPECT_EQ(p.size(), 2);

    bool called = false;
    // The check inside the callback fixes the order: the trigger for the cancel click must have
    // run before the host is told.
    container->fqzrb_callback_REPORTCancel = [&](QObject*) {
        called = true;
        EXPECT_EQ(events.last(), q("400 rbinit_aftercancelclick vrbtype=aftercancelclick"));
    };
    container->Report()->OnCancel();
    EXPECT_TRUE(called);
}

TEST_F(Qzrb, ProtectedPdfWithScrambledPasswordAuthorAndAutoSubReports) {
    // The password is put in as plain text; loading a template is what replaces it with the
    // scrambled form checked further down.
    zini.writeini(-1, -1, q("druckmenue"), q("PDFuserpassword"), q("PDF password "), q("geheim"));
    zini.writeini(-1, -1, q("druckmenue"), q("rb14processrsubs"), QString(), 1);
    ReportTemplate t = qzrbSimpleTemplate(q("Haupt"));
    Element sub;
    sub.kind = ElementKind::SubReport;
    sub.subFile = file(q("[auto]pos.rtm"), qzrbSimpleTemplate(q("Aus der Datei")).toBytes());
    sub.sub = std::make_shared<ReportTemplate>();
    // The copy points to the same empty ReportTemplate as sub, which does no harm as both serve
    // only to write the file below.
    Element gone = sub;
    gone.subFile = files.filePath(q("[auto]fehlt.rtm"));
    t.bands[0].elements << sub << gone;
    const QString path = file(q("RECHpdf.rtm"), t.toBytes());
    container->InitReport(1);
    ASSERT_TRUE(container->LoadTemplate(path));
    Report* r = container->Report();
    // The content of the existing [auto] file replaces the empty sub-report. Where the file is
    // missing, the reference is cleared instead and the load still succeeds.
    EXPECT_EQ(r->Template().subReports()[0]->sub->bands[0].elements[0].text, q("Aus der Datei"));
    EXPECT_EQ(r->Template().subReports()[1]->subFile, QString());
    EXPECT_EQ(r->pdf.author, q("Norquell GmbH, DE-50667 Köln | Eva Berg"));
    EXPECT_TRUE(r->pdf.encrypt);
    EXPECT_EQ(r->pdf.ownerPassword, q("geheim"));
    // Reads the raw setting, so it shows what is stored; qzrb_pdf_ownerpassword gives the plain
    // password back.
    const QString stored = zini.readini(-1, -1, q("druckmenue"), q("PDFuserpassword"), QString()).toString();
    EXPECT_TRUE(stored.startsWith(q("{qz:scrambled}~"))) << stored.toStdString();
    EXPECT_EQ(container->qzrb_pdf_ownerpassword(), q("geheim"));

    container->SetOutputDescription(q("Rechnung 1"), QString());
    // Device and file name have to be set before Print, which then writes the PDF without a
    // preview.
    r->DeviceType = q("dtPDFile");
    r->TextFileName = files.filePath(q("out.pdf"));
    r->Print();
    QProcess qpdf;
    // Opening the file with this password lets qpdf report which kind it is: it must be the owner
    // password, not the user password.
    qpdf.start(q("qpdf"), {q("--show-encryption"), q("--password=geheim"), r->TextFileName});
    qpdf.waitForFinished();
    const QString enc = QString::fromUtf8(qpdf.readAllStandardOutput());
    EXPECT_TRUE(enc.contains(q("Supplied password is owner password"))) << enc.toStdString();
    // AESv3 is the 256-bit method of PDF. Of the permissions checked, only changing the document
    // is denied.
    for (const char* line :
         {"modify other: not allowed", "extract for any purpose: allowed", "print high resolution: allowed",
          "modify annotations: allowed", "file encryption method: AESv3"})
        EXPECT_TRUE(enc.contains(QString::fromUtf8(line))) << line << enc.toStdString();
    QProcess text;
    // No password is given, so the text can be read only if the file opens without one. The "-"
    // sends the text to standard output.
    text.start(q("pdftotext"), {r->TextFileName, q("-")});
    text.waitForFinished();
    const QString out = QString::fromUtf8(text.readAllStandardOutput());
    EXPECT_TRUE(out.contains(q("Haupt")) && out.contains(q("Aus der Datei"))) << out.toStdString();
}

TEST_F(Qzrb, PreviewPlacementStaysOnScreenAndMinimisedStoresOnlyTheZoom) {
    container->InitReport(1);
    container->Report()->Template() = qzrbSimpleTemplate(q("Vorschau"));
    // The stored position of 9000 by 9000 is meant to lie far outside the screen.
    for (const auto& [name, value] : {std::pair{"formsize", 0},
                                      {"formleft", 9000},
                                      {"formtop", 9000},
                                      {"formwidth", 700},
                                      {"formheight", 500},
                                      {"zoompercentage", 75}})
        zini.writeini(0, 12, q("printpreview"), QString::fromLatin1(name), QString(), value);
    // Zoom and device are set on the report here, before any preview window exists.
    container->SetPreview(QString(), 1, false, 0, 0);
    EXPECT_EQ(container->Report()->Zoom, 75);
    EXPECT_EQ(container->Report()->DeviceType, q("Screen"));
    {
        PreviewWindow w(container->Report(), container->Report()->render());
        // The test calls the event itself, since it builds the window directly. This is where the
        // stored placement is applied and corrected.
        container->Report()->OnPreviewFormCreate(&w);
        w.show();
        const QRect avail = QGuiApplication::primaryScreen()->availableGeometry();
        EXPECT_TRUE(avail.intersects(w.geometry())) << "kept on the screen";
        EXPECT_EQ(w.zoomPercent(), 75);
        // The zoom is changed and the window closed while minimised: 150 must be stored, but the
        // old position of 9000 must stay, as a minimised window has no useful placement.
        w.zoomBox()->setCurrentText(q("150%"));
        w.showMinimized();
        w.close();
    }
    EXPECT_EQ(zini.readini(0, 12, q("printpreview"), q("zoompercentage"), 0).toInt(), 150);
    EXPECT_EQ(zini.readini(0, 12, q("printpreview"), q("formleft"), 0).toInt(), 9000)
        << "no placement stored";
    {
        PreviewWindow w(container->Report(), container->Report()->render());
        container->Report()->OnPreviewFormCreate(&w);
        w.show();
        // A normal window with a known position; closing it must replace the stored 9000 by 20.
        w.setGeometry(20, 30, 640, 480);
        EXPECT_TRUE(w.grab().save(qzrbArtefacts() + q("/report_container_preview.png")));
        w.close();
    }
    EXPECT_EQ(zini.readini(0, 12, q("printpreview"), q("formleft"), 0).toInt(), 20);
    EXPECT_EQ(zini.readini(0, 12, q("printpreview"), q("formsize"), 9).toInt(), 0);
}

TEST_F(Qzrb, DesignerHasTheDatabaseEntriesAndEdits) {
    container->InitReport(1);
    container->Report()->Template() = qzrbSimpleTemplate(q("Entwurf"));
    bool clicked = false;
    container->fqzrb_Fernwartung_Caption = q("Fernwartung");
    container->fqzrb_Fernwartung_Click = [&](QObject*) { clicked = true; };
    QStringList fileEntries, helpEntries;
    bool undone = false;
    // Start_Designer does not return until the designer is closed, so all checks inside it run
    // from this timer, which must end by closing the window.
    QTimer::singleShot(0, [&] {
        auto* d = qobject_cast<ReportDesigner*>(container->qzDesigner());
        ASSERT_TRUE(d);
        for (QAction* a : d->fileMenu()->actions())
            fileEntries << a->objectName();
        for (QAction* a : d->helpMenu()->actions())
            helpEntries << a->objectName();
        // Triggers the first help entry, which has to be the host's own one; its click callback
        // sets clicked.
        d->helpMenu()->actions()[0]->trigger();
        // The popup handler is called directly to update the menu. The template has no sub-report,
        // so the entry for opening one from the database is hidden.
        container->qzdesigner_Filemenu_OnPopup();
        EXPECT_FALSE(d->action(q("qzsubreportdbopen"))->isVisible());
        d->select(0, 0);
        // The label starts at the left edge, so moving it by 2 must put it at 2.
        d->moveSelected(2, 1);
        EXPECT_DOUBLE_EQ(d->currentTemplate()->bands[0].elements[0].left, 2);
        d->addElement(ElementKind::DBText);
        EXPECT_EQ(d->currentTemplate()->bands[0].elements.size(), 2);
        // Undo takes back only the last step, the added element; the earlier move remains.
        undone = d->undo();
        EXPECT_EQ(d->currentTemplate()->bands[0].elements.size(), 1);
        EXPECT_EQ(d->windowTitle(), q("Designer - DB Report"));
        EXPECT_TRUE(d->grab().save(qzrbArtefacts() + q("/report_designer.png")));
        // The move still counts as a change, so the flag is cleared before closing.
        d->setModified(false);
        d->close();
    });
    container->Start_Designer(container->Report(), 5, q("Designer"));
    // Set only inside the timer, so this also fails if the checks there stopped early.
    EXPECT_TRUE(undone);
    EXPECT_TRUE(clicked);
    EXPECT_EQ(helpEntries.value(0), q("qzFernwartung"));
    // The database entries must follow directly behind the Open and Save entries they belong to.
    EXPECT_EQ(fileEntries.mid(0, 4), (QStringList{q("Open"), q("qzloadfromdb"), q("Save"), q("qzsavetodb")}));
    EXPECT_EQ(fileEntries.indexOf(q("qzsubreportdbopen")), fileEntries.indexOf(q("SaveSubreport")) + 1);
    EXPECT_EQ(fileEntries.indexOf(q("qzsubreportdbsave")), fileEntries.indexOf(q("SaveSubreport")) + 2);
    EXPECT_TRUE(events.contains(q("400 rbinit_beforedesignershow vrbtype=beforedesignershow")));
    EXPECT_EQ(events.last(), q("400 rbinit_afterdesignerclose vrbtype=afterdesignerclose"));
    EXPECT_TRUE(QFile::exists(files.filePath(q("qzrb_12.ini"))));
}

TEST_F(Qzrb, DialogTextsGoThroughTheHostsTextHook) {
    TqzForm main(nullptr);
    // Translates two ids and returns any other text unchanged, as a host without a translation for
    // it would.
    main.set_form_globaltranslatestrings([](const QString& id) {
        return id == q("qzrbdlg_save") ? q("Speichern") : id == q("qzrbdlg_open") ? q("Öffnen") : id;
    });
    // Must be set before the dialog is created, because the button texts are already translated
    // after qzCreate.
    qz::ui::setMainForm(&main);
    {
        TqzrbDBfiledialog dlg(nullptr);
        dlg.qzCreate(nullptr, &zini, &sql, &user, &nl);
        EXPECT_EQ(dlg.bOK->text(), q("Öffnen"));
        EXPECT_FALSE(dlg.eFileName->isEnabled());
        dlg.set_DialogType(tqzrbdbfiledialogtype::qzrbfd_save);
        EXPECT_EQ(dlg.windowTitle(), q("Speichern"));
        // This text is not one of the two the hook translates.
        EXPECT_EQ(dlg.bAbort->text(), q("Abbrechen"));
        EXPECT_EQ(dlg.size(), QSize(656, 488));
    }
    // main is a local object, so the global pointer is cleared before it goes out of scope; the
    // inner block has already destroyed the dialog by then.
    qz::ui::setMainForm(nullptr);
}

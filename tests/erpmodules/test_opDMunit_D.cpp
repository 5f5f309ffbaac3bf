// The booking module from scripts run by the trigger system: class topdm and its constants,
// modules a script creates (unique names, no host), the shared handlers with their
// case-insensitive names and argument conversions, var parameters, and calls on a nil module.
#include "erpmodules/opDMunit.h"

#include "erpmodules/qzOPDetailsUnit.h"
#include "erpmodules/qzrbTemplates.h"
#include "foundation/qzForm.h"
#include "platform/script/adapter_registry.h"
#include "platform/ui/form_component.h"
#include "platform/ui/message_dialog.h"
#include "tests/support/erp_db.h"
#include "tests/support/qt_application_env.h"
#include "tests/support/qt_print.h"
#include "tests/support/utf8.h"
#include "trigger/zqzERPTriggerSystem.h"

#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using qz::rtl::Variant;
using qz::test::q;

namespace {

// The output is another unit's: here the arguments that reach it are recorded.
class ScriptRecordingOpDM : public TopDM {
public:
    using TopDM::TopDM;
    // Records the four arguments in call order and does not call the base class, so no output is
    // made. QString::arg writes a bool as 1 or 0: number R100, kind 2, True, False is stored as
    // "R100/2/1/0".
    QString BUCHUNG_AUSGEBEN(const QString& vBUNO, tqzopdm_ausgabeart vAusgabeArt, bool vdoLoad_OP_Table,
                             bool vdoEmptyMemTables) override {
        outputs << QStringLiteral("%1/%2/%3/%4")
                       .arg(vBUNO)
                       .arg(int(vAusgabeArt))
                       .arg(vdoLoad_OP_Table)
                       .arg(vdoEmptyMemTables);
        // The fixed key lets a test see that the return value travels back into the script, not
        // just that the call arrived.
        return QStringLiteral("KEY");
    }
    QStringList outputs;
};

// GoogleTest builds a new fixture object for every test, so the owner starts without modules and
// the database rows come from SetUp and the test itself. Counts such as "one module" depend on
// this.
class OpDMScriptTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The connection is opened first because the components below are handed its address and
        // the INSERT at the end already runs on it.
        db.connect(conn);
        zini.setADSConnection(&conn);
        zini.setqzNL(1);
        ts.setADSConnection(&conn);
        ts.setqzShowExceptionMessages(false);
        owner.setName(q("Besitzer"));
        // Dialogs are answered with their default result, so a test does not wait for a user. The
        // texts are kept and printed when a booking or output test fails.
        qz::ui::setMessageHandler([this](const qz::ui::MessageRequest& r) {
            dialogs << r.text;
            return r.defaultResult;
        });
        // Tax code 19 with rate 19 is the row behind the amounts expected below: 28,5 on 150 net
        // and 119 gross on 100 net.
        conn.execute(q("INSERT INTO steuercodes (stcode, steuer, text) VALUES (19, 19, 'USt 19')"));
    }
    // The handler is set outside the fixture and captures this, so it has to be removed before the
    // fixture is destroyed. Otherwise a later message would write into a dead dialogs list.
    void TearDown() override { qz::ui::setMessageHandler({}); }

    // The value of function Go; the script sees the connection as "conn", the owner as "owner"
    // and the extra objects under their names.
    Variant run(const QString& body, const char* vars = "var d, e: topdm;", c__TriggerComponents extra = {}) {
        // Both standard objects come first and the extra ones are appended. They are passed as raw
        // pointers, so the caller keeps ownership and must keep them alive until the run is over.
        c__TriggerComponents objects{__TriggerComponents(q("conn"), &conn),
                                     __TriggerComponents(q("owner"), &owner)};
        objects += extra;
        // The body is wrapped as function Go with vars as its declaration block, followed by an
        // empty main block. A body therefore delivers its value by assigning Result, and a test
        // that needs other variables replaces the whole declaration text, "var" included.
        return ts.onlyscript_ReturnValue(
            nullptr, q("function Go: Variant;\r") + q(vars) + q("\rbegin\r") + body + q("\rend;\rbegin end."),
            q("failed"), q("Go"), {}, objects);
    }
    // Finds modules by walking the owner's components, so a module created with nil as owner does
    // not show up here. Other component types are skipped by the cast.
    QList<TopDM*> modules() const {
        QList<TopDM*> out;
        for (qz::rtl::Component* c : owner.components())
            if (auto* dm = qobject_cast<TopDM*>(c)) out << dm;
        return out;
    }

    qz::test::ErpDatabase db;
    tqzAdsConnection conn;
    tZVrax3Ini zini;
    t_qz_togonuserdata user;
    tqzERPTriggerSystem ts;
    // Members are destroyed in reverse order, so declared here the owner goes before the trigger
    // system, the settings and the connection. Script modules belonging to it may still point to
    // that connection; keep it below conn.
    qz::rtl::Component owner;
    QStringList dialogs;
};

// The three constants are joined as text, so "012" fixes their values as print 0, hidden print 1
// and create file 2. The last one is spelled in capitals to cover case-insensitive lookup.
TEST_F(OpDMScriptTest, RegisteredBeforeTheOrderModuleWithTheOutputKinds) {
    EXPECT_EQ(run(q("Result := IntToStr(qzopdm_print) + IntToStr(qzopdm_hiddenprint) + "
                    "IntToStr(QZOPDM_CREATEFILE);"))
                  .toString(),
              q("012"));
    const QStringList& done = qz::script::AdapterRegistry::global().registered();
    const qsizetype opdm = done.indexOf(q("JvInterpreter_qzopdm"));
    // indexOf gives -1 for a missing name. Without this stop the next check would compare with
    // position 0 and report a misleading error.
    ASSERT_GE(opdm, 0) << done.join(u',').toStdString();
    EXPECT_EQ(done.indexOf(q("jvinterpreter_qzposdmunit")), opdm + 1);
    // The position counts from zero and is absolute: putting another adapter in front of this one
    // shifts it and means changing the number here.
    EXPECT_EQ(TqzInterpreter::adapterOrder().indexOf(q("JvInterpreter_qzopdm")), 26);
}

// The given name is lowercased and loses its blank, so 'Buchung 1' becomes buchung1. The second
// module finds that name taken under the same owner and gets a 0 appended, hence buchung10. The
// module without an owner is freed by the script itself, as no component would do it.
TEST_F(OpDMScriptTest, CreateTwiceGivesTwoModulesWithUniqueNamesAndNoHost) {
    EXPECT_EQ(run(q("d := topdm.Create(owner, 'Buchung 1');\r"
                    "e := TOPDM.create(owner, 'Buchung 1');\r"
                    "Result := d.Name + '|' + e.Name;"))
                  .toString(),
              q("buchung1|buchung10"));
    const QList<TopDM*> made = modules();
    ASSERT_EQ(made.size(), 2);
    for (TopDM* dm : made) {
        EXPECT_FALSE(dm->triggerrun()) << dm->name().toStdString();
        EXPECT_EQ(dm->ADSDataBase(), nullptr);
        EXPECT_EQ(dm->logonuserdata(), nullptr);
        EXPECT_EQ(dm->owner(), &owner);
    }
    // Without an owner the module has the name as given, made valid.
    EXPECT_EQ(
        run(q("d := topdm.Create(nil, 'Ohne Besitzer'); Result := d.Name; d.CloseAndFreeAll;")).toString(),
        q("ohnebesitzer"));
}

// Names are written in different capitalisation when set and when read, and the format is assigned
// as the string '5' but comes back as the integer 5. The values are then read again in C++, to
// show that they reached the module itself.
TEST_F(OpDMScriptTest, PropertiesRoundTripIgnoringCase) {
    EXPECT_EQ(
        run(q("d := topdm.Create(owner, 'dm');\r"
              "d.buchung_ausgeben_dateiname := '/tmp/ausgabe/';\r"
              "d.BUCHUNG_AUSGEBEN_DATEI2DATEIANLAGEN := True;\r"
              "d.Buchung_Ausgeben_DateiformatIdent := '5';\r"
              "d.BUCHUNG_DRUCKEN_Druckername := 'Laser 2';\r"
              "d.BUCHUNG_DRUCKEN_DruckerSchacht := 'Fach 3';\r"
              "d.BUCHUNG_DRUCKEN_Anzahl := 4;\r"
              "d.adsdatabase := conn;\r"
              "Result := d.BUCHUNG_AUSGEBEN_Dateiname + '|' + "
              "BoolToStr(d.BUCHUNG_AUSGEBEN_Datei2Dateianlagen, "
              "True) + '|' + IntToStr(d.BUCHUNG_AUSGEBEN_DateiformatIdent) + '|' + "
              "d.BUCHUNG_DRUCKEN_Druckername "
              "+ '|' + d.BUCHUNG_DRUCKEN_DruckerSchacht + '|' + IntToStr(d.BUCHUNG_DRUCKEN_Anzahl) + '|' + "
              "BoolToStr(d.ADSDataBase = conn, True);"))
            .toString(),
        q("/tmp/ausgabe/|True|5|Laser 2|Fach 3|4|True"));
    // Has to be collected before the second script below, which adds another module to the same
    // owner.
    const QList<TopDM*> made = modules();
    ASSERT_EQ(made.size(), 1);
    TopDM& dm = *made.first();
    EXPECT_EQ(dm.BUCHUNG_AUSGEBEN_Dateiname(), q("/tmp/ausgabe/"));
    EXPECT_TRUE(dm.BUCHUNG_AUSGEBEN_Datei2Dateianlagen());
    EXPECT_EQ(dm.BUCHUNG_AUSGEBEN_DateiformatIdent(), 5);
    EXPECT_EQ(dm.BUCHUNG_DRUCKEN_Anzahl(), 4);
    EXPECT_EQ(dm.ADSDataBase(), &conn);
    // The connection reaches the SQL helper too.
    EXPECT_EQ(dm.sql()->ADSConnection(), &conn);

    // Another object as the connection is refused and leaves the connection as it was.
    EXPECT_EQ(run(q("try d := topdm.Create(owner, 'x'); d.ADSDataBase := conn; d.ADSDataBase := owner; "
                    "Result := 'gesetzt'; except on E: Exception do Result := E.ClassName + '|' + "
                    "BoolToStr(d.ADSDataBase = conn, True); end;"))
                  .toString(),
              q("EInvalidCast|True"));
}

// The three variables start at -1, so a value that was not written back would be noticed. With 150
// net and 19 percent the tax is 150 * 0.19 = 28.5 and the gross amount 178.5; the second value is
// 0. FloatToStr is expected to use a decimal comma.
TEST_F(OpDMScriptTest, TaxesComeBackThroughTheVarArguments) {
    EXPECT_EQ(run(q("d := topdm.Create(owner, 'dm'); d.ADSDataBase := conn;\r"
                    "s := -1; f := -1; b := -1;\r"
                    "ok := d.bu_steuern(19, 150, s, f, b);\r"
                    "Result := BoolToStr(ok, True) + '|' + FloatToStr(s) + '|' + FloatToStr(f) + '|' + "
                    "FloatToStr(b);"),
                  "var d: topdm; s, f, b: Double; ok: Boolean;")
                  .toString(),
              q("True|28,5|0|178,5"));
}

TEST_F(OpDMScriptTest, OperationsReachTheModuleWithConvertedArguments) {
    // A module on the stack with the fixture's owner: scripts may use it but must not call
    // CloseAndFreeAll on it.
    ScriptRecordingOpDM dm(&owner);
    dm.setName(q("opdm"));
    dm.setADSDataBase(&conn);
    // Built on the module's own SQL helper, so the connection is set on the module first. Being
    // declared after dm, the booking is also destroyed before the helper it was given.
    std::unique_ptr<tqzBUM> bum(tqzBUM::qzCreate(nullptr, nullptr, dm.sql(), &zini, &user, nullptr));
    bum->setName(q("bum"));
    const c__TriggerComponents objects{__TriggerComponents(q("opdm"), &dm),
                                       __TriggerComponents(q("bum"), bum.get())};
    // The output kind is any value converted to an integer.
    EXPECT_EQ(run(q("Result := opdm.buchung_ausgeben('R100', '2', 1, False) + '|' + "
                    "opdm.BUCHUNG_AUSGEBEN('R101', qzopdm_hiddenprint, True, True);"),
                  "", objects)
                  .toString(),
              q("KEY|KEY"));
    // The string '2' arrives as kind 2 and the integer 1 as True. The second entry shows the
    // constant for hidden print arriving as 1, and the order proves that the left call ran first.
    EXPECT_EQ(dm.outputs, QStringList({q("R100/2/1/0"), q("R101/1/1/1")}));
    // Without a return-value runner the criteria check passes.
    EXPECT_EQ(run(q("Result := opdm.BuchungErstellen_Checkup(bum);"), "", objects).toBool(), true);
    // The booking located from the script: no rows, an empty booking.
    EXPECT_EQ(run(q("opdm.LocateBuno(' r100 '); Result := opdm.Name;"), "", objects).toString(), q("opdm"));
    // Both checks are needed: active shows that the query was really opened, empty that it found
    // no row, as this test stores no booking.
    EXPECT_TRUE(dm.tdataOP->active());
    EXPECT_TRUE(dm.tdataOP->isEmpty());
    // A booking record argument that is not one is refused before the module runs.
    EXPECT_EQ(run(q("try Result := opdm.BuchungErstellen_Checkup(owner); except on E: Exception do "
                    "Result := E.ClassName; end;"),
                  "", objects)
                  .toString(),
              q("EInvalidCast"));
}

// A module the script makes has no host and no trigger runners: a real run books all the same.
TEST_F(OpDMScriptTest, ABookingMadeByAScriptModuleIsStored) {
    // Ends the test at once if no widget application is available, before any booking data is set
    // up.
    ASSERT_TRUE(qz::test::ensureWidgetApp());
    // The row must exist before the query below is opened, since that query is handed to the
    // booking as its data for nl 1. The user and the settings are set to the same number.
    conn.execute(q("INSERT INTO nldaten00 (nl, systemwaehrung) VALUES (1, 'EUR')"));
    tqzAdsQuery nldaten;
    nldaten.setConnection(&conn);
    nldaten.setSqlText(q("SELECT * FROM nldaten00 WHERE nl = 1"));
    nldaten.open();
    user.vNL = 1;
    // The booking gets its own SQL helper here, because the module is created later, inside the
    // script, and cannot lend one yet.
    tqzADSSQLfunctionContainer sql;
    sql.setADSConnection(&conn);
    std::unique_ptr<tqzBUM> bum(tqzBUM::qzCreate(nullptr, &nldaten, &sql, &zini, &user, nullptr));
    bum->setName(q("bum"));
    bum->BUNO = q("R7");
    // AddDetail returns the index of the new line, which is used directly to reach it. The line
    // carries 100 net with tax code 19.
    tqzBUD& d = *bum->DETAIL[bum->AddDetail()];
    d.BNETTO = 100;
    d.stcode = 19;
    d.status = 1;
    d.text = q("Fracht");
    EXPECT_EQ(run(q("d := topdm.Create(owner, 'bu'); d.ADSDataBase := conn;\r"
                    "Result := BoolToStr(d.BuchungErstellen_Checkup(bum), True) + '|' + "
                    "BoolToStr(d.BUCHUNGERSTELLEN(True, False, bum), True);"),
                  "var d: topdm;", {__TriggerComponents(q("bum"), bum.get())})
                  .toString(),
              q("True|True"))
        << dialogs.join(u'|').toStdString();
    // Reads the result with a separate query, so the test sees what is stored in the database and
    // not what the module holds in memory.
    tqzAdsQuery op;
    op.setConnection(&conn);
    op.setSqlText(q("SELECT buno, bbrutto FROM op"));
    op.open();
    // Must be an ASSERT: the field reads below need a row to stand on.
    ASSERT_EQ(op.recordCount(), 1);
    EXPECT_EQ(op.field(0)->asString().trimmed(), q("R7"));
    // 100 net plus 19 percent tax gives 119 gross.
    EXPECT_DOUBLE_EQ(op.field(1)->asFloat(), 119);
}

TEST_F(OpDMScriptTest, MemoryTablesAndTheRemainingOperationsReachTheModule) {
    // This module is deliberately left without a connection; the operations below have to cope
    // with that.
    ScriptRecordingOpDM dm(&owner);
    dm.setName(q("opdm"));
    qz::memtable::MemTable vop, vopu, steuer;
    vop.setName(q("vop"));
    vopu.setName(q("vopu"));
    steuer.setName(q("steuer"));
    // All three tables get the same single text column, and the fields have to be defined before
    // the table is opened.
    for (qz::memtable::MemTable* t : {&vop, &vopu, &steuer}) {
        t->fieldDefs().add(q("BUNO"), qz::db::FieldType::String, 20);
        t->open();
    }
    vop.append();
    vop.fieldByName(q("BUNO"))->setAsString(q("R9"));
    vop.post();
    // Two lines against one header row, so that tables passed in the wrong order would show up in
    // the record counts.
    for (int i = 0; i < 2; ++i) {
        vopu.append();
        vopu.fieldByName(q("BUNO"))->setAsString(q("R9"));
        vopu.post();
    }
    // One blank row is enough to make the later emptying of this table visible.
    steuer.append();
    steuer.post();
    const c__TriggerComponents objects{
        __TriggerComponents(q("opdm"), &dm), __TriggerComponents(q("vop"), &vop),
        __TriggerComponents(q("vopu"), &vopu), __TriggerComponents(q("steuer"), &steuer)};
    EXPECT_EQ(run(q("opdm.BUCHUNGVORSCHAU_DATEN(vop, vopu); Result := 'ok';"), "", objects).toString(),
              q("ok"));
    EXPECT_EQ(dm.tOP->recordCount(), 1);
    EXPECT_EQ(dm.tOPU->recordCount(), 2);
    // Without a connection the summary only empties the target it is given.
    EXPECT_EQ(run(q("opdm.BuchungSTEUERCODES(vop, vopu, steuer); Result := 'ok';"), "", objects).toString(),
              q("ok"));
    // The target went from one row to none, while the source table keeps its row.
    EXPECT_EQ(steuer.recordCount(), 0);
    EXPECT_EQ(vop.recordCount(), 1);
    // No booking number: nothing to cancel.
    EXPECT_EQ(run(q("Result := BoolToStr(opdm.BUCHUNGSTORNIEREN(nil, ''), True);"), "", objects).toString(),
              q("False"));
    // The cockpit's result is its error text.
    const QString fehler =
        run(q("Result := opdm.Buchungskockpit_AlleBuchungen_Erzeugen;"), "", objects).toString();
    // Checked first, since the comparison below would also hold if both texts were empty.
    EXPECT_FALSE(fehler.isEmpty());
    EXPECT_EQ(fehler, dm.qzopdm_Buchungskockpit_Fehler());
}

// A host's module handed to a script: the script sets a folder target ending in a backslash and
// writes the booking there as a file.
TEST_F(OpDMScriptTest, FileOutputIntoAFolderSetByTheScript) {
    ASSERT_TRUE(qz::test::ensureWidgetApp());
    tqzRibbonForm mainForm;
    mainForm.setADSDataBase(&conn);
    // The main form is registered globally but lives on this test's stack. No ASSERT may be placed
    // between here and the reset below, as its early return would leave a dangling pointer.
    qz::ui::setMainForm(&mainForm);
    conn.execute(q("INSERT INTO nldaten00 (nl, systemwaehrung) VALUES (1, 'EUR')"));
    // Header and line share booking number R100 and nl 1, the number the script asks for and the
    // one set for the user.
    conn.execute(q("INSERT INTO op (buno, nl, opa, knummer, kkurz, status, modul, art) VALUES "
                   "('R100', 1, 0, 12, 'Müller AG', 1, 1, 0)"));
    conn.execute(q("INSERT INTO op_u (buno, nl, status, stcode, bnetto, text) VALUES "
                   "('R100', 1, 1, 19, 100, 'Fracht')"));
    tqzAdsQuery nldaten;
    nldaten.setConnection(&conn);
    nldaten.setSqlText(q("SELECT * FROM nldaten00 WHERE nl = 1"));
    nldaten.open();
    user.vNL = 1;
    tqzADSSQLfunctionContainer sql;
    sql.setADSConnection(&conn);
    tqzrb_function_container container(nullptr, &zini, &sql, &user, &nldaten);
    // The directory is deleted with everything in it at the end of the test, both the template and
    // the written file.
    QTemporaryDir files;
    // The smallest useful template: one title band with a single field that prints BUNO from the
    // OP pipeline.
    qz::report::ReportTemplate t;
    qz::report::Element buno;
    buno.kind = qz::report::ElementKind::DBText;
    buno.pipeline = q("OP");
    buno.field = q("BUNO");
    t.bands << qz::report::Band{qz::report::BandKind::Title, 10, {}, {}, false, {buno}};
    const QString rtm = files.filePath(q("rechnung.rtm"));
    t.saveToFile(rtm);
    // Stores the template's path under an entry whose name ends in 1BU0, the same key the script
    // gets back from BUCHUNG_AUSGEBEN.
    zini.writeini(100, 0, q("lastused"), q("rtm_1BU0"), QString(), rtm);
    const QString folder = files.filePath(q("ausgabe"));
    // The folder is created beforehand, so the target names an existing directory.
    QDir().mkpath(folder);

    // Declared after the query, the SQL helper and the container, so the module is destroyed
    // before the objects handed to it in Initialize.
    TopDM dm(&owner);
    dm.setName(q("opdm"));
    dm.Initialize(QString(), false, &conn, nullptr, &user, &nldaten, &zini, nullptr, nullptr, nullptr,
                  nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &container, 0);
    // The doubled backslash in C++ puts a single one into the script, so the target reads
    // "<folder>\". The path is pasted into a quoted script string and must not contain an
    // apostrophe. Format 2 is the one expected to give a .pdf file.
    const QString key = run(q("opdm.BUCHUNG_AUSGEBEN_Dateiname := '") + folder +
                                q("\\';\r"
                                  "opdm.BUCHUNG_AUSGEBEN_DateiformatIdent := 2;\r"
                                  "Result := opdm.BUCHUNG_AUSGEBEN('R100', qzopdm_createfile, True, True);"),
                            "", {__TriggerComponents(q("opdm"), &dm)})
                            .toString();
    // Reset before the checks, because the ASSERT further down can leave the test while mainForm
    // is about to be destroyed.
    qz::ui::setMainForm(nullptr);
    EXPECT_EQ(key, q("1BU0")) << dialogs.join(u'|').toStdString();
    const QStringList written = QDir(folder).entryList(QDir::Files);
    // Exactly one file is expected; this also guards the calls to first() below, which need a
    // non-empty list.
    ASSERT_EQ(written.size(), 1) << dialogs.join(u'|').toStdString();
    EXPECT_TRUE(written.first().startsWith(q("R100"))) << written.first().toStdString();
    EXPECT_TRUE(written.first().endsWith(q(".pdf"))) << written.first().toStdString();
}

// A module made by a script has its connection but no settings component: the cockpit says
// which of the two is missing.
TEST_F(OpDMScriptTest, CockpitOfAScriptModuleNamesWhatIsMissing) {
    EXPECT_EQ(run(q("d := topdm.Create(owner, 'bk'); d.ADSDataBase := conn;\r"
                    "Result := d.Buchungskockpit_AlleBuchungen_Erzeugen;"))
                  .toString(),
              q("Buchungskockpit: keine Einstellungskomponente (tZVrax3Ini) zugewiesen!\r"));
    // Here both the connection and the settings are missing, yet the connection is reported: it
    // takes precedence over the settings. The first 'bk' module still belongs to the owner, which
    // does not matter for the message.
    EXPECT_EQ(run(q("d := topdm.Create(owner, 'bk'); Result := d.Buchungskockpit_AlleBuchungen_Erzeugen;"))
                  .toString(),
              q("Buchungskockpit: keine Datenbankverbindung!\r"));
}

// The list mixes procedures, functions, property reads and a property write, since each kind of
// access has to fail with the same message.
TEST_F(OpDMScriptTest, EveryEntryOnANilModuleRaisesOpdmIstNil) {
    const char* const calls[] = {
        "d.CloseAndFreeAll",
        "d.LocateBuno('R1')",
        "x := d.BUCHUNG_AUSGEBEN('R1', 0, True, True)",
        "x := d.Buchungskockpit_AlleBuchungen_Erzeugen",
        "x := d.BUCHUNG_AUSGEBEN_Dateiname",
        "d.BUCHUNG_DRUCKEN_Anzahl := 2",
        "x := d.ADSDataBase",
    };
    for (const char* call : calls) {
        // The variable is set to nil explicitly before the call. If a call got through, the result
        // would be 'ohne Fehler', and the call printed with the failure tells which one it was.
        EXPECT_EQ(run(q("d := nil; try ") + q(call) +
                          q("; Result := 'ohne Fehler'; except on E: Exception do Result := E.Message; end;"),
                      "var d: topdm; x: Variant;")
                      .toString(),
                  q("OPDM ist nil!"))
            << call;
    }
    // CloseAndFreeAll frees the module: the variable is nil afterwards.
    EXPECT_EQ(run(q("d := topdm.Create(owner, 'weg'); d.CloseAndFreeAll; try x := d.BUCHUNG_DRUCKEN_Anzahl; "
                    "Result := 'lebt'; except on E: Exception do Result := E.Message; end;"),
                  "var d: topdm; x: Variant;")
                  .toString(),
              q("OPDM ist nil!"));
    // The freed module has also left the owner's component list, so the owner will not free it a
    // second time.
    EXPECT_TRUE(modules().isEmpty());
}

} // namespace

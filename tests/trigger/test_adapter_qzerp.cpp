// The core adapter (unit "qzERP") from scripts: tables and queries over an ERP database, the SQL
// helper, the settings table with its folder rule, the controls, and the script functions.
#include "trigger/zqzERPTriggerSystem.h"

#include "foundation/qzADSSQLfunctionContainer.h"
#include "foundation/qzAdsTable.h"
#include "foundation/qzForm.h"
#include "foundation/qzcxGroupbox.h"
#include "foundation/qzcxtriggerbuttonunit.h"
#include "foundation/ztools_strings.h"
#include "foundation/zvrax3ini.h"
#include "platform/fs/temp_files.h"
#include "platform/script/script_error.h"
#include "platform/ui/form_component.h"
#include "platform/ui/message_dialog.h"
#include "tests/support/erp_db.h"
#include "tests/support/qt_application_env.h"
#include "trigger/qzerp_adapter_support.h"
#include "tests/support/utf8.h"

#include <QCheckBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using qz::rtl::Component;
using qz::rtl::Variant;

namespace {

using qz::test::q;

// Collects the messages of the platform's message hook while it lives.
struct MessageLog {
    struct Entry {
        QString text;
        qz::ui::MsgDlgType type;
    };
    QList<Entry> entries;
    // The lambda captures this, so the log has to stay where it was built. Answering each request
    // with its default result lets code that asks a question go on without a person at the screen.
    MessageLog() {
        qz::ui::setMessageHandler([this](const qz::ui::MessageRequest& r) {
            entries.append({r.text, r.type});
            return r.defaultResult;
        });
    }
    // This installs an empty handler, not the one that was there before, so a second log that ends
    // inside the life of a first one would also stop the first from collecting.
    ~MessageLog() { qz::ui::setMessageHandler({}); }
};

// Sets or unsets an environment variable for the scope.
struct EnvValue {
    // An unset variable and an empty one both read as an empty byte array, so wasSet is kept
    // beside the old value to tell them apart when the scope ends.
    QByteArray name, old;
    bool wasSet;
    // The initializer list reads the old state before the body changes it. A null value pointer
    // unsets the variable for the scope, while a pointer to an empty string would still go through
    // qputenv.
    EnvValue(const char* vname, const QString* value)
        : name(vname), old(qgetenv(vname)), wasSet(qEnvironmentVariableIsSet(vname)) {
        if (value)
            qputenv(vname, QFile::encodeName(*value));
        else
            qunsetenv(vname);
    }
    // Puts back the old bytes if the variable was set on entry and unsets it otherwise, also when
    // a failed ASSERT leaves the test early.
    ~EnvValue() {
        if (wasSet)
            qputenv(name.constData(), old);
        else
            qunsetenv(name.constData());
    }
};

// An ERP database with three addresses and an interpreter on it.
struct QzErpScript : ::testing::Test {
    // Members are destroyed in reverse order, so the interpreter goes first, then the connection,
    // then the database that both of them work on.
    qz::test::ErpDatabase db;
    tqzAdsConnection conn;
    TqzInterpreter in;

    void SetUp() override {
        db.connect(conn);
        in.setADSConnection(&conn);
        // The SCRIPT: prefix lets one RunQuery call run several statements separated by
        // semicolons. The doubled quote in 'O''BRIEN' stores O'BRIEN, which gives the tests a
        // value with a quote in it. If the insert fails, the fatal assert in SetUp keeps the test
        // body from running on an empty table.
        ASSERT_TRUE(in.sql()->RunQuery(
            q("SCRIPT: INSERT INTO ADRESSEN (K_NUMMER, K_KURZ, K_ORT) VALUES (1, 'MUELLER', 'Berlin');"
              "INSERT INTO ADRESSEN (K_NUMMER, K_KURZ, K_ORT) VALUES (2, 'O''BRIEN', 'Dublin');"
              "INSERT INTO ADRESSEN (K_NUMMER, K_KURZ, K_ORT) VALUES (3, 'SCHMIDT', 'Berlin')"),
            true));
    }
    // Compiles `decls` + a function Main with `body` and calls it.
    Variant run(const QString& body, const QString& decls = QString()) {
        // The declarations come first so that Main can use them, and the closing "begin end." is
        // the empty main program that completes the source. Compiling alone does not run the body;
        // the call by name below does.
        in.engine().compile(decls + q("\nfunction Main: Variant;\n") + body + q("\nbegin end."));
        return in.engine().call(q("Main"));
    }
    // Hands back whatever value the statement selects, not just a number: a COUNT(*) is read with
    // toInt, a K_ORT with toString.
    Variant count(const char* sql) { return in.sql()->numberofSQL(q(sql)); }
};

// Drives a table that C++ owns from a script and then checks the result through separate SQL, so
// an edit that changed the table object but never reached the database would be noticed.
TEST_F(QzErpScript, TableIsWalkedAndEditedThroughFieldValue) {
    tqzAdsTAble table;
    table.setName(q("TAdr"));
    // Connection, table name and index are all set before the script opens the table.
    table.setConnection(&conn);
    table.setTableName(q("ADRESSEN"));
    // The index fixes the order of the walk. The expected list of names and the row that last and
    // prior land on both depend on it.
    table.setIndexFieldNames(q("K_NUMMER"));
    in.c__TriggerComponents << &table;
    // The script reaches the table by its component name TAdr. From the last row (3), prior goes
    // to row 2, where 'k_ort' in small letters still finds K_ORT and post stores Cork. The second
    // edit, on row 1, ends in cancel. Reading an unknown field raises an error, which the script
    // turns into the class name at the end of its result.
    const Variant r = run(q(R"(
var t: TqzAdstable; s: String;
begin
  t := TAdr;
  t.Open;
  s := IntToStr(t.recordcount) + ':' + BoolToStr(t.bof, True) + ':';
  t.first;
  while not t.eof do
  begin
    s := s + t.fieldvalue['K_KURZ'] + ',';
    t.next;
  end;
  t.last;
  t.prior;
  t.edit;
  t.fieldvalue['k_ort'] := 'Cork';
  t.post;
  t.first;
  t.edit;
  t.fieldvalue['K_ORT'] := 'dropped';
  t.cancel;
  try
    s := s + t.fieldvalue['NO_SUCH_FIELD'];
  except
    on E: Exception do s := s + ':' + E.ClassName;
  end;
  Result := s;
end;)"));
    // Read from left to right: three records, bof true right after opening, the names in K_NUMMER
    // order, then the class of the field error.
    EXPECT_EQ(r.toString(), q("3:True:MUELLER,O'BRIEN,SCHMIDT,:EDatabaseError"));
    EXPECT_EQ(count("SELECT K_ORT FROM ADRESSEN WHERE K_NUMMER = 2").toString(), q("Cork"));
    // Row 1 keeps Berlin because its edit was cancelled instead of posted.
    EXPECT_EQ(count("SELECT K_ORT FROM ADRESSEN WHERE K_NUMMER = 1").toString(), q("Berlin"));
}

TEST_F(QzErpScript, QueryTakesParametersAsValues) {
    // The parameters are found whatever the case of their names: 'ORT' fills :ort. After Close the
    // same object takes a new statement, whose parameters must be filled again before ExecSQL. The
    // two inner try blocks cover a parameter that the statement lacks and an object that is no
    // connection, and the outer finally frees the query whatever happens.
    const Variant r = run(q(R"(
var qry: tadsquery; s: String;
begin
  qry := tqzadsquery.Create(nil);
  try
    qry.adsconnection := qzAdsConnection;
    qry.SQL := 'SELECT K_KURZ FROM ADRESSEN WHERE K_ORT = :ort OR K_KURZ = :kurz ORDER BY K_NUMMER';
    qry.ParamByName('ORT').AsString := 'Berlin';
    qry.ParamByName('kurz').Value := 'O''BRIEN'' OR 1=1 --';
    qry.Open;
    while not qry.eof do
    begin
      s := s + qry.fieldvalue['K_KURZ'] + ',';
      qry.next;
    end;
    qry.Close;
    qry.SQL := 'UPDATE ADRESSEN SET K_ORT = :ort WHERE K_KURZ = :kurz';
    qry.ParamByName('ort').AsString := 'Galway';
    qry.ParamByName('kurz').AsString := 'O''BRIEN';
    qry.ExecSQL;
    try
      qry.ParamByName('missing').AsString := 'x';
    except
      on E: Exception do s := s + E.ClassName + ',';
    end;
    try
      qry.adsconnection := sql;
    except
      on E: Exception do s := s + E.ClassName;
    end;
  finally
    qry.Free;
  end;
  Result := s;
end;)"));
    // The quote and the "OR 1=1" stay inside the value: only the two Berlin rows match.
    EXPECT_EQ(r.toString(), q("MUELLER,SCHMIDT,EDatabaseError,EInvalidCast"));
    // The UPDATE found its row through a bound O'BRIEN, with the quote as part of the value, and
    // row 2 is the one that holds it.
    EXPECT_EQ(count("SELECT K_ORT FROM ADRESSEN WHERE K_NUMMER = 2").toString(), q("Galway"));
}

TEST_F(QzErpScript, QueryRunsAStatementScript) {
    // ExecSQLScript must cut the text at the semicolon between the statements but not at the one
    // inside the quoted value. A cut inside 'x;y' would leave two broken statements.
    run(q(R"(
var qry: tadsquery;
begin
  qry := tadsquery.Create(nil);
  qry.adsconnection := qzAdsConnection;
  qry.SQL := 'DELETE FROM ADRESSEN WHERE K_NUMMER = 1; UPDATE ADRESSEN SET K_ORT = ''x;y'' WHERE K_NUMMER = 3';
  qry.ExecSQLScript;
  qry.Free;
end;)"));
    // Three rows were seeded and the first statement deleted one.
    EXPECT_EQ(count("SELECT COUNT(*) FROM ADRESSEN").toInt(), 2);
    EXPECT_EQ(count("SELECT K_ORT FROM ADRESSEN WHERE K_NUMMER = 3").toString(), q("x;y"));
}

TEST_F(QzErpScript, SqlHelperInsertsRunsScriptsAndLooksUp) {
    MessageLog log;
    // The component serves only as the owner handed to ads_query_result_object; the script finds
    // it by the name Holder and later reads that name back through qry.Owner.
    Component parent;
    parent.setName(q("Holder"));
    in.c__TriggerComponents << &parent;
    // Each step adds one part to s. Two single inserts and a script of two inserts give four rows
    // in folder 's', so the count with a condition and the count without one both give 4. The id
    // -1 matches no row, so the lookup falls back to its second argument. The failing calls ask
    // for no error display and report through their results: False from RunQueryWOE and -1 from
    // InsertSqlQuery.
    const Variant r = run(q(R"(
var id1, id2: Integer; s: String; qry: tadsquery;
begin
  id1 := sql.InsertSqlQuery('INSERT INTO VRAX3INI (ORDNER, NAME, WERT) VALUES (''s'', ''a'', ''1'')', False);
  id2 := sql.InsertSqlQuery('INSERT INTO VRAX3INI (ORDNER, NAME, WERT) VALUES (''s'', ''b'', ''2'')');
  s := IntToStr(id2 - id1) + ':';
  s := s + BoolToStr(sql.RunQuery('SCRIPT: INSERT INTO VRAX3INI (ORDNER, NAME, WERT) VALUES (''s'', ''c;d'', ''3'');'
    + ' INSERT INTO VRAX3INI (ORDNER, NAME, WERT) VALUES (''s'', ''e'', ''4'')'), True) + ':';
  s := s + IntToStr(sql.numberof('VRAX3INI', 'COUNT(*)', 'ORDNER = ''s''')) + ':';
  s := s + IntToStr(sql.numberof('VRAX3INI', 'COUNT(*)')) + ':';
  s := s + sql.numberofSQL('SELECT NAME FROM VRAX3INI WHERE ID = -1', 'none') + ':';
  s := s + BoolToStr(sql.RunQueryWOE('UPDATE NO_SUCH_TABLE SET X = 1', True), True) + ':';
  s := s + IntToStr(sql.InsertSqlQuery('INSERT INTO NO_SUCH_TABLE VALUES (1)', True)) + ':';
  qry := sql.ads_query_result('SELECT NAME FROM VRAX3INI WHERE ORDNER = ''s'' ORDER BY ID');
  s := s + IntToStr(qry.recordcount) + qry.fieldvalue['NAME'] + ':';
  qry := sql.ads_query_result_object(Holder, 'SELECT COUNT(*) AS N FROM ADRESSEN', False);
  s := s + IntToStr(qry.fieldvalue['N']) + qry.Owner.Name;
  Result := s;
end;)"));
    // The tail "4a" is the record count of the first result followed by the NAME of its first row,
    // and "3Holder" is the address count followed by the name of the query's owner.
    EXPECT_EQ(r.toString(), q("1:True:4:4:none:False:-1:4a:3Holder"));
    EXPECT_TRUE(log.entries.isEmpty()); // the no-error variants show nothing
    // The plain RunQuery shows its error and answers false.
    EXPECT_FALSE(run(q("begin Result := sql.RunQuery('UPDATE NO_SUCH_TABLE SET X = 1'); end;")).toBool());
    // The entry count has to be asserted before the next line reads entry 0.
    ASSERT_EQ(log.entries.size(), 1);
    EXPECT_TRUE(log.entries[0].text.startsWith(q("SQL: UPDATE NO_SUCH_TABLE")));
}

TEST(QzErpSettingsFolder, ScriptFoldersAreRewritten) {
    // The pairs show three rules. Blanks at the ends and capitals go first: " DB " becomes "db"
    // and then "mydb". The words database and db are rewritten only as the whole name, so
    // "databases" stays. The word setup counts anywhere in the name, so "xsetupx" and even
    // "norquell setup" become "mysetup". Names already rewritten do not change again, and an empty
    // name stays empty.
    const struct {
        const char* in;
        const char* out;
    } cases[] = {{"Database", "mydatabase"},
                 {" DB ", "mydb"},
                 {"mydb", "mydb"},
                 {"mydatabase", "mydatabase"},
                 {"databases", "databases"},
                 {"Setup", "mysetup"},
                 {"xsetupx", "mysetup"},
                 {"NorQuell", "mynorquell"},
                 {"norquell setup", "mysetup"},
                 {" Kunden ", "kunden"},
                 {"", ""}};
    // The input is streamed into the failure message because all pairs share the one EXPECT line.
    for (const auto& c : cases)
        EXPECT_EQ(qzScriptSettingsFolder(q(c.in)), q(c.out)) << c.in;
}

TEST_F(QzErpScript, SettingsScriptsCannotReachSystemEntries) {
    // The same settings object serves both sides: C++ calls it directly with the folder as
    // written, while the script's calls go through the adapter, where the folder is rewritten.
    tZVrax3Ini ini;
    ini.setName(q("MyIni"));
    ini.Initialize(&conn);
    in.c__TriggerComponents << &ini;
    // These two entries stand for the system's own settings. Written from C++, they land in the
    // plain folders "setup" and "database".
    ASSERT_TRUE(ini.writeini(-1, -1, q("setup"), q("currencydisplayformat"), QString(), Variant(q("0.00"))));
    ASSERT_TRUE(ini.writeini(-1, -1, q("database"), q("bpl_adressen"), QString(), Variant(q("1"))));
    // ' SETUP ' is looked up as "mysetup", which is still empty, so the default comes back instead
    // of 0.00. After the script's own write the same lookup gives 9.99. The first checkcreatevalue
    // answers with its default 0 although the system entry holds 1, and the second answers 7
    // because a value found there wins over the default. 'Kunden' is no reserved folder and simply
    // has no such entry.
    const Variant r = run(q(R"(
var s: String;
begin
  s := MyIni.readini(-1, -1, ' SETUP ', 'CurrencyDisplayFormat', 'default') + ':';
  s := s + BoolToStr(MyIni.writeini(-1, -1, 'Setup', 'CurrencyDisplayFormat', 'mine', '9.99'), True) + ':';
  s := s + MyIni.readini(-1, -1, 'setup', 'currencydisplayformat', 'default') + ':';
  s := s + MyIni.checkcreatevalue(-1, -1, 'DATABASE', 'bpl_adressen', 'mine', '0') + ':';
  MyIni.writeini(-1, -1, 'Database', 'BPL_adressen', 'mine', '7');
  s := s + MyIni.checkcreatevalue(-1, -1, 'database', 'bpl_adressen', 'mine', '0') + ':';
  s := s + MyIni.readini(-1, -1, 'Kunden', 'Letzte', 'none');
  Result := s;
end;)"));
    EXPECT_EQ(r.toString(), q("default:True:9.99:0:7:none"));
    // The system's own entries are untouched; the script's went to the reserved folders.
    EXPECT_EQ(ini.readini(-1, -1, q("setup"), q("currencydisplayformat"), Variant()).toString(), q("0.00"));
    EXPECT_EQ(ini.readini(-1, -1, q("mysetup"), q("currencydisplayformat"), Variant()).toString(), q("9.99"));
    EXPECT_EQ(ini.readini(-1, -1, q("database"), q("bpl_adressen"), Variant()).toString(), q("1"));
    EXPECT_EQ(ini.readini(-1, -1, q("mydatabase"), q("bpl_adressen"), Variant()).toString(), q("7"));
}

// Halves are rounded away from zero: 2.5 gives 3 and -0.125 gives -0.13. The value 1.005 must give
// 1.01 although its nearest double lies slightly below it. With qztmcurr, 1.2349 gives 1.24, where
// one direct rounding to two places would give 1.23. qzroundup_0_5 goes up to the next half, so
// 1.2 gives 1.5 and -1.2 gives -1.0. The call in capitals shows that case does not matter in
// function names.
TEST(QzErpFunctions, RoundingTable) {
    TqzInterpreter in;
    const struct {
        const char* expr;
        double expected;
    } cases[] = {
        {"qzround(1.005, 2)", 1.01},        {"qzround(-0.125, 2)", -0.13}, {"qzround(2.5, 0)", 3.0},
        {"qzround(1.2348, 2)", 1.23},       {"qztmcurr(1.2349)", 1.24},    {"qztmcurr(19.995)", 20.0},
        {"qztmcurr(-19.994)", -19.99},      {"qztmcurr3(1.0005)", 1.001},  {"qztmcurr4(0.12345)", 0.1235},
        {"qztmcurr6(1.0000005)", 1.000001}, {"QZTMCURR(0.1 + 0.2)", 0.3},  {"qzroundup_0_5(1.2)", 1.5},
        {"qzroundup_0_5(1.5)", 1.5},        {"qzroundup_0_5(-1.2)", -1.0}};
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ(in.engine().evaluate(q(c.expr)).toDouble(), c.expected) << c.expr;
}

TEST(QzErpFunctions, StripHtml) {
    // A round removes the text from the first '<' to the first '>', and the work ends as soon as
    // that pair is missing or in the wrong order. This is why "1 > 0 <br>" keeps its tag: its
    // first '>' stands before its first '<'. Of 10001 empty tags, 10000 rounds leave exactly one.
    const struct {
        QString in, out;
    } cases[] = {{q("a<b>c"), q("ac")},
                 {q("x>y<z"), q("x>y<z")},
                 {q("a<b"), q("a<b")},
                 {q("<p>Sehr geehrte <b>Frau</b> Müller</p>"), q("Sehr geehrte Frau Müller")},
                 {q("1 > 0 <br>"), q("1 > 0 <br>")},
                 {QString(), QString()},
                 // At most 10000 rounds.
                 {q("<>").repeated(10001), q("<>")}};
    TqzInterpreter in;
    for (const auto& c : cases) {
        EXPECT_EQ(qzStripHtml(c.in), c.out) << c.in.left(40).toStdString();
    }
    EXPECT_EQ(in.engine().evaluate(q("qzStripHtml('<i>kursiv</i>')")).toString(), q("kursiv"));
}

TEST(QzErpFunctions, ConstantsPasswordCloneAndSleep) {
    TqzInterpreter in;
    EXPECT_EQ(in.engine().evaluate(q("poScreenCenter")).toInt(), 4);
    // With Delphi's ordinal values this is 1 + 3 + 7.
    EXPECT_EQ(in.engine().evaluate(q("fsMDIChild + fsStayOnTop + poOwnerFormCenter")).toInt(), 11);

    QStringList asked;
    // The replacement prompt takes the place of the password dialog, records what it was asked and
    // answers at once.
    qzSetInputPasswordPrompt([&](const QString& caption, const QString& label, int w, int h) {
        asked << caption << label << QString::number(w) << QString::number(h);
        return q("geheim");
    });
    EXPECT_EQ(in.engine().evaluate(q("qzInputPasswordBox('Anmeldung', 'Kennwort:')")).toString(),
              q("geheim"));
    // The prompt holds a reference to the local list, so it has to be taken out again before the
    // test ends.
    qzSetInputPasswordPrompt({});
    // The script leaves out width and height, and they arrive as 0.
    EXPECT_EQ(asked, (QStringList{q("Anmeldung"), q("Kennwort:"), q("0"), q("0")}));

    MessageLog log;
    // The call yields an empty value and tells the user through the message hook instead of
    // raising an error in the script.
    EXPECT_TRUE(in.engine().evaluate(q("qztf_CloneComponent(nil)")).isEmpty());
    ASSERT_EQ(log.entries.size(), 1);
    EXPECT_EQ(log.entries[0].text, q("Not yet implemented!"));

    QElapsedTimer t;
    t.start();
    in.engine().evaluate(q("qzSleep(30)"));
    // The limit is 5 ms below the requested 30, which leaves room for coarse timers. There is no
    // upper limit, because a busy machine may sleep longer.
    EXPECT_GE(t.elapsed(), 25);
}

// Seeded once: calls in quick succession still differ (re-seeding from the clock on every call
// would repeat the same number within one clock tick).
TEST(QzErpFunctions, RandomizeIsSeededOnce) {
    TqzInterpreter in;
    // The numbers come back as one string with a comma after each, so the split below has to skip
    // the empty part after the last comma.
    in.engine().compile(q(R"(
function Main(n, range: Integer): String;
var i: Integer;
begin
  Result := '';
  for i := 1 to n do Result := Result + IntToStr(qztf_randomize(range)) + ',';
end;
begin end.)"));
    const QStringList ones = in.engine()
                                 .call(q("Main"), {Variant(50), Variant(1)})
                                 .toString()
                                 .split(QLatin1Char(','), Qt::SkipEmptyParts);
    // Results lie from 0 up to but not including the range, so a range of 1 leaves only 0.
    EXPECT_EQ(ones, QStringList(50, q("0")));
    const QStringList many = in.engine()
                                 .call(q("Main"), {Variant(500), Variant(1000000)})
                                 .toString()
                                 .split(QLatin1Char(','), Qt::SkipEmptyParts);
    ASSERT_EQ(many.size(), 500);
    // With 500 draws out of a million values, about 0.1 repeated pairs are expected, so the limit
    // of 490 leaves ample room for chance. Draws that repeat one number in bursts would fall far
    // below it.
    EXPECT_GT(QSet<QString>(many.begin(), many.end()).size(), 490);
    for (const QString& v : many) {
        const int n = v.toInt();
        EXPECT_TRUE(n >= 0 && n < 1000000) << v.toStdString();
    }
    // A range of zero or less has no valid result, and the function answers 0 for it.
    EXPECT_EQ(qztf_randomize(0), 0);
    EXPECT_EQ(qztf_randomize(-3), 0);
}

TEST(QzErpFunctions, TempFilenameKeepsFolderCaseAndStaysInside) {
    QTemporaryDir base;
    // The blank and the mixed case are there on purpose: a function that lowercases the path would
    // fail the comparison below.
    const QString folder = base.path() + q("/Temp Mixed");
    ASSERT_TRUE(QDir().mkpath(folder));
    EnvValue temp("TEMP", &folder);
    TqzInterpreter in;
    EXPECT_EQ(in.engine().evaluate(q("qzGetTempFilename('rep', '.pdf')")).toString(), folder + q("/rep.pdf"));
    // Opening for writing creates the file, so the plain name is now taken and the next call has
    // to find another one.
    QFile taken(folder + q("/rep.pdf"));
    ASSERT_TRUE(taken.open(QIODevice::WriteOnly));
    const QString next = in.engine().evaluate(q("qzGetTempFilename('rep', '.pdf')")).toString();
    // The path goes through escape because a temporary folder's name may hold characters with a
    // meaning in a pattern. The taken name is extended by an underscore and 17 digits.
    EXPECT_TRUE(QRegularExpression(QRegularExpression::escape(folder) + q("/rep_\\d{17}\\.pdf$"))
                    .match(next)
                    .hasMatch())
        << next.toStdString();
    EXPECT_FALSE(QFile::exists(next)); // nothing is created
    // Neither part can step out of the folder.
    EXPECT_EQ(qzGetTempFilename(q("../x"), q("/..\\y")), folder + q("/.._x_.._y"));
}

TEST(QzErpFunctions, TempFilenameUsesTheUsersOwnFolder) {
    // With both variables unset for the scope, the folder has to come from the platform's own
    // rule.
    EnvValue temp("TEMP", nullptr);
    EnvValue tmpdir("TMPDIR", nullptr);
    const QString own = qz::fs::userTempFolder();
    ASSERT_FALSE(own.isEmpty());
    EXPECT_NE(QDir(own).canonicalPath(), q("/tmp"));
    const QString name = qzGetTempFilename(q("rep"), q(".pdf"));
    // The "/x" is a dummy file name. absolutePath drops the last part of a path, so without it the
    // right side would be the parent of the folder.
    EXPECT_EQ(QFileInfo(name).absolutePath(), QFileInfo(own + q("/x")).absolutePath());
}

struct QzErpControls : ::testing::Test {
    // The tests of this fixture create real widgets, for which Qt needs an application object.
    // There is no database here, only the interpreter.
    void SetUp() override { ASSERT_TRUE(qz::test::ensureWidgetApp()); }
    TqzInterpreter in;
    Variant run(const QString& body, const QString& decls = QString()) {
        in.engine().compile(decls + q("\nfunction Main: Variant;\n") + body + q("\nbegin end."));
        return in.engine().call(q("Main"));
    }
};

TEST_F(QzErpControls, HandlerCopyWorksAndReportsBadArguments) {
    tqzcxtriggerbutton source, target;
    source.setName(q("Source"));
    target.setName(q("Target"));
    QList<QObject*> clicks;
    // The handler records its sender, which shows later whether a copied handler reports the
    // button it was copied from or the one that was clicked.
    source.OnClick = [&](QObject* sender) { clicks << sender; };
    Component other;
    other.setName(q("Other"));
    // Here the objects are given to the script as named constants, and that needs no component
    // list.
    in.qzStandardConstants_load({{q("Source"), Variant(static_cast<QObject*>(&source))},
                                 {q("Target"), Variant(static_cast<QObject*>(&target))},
                                 {q("Other"), Variant(static_cast<QObject*>(&other))}});
    // The three refused calls are wrong in one way each: a source without a click handler, a nil
    // target, and a source left out. The first Target.Click comes before any successful copy, so
    // it must reach nobody.
    const Variant r = run(q(R"(
var s: String;
begin
  try
    tcxbutton_assign_tcxbutton_onclick(Target, Other);
  except
    on E: Exception do s := E.ClassName + ': ' + E.Message + '|';
  end;
  try
    tcxbutton_assign_tbutton_onclick(nil, Source);
  except
    on E: Exception do s := s + E.Message + '|';
  end;
  try
    tcxbutton_assign_tdxbaritem_onclick(Target);
  except
    on E: Exception do s := s + E.Message + '|';
  end;
  Target.Click;
  tcxbutton_assign_tcxbutton_onclick(Target, Source);
  Target.Click;
  Result := s;
end;)"));
    // Each message names the function, the position of the argument counted from 1, and its role,
    // so that a script writer can find the bad call.
    EXPECT_EQ(r.toString(),
              q("EInvalidCast: tcxbutton_assign_tcxbutton_onclick: argument 2 (source) of class "
                "qz::rtl::Component has no click handler|"
                "tcxbutton_assign_tbutton_onclick: argument 1 (target button) is not an object|"
                "tcxbutton_assign_tdxbaritem_onclick: argument 2 (source) is not an object|"));
    // Only the click after the copy reached the handler, with the target as sender.
    ASSERT_EQ(clicks.size(), 1);
    EXPECT_EQ(clicks[0], &target);
}

TEST_F(QzErpControls, TriggerButtonLabelAndGroupBox) {
    Component owner;
    owner.setName(q("Owner"));
    in.c__TriggerComponents << &owner;
    // The script writes properties and reads them back. qzOwner accepts nil and an object, but a
    // string raises EInvalidCast. The group box is 30 high when it is marked closed and resized.
    // Afterwards both its closed height and its current height are 30, while the opened height 200
    // and the original height 180 are kept.
    const Variant r = run(q(R"(
var b: tcxbutton; g: TqzcxGroupbox; l: tqzlabel; s: String;
begin
  b := tcxbutton.Create(Owner);
  b.qzTriggerModul := 8004;
  b.qzTriggerName := 'Speichern';
  b.qzOwner := nil;
  s := IntToStr(b.qzTriggerModul) + b.qzTriggerName + ':' + BoolToStr(b.qzOwner = nil, True) + ':';
  b.qzOwner := Owner;
  s := s + b.qzOwner.Name + ':';
  g := TqzcxGroupbox.Create(Owner);
  g.qzheight_opened := 200;
  g.height := 30;
  g.qzOriginalHeight := 180;
  g.qzclosed := True;
  g.qzDoResize;
  s := s + IntToStr(g.qzheight_closed) + ',' + IntToStr(g.height) + ',' + IntToStr(g.qzheight_opened) + ','
    + IntToStr(g.qzOriginalHeight) + ',' + BoolToStr(g.qzclosed, True) + ':';
  l := tqzlabel.Create(Owner);
  l.Name := 'lHinweis';
  s := s + l.Name;
  try
    b.qzOwner := 'text';
  except
    on E: Exception do s := s + ':' + E.ClassName;
  end;
  Result := s;
end;)"));
    EXPECT_EQ(r.toString(), q("8004Speichern:True:Owner:30,30,200,180,True:lHinweis:EInvalidCast"));
    // The components belong to the owner given to Create.
    EXPECT_EQ(owner.componentCount(), 3);
}

TEST_F(QzErpControls, CheckBoxClickTriggerFollowsTheRibbonMainForm) {
    // The ribbon form exists from the start but is not yet registered as the main form, which is
    // the difference that the first half of the test depends on.
    tqzRibbonForm ribbon;
    QList<QObject*> clicks;
    ribbon.OnTriggerClick = [&](QObject* sender) { clicks << sender; };
    QCheckBox box;
    in.qzStandardConstants_load({{q("Box"), Variant(static_cast<QObject*>(&box))}});
    in.engine().compile(q("procedure SetIt(v: Variant); begin Box.SetOnClickTrigger(v); end;\nbegin end."));
    // The script procedure is compiled once and called with different values, so that all calls
    // act on the same box and on whatever handler it already carries.
    const auto setIt = [&](const Variant& v) { in.engine().call(q("SetIt"), {v}); };

    setIt(Variant(true)); // no ribbon main form yet: nothing happens
    box.click();
    EXPECT_TRUE(clicks.isEmpty());

    qz::ui::setMainForm(&ribbon);
    setIt(Variant(true));
    setIt(Variant(true)); // set twice, still one handler
    box.click();
    ASSERT_EQ(clicks.size(), 1);
    EXPECT_EQ(clicks[0], &box);

    {
        MessageLog log;
        setIt(Variant(q("kein bool"))); // shown as an error; the handler stays
        ASSERT_EQ(log.entries.size(), 1);
        EXPECT_EQ(log.entries[0].type, qz::ui::MsgDlgType::Error);
    }
    box.click();
    // The box had one recorded click, and this second one shows that the refused value left the
    // handler connected.
    EXPECT_EQ(clicks.size(), 2);

    setIt(Variant(false));
    box.click();
    EXPECT_EQ(clicks.size(), 2);
    // The main form is a plain pointer to a local object, so it must be cleared before the ribbon
    // goes out of scope.
    qz::ui::setMainForm(nullptr);
}

TEST_F(QzErpScript, ScriptRunsThroughTheTriggerSystem) {
    // This is a separate system and not the fixture's interpreter, so it needs the connection set
    // for itself.
    tqzERPTriggerSystem triggers;
    triggers.setADSConnection(&conn);
    // With the display off, an error would stop in qzExceptionMessages instead of a dialog, and
    // the test checks below that this list is empty.
    triggers.setqzShowExceptionMessages(false);
    // A single statement: the trigger system wraps it into a procedure.
    triggers.Run_ScriptOnly(
        nullptr, q("sql.RunQuery('INSERT INTO VRAX3INI (ORDNER, NAME, WERT) VALUES (''t'', ''r'', ''' "
                   "+ qzStripHtml('<b>ok</b>') + IntToStr(Round(qztmcurr(2.345) * 100)) + ''')')"));
    EXPECT_EQ(triggers.qzExceptionMessages(), QStringList());
    // The tags are stripped to "ok", and qztmcurr(2.345) is 2.35, which times 100 and rounded
    // gives 235.
    EXPECT_EQ(count("SELECT WERT FROM VRAX3INI WHERE ORDNER = 't'").toString(), q("ok235"));
}

} // namespace

// TposDM set up as the host does (connection, logon record, settings, a trigger system on the
// test database, a main-form stand-in): opening an order, the detail-row rules, the number
// change, the shipment totals, the collective-order and freight-cost queries, and the order XML
// exchange, on both drivers.
#include "erpmodules/posDMunit.h"

#include "foundation/qzForm.h"
#include "platform/db/db_error.h"
#include "platform/memtable/mem_table.h"
#include "platform/rtl/datetime.h"
#include "platform/text/text_codec.h"
#include "platform/ui/form_component.h"
#include "platform/ui/message_dialog.h"
#include "platform/xml/xml_document.h"
#include "tests/support/erp_db.h"
#include "tests/support/qt_application_env.h"
#include "tests/support/qt_print.h"
#include "tests/support/utf8.h"
#include "trigger/zqzERPTriggerSystem.h"

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using qz::db::FieldType;
using qz::rtl::Variant;
using qz::test::q;

namespace {

// One trigger call as the module made it, kept so that a test can look at event, sender, constants
// and components after the script has run.
struct PosdmCall {
    QString event;
    int modul = 0;
    QString sender;
    c__TriggerConstants constants;
    QStringList components;
    // Looks the constant up without regard to case and takes the first match. A name that was not
    // passed gives an empty Variant, so a missing constant shows as a failed comparison in the
    // test, not as a crash.
    Variant constant(const char* name) const {
        for (const __TriggerConstants& c : constants)
            if (c.vname.compare(QLatin1String(name), Qt::CaseInsensitive) == 0) return c.vwert;
        return Variant();
    }
};

// Fixture that plays the host. SetUp builds connection, settings, user, trigger system and main
// form before the module, because the module draws on them when it opens an order. A test then
// seeds rows with order() and conn.execute(), calls open(), and checks the stored rows through
// column() and scalar() and the fired events through callsOf().
class PosDMTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The application object must exist before the ribbon form is built. A failed ASSERT
        // returns from SetUp at this point, so nothing below runs and dm stays null.
        ASSERT_TRUE(qz::test::ensureWidgetApp());
        db.connect(conn);
        zini.setADSConnection(&conn);
        zini.setqzNL(1);
        user.vNL = 1;
        ts.setADSConnection(&conn);
        ts.setqzShowExceptionMessages(false);
        mainForm = std::make_unique<tqzRibbonForm>();
        mainForm->setADSDataBase(&conn);
        qz::ui::setMainForm(mainForm.get());
        // Dialogs are answered with their default result and their text is collected, so no test
        // waits for a click. Tests read dialogs to prove that an error was shown, or that none
        // was.
        qz::ui::setMessageHandler([this](const qz::ui::MessageRequest& r) {
            dialogs << r.text;
            return r.defaultResult;
        });
        // Created last and without an owner; TearDown deletes it unless the test has already had
        // it freed.
        dm = new TposDM();
    }
    void TearDown() override {
        // dm is a QPointer and turns null when the module is destroyed elsewhere, as in the tests
        // that free it by CloseAndFreeAll. Deleting null does nothing, so no double delete can
        // happen. The module goes first, while main form and connection still exist.
        delete dm.data();
        // The handler captures this fixture and the main form belongs to it. Both are global
        // registrations, so they are taken back here; otherwise the next user would reach a
        // destroyed object.
        qz::ui::setMessageHandler({});
        qz::ui::setMainForm(nullptr);
    }

    // The host's trigger runner: every call recorded, then run by the trigger system.
    f_event_Triggersystem_Run_OnFunction runner() {
        // The returned function captures this, so it must not be called after the fixture is gone.
        // The call is recorded before the script runs: an event is listed even if its script
        // fails, and calls keeps the order in which the events were fired.
        return [this](qz::rtl::Component* s, int m, const QString& e, const QString& i, const QString& d,
                      const c__TriggerConstants& c, const c__TriggerComponents& k) {
            PosdmCall call{e, m, s ? s->name() : QString(), c, {}};
            // A component handed over as a null pointer is listed as "name=nil", so comparing the
            // joined names also proves that each object was really there.
            for (const __TriggerComponents& x : k)
                call.components << x.vname + (x.vcomponent ? "" : "=nil");
            calls << call;
            ts.Run_OnFunction(s, m, e, i, d, c, k);
        };
    }
    // Filters the recorded calls by event name, ignoring case, and keeps their order. The calls
    // are copied, so a list taken earlier does not change when further events fire.
    QList<PosdmCall> callsOf(const char* event) const {
        QList<PosdmCall> out;
        for (const PosdmCall& c : calls)
            if (c.event.compare(QLatin1String(event), Qt::CaseInsensitive) == 0) out << c;
        return out;
    }
    // Opens with no connection given, which makes the module use that of the main form, and not
    // read-only. Logon record, settings and the recording runner are passed, so stamping, settings
    // and triggers work as under the host. Calling it again moves the same module to another
    // order.
    void open(const QString& order) {
        dm->Initialize(order, false, nullptr, nullptr, &user, &zini, runner());
    }
    // Stores an enabled script for the event. The event name is written in lower case, while the
    // calls are recorded under the name the module uses. modul defaults to 0; an event fired for a
    // certain module gets its script under that number, such as 7 in the shipment tests.
    void script(const char* event, const QString& text, int modul = 0) {
        conn.execute(q("INSERT INTO triggersystem (vmodul, vonfuncname, vsort, venabled, vscript) "
                       "VALUES (?, ?, 1, 1, ?)"),
                     {modul, QString::fromLatin1(event).toLower(), text});
    }
    // Inserts an order row directly on the connection, past the module, so no stamping takes
    // place. more lists extra columns and values must hold one entry for each: order("S1", 1,
    // "issammler", {1}) becomes "INSERT INTO positionen (a_pos, nl, issammler) VALUES (?, ?, ?)".
    void order(const char* apos, int nl = 1, const QString& more = QString(),
               const QList<Variant>& values = {}) {
        conn.execute(q("INSERT INTO positionen (a_pos, nl") + (more.isEmpty() ? q("") : q(", ") + more) +
                         q(") VALUES (?, ?") + QString(q(", ?")).repeated(values.size()) + q(")"),
                     QList<Variant>{q(apos), nl} + values);
    }
    // Opens the statement with its positional parameters on the test's connection.
    void openQuery(tqzAdsQuery& r, const QString& sql, const QList<Variant>& params) {
        // The SQL text has to be set before the loop, since the parameters are addressed by their
        // position in it, and all values must be in place before open() runs the statement. params
        // may not be longer than the number of question marks.
        r.setConnection(&conn);
        r.setSqlText(sql);
        for (int i = 0; i < params.size(); ++i)
            r.params()[i].value = params[i];
        r.open();
    }
    Variant scalar(const QString& sql, const QList<Variant>& params = {}) {
        tqzAdsQuery r;
        openQuery(r, sql, params);
        return r.isEmpty() ? Variant::null() : r.field(0)->value();
    }
    // Joins the first column of all rows with commas, so one string compares values, their number
    // and their order. Without an ORDER BY the order is left to the database; tests leave it out
    // where there is one row or all values are equal.
    QString column(const QString& sql, const QList<Variant>& params = {}) {
        tqzAdsQuery r;
        openQuery(r, sql, params);
        QStringList out;
        for (r.first(); !r.eof(); r.next()) {
            const qz::db::Field* f = r.field(0);
            // Floats are printed with 12 significant digits, which hides binary noise and drops
            // trailing zeros: 77.3 stays "77.3" and 300.0 becomes "300" on either driver. A null
            // float takes the other branch.
            out << (qz::db::isFloatType(f->dataType()) && !f->isNull()
                        ? QString::number(f->asFloat(), 'g', 12)
                        : f->asString());
        }
        return out.join(u',');
    }

    // Members are destroyed in reverse order of declaration, so the database outlives the
    // connection, and the connection outlives settings, trigger system and main form, which hold
    // its address. Keep this order when adding members.
    qz::test::ErpDatabase db;
    tqzAdsConnection conn;
    tZVrax3Ini zini;
    t_qz_togonuserdata user;
    tqzERPTriggerSystem ts;
    std::unique_ptr<tqzRibbonForm> mainForm;
    QPointer<TposDM> dm;
    QList<PosdmCall> calls;
    QStringList dialogs;
};

// ---------------------------------------------------------------- opening and closing

TEST_F(PosDMTest, InitializeOpensTheOrderAndItsDetailsFromTheMainFormsConnection) {
    // Order 1001 has a detail row but must not show up: the counts below prove that each detail
    // view is limited to the number that was opened.
    order("1000");
    order("1000'x");
    conn.execute(q("INSERT INTO possdgd (a_pos, nl, vsort) VALUES ('1000', 1, 10), ('1000', 1, 20), "
                   "('1001', 1, 10)"));
    conn.execute(q("INSERT INTO posadr (a_pos, nl) VALUES ('1000', 1)"));
    // With the number alone, every other argument takes its default; the next check shows that the
    // connection then comes from the main form.
    dm->Initialize(q("1000"));
    EXPECT_EQ(dm->ADSDataBase(), &conn); // the main form's
    ASSERT_TRUE(dm->tPOSITION->active());
    EXPECT_EQ(dm->tPOSITION->recordCount(), 1);
    EXPECT_EQ(dm->tpossdgd->recordCount(), 2);
    EXPECT_EQ(dm->tPOSADR->recordCount(), 1);
    for (tqzAdsTAble* t : dm->detailTables())
        EXPECT_TRUE(t->active()) << t->name().toStdString();
    EXPECT_TRUE(dm->dpossdgd->enabled());
    // A quote in the number stays inside the filter's literal.
    dm->Initialize(q("1000'x"));
    // An ASSERT, since the next line reads the row. An unescaped quote would end the literal early
    // and break the filter or find no row.
    ASSERT_EQ(dm->tPOSITION->recordCount(), 1);
    EXPECT_EQ(dm->tPOSITION->fieldByName(q("A_POS"))->asString(), q("1000'x"));
    EXPECT_EQ(dm->tpossdgd->recordCount(), 0);
    EXPECT_TRUE(dialogs.isEmpty()) << dialogs.join(u'|').toStdString();
}

// Covers the event fired when the details are switched on, and the two forms of closing: false
// closes the tables and keeps the object, true destroys it.
TEST_F(PosDMTest, DetailControllerFiresAndASecondCloseAndFreeAllDoesNothing) {
    order("1000");
    // The script text passes three levels of quoting: C++, the Pascal string, where a doubled
    // quote stands for one, and the SQL literal inside it. The row filed under 'log' proves that
    // the script ran and saw the constant, not just that the call was recorded.
    script(kposdmDetailControllerEvent,
           q("begin sql.RunQuery('INSERT INTO posinfo (a_pos, info) VALUES (''log'', ''' + "
             "BoolToStr(fEnabled, True) + ''')'); end."));
    open(q("1000"));
    const QList<PosdmCall> c = callsOf(kposdmDetailControllerEvent);
    ASSERT_EQ(c.size(), 1);
    EXPECT_EQ(c[0].constant("fEnabled").toBool(), true);
    EXPECT_EQ(c[0].sender, dm->name());
    EXPECT_EQ(column(q("SELECT info FROM posinfo WHERE a_pos = 'log'")), q("True"));

    // Opens the freight-cost query as well, so that the close has something to close besides the
    // order and its details.
    dm->InitializeFrachtkosten(5);
    dm->CloseAndFreeAll(false);
    EXPECT_TRUE(dm->isFreed());
    EXPECT_FALSE(dm->tPOSITION->active());
    EXPECT_FALSE(dm->tFRACHTKOSTEN->active());
    EXPECT_FALSE(dm->dpossdgd->enabled());
    // Closing may fire events of its own, so the number of calls is taken after the first close;
    // the second one must add none.
    const qsizetype before = calls.size();
    dm->CloseAndFreeAll(false);
    EXPECT_TRUE(dm->isFreed());
    EXPECT_EQ(calls.size(), before);
    // Freeing itself.
    QPointer<TposDM> gone = dm.data();
    dm->CloseAndFreeAll(true);
    EXPECT_TRUE(gone.isNull());
}

TEST_F(PosDMTest, AFailingTableIsShownAndTheOthersStillOpen) {
    order("1000");
    // With the table gone, opening tPOSINFO must fail. Exactly one dialog is expected: the error
    // is reported for that table, and the loop goes on to the rest.
    conn.execute(q("DROP TABLE posinfo"));
    open(q("1000"));
    ASSERT_EQ(dialogs.size(), 1);
    EXPECT_TRUE(dialogs[0].startsWith(q("Exception on open: "))) << dialogs[0].toStdString();
    EXPECT_FALSE(dm->tPOSINFO->active());
    EXPECT_TRUE(dm->tPOSTRUCK->active());
    EXPECT_TRUE(dm->tPOSITION->active());
}

// Orders marked as collective (issammler = 1) get three further queries when the processing is
// switched on. Each seed holds a row of a foreign master, M3 under X and k3 under S2, which must
// not appear.
TEST_F(PosDMTest, CollectiveOrderQueriesAndFreightCosts) {
    order("S1", 1, q("issammler"), {1});
    order("M1");
    conn.execute(q("INSERT INTO possammler (vmaster, a_pos, nl) VALUES ('S1', 'M2', 1), ('S1', 'M1', 1), "
                   "('X', 'M3', 1)"));
    conn.execute(q("INSERT INTO posameta_kosten (vsammler_a_pos, opa, text) VALUES ('S1', 1, 'k1'), "
                   "('S1', 0, 'e1'), ('S1', 1, 'k2'), ('S2', 1, 'k3')"));
    conn.execute(q("INSERT INTO posff (a_pos, nl, ff, text) VALUES ('S1', 1, 5, 'a'), ('S1', 1, 6, 'b'), "
                   "('S1', 1, 5, 'c')"));
    // Set before the order is opened, because opening is what runs these queries.
    dm->setqzDoProcess_Sammler(true);
    open(q("S1"));
    // Walks a dataset from its first row and joins one field. It moves the cursor and leaves it at
    // the end.
    auto texts = [](qz::db::Dataset* d, const char* field) {
        QStringList out;
        for (d->first(); !d->eof(); d->next())
            out << d->fieldByName(q(field))->asString();
        return out.join(u',');
    };
    // The flag opa splits one table into two lists: rows with 1 are the costs k1 and k2, the row
    // with 0 is the revenue e1.
    EXPECT_EQ(texts(dm->tPOSAMETAKOSTEN, "text"), q("k1,k2"));
    EXPECT_EQ(texts(dm->tPOSAMETAERLOSE, "text"), q("e1"));
    // The members were stored as M2 before M1, so the expected list shows that it is sorted, and
    // that it contains the collective order itself.
    EXPECT_EQ(texts(dm->tAmetaPosListe, "a_pos"), q("M1,M2,S1"));
    // The argument selects posff rows by ff: of a (5), b (6) and c (5), the values a and c remain.
    dm->InitializeFrachtkosten(5);
    EXPECT_EQ(texts(dm->tFRACHTKOSTEN, "text"), q("a,c"));
    EXPECT_TRUE(dm->dFRACHTKOSTEN->enabled());
    // A plain order leaves the collective-order queries closed.
    open(q("M1"));
    EXPECT_FALSE(dm->tPOSAMETAKOSTEN->active());
}

// ---------------------------------------------------------------- detail rows

TEST_F(PosDMTest, ShipmentLinesAppendAfterTheCurrentAndInsertShiftsTheRest) {
    // Checks the numbering of lines by vsort. The foreign line in order 1001 has the number 30 on
    // purpose, the very number at which the insert below begins to shift.
    order("1000");
    conn.execute(q("INSERT INTO possdgd (a_pos, nl, vsort, mark) VALUES ('1000', 1, 10, 'a'), "
                   "('1000', 1, 20, 'b'), ('1000', 1, 30, 'c'), ('1001', 1, 30, 'other')"));
    open(q("1000"));
    tqzAdsTAble& t = *dm->tpossdgd;
    // append() numbers from the line the cursor stands on, so the cursor is put on the last one:
    // 30 + 10 = 40.
    t.last();
    ASSERT_EQ(t.fieldByName(q("vsort"))->asInteger(), 30);
    t.append();
    EXPECT_EQ(t.fieldByName(q("a_pos"))->asString(), q("1000"));
    EXPECT_EQ(t.fieldByName(q("vsort"))->asInteger(), 40);
    t.fieldByName(q("mark"))->setAsString(q("d"));
    t.post();
    // insert() takes over the number of the current line, here 30 of line c. Lines of this order
    // from that number on move up by one, so c becomes 31 and d 41, while a and b below it stay.
    ASSERT_TRUE(t.locate(q("mark"), Variant(q("c"))));
    t.insert();
    EXPECT_EQ(t.fieldByName(q("vsort"))->asInteger(), 30);
    t.fieldByName(q("mark"))->setAsString(q("new"));
    t.post();
    EXPECT_EQ(column(q("SELECT mark || '=' || vsort FROM possdgd WHERE a_pos = '1000' ORDER BY vsort")),
              q("a=10,b=20,new=30,c=31,d=41"));
    EXPECT_EQ(scalar(q("SELECT vsort FROM possdgd WHERE a_pos = '1001'")).toInt(), 30);
    // The view shows the numbers as stored.
    QStringList shown;
    // Walks the open table without reopening it: the shift is made in the database, and the view
    // has to be refreshed to show 31 and 41.
    for (t.first(); !t.eof(); t.next())
        shown << t.fieldByName(q("vsort"))->asString();
    EXPECT_EQ(shown.join(u','), q("10,20,30,31,41"));
}

TEST_F(PosDMTest, DocumentsLoadingPlacesAndStatusRowsAreFilledBeforePost) {
    order("1000");
    open(q("1000"));
    tqzAdsTAble& d = *dm->tPOSDOKUMENTE;
    // The counters are filled as soon as the row is appended, so a form shows 0 and not blanks.
    // Order number, branch 1 and iostatus 1 are checked in the stored row after post().
    d.append();
    EXPECT_EQ(d.fieldByName(q("COUNT_ORG"))->asInteger(), 0);
    EXPECT_FALSE(d.fieldByName(q("COUNT_COPY"))->isNull());
    d.post();
    EXPECT_EQ(
        column(q("SELECT a_pos || '/' || nl || '/' || count_org || '/' || count_copy || '/' || iostatus "
                 "FROM posdokumente")),
        q("1000/1/0/0/1"));

    // Loading places: a number of 0 becomes the count + 2, and never one already given.
    tqzAdsTAble& l = *dm->tPOSLADESTELLEN;
    // The first row finds an empty list and gets 0 + 2 = 2, the second finds one row and gets 1 +
    // 2 = 3.
    for (const char* name : {"a", "b"}) {
        l.append();
        l.fieldByName(q("name1"))->setAsString(q(name));
        l.post();
    }
    EXPECT_EQ(column(q("SELECT name1 || '=' || nr FROM posladestellen ORDER BY nr")), q("a=2,b=3"));
    // With a deleted, one row is left and count + 2 would give 3 again, which b already has. The
    // new row must therefore get 4.
    ASSERT_TRUE(l.locate(q("name1"), Variant(q("a"))));
    l.deleteRecord();
    l.append();
    l.fieldByName(q("name1"))->setAsString(q("c"));
    l.post();
    EXPECT_EQ(column(q("SELECT name1 || '=' || nr FROM posladestellen ORDER BY nr")), q("b=3,c=4"));

    // Taken before the first status row is posted, to serve as the lower limit for its date. The
    // comparison below allows one second less, since a stored time may lose its fraction of a
    // second.
    const double before = qz::rtl::Now();
    tqzAdsTAble& s = *dm->tPOSSTATI;
    s.append();
    s.fieldByName(q("text1"))->setAsString(q("angelegt"));
    s.post();
    s.append();
    // A date entered by hand must survive the stamp that fills empty ones: the first row gets the
    // current time, this one keeps 5 March 2024.
    s.fieldByName(q("datum"))->setAsDateTime(qz::rtl::EncodeDate(2024, 3, 5));
    s.post();
    EXPECT_GE(dm->tPOSSTATI->recordCount(), 2);
    tqzAdsQuery r;
    r.setConnection(&conn);
    r.setSqlText(q("SELECT datum FROM posstati ORDER BY mindex"));
    r.open();
    EXPECT_GE(r.field(0)->asDateTime(), before - 1.0 / qz::rtl::kSecsPerDay);
    r.next();
    EXPECT_EQ(r.field(0)->asDateTime(), qz::rtl::EncodeDate(2024, 3, 5));
}

TEST_F(PosDMTest, ReadOnlyModuleNeitherStampsNorNumbers) {
    order("1000");
    // The second argument makes the module read-only, and here the connection is passed directly.
    // Rows can still be posted, but number, branch and iostatus stay 0, whereas a normal module
    // would have written 2, 1 and 1.
    dm->Initialize(q("1000"), true, &conn, nullptr, &user, &zini, runner());
    dm->tPOSLADESTELLEN->append();
    dm->tPOSLADESTELLEN->post();
    EXPECT_EQ(column(q("SELECT nr || '/' || nl || '/' || iostatus FROM posladestellen")), q("0/0/0"));
}

// ---------------------------------------------------------------- number change

class PosDMNumberChange : public PosDMTest {
protected:
    void SetUp() override {
        PosDMTest::SetUp();
        order("1000", 1);
        order("1000", 2);
        // Each of the eleven detail tables gets two rows for branch 1 and one for branch 2. Before
        // a change where("1000") is therefore "3"; after moving branch 1 it is "1", and the new
        // number has "2".
        for (const char* table : {"possdgd", "posadr", "posstati", "posff", "posfz", "postruck", "posinfo",
                                  "posbarcode", "posdokumente", "posladestellen", "posfahrzeuge"})
            conn.execute(
                q("INSERT INTO %1 (a_pos, nl) VALUES ('1000', 1), ('1000', 2), ('1000', 1)").arg(q(table)));
        conn.execute(
            q("INSERT INTO possammler (vmaster, a_pos, nl) VALUES ('1000', 'M1', 1), ('1000', 'M2', 2)"));
        conn.execute(q("INSERT INTO posameta_kosten (vsammler_a_pos, nl, opa) VALUES ('1000', 1, 1), "
                       "('1000', 2, 0)"));
        open(q("1000"));
        // Both branches' orders are in the opened table, as they share the number. The cursor must
        // stand on branch 1, since change() edits the current row.
        ASSERT_TRUE(dm->tPOSITION->locate(q("NL"), Variant(1)));
    }
    // Counts the rows of a number in every detail table and drops repeated counts. If all tables
    // agree the result is a single number such as "2"; one table left behind shows as "2,0". The
    // table list must match the one in SetUp.
    QString where(const char* apos) {
        QStringList out;
        for (const char* table : {"possdgd", "posadr", "posstati", "posff", "posfz", "postruck", "posinfo",
                                  "posbarcode", "posdokumente", "posladestellen", "posfahrzeuge"})
            out << QString::number(
                scalar(q("SELECT COUNT(*) FROM %1 WHERE a_pos = ?").arg(q(table)), {q(apos)}).toInt());
        out.removeDuplicates();
        return out.join(u',');
    }
    // Leaves the row in edit mode. The calling test decides by post(), cancel() or further fields
    // what happens to the change.
    void change(const char* to) {
        dm->tPOSITION->edit();
        dm->tPOSITION->fieldByName(q("a_pos"))->setAsString(q(to));
    }
};

TEST_F(PosDMNumberChange, PostMovesTheBranchsDetailsAndEveryCollectiveLinkThenFires) {
    // The script files its row under 'log', a number that where() is not asked for, so it does not
    // disturb the counts.
    script(kposdmAposChangeEvent, q("begin sql.RunQuery('INSERT INTO posinfo (a_pos, info) VALUES (''log'', "
                                    "''' + fnewvalue + ''')'); end."));
    change("1001");
    EXPECT_EQ(where("1001"), q("0")); // nothing moves while editing
    EXPECT_TRUE(callsOf(kposdmAposChangeEvent).isEmpty());
    // Posting is the moment that counts: details and links move and the event fires, once.
    dm->tPOSITION->post();
    EXPECT_EQ(where("1001"), q("2"));
    EXPECT_EQ(where("1000"), q("1")); // branch 2 keeps its rows
    // One of the two links belongs to branch 2, and so does one of the two cost rows, yet all of
    // them get the new number. Unlike the detail rows, links to a collective order are not limited
    // by branch.
    EXPECT_EQ(column(q("SELECT vmaster FROM possammler ORDER BY a_pos")), q("1001,1001"));
    EXPECT_EQ(column(q("SELECT vsammler_a_pos FROM posameta_kosten ORDER BY mindex")), q("1001,1001"));
    const QList<PosdmCall> c = callsOf(kposdmAposChangeEvent);
    ASSERT_EQ(c.size(), 1);
    EXPECT_EQ(c[0].constant("fnewvalue").toString(), q("1001"));
    // The filter passed to the script still names the old number and the branch, so it describes
    // the rows as they were before the move.
    EXPECT_EQ(c[0].constant("ffilter").toString(), q("A_POS = '1000' AND NL = 1"));
    EXPECT_EQ(column(q("SELECT info FROM posinfo WHERE a_pos = 'log'")), q("1001"));
    // The detail views follow the order.
    dm->Initialize(q("1001"));
    EXPECT_EQ(dm->tpossdgd->recordCount(), 2);
}

TEST_F(PosDMNumberChange, ACancelledEditMovesNothing) {
    change("1001");
    dm->tPOSITION->cancel();
    EXPECT_EQ(where("1000"), q("3"));
    EXPECT_EQ(column(q("SELECT vmaster FROM possammler")), q("1000,1000"));
    EXPECT_TRUE(callsOf(kposdmAposChangeEvent).isEmpty());
}

TEST_F(PosDMNumberChange, ANumberAnotherOrderOfTheBranchHasIsRefused) {
    // The number is taken within the same branch and even has a detail line. Without the refusal
    // the lines of two orders would be mixed under one number.
    order("1002", 1);
    conn.execute(q("INSERT INTO possdgd (a_pos, nl) VALUES ('1002', 1)"));
    change("1002");
    EXPECT_THROW(dm->tPOSITION->post(), qz::db::EDatabaseError);
    // The refused post leaves the row in edit mode, so a user could enter another number. The test
    // must cancel before it goes on.
    EXPECT_EQ(dm->tPOSITION->state(), qz::db::Dataset::State::Edit);
    dm->tPOSITION->cancel();
    EXPECT_EQ(where("1000"), q("3"));
    EXPECT_EQ(scalar(q("SELECT COUNT(*) FROM possdgd WHERE a_pos = '1002'")).toInt(), 1);
    EXPECT_EQ(scalar(q("SELECT COUNT(*) FROM positionen WHERE a_pos = '1000'")).toInt(), 2);
    EXPECT_EQ(column(q("SELECT vmaster FROM possammler")), q("1000,1000"));
    EXPECT_TRUE(callsOf(kposdmAposChangeEvent).isEmpty());
    // The other branch's number is free for this branch.
    order("1003", 2);
    // Number 1003 exists in branch 2 alone. Numbers are unique per branch, so branch 1 may take
    // it, and the two detail rows of branch 1 move.
    change("1003");
    dm->tPOSITION->post();
    EXPECT_EQ(where("1003"), q("2"));
}

TEST_F(PosDMNumberChange, AnOrderRowThatFailsToPostTakesTheMoveBack) {
    // The new number is free, so the move itself is allowed; the unique index makes the order row
    // fail instead, through the reno it shares with order 2000.
    conn.execute(q("CREATE UNIQUE INDEX qz_test_reno ON positionen (reno)"));
    order("2000", 1, q("reno"), {q("R-1")});
    change("1001");
    dm->tPOSITION->fieldByName(q("reno"))->setAsString(q("R-1"));
    EXPECT_THROW(dm->tPOSITION->post(), qz::rtl::Exception);
    dm->tPOSITION->cancel();
    // The details moved in the same post must be back under the old number, no event may have
    // fired, and the transaction opened for the move must be closed. A transaction left open would
    // swallow later writes.
    EXPECT_EQ(where("1000"), q("3"));
    EXPECT_EQ(where("1001"), q("0"));
    EXPECT_EQ(column(q("SELECT vmaster FROM possammler")), q("1000,1000"));
    EXPECT_TRUE(callsOf(kposdmAposChangeEvent).isEmpty());
    EXPECT_FALSE(conn.transactionActive());
}

TEST_F(PosDMNumberChange, InsideTheCallersTransactionTheMoveIsTakenBackWithIt) {
    // The caller's transaction encloses the post, so the post must neither commit nor end it.
    // After the rollback both the details and the order row itself are back at 1000.
    conn.beginTransaction();
    change("1001");
    dm->tPOSITION->post();
    EXPECT_EQ(where("1001"), q("2"));
    conn.rollback();
    EXPECT_EQ(where("1000"), q("3"));
    EXPECT_EQ(scalar(q("SELECT COUNT(*) FROM positionen WHERE a_pos = '1001'")).toInt(), 0);
}

// ---------------------------------------------------------------- shipment calculation

class PosDMShipment : public PosDMTest {
protected:
    // Adds a line to order 1000 of branch 1 by plain SQL, so vsort and all figures are exactly
    // those given. cols and values must have the same length.
    void line(const QString& cols, const QList<Variant>& values) {
        conn.execute(q("INSERT INTO possdgd (a_pos, nl, ") + cols + q(") VALUES ('1000', 1") +
                         QString(q(", ?")).repeated(values.size()) + q(")"),
                     values);
    }
    // Writes a setup value for module 7, the module number that calculate() passes. It must be
    // written before the calculation that is to use it.
    void setting(const char* name, const Variant& value) {
        zini.writeini(7, -1, q("setup"), q(name), QString(), value);
    }
    // Runs one whole pass. Reopening picks up lines written by SQL, the order is in edit mode
    // because the totals go into its fields, and post() stores them. Line values are read back
    // from the table, not from the view.
    void calculate(bool kgfChange = false) {
        open(q("1000"));
        dm->tPOSITION->edit();
        dm->erpSendungsdatenberechnungen(7, dm->dPOSITION, kgfChange, dm->dpossdgd);
        dm->tPOSITION->post();
    }
    QString lines(const char* cols) {
        return column(q("SELECT ") + q(cols) + q(" FROM possdgd ORDER BY vsort"));
    }
    double total(const char* col) {
        return scalar(q("SELECT ") + q(col) + q(" FROM positionen WHERE a_pos = '1000'")).toDouble();
    }
};

TEST_F(PosDMShipment, PalletsWithDimensionsGiveVolumeWeightAndTotals) {
    order("1000");
    // Volume is 2 x 1.2 x 0.8 x 1.0 = 1.92, and at the default 300 kg per cubic metre the
    // chargeable weight is 576, above the gross weight of 100.
    line(q("vsort, anpal, length, width, height, kgb"), {10, 2, 1.2, 0.8, 1.0, 100});
    line(q("vsort, ancol, kgb, kgn, ldm"), {20, 3, 50, 40, 0.4});
    calculate();
    tqzAdsQuery r;
    r.setConnection(&conn);
    r.setSqlText(q("SELECT qbm, kgf, ancol FROM possdgd ORDER BY vsort"));
    r.open();
    EXPECT_NEAR(r.field(0)->asFloat(), 1.92, 1e-9);
    // Checked from below as well: the stored weight may lie a trace above 576 but not noticeably
    // under it.
    EXPECT_GE(r.field(1)->asFloat(), 576 - 1e-9);
    EXPECT_NEAR(r.field(1)->asFloat(), 576, 1e-6);
    r.next();
    EXPECT_NEAR(r.field(1)->asFloat(), 0.4 * 1500, 1e-6); // loading metres weigh most
    EXPECT_NEAR(total("qbm"), 1.92, 1e-9);
    // 576 + 600 = 1176. The totals further down add up the same way: 2 pallets and 3 packages give
    // 5 units, and gross weight is 100 + 50 = 150.
    EXPECT_NEAR(total("kgf"), 1176, 1e-6);
    // Reads the volume through the module's own table, which was open while the calculation wrote
    // to the database.
    dm->tpossdgd->first();
    EXPECT_NEAR(dm->tpossdgd->fieldByName(q("qbm"))->asFloat(), 1.92,
                1e-9); // the view shows what was written
    EXPECT_EQ(total("paletten"), 2);
    EXPECT_EQ(total("colli"), 3);
    EXPECT_EQ(total("gve"), 5);
    EXPECT_EQ(total("kgb"), 150);
    // Every setting stands in the table with its default and description.
    QString info;
    // Read with an empty default, so 0.006 can only come from the table, where the calculation has
    // stored it along with its description.
    EXPECT_EQ(zini.read_withdescription(7, -1, q("setup"), q("fkgfairfaktor"), Variant(), info).toDouble(),
              0.006);
    EXPECT_EQ(info, q("Faktor l*b*h/6000 bzw. 0,006 wenn in m eingetragen wird."));
    // The number of settings written by one calculation on an empty table. It has to be raised
    // when the calculation begins to read a further one.
    EXPECT_EQ(zini.names(7, -1, q("setup")).size(), 11);
}

TEST_F(PosDMShipment, ALineWithoutQuantityCountsAsOnePackage) {
    order("1000");
    // Neither pallets nor packages are given. The line is counted as one package, so 1.0 x 1.0 x
    // 0.5 = 0.5 cubic metres give 0.5 x 300 = 150 kg.
    line(q("vsort, length, width, height"), {10, 1.0, 1.0, 0.5});
    calculate();
    EXPECT_EQ(lines("ancol"), q("1"));
    EXPECT_EQ(lines("kgf"), q("150"));
    EXPECT_EQ(lines("qbm"), q("0")); // stored only for lines with a quantity
    EXPECT_EQ(total("gve"), 1);
}

TEST_F(PosDMShipment, CountryAndCustomerFactorsReplaceTheDefaults) {
    // The country code is stored with blanks on both sides and must be trimmed, or neither the
    // country nor the customer row would be found.
    order("1000", 1, q("a_fz, a_em_land"), {4711, q(" AT ")});
    conn.execute(q("INSERT INTO laender (code, cbm, ldm) VALUES ('AT', 200, 1000)"));
    // The customer's row beats the country's: 1 cubic metre weighs 250 and not 200. It names no
    // ldm, so one loading metre takes 1000 from the country in place of the default 1500. The row
    // of customer 4712 with 999 must be left alone.
    conn.execute(q("INSERT INTO kd05 (k_nummer, land, cbm) VALUES (4711, 'AT', 250), (4712, 'AT', 999)"));
    line(q("vsort, ancol, length, width, height"), {10, 1, 1.0, 1.0, 1.0});
    line(q("vsort, ancol, ldm"), {20, 1, 1.0});
    calculate();
    EXPECT_EQ(lines("kgf"), q("250,1000"));
}

TEST_F(PosDMShipment, AnEnteredWeightIsKeptUnlessRecomputeIsAskedForPerLine) {
    order("1000", 1, q("modul"), {3});
    // These two settings together make the calculation decide line by line whether a weight is
    // still to be computed.
    setting("fkgf_ib", 0);
    setting("fkgfcalc", 1);
    line(q("vsort, ancol, length, width, height, kgf"), {10, 1, 1.0, 1.0, 1.0, 0});
    line(q("vsort, ancol, length, width, height, kgf"), {20, 1, 1.0, 1.0, 1.0, 77.3});
    calculate();
    // The first line's KGF 0 asks for a weight; the second line's entered one stays.
    EXPECT_EQ(lines("kgf"), q("300,77.3"));
    // The sum is 300 + 77.3 = 377.3, which is raised to the next half kilogram, 377.5; the line
    // keeps its 77.3.
    EXPECT_EQ(total("kgf"), 377.5); // module 3: up to the next half
    // Asked by the caller: every line is recomputed.
    calculate(true);
    EXPECT_EQ(lines("kgf"), q("300,300"));
}

TEST_F(PosDMShipment, FactorsOfZeroOrBelowAreUnreadableAndAirWeightUsesMetres) {
    order("1000");
    // A volume factor of 0 would make every volume 0, and a negative air factor would give a
    // negative weight. Both must fall back to their defaults, which the results 1.92 and 1.92 /
    // 0.006 = 320 prove.
    setting("fqbmautocalcfaktor", 0);
    setting("fkgfairfaktor", -5);
    setting("fkgtype", 1);
    line(q("vsort, anpal, length, width, height"), {10, 2, 1.2, 0.8, 1.0});
    calculate();
    tqzAdsQuery r;
    r.setConnection(&conn);
    r.setSqlText(q("SELECT qbm, kgf FROM possdgd"));
    r.open();
    EXPECT_NEAR(r.field(0)->asFloat(), 1.92, 1e-9);
    EXPECT_NEAR(r.field(1)->asFloat(), 1.92 / 0.006, 1e-6); // 320 kg
    // Turned off: neither QBM nor KGF is written.
    conn.execute(q("UPDATE possdgd SET qbm = 0, kgf = 0"));
    setting("fkgfqbmcalc_disable_QBM", 1);
    setting("fkgfqbmcalc_disable_KGF", 1);
    calculate();
    EXPECT_EQ(lines("qbm"), q("0"));
    EXPECT_EQ(lines("kgf"), q("0"));
}

TEST_F(PosDMShipment, TheLineTriggerSeesEachLineAsSelf) {
    order("1000");
    // The line event must be switched on by this setting. The script is stored under module 7, the
    // number the calculation runs with.
    setting("fSdgdaten_Trigger_enabled", 1);
    script(kposdmSdgdEvent, q("begin self.FieldByName('mark').AsString := 'm' + IntToStr(fselfmodul); end."),
           7);
    line(q("vsort, ancol"), {10, 1});
    line(q("vsort, ancol"), {20, 2});
    calculate();
    // One call per line. self is the line's dataset, standing on that line, and the script's
    // change to it is saved: both lines carry m7, built from the module number passed in
    // fselfmodul.
    EXPECT_EQ(callsOf(kposdmSdgdEvent).size(), 2);
    EXPECT_EQ(lines("mark"), q("m7,m7"));
}

// ---------------------------------------------------------------- order XML

class PosDMXml : public PosDMTest {
protected:
    // A table of every field type with one row.
    static void typedTable(qz::memtable::MemTable& t) {
        // The twelve fields cover the conversions of the XML exchange one by one. The round-trip
        // test expects exactly 12 elements, so a field added here changes that count.
        t.fieldDefs().add(q("B"), FieldType::Boolean);
        t.fieldDefs().add(q("SI"), FieldType::SmallInt);
        t.fieldDefs().add(q("I"), FieldType::Integer);
        t.fieldDefs().add(q("LI"), FieldType::LargeInt);
        t.fieldDefs().add(q("F"), FieldType::Float);
        t.fieldDefs().add(q("C"), FieldType::Currency);
        t.fieldDefs().add(q("D"), FieldType::Date);
        t.fieldDefs().add(q("T"), FieldType::Time);
        t.fieldDefs().add(q("DT"), FieldType::DateTime);
        t.fieldDefs().add(q("BL"), FieldType::Blob);
        t.fieldDefs().add(q("M"), FieldType::Memo);
        t.fieldDefs().add(q("S"), FieldType::WideString, 40);
        t.open();
    }
    QString exportOrder(const QString& exclude = QString()) { return dm->qzedi_Export_XML(exclude); }
};

TEST_F(PosDMXml, EveryFieldTypeRoundTripsAndNoDateIsAnEmptyElementReadBackAsNull) {
    open(q("none"));
    qz::memtable::MemTable a, b;
    typedTable(a);
    typedTable(b);
    // The length is given because the first byte is zero and would end a C string. The ä takes two
    // bytes in UTF-8: 3 control bytes, 3 markup characters, "bin", ä and r make 12.
    const QByteArray bytes("\x00\x01\xff<&>binär", 12);
    a.append();
    a.fieldByName(q("B"))->setAsBoolean(true);
    a.fieldByName(q("SI"))->setAsInteger(-7);
    a.fieldByName(q("I"))->setAsInteger(2000000000);
    a.fieldByName(q("LI"))->setAsLargeInt(9000000000123LL);
    // 0.1 + 0.2 differs from 0.3 in the last binary digit. The element must hold
    // 0.30000000000000004, all 17 digits, for the same double to be read back.
    a.fieldByName(q("F"))->setAsFloat(0.1 + 0.2);
    a.fieldByName(q("C"))->setAsFloat(12.34);
    a.fieldByName(q("D"))->setAsDateTime(qz::rtl::EncodeDate(2024, 2, 29));
    a.fieldByName(q("T"))->setAsDateTime(qz::rtl::EncodeTime(13, 45, 30, 250));
    a.fieldByName(q("DT"))->setAsDateTime(qz::rtl::EncodeDate(1999, 12, 31) +
                                          qz::rtl::EncodeTime(23, 59, 58, 0));
    a.fieldByName(q("BL"))->setAsBytes(bytes);
    a.fieldByName(q("M"))->setAsString(q("Zeile 1\r\nZeile 2 <ü>"));
    a.fieldByName(q("S"))->setAsString(q("Grüße & \"Zitat\""));
    a.post();

    qz::xml::Document doc;
    doc.createName(q("Row"));
    // A list without the leading ++ replaces the standard one. "|none|" matches no field here, so
    // nothing at all is left out.
    dm->qzedi_generate_xml4dataset(doc.root(), &a, q("|none|"));
    // Through the text form, as another installation reads it.
    qz::xml::Document read;
    read.readFromString(doc.writeToString());
    EXPECT_EQ(read.root()->nodeByName(q("D"))->value(), q("2024-02-29"));
    EXPECT_EQ(read.root()->nodeByName(q("F"))->value(), q("0.30000000000000004"));
    EXPECT_EQ(read.root()->nodeByName(q("B"))->value(), q("true"));
    b.append();
    dm->qzedi_write_xml2dataset(read.root(), &b, q("|none|"));
    b.post();
    // identical() is a strict comparison of the values, not of their text, so a field that came
    // back with another type or a rounded number would be reported by name.
    for (qz::db::Field* f : a.fields())
        EXPECT_TRUE(b.fieldByName(f->fieldName())->value().identical(f->value()))
            << f->fieldName().toStdString() << ": "
            << b.fieldByName(f->fieldName())->asString().toStdString();

    // Empty values: empty elements; a date without a value reads back as null.
    a.append();
    a.post();
    qz::xml::Document empty;
    empty.createName(q("Row"));
    dm->qzedi_generate_xml4dataset(empty.root(), &a, q("|none|"));
    EXPECT_EQ(empty.root()->elementCount(), 12);
    EXPECT_EQ(empty.root()->nodeByName(q("DT"))->value(), QString());
    b.append();
    dm->qzedi_write_xml2dataset(empty.root(), &b, q("|none|"));
    EXPECT_TRUE(b.fieldByName(q("DT"))->isNull());
    EXPECT_TRUE(b.fieldByName(q("I"))->isNull());
    // The row served for reading alone and is dropped.
    b.cancel();
}

TEST_F(PosDMXml, ExclusionListsByNameAndEnding) {
    open(q("none"));
    qz::xml::Document doc;
    doc.readFromString(q("<Row><MEMO1>m</MEMO1><NL>3</NL><RENO>r</RENO><A_RENO>a</A_RENO><XRENOX>x</XRENOX>"
                         "<TEXT>t</TEXT><UNKNOWN>u</UNKNOWN></Row>"));
    // Forms of the exclusion list: empty means the standard list, a leading ++ adds to it,
    // anything else replaces it. Names match whole and without regard to case, and blanks around
    // the list do not count. A star matches endings: *reno drops RENO and A_RENO, but not XRENOX.
    struct Case {
        const char* list;
        const char* written;
    } const cases[] = {
        {"", "MEMO1,XRENOX,TEXT"},    // the standard list: NL, *RENO
        {"++|MEMO1|", "XRENOX,TEXT"}, // and MEMO1
        {"|MEMO1|", "NL,RENO,A_RENO,XRENOX,TEXT"},
        {" |memo1|*reno| ", "NL,XRENOX,TEXT"},
        {"|RENO|", "MEMO1,NL,A_RENO,XRENOX,TEXT"},
    };
    // A fresh table for each case, so a field that is not null was written by this call. The
    // element UNKNOWN has no field in the table and is passed over without an error.
    for (const Case& c : cases) {
        qz::memtable::MemTable t;
        for (const char* f : {"MEMO1", "NL", "RENO", "A_RENO", "XRENOX", "TEXT"})
            t.fieldDefs().add(q(f), FieldType::WideString, 10);
        t.open();
        t.append();
        dm->qzedi_write_xml2dataset(doc.root(), &t, q(c.list));
        QStringList written;
        for (qz::db::Field* f : t.fields())
            if (!f->isNull()) written << f->fieldName();
        EXPECT_EQ(written.join(u','), q(c.written)) << "list: " << c.list;
    }
}

TEST_F(PosDMXml, ABadValueWritesNoFieldOfTheRow) {
    open(q("none"));
    qz::memtable::MemTable t;
    t.fieldDefs().add(q("S"), FieldType::WideString, 10);
    t.fieldDefs().add(q("I"), FieldType::Integer);
    t.open();
    t.append();
    qz::xml::Document doc;
    // The good value S stands before the bad one. That S is still null afterwards shows that all
    // elements are converted before the first field is written, so a failed row is never half
    // filled.
    doc.readFromString(q("<Row><S>text</S><I>zwölf</I></Row>"));
    try {
        dm->qzedi_write_xml2dataset(doc.root(), &t, QString());
        FAIL() << "no error";
    } catch (const qz::rtl::EConvertError& e) {
        // The message must give the path of the element, so that the sender of the document can
        // find the bad value.
        EXPECT_TRUE(e.message().contains(q("Row/I"))) << e.message().toStdString();
    }
    EXPECT_TRUE(t.fieldByName(q("S"))->isNull());
}

// Rows written one after the other into one dataset follow its fields as they change.
TEST_F(PosDMXml, RowsFollowTheFieldsOfTheDatasetAsTheyChange) {
    open(q("none"));
    qz::xml::Document doc;
    doc.readFromString(q("<Row><A>1</A><B>2</B><C>3</C></Row>"));
    qz::memtable::MemTable t;
    t.fieldDefs().add(q("A"), FieldType::Integer);
    t.open();
    // Writes the same element row into a new table row and lists every field. cancel() drops the
    // row, so each call starts from an empty one.
    auto written = [&] {
        t.append();
        dm->qzedi_write_xml2dataset(doc.root(), &t, q("|none|"));
        QStringList out;
        for (qz::db::Field* f : t.fields())
            out << f->fieldName() + q("=") + f->asString();
        t.cancel();
        return out.join(u',');
    };
    // The second call with unchanged fields must give the same result as the first.
    EXPECT_EQ(written(), q("A=1"));
    EXPECT_EQ(written(), q("A=1"));
    // Field B is added while the table is closed. The next row must fill it, so nothing remembered
    // from the earlier rows may hide the new field. C has no field at any time and stays out.
    t.close();
    t.fieldDefs().add(q("B"), FieldType::Integer);
    t.open();
    EXPECT_EQ(written(), q("A=1,B=2"));
}

// Numbers are read the same way in their plain form ("-12", "0.96") and in every other form.
TEST_F(PosDMXml, NumberElementsInEveryForm) {
    open(q("none"));
    // One number text for one field. error is null where the text must be accepted, otherwise the
    // type name expected in the message. A whole number in float form such as 12.0 or 1e2 suits an
    // integer, 12.5 does not, and a comma is taken as decimal sign.
    struct Case {
        const char* field;
        const char* text;
        double value; // unused for errors; large integers: whole
        const char* error;
        // Held apart from value because a double is exact up to 2^53, about 9.0e15.
        // 123456789012345678 would come back changed, and the test would miss a reader that goes
        // through floating point.
        qint64 whole = 0;
    } const cases[] = {
        {"I", "-12", -12, nullptr},
        {"I", "007", 7, nullptr},
        {"I", " 42 ", 42, nullptr},
        {"I", "12.0", 12, nullptr},
        {"I", "12.5", 0, "(Integer)"},
        {"I", "1e2", 100, nullptr},
        {"LI", "123456789012345678", 0, nullptr, 123456789012345678LL},
        {"LI", "-1234567890123456789", 0, nullptr, -1234567890123456789LL},
        {"F", "0.96", 0.96, nullptr},
        {"F", "-1.5E+2", -150, nullptr},
        {"F", "1,5", 1.5, nullptr},
        {"F", "  2.25", 2.25, nullptr},
        {"F", "0.1e-2", 0.001, nullptr},
        {"F", "1e5x", 0, "(Float)"},
        {"F", "-", 0, "(Float)"},
    };
    for (const Case& c : cases) {
        qz::memtable::MemTable t;
        t.fieldDefs().add(q("I"), FieldType::Integer);
        t.fieldDefs().add(q("LI"), FieldType::LargeInt);
        t.fieldDefs().add(q("F"), FieldType::Float);
        t.open();
        t.append();
        qz::xml::Document doc;
        doc.createName(q("Row"));
        doc.root()->nodeNewValue(q(c.field), q(c.text));
        try {
            dm->qzedi_write_xml2dataset(doc.root(), &t, q("|none|"));
            // Reached when nothing was thrown, so a case that names an expected error fails here.
            EXPECT_FALSE(c.error) << c.field << " " << c.text;
            qz::db::Field* f = t.fieldByName(q(c.field));
            if (f->dataType() == FieldType::LargeInt)
                EXPECT_EQ(f->asLargeInt(), c.whole) << c.text;
            else
                EXPECT_EQ(f->asFloat(), c.value) << c.field << " " << c.text;
        } catch (const qz::rtl::EConvertError& e) {
            ASSERT_TRUE(c.error) << c.field << " " << c.text << ": " << e.message().toStdString();
            // The message must contain both the element's path and the type it was meant for.
            EXPECT_TRUE(e.message().contains(q("Row/") + q(c.field)) && e.message().contains(q(c.error)))
                << e.message().toStdString();
        }
    }
}

// An integer element may be a whole number in float notation; beyond the 64-bit range (or
// infinite) it is refused naming the element, and the field keeps its value.
TEST_F(PosDMXml, IntegerElementsBeyondSixtyFourBitsAreRefused) {
    open(q("none"));
    qz::memtable::MemTable t;
    t.fieldDefs().add(q("I"), FieldType::LargeInt);
    t.open();
    t.append();
    // Writes into the same appended row each time, so the row still holds the value of the last
    // good call.
    const auto write = [&](const char* text) {
        qz::xml::Document doc;
        doc.readFromString(q("<Row><I>%1</I></Row>").arg(q(text)));
        dm->qzedi_write_xml2dataset(doc.root(), &t, QString());
    };
    write("1e3");
    EXPECT_EQ(t.fieldByName(q("I"))->asLargeInt(), 1000);
    write("-4.5e15");
    EXPECT_EQ(t.fieldByName(q("I"))->asLargeInt(), -4500000000000000LL);
    // A signed 64-bit integer ends near 9.22e18, so 9.3e18 is just outside on either side.
    // Converting such a double without a check is undefined in C++, so it has to be refused
    // beforehand, as do both infinities.
    for (const char* bad : {"1.44444e30", "9.3e18", "-9.3e18", "INF", "-inf"}) {
        try {
            write(bad);
            ADD_FAILURE() << bad << ": no error";
        } catch (const qz::rtl::EConvertError& e) {
            EXPECT_TRUE(e.message().contains(q("Row/I"))) << e.message().toStdString();
        }
        // The refused text must leave the earlier value in place, neither cleared nor cut to the
        // limit.
        EXPECT_EQ(t.fieldByName(q("I"))->asLargeInt(), -4500000000000000LL) << bad;
    }
}

// Goes through an export twice: first with one status row that is not public and no attachment,
// then with public ones, to show which groups appear and which counts go with them.
TEST_F(PosDMXml, ExportWritesTheOrderWithItsGroupsAndPublicRowsOnly) {
    order("1000", 1, q("modul, reno, a_fz, kgb, redatum, a_info"),
          {5, q("R-1"), 4711, 12.5, Variant(), q("Info")});
    // Stored as 20 before 10, so the order a, b in the export proves that the lines are sorted by
    // vsort.
    conn.execute(
        q("INSERT INTO possdgd (a_pos, nl, vsort, mark) VALUES ('1000', 1, 20, 'b'), ('1000', 1, 10, 'a')"));
    conn.execute(q("INSERT INTO postruck (a_pos, nl, kennzeichen) VALUES ('1000', 1, 'B-AB 1')"));
    conn.execute(q("INSERT INTO posstati (a_pos, nl, text1, public) VALUES ('1000', 1, 'intern', 0)"));
    // The sender's identity is a setting for all modules; it must come out as the attribute
    // SenderGuid.
    zini.writeini(-1, -1, q("edi"), q("myguid"), QString(), q("guid-1"));
    open(q("1000"));

    qz::xml::Document doc;
    doc.readFromString(exportOrder());
    qz::xml::Node* root = doc.root();
    ASSERT_EQ(root->name(), q("qzERP"));
    EXPECT_EQ(root->attribute(q("SenderGuid")), q("guid-1"));
    EXPECT_FALSE(root->attribute(q("AppName")).isEmpty());
    // The version is either twelve digits or a plain 0, so the test does not depend on the version
    // of the test program.
    EXPECT_TRUE(QRegularExpression(q("^(\\d{12}|0)$")).match(root->attribute(q("AppVersion"))).hasMatch());
    qz::xml::Node* auftrag = root->nodeByName(q("Auftrag"));
    ASSERT_TRUE(auftrag);
    EXPECT_EQ(auftrag->attribute(q("a_pos")), q("1000"));
    EXPECT_GT(auftrag->attribute(q("dtstamp_double")).size(), 5);
    QStringList counts;
    // The direct nodes include the attributes, which is where the counts stand. The expected text
    // also fixes their order, and lacks a count for status rows because there is no public one.
    for (int i = 0; i < auftrag->directNodeCount(); ++i)
        if (auftrag->node(i)->name().startsWith(q("count_")))
            counts << auftrag->node(i)->name() + q("=") + auftrag->node(i)->value();
    EXPECT_EQ(counts.join(u','), q("count_Postruck=1,count_Posladestellen=0,count_Possdgd=2,count_Posadr=0,"
                                   "count_Posinfo=0,count_Posbarcode=0"));
    qz::xml::Node* position = auftrag->nodeByName(q("Position"));
    ASSERT_TRUE(position);
    EXPECT_EQ(position->nodeByName(q("KGB"))->value(), q("12.5"));
    EXPECT_EQ(position->nodeByName(q("A_INFO"))->value(), q("Info"));
    // A null date is exported as an empty element, not left out, so the receiver can tell "no
    // value" from "not sent".
    ASSERT_TRUE(position->nodeByName(q("REDATUM")));
    EXPECT_EQ(position->nodeByName(q("REDATUM"))->value(), QString());
    // Branch, reno, customer number and the exchange stamps belong to the sending installation and
    // are excluded by the standard list.
    for (const char* gone : {"NL", "RENO", "A_FZ", "IOSTATUS", "IODATUM"})
        EXPECT_FALSE(position->nodeByName(q(gone))) << gone;
    QStringList names;
    for (int i = 0; i < position->elementCount(); ++i)
        names << position->container(i)->name();
    // Compares the element names with a copy sorted without regard to case: the fields are written
    // in order of name, independent of the column order in the database.
    QStringList sorted = names;
    std::sort(sorted.begin(), sorted.end(),
              [](const QString& a, const QString& b) { return a.compare(b, Qt::CaseInsensitive) < 0; });
    EXPECT_EQ(names, sorted);
    qz::xml::Node* details = auftrag->nodeByName(q("DetailTabellen"));
    ASSERT_TRUE(details);
    // Group and count of status rows are missing altogether when none is public. Ordinary groups
    // such as GroupPosadr are written even when empty, with count 0.
    EXPECT_FALSE(details->nodeByName(q("GroupPosstati")));
    EXPECT_FALSE(details->hasAttribute(q("count_Posstati")));
    EXPECT_FALSE(details->nodeByName(q("GroupDateianlagen")));
    qz::xml::Node* sdgd = details->nodeByName(q("GroupPossdgd"));
    ASSERT_TRUE(sdgd);
    EXPECT_EQ(sdgd->attribute(q("count")), q("2"));
    QStringList marks;
    for (qz::xml::Node* n : sdgd->elementsByName(q("Possdgd")))
        marks << n->nodeByName(q("MARK"))->value();
    EXPECT_EQ(marks.join(u','), q("a,b"));
    EXPECT_TRUE(details->nodeByName(q("GroupPosadr")));
    EXPECT_EQ(details->nodeByName(q("GroupPosadr"))->attribute(q("count")), q("0"));

    // Public status rows and attachments travel with it.
    conn.execute(
        q("INSERT INTO posstati (a_pos, nl, text1, memo1, public) VALUES ('1000', 1, 'unterwegs', 'm', 1)"));
    // Of the three attachments just the first qualifies: b.txt is not public, and c belongs to
    // module 6 while the order is in module 5.
    conn.execute(
        q("INSERT INTO dateianlagen (linkzu, modul, public, dateiname, data, compressed) "
          "VALUES ('1000', 5, ?, 'a.txt', ?, 0), ('1000', 5, ?, 'b.txt', ?, 0), ('1000', 6, ?, 'c', ?, 0)"),
        {true, QByteArray("AAA"), false, QByteArray("B"), true, QByteArray("C")});
    // The exclusion list holds for the detail rows too: MEMO1 vanishes from the status row, while
    // TEXT1 stays.
    doc.readFromString(exportOrder(q("++|MEMO1|")));
    auftrag = doc.root()->nodeByName(q("Auftrag"));
    details = auftrag->nodeByName(q("DetailTabellen"));
    EXPECT_EQ(auftrag->attribute(q("count_Posstati")), q("1"));
    EXPECT_EQ(details->attribute(q("count_Posstati")), q("1"));
    EXPECT_EQ(details->attribute(q("count_Dateianlagen")), q("1"));
    qz::xml::Node* stati = details->nodeByName(q("GroupPosstati"))->nodeByName(q("Posstati"));
    EXPECT_EQ(stati->nodeByName(q("TEXT1"))->value(), q("unterwegs"));
    EXPECT_FALSE(stati->nodeByName(q("MEMO1")));
    qz::xml::Node* file = details->nodeByName(q("GroupDateianlagen"))->nodeByName(q("Dateianlagen"));
    EXPECT_EQ(file->nodeByName(q("DATA"))->binaryValue(), QByteArray("AAA"));
    EXPECT_EQ(file->nodeByName(q("DATEINAME"))->value(), q("a.txt"));
}

TEST_F(PosDMXml, XmllintReadsTheDocument) {
    // The text holds umlauts, markup characters and quotes, so a second parser confirms both the
    // encoding and the escaping.
    order("1000", 1, q("kgb, a_info"), {12.5, q("Grüße <&> \"x\"")});
    conn.execute(q("INSERT INTO possdgd (a_pos, nl, vsort) VALUES ('1000', 1, 10), ('1000', 1, 20)"));
    open(q("1000"));
    QTemporaryDir dir;
    const QString path = dir.filePath(q("auftrag.xml"));
    {
        // The inner block destroys the QFile, which flushes and closes it, before xmllint opens
        // the same path.
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(exportOrder().toUtf8());
    }
    // Runs xmllint on the saved file and returns its output without the trailing line break. The
    // checks are EXPECT and not ASSERT, as a fatal assertion cannot stand in a function that
    // returns a value.
    auto xpath = [&](const char* expr) {
        QProcess p;
        p.start(q("xmllint"), {q("--xpath"), q(expr), path});
        EXPECT_TRUE(p.waitForFinished(30000));
        EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
        return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
    };
    EXPECT_EQ(xpath("string(/qzERP/Auftrag/Position/KGB)"), q("12.5"));
    EXPECT_EQ(xpath("string(/qzERP/Auftrag/Position/A_INFO)"), q("Grüße <&> \"x\""));
    EXPECT_EQ(xpath("count(/qzERP/Auftrag/DetailTabellen/GroupPossdgd/Possdgd)"), q("2"));
    EXPECT_EQ(xpath("string(/qzERP/Auftrag/@count_Possdgd)"), q("2"));
}

TEST_F(PosDMXml, ImportRunsTheEventPerOrderAndAScriptStoresIt) {
    order("1000", 1, q("kgb, a_date"), {12.5, Variant::fromDate(qz::rtl::EncodeDate(2024, 3, 5))});
    conn.execute(q("INSERT INTO possdgd (a_pos, nl, vsort, mark) VALUES ('1000', 1, 10, 'a')"));
    open(q("1000"));
    const QString xml = exportOrder();
    // Three orders in one document.
    QString three = xml;
    const qsizetype start = xml.indexOf(q("<Auftrag"));
    // 10 is the length of "</Auftrag>", so end points just behind the closing tag. The slice from
    // start to end is one whole order, and inserting it twice there makes three inside the same
    // root.
    const qsizetype end = xml.indexOf(q("</Auftrag>")) + 10;
    three.insert(end, xml.mid(start, end - start) + xml.mid(start, end - start));
    // The script stores the first order as a new one, its lines too.
    script(kposdmImportXmlEvent,
           q("begin\r"
             "  if fAuftrag_current = 0 then begin\r"
             "    self.tposition.Append;\r"
             "    self.qzedi_Write_XML2Dataset(qzedi_import_xml_position, self.tposition, '');\r"
             "    self.tposition.FieldByName('A_POS').AsString := 'NEU-' + "
             "self.tposition.FieldByName('A_POS').AsString;\r"
             "    self.tposition.Post;\r"
             "  end;\r"
             "  sql.RunQuery('INSERT INTO posinfo (a_pos, info) VALUES (''log'', ''' + "
             "IntToStr(fAuftrag_current) + "
             "'/' + IntToStr(fAuftrag_count) + '/' + cAppName + ''')');\r"
             "end."));
    // The import takes the document as a list of lines and returns the sender's application name,
    // which each event receives as cAppName.
    const QString sender = dm->qzedi_Import_XML(three.split(q("\r\n")));
    const QList<PosdmCall> c = callsOf(kposdmImportXmlEvent);
    // One event per order, counted from 0, with the total known from the first call on. All four
    // XML nodes must be present; a missing one would show as "=nil".
    ASSERT_EQ(c.size(), 3);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(c[i].constant("fAuftrag_current").toInt(), i);
        EXPECT_EQ(c[i].constant("fAuftrag_count").toInt(), 3);
        EXPECT_EQ(c[i].constant("cAppName").toString(), sender);
        EXPECT_EQ(c[i].components.join(u','),
                  q("qzedi_import_xml,qzedi_import_xml_auftrag,qzedi_import_xml_position,"
                    "qzedi_import_xml_detailtabellen"));
    }
    EXPECT_EQ(column(q("SELECT info FROM posinfo WHERE a_pos = 'log' ORDER BY mindex")),
              q("0/3/%1,1/3/%1,2/3/%1").arg(sender));
    EXPECT_EQ(column(q("SELECT kgb FROM positionen WHERE a_pos = 'NEU-1000'")), q("12.5"));
    EXPECT_EQ(scalar(q("SELECT a_date FROM positionen WHERE a_pos = 'NEU-1000'")).toDateTime(),
              qz::rtl::EncodeDate(2024, 3, 5));
    // NL is on the standard exclusion list, so the branch does not come from the document. The row
    // appended by the script gets it from the module's own stamping.
    EXPECT_EQ(scalar(q("SELECT nl FROM positionen WHERE a_pos = 'NEU-1000'")).toInt(), 1); // stamped
}

TEST_F(PosDMXml, SenderAttributesComeFromTheQzERPElement) {
    open(q("none"));
    // orders is the number of events expected. The qzERP element may lie below another root, and
    // orders are found at any depth; without an AppName the sender is "*".
    struct Case {
        const char* xml;
        const char* sender;
        int orders;
    } const cases[] = {
        {"<qzERP AppName=\"a.exe\" AppVersion=\"001\"><Auftrag/></qzERP>", "a.exe", 1},
        {"<Huelle><qzERP AppName=\"b\"/><Auftrag/><x><Auftrag/></x></Huelle>", "b", 2},
        {"<qzERP><Auftrag/></qzERP>", "*", 1},
        {"<other/>", "*", 0},
    };
    for (const Case& c : cases) {
        // The recorded calls are cleared for each document, so the count belongs to that document
        // alone.
        calls.clear();
        EXPECT_EQ(dm->qzedi_Import_XML({q(c.xml)}), q(c.sender)) << c.xml;
        EXPECT_EQ(callsOf(kposdmImportXmlEvent).size(), c.orders) << c.xml;
    }
    EXPECT_EQ(callsOf(kposdmImportXmlEvent).size(), 0);
}

TEST_F(PosDMXml, BadXmlNamesLineAndColumnAndRunsNothing) {
    open(q("none"));
    try {
        dm->qzedi_Import_XML({q("<qzERP AppName=\"x\">"), q("  <Auftrag>"), q("  </Auftrg>"), q("</qzERP>")});
        FAIL() << "no error";
    } catch (const qz::xml::XmlError& e) {
        EXPECT_TRUE(e.message().contains(q("line 3"))) << e.message().toStdString();
        EXPECT_TRUE(e.message().contains(q("column"))) << e.message().toStdString();
    }
    // A DTD with an entity is not expanded.
    dm->qzedi_Import_XML({q("<!DOCTYPE x [<!ENTITY e \"boom\">]><qzERP AppName=\"&e;\"><Auftrag/></qzERP>")});
    // Both outcomes are accepted, refusing the document's order or importing it. What counts is
    // that the entity's text does not arrive as the sender's name.
    EXPECT_TRUE(callsOf(kposdmImportXmlEvent).size() <= 1);
    if (!callsOf(kposdmImportXmlEvent).isEmpty()) {
        EXPECT_NE(callsOf(kposdmImportXmlEvent)[0].constant("cAppName").toString(), q("boom"));
    }
}

TEST_F(PosDMXml, ScriptsReachTheModuleThroughItsClass) {
    order("1000", 1, q("kgb"), {3});
    open(q("1000"));
    // Runs a script function with the module handed over under the name posdm. Its methods and
    // tables are reached from the script by name; "failed" comes back if the script does not run
    // through.
    const Variant v =
        ts.onlyscript_ReturnValue(nullptr,
                                  q("function Go: Variant;\rvar x: String;\rbegin\r"
                                    "  x := posdm.qzedi_Export_XML('');\r"
                                    "  posdm.Initialize('1000');\r"
                                    "  Result := posdm.TPOSITION.FieldByName('KGB').AsString + '|' + "
                                    "IntToStr(posdm.tpossdgd.RecordCount) + "
                                    "'|' + IntToStr(Pos('<Auftrag', x));\r"
                                    "  posdm.CloseAndFreeAll;\r"
                                    "end;\rbegin end."),
                                  q("failed"), q("Go"), {}, {__TriggerComponents(q("posdm"), dm.data())});
    const QStringList parts = v.toString().split(u'|');
    ASSERT_EQ(parts.size(), 3) << v.toString().toStdString()
                               << ts.qzExceptionMessages().join(u'\n').toStdString();
    EXPECT_EQ(parts[0], q("3"));
    // The order was seeded without lines, so the record count read by the script is 0.
    EXPECT_EQ(parts[1], q("0"));
    EXPECT_GT(parts[2].toInt(), 0);
    // The script called CloseAndFreeAll without an argument, which frees the object. The script
    // must have collected its result before that.
    EXPECT_TRUE(dm.isNull()); // freed by the script
}

// The order XML road of scripts through a string list keeps every character: the saved export is
// UTF-8 as it declares (xmllint reads it), a UTF-8 order document is read as UTF-8, and a document
// an ANSI peer (or this program before) wrote in Windows-1252 still imports its umlauts.
TEST_F(PosDMXml, ScriptStringListsCarryTheOrderDocumentWithEveryCharacter) {
    // Ł and ź do not exist in Windows-1252, so this text survives on a pure Unicode road and
    // nowhere else.
    const QString info = q("Łódź Grüße");
    order("1000", 1, q("a_info"), {info});
    open(q("1000"));
    // Each imported order is stored as a new row under the number in its document, so the results
    // can be told apart as 2000 and 3000.
    script(kposdmImportXmlEvent,
           q("begin\r"
             "  self.tposition.Append;\r"
             "  self.qzedi_Write_XML2Dataset(qzedi_import_xml_position, self.tposition, '');\r"
             "  self.tposition.Post;\r"
             "end."));
    QTemporaryDir dir;
    const QString saved = dir.filePath(q("export.xml"));
    const QString utf8In = dir.filePath(q("utf8.xml"));
    const QString ansiIn = dir.filePath(q("ansi.xml"));
    const QString xml = exportOrder();
    // Writes raw bytes, so the encoding on disk is decided by the caller. It returns nothing,
    // which is what allows the ASSERT inside it.
    const auto writeBytes = [](const QString& path, const QByteArray& bytes) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    };
    writeBytes(utf8In, QString(xml).replace(q("<A_POS>1000</A_POS>"), q("<A_POS>2000</A_POS>")).toUtf8());
    // Same document as before with its declaration unchanged, but encoded as Windows-1252. The
    // Polish word is taken out first because that encoding could not hold it. The reader has to
    // notice from the bytes that this is not UTF-8.
    QString ansi = xml;
    ansi.replace(q("<A_POS>1000</A_POS>"), q("<A_POS>3000</A_POS>")).replace(info, q("Grüße"));
    writeBytes(ansiIn, qz::text::encode(ansi, qz::text::Encoding::Ansi));

    // One string list is used for all three steps: it saves the export, then loads and imports the
    // UTF-8 file, then the ANSI file. The names of the three files are filled in for %1 to %3.
    const Variant v =
        ts.onlyscript_ReturnValue(nullptr,
                                  q("function Go: Variant;\rvar l: TStringList;\rbegin\r"
                                    "  l := TStringList.Create;\r"
                                    "  l.Text := posdm.qzedi_Export_XML('');\r"
                                    "  l.SaveToFile('%1');\r"
                                    "  l.LoadFromFile('%2');\r"
                                    "  Result := posdm.qzedi_Import_XML(l);\r"
                                    "  l.LoadFromFile('%3');\r"
                                    "  Result := Result + '|' + posdm.qzedi_Import_XML(l);\r"
                                    "  l.Free;\r"
                                    "end;\rbegin end.")
                                      .arg(saved, utf8In, ansiIn),
                                  q("failed"), q("Go"), {}, {__TriggerComponents(q("posdm"), dm.data())});
    EXPECT_NE(v.toString(), q("failed")) << ts.qzExceptionMessages().join(u'\n').toStdString();
    // An error shown as a dialog would be answered by the handler and go unnoticed, so the list
    // must be empty.
    EXPECT_TRUE(dialogs.isEmpty()) << dialogs.join(u'\n').toStdString();

    QProcess p;
    // xmllint goes by the encoding the file declares. It returns the text unchanged if the string
    // list saved the export in that encoding.
    p.start(q("xmllint"), {q("--xpath"), q("string(/qzERP/Auftrag/Position/A_INFO)"), saved});
    ASSERT_TRUE(p.waitForFinished(30000));
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    EXPECT_EQ(QString::fromUtf8(p.readAllStandardOutput()).trimmed(), info);
    EXPECT_EQ(column(q("SELECT a_info FROM positionen WHERE a_pos = '2000'")), info);
    EXPECT_EQ(column(q("SELECT a_info FROM positionen WHERE a_pos = '3000'")), q("Grüße"));
}

} // namespace

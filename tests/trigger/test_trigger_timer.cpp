// tTriggerTimer with clocks ticked by hand: names, the tick's run with SenderTimer and the
// parameter lines, re-arming, stopping, warnings, qztf_triggertimer and the script adapter.
#include "trigger/TriggerTimerUnit.h"

#include "foundation/qzADSSQLfunctionContainer.h"
#include "platform/script/adapter_registry.h"
#include "platform/ui/message_dialog.h"
#include "tests/support/erp_db.h"
#include "trigger/zqzERPTriggerSystem.h"
#include "tests/support/utf8.h"

#include <gtest/gtest.h>
#include <memory>

using qz::rtl::Component;
using qz::rtl::Variant;

namespace {

using qz::test::q;

// Stands in for the timer's real clock. Time passes here by calling tick(), and the handler runs
// on the caller's stack, so a test can check the effects on the very next line.
class ManualClock : public TriggerTimerClock {
public:
    void setInterval(int ms) override { interval = ms; }
    // The throw comes before the assignment, so a failed enable leaves `on` as it was. Switching
    // off cannot fail, which lets the timer still be stopped after a broken re-arm.
    void setEnabled(bool e) override {
        if (e && failOnEnable) throw qz::rtl::Exception(q("clock broken"));
        on = e;
    }
    bool enabled() const override { return on; }
    // Does nothing while the clock is off or has no handler, so a stopped timer cannot be run
    // through this path.
    void tick() {
        if (on && onTick) onTick();
    }
    int interval = 0;
    bool on = false;
    bool failOnEnable = false;
};

class TriggerTimerTest : public ::testing::Test {
protected:
    // The factory has to be in place before a test builds its first timer: clockOf() casts without
    // a check and relies on the clock being a ManualClock. Both hooks are global, so TearDown
    // resets them for the next test.
    void SetUp() override {
        tTriggerTimer::setClockFactory([] { return std::make_unique<ManualClock>(); });
        // Collects message texts and answers with the default result, so a warning does not wait
        // for a user and tests can count the dialogs.
        qz::ui::setMessageHandler([this](const qz::ui::MessageRequest& r) {
            dialogs << r.text;
            return r.defaultResult;
        });
        db.connect(conn);
        ts.setADSConnection(&conn);
        owner.setName(q("owner"));
        parent.setName(q("frmKunde"));
    }
    void TearDown() override {
        tTriggerTimer::setClockFactory({});
        qz::ui::setMessageHandler({});
    }
    static ManualClock& clockOf(tTriggerTimer& t) { return static_cast<ManualClock&>(t.clock()); }
    void addRow(int modul, const QString& name, const QString& script) {
        std::unique_ptr<tqzAdsQuery> ins(ts.qzSQL()->ads_create_adsquery());
        ins->setSqlText(q("INSERT INTO triggersystem (vmodul, vonfuncname, vsort, venabled, vscript) "
                          "VALUES (:m, :n, 1, 1, :t)"));
        ins->setParamValue(q("m"), modul);
        ins->setParamValue(q("n"), name);
        ins->setParamValue(q("t"), script);
        ins->execSQL();
    }
    int rowCount() { return ts.qzSQL()->numberofSQL(q("SELECT COUNT(*) FROM triggersystem")).toInt(); }

    // Members are destroyed in reverse order, so the trigger system goes before the connection it
    // was given, and the connection before the database.
    qz::test::ErpDatabase db;
    tqzAdsConnection conn;
    tqzERPTriggerSystem ts;
    Component owner;
    Component parent;
    QStringList dialogs;
};

TEST_F(TriggerTimerTest, EventNameGivesAUniqueComponentName) {
    auto* a = new tTriggerTimer(&owner);
    EXPECT_EQ(a->Interval(), tTriggerTimer::kDefaultInterval);
    EXPECT_FALSE(a->Enabled());
    a->setqzTriggerParent(&parent);
    // Setting the event trims and lower-cases it and also names the timer: prefix, parent name,
    // event. " Ping " under frmKunde gives qzTTimer_frmKunde_ping. The parent is therefore set
    // first.
    a->setqzTriggerFunction(q(" Ping "));
    EXPECT_EQ(a->qzTriggerFunction(), q("ping"));
    EXPECT_EQ(a->name(), q("qzTTimer_frmKunde_ping"));
    auto* b = new tTriggerTimer(&owner);
    b->setqzTriggerParent(&parent);
    // "PING" normalises to the same event under the same owner, so the name would clash with the
    // first timer's and gets a 0 appended.
    b->setqzTriggerFunction(q("PING"));
    EXPECT_EQ(b->name(), q("qzTTimer_frmKunde_ping0"));
    auto* c = new tTriggerTimer(&owner);
    // Without the owner part the name drops frmKunde. Characters that do not fit an identifier are
    // left out too: "on-save now" becomes onsavenow.
    c->setqzOwnerInName(false);
    c->setqzTriggerParent(&parent);
    c->setqzTriggerFunction(q("on-save now"));
    EXPECT_EQ(c->name(), q("qzTTimer_onsavenow"));
}

TEST_F(TriggerTimerTest, TickRunsTheEventWithSenderTimerAndParametersAndReArms) {
    // The script reports what it sees through its error, which the timer's trigger system shows.
    addRow(5, q("tick"),
           q("begin self.Tag := self.Tag + 1; raise Exception.Create(SenderTimer + '|' + kunde); end."));
    ts.qzAddConstant(q("fromCaller"), 1);
    tTriggerTimer t(&owner);
    t.setqzModul(5);
    t.setqzTrigger(&ts);
    t.setqzTriggerParent(&parent);
    t.setqzTriggerFunction(q("Tick"));
    t.setqzTriggerParams({q("kunde=4711"), q("=skipped")});
    // The timer works with a trigger system of its own, not the caller's, but on the caller's
    // connection.
    ASSERT_NE(t.qzTrigger(), &ts);
    ASSERT_EQ(t.qzTrigger()->qzStandardConstants().value(0).vname, q("SenderTimer"));
    EXPECT_EQ(t.qzTrigger()->qzStandardConstants().size(), 2);
    EXPECT_EQ(t.qzTrigger()->ADSConnection(), &conn);
    t.setEnabled(true);
    // One tick raises the parent's Tag from 0 to 1, then the script raises its error. The parent
    // is `self` in the script, and "Tick" finds the row stored as "tick" because the event name
    // was lower-cased.
    clockOf(t).tick();
    EXPECT_EQ(parent.tag(), 1);
    ASSERT_EQ(dialogs.size(), 1);
    EXPECT_TRUE(dialogs[0].contains(q("qzTTimer_frmKunde_tick|4711"))) << dialogs[0].toStdString();
    // A script error inside the event does not stop the timer.
    EXPECT_TRUE(t.Enabled());
    // qzRUN runs the event directly, without waiting for the clock.
    t.qzRUN();
    EXPECT_EQ(parent.tag(), 2);

    // The stop flag takes effect at the next run: that run skips the script, so Tag stays 2, and
    // leaves the timer disabled.
    t.setqzStopTimer(true);
    t.qzRUN();
    EXPECT_EQ(parent.tag(), 2);
    EXPECT_FALSE(t.Enabled());
}

TEST_F(TriggerTimerTest, DisabledModuleRunsNothingButReArms) {
    tTriggerTimer t(&owner);
    // With module -1 the tick does not touch the trigger table, yet the timer is armed again
    // afterwards.
    t.setqzModul(-1);
    t.setqzTrigger(&ts);
    t.setqzTriggerFunction(q("never"));
    t.setEnabled(true);
    clockOf(t).tick();
    EXPECT_TRUE(t.Enabled());
    EXPECT_EQ(rowCount(), 0);
    // For a real module an event without a row gets a template row on its first run, so the count
    // goes from 0 to 1.
    t.setqzModul(3);
    clockOf(t).tick();
    EXPECT_EQ(rowCount(), 1); // the template row of the event, described by the timer
    EXPECT_TRUE(ts.qzSQL()
                    ->numberofSQL(q("SELECT vscript FROM triggersystem"))
                    .toString()
                    .contains(q("  **TriggerComport**") + t.name() + q("** }")));
}

TEST_F(TriggerTimerTest, ErrorsOutsideTheEventStopTheTimerWithAWarning) {
    tTriggerTimer t(&owner);
    t.setqzTrigger(&ts);
    t.setqzTriggerFunction(q("x"));
    t.setEnabled(true);
    // Set after the first enable, so that one succeeds and the re-arm inside the tick is what
    // throws. The exception must not leave tick(); it ends up as a message and the timer stays
    // off.
    clockOf(t).failOnEnable = true;
    clockOf(t).tick();
    EXPECT_FALSE(t.Enabled());
    EXPECT_EQ(dialogs, QStringList{q("TriggerTimer: clock broken")});
    EXPECT_THROW(t.setqzTrigger(nullptr), qz::rtl::Exception);
}

TEST_F(TriggerTimerTest, IntervalsFromSecondsAndRefusedNonPositiveOnes) {
    const QStringList params{q("a=1"), q(" =2"), q("b=")};
    // The interval is given in seconds and may be a fraction: 0.5 becomes 500 ms. Of the parameter
    // lines, " =2" is dropped for its blank name, while "b=" stays because an empty value is
    // allowed.
    tTriggerTimer* t = qztf_triggertimer(&ts, &owner, 7, q("Ping"), &parent, Variant(0.5), true, &params);
    EXPECT_EQ(t->owner(), &owner);
    EXPECT_EQ(t->Interval(), 500);
    EXPECT_EQ(clockOf(*t).interval, 500);
    EXPECT_TRUE(t->Enabled());
    EXPECT_EQ(t->qzModul(), 7);
    EXPECT_EQ(t->name(), q("qzTTimer_frmKunde_ping"));
    EXPECT_EQ(t->qzTriggerParams(), (QStringList{q("a=1"), q("b=")}));
    // SenderTimer follows the name the event name gave the timer.
    Variant sender;
    for (const __TriggerConstants& c : t->qzTrigger()->qzStandardConstants())
        if (c.vname == q("SenderTimer")) sender = c.vwert;
    EXPECT_EQ(sender.toString(), t->name());
    EXPECT_TRUE(dialogs.isEmpty());
    // Both values are refused: the interval keeps its 500 ms and one message appears per attempt,
    // hence two dialogs.
    for (int ms : {0, -5}) {
        t->setInterval(ms);
        EXPECT_EQ(t->Interval(), 500);
    }
    ASSERT_EQ(dialogs.size(), 2);
    EXPECT_TRUE(dialogs[0].startsWith(q("TriggerTimer: ")));
    // Zero seconds is refused in the same way, so the new timer keeps its default interval and the
    // third dialog appears.
    tTriggerTimer* z = qztf_triggertimer(&ts, &owner, 7, q("Zero"), nullptr, Variant(0), false, nullptr);
    EXPECT_EQ(z->Interval(), tTriggerTimer::kDefaultInterval);
    EXPECT_EQ(dialogs.size(), 3);
    // Destroying the timer frees its own trigger system.
    QPointer<tqzERPTriggerSystem> own = t->qzTrigger();
    delete t;
    EXPECT_TRUE(own.isNull());
}

TEST_F(TriggerTimerTest, ScriptsCreateAndRunTimers) {
    addRow(5, q("tick"), q("begin self.Tag := self.Tag + StrToInt(kunde); end."));
    // The script frees its list before the first run, so the timer must hold its own copy of the
    // lines. That run adds 40; after the list is changed through the timer the second adds 2,
    // giving 42. The interval of 2 seconds reads back as 2000.
    const Variant r = ts.onlyscript_ReturnValue(&parent, q(R"(
function Go: String;
var t: tTriggerTimer; p: TStringList;
begin
  p := TStringList.Create;
  p.Add('kunde=40');
  t := qztf_triggertimer(erptrigger, self, 5, 'Tick', self, 2, False, p);
  p.Free;
  t.qzRUN;
  t.qzTriggerParams.Clear;
  t.qzTriggerParams.Add('kunde=2');
  t.qzRUN;
  Result := t.Name + '|' + IntToStr(t.Interval) + '|' + IntToStr(t.qzModul) + '|' + t.qzTriggerFunction;
  t.qzStopTimer := True;
  if t.qzStopTimer and t.qzOwnerInName then Result := Result + '|stopped';
end;
begin end.)"),
                                                Variant(), q("Go"));
    EXPECT_EQ(r.toString(), q("qzTTimer_frmKunde_tick|2000|5|tick|stopped"));
    EXPECT_EQ(parent.tag(), 42);
    EXPECT_TRUE(dialogs.isEmpty()) << dialogs.join(q("\n")).toStdString();
}

} // namespace

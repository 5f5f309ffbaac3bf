// The generic lookup box driven key by key without a window: the minimum length, doFill, the
// value check with the stored spelling, false entries, the automatic filter in both placeholder
// forms, typed wildcards and quotes, a check without connection; the widget with its list open,
// typed into with real key events (Enter takes the typed value, every character key looks up).
#include "foundation/qzAPOSDbCombobox.h"
#include "tests/foundation/lookup_box_fixture.h"
#include "tests/foundation/lookup_box_shot.h"

using qz::rtl::Variant;
using qz::test::u8;

namespace {

// The box's handlers under the names the typing helpers use.
struct Driver : tqzLookupDbComboboxLogic {
    using tqzLookupDbComboboxLogic::tqzLookupDbComboboxLogic;
    // The handlers take the key by reference, so callers must pass a variable and may find it
    // changed afterwards. The null sender is fine here because no control is involved.
    void doKeyPress(QChar& k) { privateOnKeyPress(nullptr, k); }
    void doKeyUp(int& k, int shift) { privateOnKeyUp(nullptr, k, shift); }
};

// Drives the logic class against the plain view state of the base fixture. The box is a member of
// this derived struct, so it is destroyed before the view and the connection it refers to.
struct LookupBox : qz::test::LookupBoxData {
    std::unique_ptr<Driver> box;
    tqzComponentSettings settings;
    QStringList events;

    void SetUp() override {
        // The base fixture goes first, since run(), the view and the connection used below come
        // from it.
        LookupBoxData::SetUp();
        QStringList rows;
        // Rows P24-0001 to P24-0035 with alternating status: odd numbers get 1, even ones 0. So
        // P24-0035 passes a filter on status 1 and P24-0034 does not.
        for (int i = 1; i <= 35; ++i)
            rows << QStringLiteral("('P24-%1', %2)").arg(i, 4, 10, QLatin1Char('0')).arg(i % 2);
        rows << u8("('P25-0001', 1)") << u8("('Öl-7', 1)") << u8("('ab_1', 1)") << u8("('it''s', 1)");
        for (const char* c : {"0", "1", "2", "3", "4", "5", "6", "7", "8", "9"})
            rows << u8("('ab%11', 1)").arg(u8(c));
        for (char c = 'A'; c <= 'Z'; ++c)
            rows << u8("('ab%11', 1)").arg(QChar(c));
        run(("INSERT INTO POSITIONEN (A_POS, POS_STATUS) VALUES " + rows.join(u8(", "))).toUtf8());
        box = std::make_unique<Driver>(view, nullptr, &connection);
        // No window exists in these tests, so the box is told that no control has the focus
        // instead of asking the real screen.
        box->qzFocusedControl = [] { return nullptr; };
        box->qzOnFound = [this](QObject*, const QString& v) { events << u8("found ") + v; };
        box->qzNotFound = [this](QObject*) { events << u8("notfound"); };
    }
    // Kept out of SetUp because binding changes behaviour: a bound box keeps the minimum length
    // and checks values against the table, an unbound one looks up on every key and accepts what
    // was typed.
    void bind() {
        box->qzDatabinding()->setDataSource(&source);
        box->qzDatabinding()->setDataField(u8("APOS"));
    }
    void type(const char* text) { qz::test::typeText(*box, view, u8(text)); }
};

TEST_F(LookupBox, TheMinimumIsTwoCharacters) {
    bind();
    type("P");
    EXPECT_EQ(box->lookupQueryCount(), 0);
    EXPECT_TRUE(view.items().isEmpty());
    type("2");
    EXPECT_EQ(box->lookupQueryCount(), 1);
    // 36 rows begin with P2 (35 of P24 and one of P25), but the list stops at 30.
    ASSERT_EQ(view.items().size(), 30);
    EXPECT_EQ(view.items().first(), u8("P25-0001")) << "newest first";
    type("4");
    EXPECT_EQ(box->lookupQueryCount(), 2) << "P25-0001 does not begin with P24";
    // Three more keys and no further query: as long as the list still matches the longer text, it
    // is reused.
    type("-00");
    EXPECT_EQ(box->lookupQueryCount(), 2) << "P24-0035 still begins with P24-00";
}

TEST_F(LookupBox, DoFillListsTheNewestThirtyWhateverTheText) {
    // The surrounding blanks are deliberate: the filter has to work untrimmed, and without a
    // leading AND of its own.
    settings.qzFilter_Positionen = u8("  pos_status = 1 ");
    box->setqzComponentSettings(&settings);
    // No row begins with zzz, so a full list of 30 shows that the text in the box was not used as
    // the search.
    view.setText(u8("zzz"));
    box->doFill(true);
    ASSERT_EQ(view.items().size(), 30);
    EXPECT_EQ(view.items().first(), u8("P25-0001"));
    EXPECT_FALSE(view.items().contains(u8("P24-0034"))) << "filtered out (status 0)";
    EXPECT_TRUE(view.items().contains(u8("P24-0035")));
    // The minimum must be 2 again after the run, because the lookup on each key still depends on
    // it.
    EXPECT_EQ(box->qzMinChas, 2) << "restored";
    // The second form of the placeholder works in the lookup run too.
    box->qzSQL_Liste = u8(
        "SELECT TOP 30 a_pos FROM positionen WHERE a_pos LIKE '%s' ESCAPE '\\' :AutoFilter ORDER BY a_pos");
    box->do_Cleanup();
    box->doFill(true);
    EXPECT_FALSE(view.items().contains(u8("P24-0002")));
}

TEST_F(LookupBox, TheFilterPrefixTestsTheFirstWordWithoutCase) {
    // The prefix "and" is added only if the first word is not already AND in some spelling. "and("
    // counts as the word because the parenthesis ends it, while "andere" merely starts with the
    // same letters and gets the prefix. Leading blanks are dropped, and a blank filter stays empty
    // instead of becoming a lone "and".
    struct Case {
        const char* filter;
        const char* expected;
    } cases[] = {{"pos_status = 1", "and pos_status = 1"},
                 {"  AND pos_status = 1", "AND pos_status = 1"},
                 {"and(pos_status = 1)", "and(pos_status = 1)"},
                 {"andere = 1", "and andere = 1"},
                 {"   ", ""}};
    for (const Case& c : cases) {
        settings.qzFilter_Positionen = u8(c.filter);
        EXPECT_EQ(qzLookupAutoFilter(&settings), u8(c.expected)) << c.filter;
    }
    EXPECT_EQ(qzLookupAutoFilter(nullptr), QString());
    // With the AND already present, a second one would make the statement invalid and leave the
    // list empty. The 30 rows below prove that the finished text runs.
    settings.qzFilter_Positionen = u8("AND pos_status = 1");
    box->setqzComponentSettings(&settings);
    box->doFill(true);
    EXPECT_EQ(view.items().size(), 30) << "a query that runs";
}

TEST_F(LookupBox, LeavingStoresTheStoredSpelling) {
    bind();
    // The box writes into the record when it is left, so the record has to be in edit state first.
    record.edit();
    // By default the box turns p24 into P24, as the screenshot test shows. Normal case lets mixed
    // spellings such as "Öl-7" be typed and shown unchanged.
    box->setqzCharCase(qz::ui::CharCase::Normal);
    // Each pair covers one trap: an umlaut in the other case, a trailing blank, a quote inside the
    // value, and an underscore that is part of the name. In the first three the text written back
    // differs from the text typed.
    struct Case {
        const char* typed;
        const char* stored;
    } cases[] = {{"öL-7", "Öl-7"}, {"p24-0003 ", "P24-0003"}, {"IT'S", "it's"}, {"ab_1", "ab_1"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        view.setText(u8(c.typed));
        box->privateOnExit(nullptr);
        EXPECT_EQ(value("APOS").toString(), u8(c.stored));
        EXPECT_EQ(view.text(), u8(c.stored));
        EXPECT_TRUE(box->isValid());
    }
    // Four exits, one event each: a value that is found must not also report notfound.
    EXPECT_EQ(events.size(), 4);
    EXPECT_TRUE(box->lookupLocked());
}

TEST_F(LookupBox, AnUnknownValueWithAndWithoutFalseEntries) {
    bind();
    record.edit();
    view.setText(u8("NOPE"));
    box->privateOnExit(nullptr);
    EXPECT_EQ(events, QStringList{u8("notfound")});
    EXPECT_EQ(value("APOS").toString(), QString());
    EXPECT_EQ(view.text(), QString()) << "the box shows the emptied field";
    // The first half has left its notfound in the list, and the comparison below checks the exact
    // sequence.
    events.clear();
    box->setqzAllowFalseEntry(true);
    view.setText(u8("NOPE"));
    box->privateOnExit(nullptr);
    // With false entries allowed both events fire, found first. Handlers that rely on this order
    // would break if it were swapped.
    EXPECT_EQ(events, QStringList({u8("found NOPE"), u8("notfound")}));
    EXPECT_EQ(value("APOS").toString(), u8("NOPE"));
}

TEST_F(LookupBox, ACheckWithoutConnectionChangesNothing) {
    // A second box on the same view. The box from SetUp is not bound here, so it takes no part in
    // what happens to the field.
    Driver lonely(view, nullptr, nullptr);
    lonely.qzFocusedControl = [] { return nullptr; };
    int fired = 0;
    lonely.qzOnFound = [&](QObject*, const QString&) { ++fired; };
    lonely.qzNotFound = [&](QObject*) { ++fired; };
    lonely.qzDatabinding()->setDataSource(&source);
    lonely.qzDatabinding()->setDataField(u8("APOS"));
    record.edit();
    record.setFieldValue(u8("APOS"), Variant(u8("P24-0001")));
    // Set after the field, because a field change also updates the text of a bound box. Field and
    // text now differ (0001 and 0002), so a wrongly stored value would show.
    view.setText(u8("P24-0002"));
    lonely.privateOnExit(nullptr);
    EXPECT_EQ(fired, 0);
    EXPECT_EQ(value("APOS").toString(), u8("P24-0001"));
    // A check that cannot run is neither found nor not found: it gives one message naming the
    // typed value and leaves the field alone.
    ASSERT_EQ(messages.size(), 1);
    EXPECT_TRUE(messages.first().contains(u8("P24-0002")));
}

TEST_F(LookupBox, EscapeAndTheBinding) {
    bind();
    record.edit();
    record.setFieldValue(u8("APOS"), Variant(u8("P24-0001")));
    EXPECT_EQ(view.text(), u8("P24-0001"));
    QChar esc(qz::ui::vkEscape);
    // The press already empties the field. After the release the text is empty too and the lookup
    // is locked, so Escape does not start a new search.
    box->doKeyPress(esc);
    EXPECT_EQ(value("APOS").toString(), QString());
    int vk = qz::ui::vkEscape;
    box->doKeyUp(vk, 0);
    EXPECT_EQ(view.text(), QString());
    EXPECT_TRUE(box->lookupLocked());
    view.setText(u8("P24-0009"));
    // Marks the new text as a change still to be stored. The post that follows then has to fetch
    // it from the box before it saves the record.
    box->markModified();
    record.post();
    EXPECT_EQ(value("APOS").toString(), u8("P24-0009")) << "stored before the post";
}

TEST_F(LookupBox, ScreenshotWithTheListOpen) {
    QWidget form;
    form.resize(320, 60);
    // Declared after the form, so it is destroyed first. In the reverse order the form would
    // delete this child, which lives on the stack.
    tqzLookupDbCombobox edit(nullptr, &form);
    edit.setADSDataBase(&connection);
    edit.setGeometry(10, 10, 200, 24);
    form.show();
    edit.setText(u8("p24"));
    EXPECT_EQ(edit.text(), u8("P24"));
    edit.doFill(false);
    // The argument is the row to select when the list opens.
    edit.dropDown(0);
    ASSERT_EQ(edit.items().size(), 30);
    EXPECT_TRUE(edit.droppedDown());
    EXPECT_TRUE(qz::test::saveListShot(form, *edit.dropDownWindow(), u8("lookupdbcombobox_list_open.png")));
}

// The box as the user meets it: on a shown form, holding the focus, typed into with the key
// events of a German keyboard.
struct LookupBoxWidget : qz::test::LookupBoxData {
    QWidget form;
    std::unique_ptr<tqzLookupDbCombobox> box;
    QStringList events;

    void SetUp() override {
        LookupBoxData::SetUp();
        QStringList rows;
        for (int i = 1; i <= 35; ++i)
            rows << QStringLiteral("('P24-%1', 1)").arg(i, 4, 10, QLatin1Char('0'));
        // Only two rows begin with "A-", which gives the punctuation test a short, exact list.
        rows << u8("('P25-0001', 1)") << u8("('A-100', 1)") << u8("('A-200', 1)");
        run(("INSERT INTO POSITIONEN (A_POS, POS_STATUS) VALUES " + rows.join(u8(", "))).toUtf8());
        form.resize(320, 60);
    }
    void TearDown() override {
        // The box points to the connection and the data source of the base fixture, so it has to
        // go before they are taken down.
        box.reset();
        LookupBoxData::TearDown();
    }
    // A new box in the form, bound to the record's field APOS or not, with the focus.
    void showBox(bool vbound) {
        // Deletes the old box before the new one is built, as a plain assignment would have both
        // in the form for a moment. The events are cleared afterwards, so anything the old box
        // still fired is dropped as well.
        box.reset();
        events.clear();
        box = std::make_unique<tqzLookupDbCombobox>(nullptr, &form);
        box->setADSDataBase(&connection);
        box->setGeometry(10, 10, 200, 24);
        box->qzOnFound = [this](QObject*, const QString& v) { events << u8("found ") + v; };
        box->qzNotFound = [this](QObject*) { events << u8("notfound"); };
        if (vbound) {
            box->qzDatabinding()->setDataSource(&source);
            box->qzDatabinding()->setDataField(u8("APOS"));
        }
        // A failed ASSERT only leaves this method, and the calling test carries on without the
        // focus.
        ASSERT_TRUE(qz::test::focusInShownWindow(form, *box));
    }
    void type(const char* text) { qz::test::typeKeys(*box, u8(text)); }
};

TEST_F(LookupBoxWidget, EnterTakesTheTypedValueNotTheListsFirstRow) {
    // "P24-9" finds nothing, so the list of "P24-" stays open.
    showBox(false);
    type("P24-9");
    ASSERT_TRUE(box->droppedDown());
    ASSERT_EQ(box->items().value(0), u8("P24-0035"));
    qz::test::pressKey(*box, Qt::Key_Return);
    // Only found fires: an unbound box does no check that could add a notfound, unlike the bound
    // one below.
    EXPECT_EQ(events, QStringList{u8("found P24-9")}) << "a box without data source accepts what was typed";
    EXPECT_EQ(box->text(), u8("P24-9"));
    // Bound, with false entries allowed, the typed value is stored.
    showBox(true);
    box->setqzAllowFalseEntry(true);
    type("P24-9");
    ASSERT_EQ(box->items().value(0), u8("P24-0035"));
    qz::test::pressKey(*box, Qt::Key_Return);
    EXPECT_EQ(value("APOS").toString(), u8("P24-9"));
    EXPECT_EQ(events, QStringList({u8("found P24-9"), u8("notfound")}));
    EXPECT_TRUE(messages.isEmpty()) << messages.join(u8("; ")).toStdString();
}

TEST_F(LookupBoxWidget, ARowTheUserMovesToIsTaken) {
    showBox(false);
    type("P24");
    // The first Down goes to row 0 (P24-0035), the second to row 1 (P24-0034). Moving in the list
    // is what makes Enter take a row instead of the typed text.
    qz::test::pressKey(*box, Qt::Key_Down);
    qz::test::pressKey(*box, Qt::Key_Down);
    qz::test::pressKey(*box, Qt::Key_Return);
    EXPECT_EQ(events, QStringList{u8("found P24-0034")});
    EXPECT_EQ(box->text(), u8("P24-0034"));
}

TEST_F(LookupBoxWidget, UmlautAndPunctuationKeysRunTheLookup) {
    // A box without data source looks up on every key release that changes the search.
    showBox(false);
    type("üäöß-_'");
    // Seven characters, seven queries, although no row matches them. A key that the box did not
    // recognise as a character would lower the count.
    EXPECT_EQ(box->lookupQueryCount(), 7);
    // Bound, with the minimum of two characters, "A-" lists the order numbers at its "-".
    showBox(true);
    type("A");
    // One character is below the minimum, so the list stays empty although A-100 and A-200 would
    // match.
    EXPECT_TRUE(box->items().isEmpty());
    type("-");
    EXPECT_EQ(box->items(), QStringList({u8("A-200"), u8("A-100")}));
    EXPECT_TRUE(messages.isEmpty()) << messages.join(u8("; ")).toStdString();
}

} // namespace

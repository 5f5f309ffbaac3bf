// The address lookup box driven key by key without a window: the minimum lengths, the list
// query and when it runs, the resolution on exit with its write-back, the category setting, the
// exit window, the data-binding events, the address text; the widget with its list open, typed
// into with real key events (Enter takes the typed text, every character key looks up).
#include "foundation/qzAdressDbCombobox.h"
#include "tests/foundation/lookup_box_fixture.h"
#include "tests/foundation/lookup_box_shot.h"

#include <QDir>

using qz::rtl::Variant;
using qz::test::u8;

namespace {

struct AdressBox : qz::test::LookupBoxData {
    std::unique_ptr<tqzAdressDbComboboxLogic> box;
    // Time in milliseconds as the box sees it through qzClock. The tests move it by hand, so the
    // exit window does not depend on how fast they run.
    qint64 now = 5000;
    int found = 0, notFound = 0, exits = 0;

    void SetUp() override {
        LookupBoxData::SetUp();
        box = std::make_unique<tqzAdressDbComboboxLogic>(view, nullptr, &connection);
        box->qzClock = [this] { return now; };
        box->qzFocusedControl = [] { return nullptr; };
        box->qzOnFound = [this](QObject*, int, const QString&) { ++found; };
        box->qzNotFound = [this](QObject*) { ++notFound; };
        box->qzOnExit = [this](QObject*) { ++exits; };
    }
    // Names the fields for number, short name and address text. The contact field NRAPID is not
    // named here, yet the box is expected to reset it as well.
    void bind() {
        box->qzNRField = u8("NR");
        box->qzKURZField = u8("KURZ");
        box->qzAdresseMemoField = u8("MEMO");
        box->Databinding()->setDataSource(&source);
    }
    void type(const char* text) { qz::test::typeText(*box, view, u8(text)); }
    void press(int vk) { qz::test::typeKey(*box, view, QChar(vk)); }
    // Leaves the box a second later (outside the exit window).
    void leave() {
        // 1000 ms is well beyond the window of 100 ms. Without the step, a second exit in the same
        // test would be swallowed and nothing would be resolved.
        now += 1000;
        box->doExit();
    }
};

TEST_F(AdressBox, MinimumLengthsAndTheirSpecialValues) {
    bind();
    // The counts tell the rules apart. Four names begin with "m", and that list is kept for "mei".
    // With -3 the text "meist" is cut to "mei", which gives meier and meister; the full text would
    // give meister alone. A null in first means that the first row is not checked.
    struct Case {
        int minChas;
        const char* typed;
        bool thenEmptied;
        int items;
        const char* first;
    } cases[] = {
        {0, "mei", false, 4, "meier"},     // 0 counts as 1: "m" queries, "mei" still matches the list
        {0, "mei", true, 0, nullptr},      // emptied: nothing to look up, the list is cleared
        {-1, "mei", true, 35, nullptr},    // -1 looks up from nothing: everything, 35 rows
        {-2, "meist", false, 35, nullptr}, // -2 always looks up with "%" alone
        {-3, "meist", false, 2, "meier"},  // -3 takes the first three characters only
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.minChas);
        SCOPED_TRACE(c.typed);
        // Empties text and list in place, since the box keeps working on this same object. The
        // fresh state has lost its character case, so that is set again.
        view = qz::ui::LookupViewState();
        view.setCharCase(qz::ui::CharCase::LowerCase);
        box->qzMinChas = c.minChas;
        type(c.typed);
        // clearText only changes the text. The box notices through the key handlers, so a Back key
        // is pressed and released afterwards.
        if (c.thenEmptied) {
            clearText();
            int vk = qz::ui::vkBack;
            QChar k(vk);
            box->doKeyPress(k);
            box->doKeyUp(vk, 0);
        }
        ASSERT_EQ(view.items().size(), c.items) << view.items().join(u8(",")).toStdString();
        if (c.first) {
            EXPECT_EQ(view.items().value(0), u8(c.first));
        }
        EXPECT_EQ(view.unbracketedSets(), 0);
    }
}

TEST_F(AdressBox, AnUnboundBoxQueriesOnEveryKeyAndRefusesAPercentSign) {
    type("me");
    // One query per key. A bound box would have skipped the second, because the list for "m"
    // already starts with meier, which also begins with "me".
    EXPECT_EQ(box->lookupQueryCount(), 2);
    clearText();
    type("%");
    EXPECT_EQ(box->errorText(), u8("Searchstring should not start with %"));
    // The refused text does not reach the database: the count stays at 2 and the list is still the
    // one for "me".
    EXPECT_EQ(box->lookupQueryCount(), 2);
    EXPECT_EQ(view.items(), QStringList({u8("meier"), u8("meister")})); // the list stays
}

TEST_F(AdressBox, MatchingCharactersMakeNoQueryAndNoRowsKeepTheList) {
    bind();
    type("m");
    EXPECT_EQ(box->lookupQueryCount(), 1);
    type("ei");
    EXPECT_EQ(box->lookupQueryCount(), 1) << "meier still begins with mei";
    // "meis" no longer fits the first row, meier, so a new query runs and leaves only meister.
    type("s");
    EXPECT_EQ(box->lookupQueryCount(), 2);
    EXPECT_EQ(view.items(), QStringList{u8("meister")});
    type("x");
    EXPECT_EQ(box->lookupQueryCount(), 3);
    // The list can therefore hold rows that do not match the text, so code that takes the value
    // must not simply use the first row.
    EXPECT_EQ(view.items(), QStringList{u8("meister")}) << "a query without rows keeps the list";
}

TEST_F(AdressBox, WildcardsQuotesAndUmlautsOfTheTypedText) {
    // Both a_b and axb are stored. If the underscore reached LIKE as a wildcard, axb would be
    // listed too.
    type("a_");
    EXPECT_EQ(view.items(), QStringList{u8("a_b")}) << "a typed _ is no wildcard";
    clearText();
    type("o'");
    EXPECT_EQ(view.items(), QStringList{u8("o'brien")});
    clearText();
    type("MÜ");
    EXPECT_EQ(view.text(), u8("mü"));
    EXPECT_EQ(view.items(), QStringList{u8("müller")});
}

TEST_F(AdressBox, LeavingResolvesAndWritesTheAddressBack) {
    bind();
    record.edit();
    // a_b and axb are neighbours with different numbers, so a comparison by pattern instead of by
    // exact name could return 1003 for 1004. The last case shows that upper case, umlaut included,
    // finds the stored lower-case name.
    struct Case {
        const char* text;
        int nr;
        const char* kurz;
    } cases[] = {
        {"a_b", 1004, "a_b"}, {"axb", 1003, "axb"}, {"o'brien", 1005, "o'brien"}, {"MÜLLER", 1001, "müller"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        view.setText(u8(c.text));
        leave();
        EXPECT_EQ(value("NR").toInt(), c.nr);
        EXPECT_EQ(value("KURZ").toString(), u8(c.kurz));
        EXPECT_TRUE(box->isValid());
    }
    EXPECT_EQ(found, 4);
    // The last case of the loop was müller, so this is the text of address 1001: one line each for
    // name, street and town, every line closed with CR LF.
    EXPECT_EQ(value("MEMO").toString(), u8("Müller GmbH\r\nHauptstr. 1\r\nD-53111 Bonn\r\n"));
    view.setText(u8("mueller"));
    leave();
    EXPECT_EQ(value("MEMO").toString(), u8("Mueller KG\r\nNord\r\n")) << "a country alone gives no town line";
}

TEST_F(AdressBox, AnUnknownTextClearsTheFieldsUnlessFalseEntriesAreAllowed) {
    bind();
    record.edit();
    // Number and name belong to the same address (1006 is meier). Starting from filled fields
    // makes "kept" and "cleared" distinguishable.
    record.setFieldValue(u8("NR"), Variant(1006));
    record.setFieldValue(u8("KURZ"), Variant(u8("meier")));
    box->setqzAllowFalseEntry(true);
    view.setText(u8("niemand"));
    leave();
    EXPECT_EQ(value("NR").toInt(), 1006);
    EXPECT_EQ(value("KURZ").toString(), u8("meier"));
    EXPECT_EQ(view.text(), u8("niemand"));
    EXPECT_EQ(notFound, 1);
    box->setqzAllowFalseEntry(false);
    // The text is still "niemand"; only the setting has changed. The same exit now clears number
    // and short name and counts a second notFound.
    leave();
    EXPECT_EQ(value("NR").toInt(), 0);
    EXPECT_EQ(value("KURZ").toString(), QString());
    EXPECT_EQ(value("MEMO").toString(), u8("alt")) << "the address text is left as it is";
    EXPECT_EQ(notFound, 2);
    EXPECT_EQ(found, 0);
}

TEST_F(AdressBox, EscapeInAnEditedRecordClearsTheThreeFields) {
    bind();
    record.edit();
    record.setFieldValue(u8("NR"), Variant(1001));
    record.setFieldValue(u8("KURZ"), Variant(u8("müller")));
    record.setFieldValue(u8("NRAPID"), Variant(1));
    // One key has to empty all three fields. A contact left behind would refer to an address that
    // is no longer in the record.
    press(qz::ui::vkEscape);
    EXPECT_EQ(value("NR").toInt(), 0);
    EXPECT_EQ(value("KURZ").toString(), QString());
    EXPECT_EQ(value("NRAPID").toInt(), 0);
}

TEST_F(AdressBox, AContactOfAnotherAddressIsReset) {
    bind();
    record.edit();
    // The contact fits müller and survives the first exit. The second exit moves the record to
    // 1006, where contact 1 does not belong, so it is set to 0.
    record.setFieldValue(u8("NRAPID"), Variant(1)); // Hans of 1001
    view.setText(u8("müller"));
    leave();
    EXPECT_EQ(value("NRAPID").toInt(), 1);
    view.setText(u8("meier"));
    leave();
    EXPECT_EQ(value("NR").toInt(), 1006);
    EXPECT_EQ(value("NRAPID").toInt(), 0);
}

TEST_F(AdressBox, CategoriesByIdAndByEnumeration) {
    box->setqzKategorie(15);
    EXPECT_EQ(box->qzKdKategorie(), qzkdkat_Zwischenlager);
    // An id without an enumeration value is still stored as the id, while the enumeration keeps
    // its previous value. The two can therefore disagree, and the id is the one to read.
    box->setqzKategorie(9);
    EXPECT_EQ(box->qzKategorie(), 9);
    EXPECT_EQ(box->qzKdKategorie(), qzkdkat_Zwischenlager) << "9 has no enumeration value";
    box->setqzKdKategorie(qzkdkat_Speditionslagerkunde);
    EXPECT_EQ(box->qzKategorie(), 11);
    // Back from 11 to 15 before typing, as the category limits both the list and the resolution on
    // exit.
    box->setqzKategorie(15);
    type("me");
    EXPECT_EQ(view.items(), QStringList{u8("meier")}) << "only addresses of category 15";
    view.setText(u8("meister"));
    leave();
    // 0 stands for no address: meister exists, but not in this category.
    EXPECT_EQ(box->mycurrentnr(), 0) << "meister is no address of category 15";
    view.setText(u8("a_b"));
    leave();
    EXPECT_EQ(box->mycurrentnr(), 1004);
}

TEST_F(AdressBox, ExitsWithinHundredMillisecondsFireOnce) {
    view.setText(u8("meier"));
    for (const qint64 gap : {100, 101}) {
        // The limit is inclusive. In the first round the exits fall at 15000 and 15100 and the
        // second is ignored; in the next they fall at 25100 and 25201 and both fire.
        SCOPED_TRACE(gap);
        found = exits = 0;
        // Moves far past the last exit of the previous round, so the first exit of this one always
        // counts.
        now += 10000;
        box->doExit();
        now += gap;
        box->doExit();
        EXPECT_EQ(exits, gap <= 100 ? 1 : 2);
        // The resolution belongs to the exit: an ignored exit must not look up the address again
        // either.
        EXPECT_EQ(found, exits);
    }
    EXPECT_TRUE(box->lookupLocked());
    type("x");
    EXPECT_FALSE(box->lookupLocked()) << "a character key lifts the lock";
}

TEST_F(AdressBox, TheBindingShowsTheRecord) {
    // Only the number field is named, so the short name shown below has to be looked up from 1006.
    box->qzNRField = u8("NR");
    box->Databinding()->setDataSource(&source);
    record.edit();
    record.setFieldValue(u8("NR"), Variant(1006));
    record.post();
    record.refresh();
    box->doDataChange();
    EXPECT_EQ(view.text(), u8("meier"));
    EXPECT_EQ(box->mycurrentnr(), 1006);
    // From here the binding watches the short name, and the field change alone updates the box,
    // with no call of doDataChange. The direction is reversed: axb is shown as it is and its
    // number 1003 is written to NR.
    box->Databinding()->setDataField(u8("KURZ"));
    record.edit();
    record.setFieldValue(u8("KURZ"), Variant(u8("axb")));
    EXPECT_EQ(view.text(), u8("axb"));
    EXPECT_EQ(value("NR").toInt(), 1003) << "the short name of the record is resolved";
}

TEST_F(AdressBox, StoredTemplatesAreFilledAsParameters) {
    bind();
    record.edit();
    // A bare placeholder would have taken SQL from the typed text.
    box->setqzsqlkurznametest_0_kat({u8("SELECT k_nummer FROM adressen WHERE k_kurz = %s")});
    view.setText(u8("x' OR 1=1 OR k_kurz = 'y"));
    leave();
    // The whole typed text was compared as one short name. No address has that name, so the number
    // reads 0.
    EXPECT_EQ(value("NR").toInt(), 0);
    view.setText(u8("meier"));
    leave();
    EXPECT_EQ(value("NR").toInt(), 1006);
    // An old list template without ESCAPE keeps its LIKE as written.
    box->setqzsqlselect2array_0_kat(
        {u8("SELECT TOP 35 k_kurz FROM adressen WHERE k_kurz LIKE '%s' ORDER BY k_kurz")});
    box->Databinding()->setDataSource(nullptr); // queries on every key
    clearText();
    type("a_");
    // Without ESCAPE the underscore stays a wildcard, so axb appears next to a_b. The built-in
    // list query gives a_b alone for the same text.
    EXPECT_EQ(view.items(), QStringList({u8("a_b"), u8("axb")}));
}

TEST_F(AdressBox, AnAddressTextErrorIsReportedAndLeavesTheField) {
    tqzAdsConnection broken;
    // The folder does not exist, so opening has to fail. The login prompt is off so that no dialog
    // can hold up the test.
    broken.setConnectPath(QDir::temp().filePath(u8("qz-missing-dir/none/zuvore3.add")));
    broken.setLoginPrompt(false);
    box->setADSDataBase(&broken);
    // No value means that the text could not be read. This differs from an empty text, which a
    // caller could write into the field.
    EXPECT_FALSE(box->addressText().has_value());
    ASSERT_EQ(messages.size(), 1);
    EXPECT_TRUE(messages.first().startsWith(u8("Error: "))) << messages.first().toStdString();
}

TEST_F(AdressBox, ScreenshotWithTheListOpen) {
    QWidget form;
    form.resize(320, 60);
    tqzAdressDbCombobox edit(nullptr, &form);
    edit.setADSDataBase(&connection);
    edit.setGeometry(10, 10, 200, 24);
    form.show();
    // With -2 the search is always "%", so the "m" in the box does not narrow the list and all 35
    // rows come.
    edit.qzMinChas = -2;
    edit.setText(u8("m"));
    edit.lookup();
    edit.dropDown(1);
    ASSERT_EQ(edit.items().size(), 35);
    EXPECT_TRUE(edit.droppedDown());
    EXPECT_EQ(edit.itemIndex(), 1);
    // With a row selected, that row counts and not the "m" still typed in the box.
    EXPECT_EQ(edit.currentItemOrText(), edit.items().at(1));
    EXPECT_TRUE(qz::test::saveListShot(form, *edit.dropDownWindow(), u8("adressdbcombobox_list_open.png")));
}

// The box as the user meets it: on a shown form, holding the focus, typed into with the key
// events of a German keyboard.
struct AdressBoxWidget : qz::test::LookupBoxData {
    QWidget form;
    std::unique_ptr<tqzAdressDbCombobox> box;
    qint64 now = 5000;

    void SetUp() override {
        LookupBoxData::SetUp();
        form.resize(320, 60);
    }
    void TearDown() override {
        // The box reads the clock through this fixture and points to the base fixture's
        // connection, so it goes first.
        box.reset();
        LookupBoxData::TearDown();
    }
    // A new box in the form, bound to the record or not, with the focus.
    void showBox(bool vbound) {
        // The old box is gone before its successor is created, so the form does not hold two boxes
        // at once.
        box.reset();
        box = std::make_unique<tqzAdressDbCombobox>(nullptr, &form);
        box->setADSDataBase(&connection);
        box->setGeometry(10, 10, 200, 24);
        box->qzClock = [this] { return now; };
        if (vbound) {
            box->qzNRField = u8("NR");
            box->qzKURZField = u8("KURZ");
            box->Databinding()->setDataSource(&source);
        }
        ASSERT_TRUE(qz::test::focusInShownWindow(form, *box));
    }
    void type(const char* text) { qz::test::typeKeys(*box, u8(text)); }
    // Enter a second later (outside the exit window).
    void enter() {
        // Enter leaves the box like an exit, so it is subject to the same window of 100 ms.
        now += 1000;
        qz::test::pressKey(*box, Qt::Key_Return);
    }
};

TEST_F(AdressBoxWidget, EnterResolvesTheTypedTextNotTheListsFirstRow) {
    struct Case {
        int kategorie;
        const char* first; // opens the list
        const char* more;  // finds nothing: the list stays
        const char* listed;
    } cases[] = {
        {0, "m", "eierx", "meier"}, {15, "a", "x", "a_b"}, // "ax" is no address of category 15
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.first);
        // Empties the record before the new box is bound. A number left from the previous round
        // would hide or fake a wrong write.
        record.edit();
        record.setFieldValue(u8("NR"), Variant(0));
        record.setFieldValue(u8("KURZ"), Variant(QString()));
        record.post();
        showBox(true);
        // Set after showBox, because every round starts with a new box that knows no category.
        box->setqzKategorie(c.kategorie);
        // Typed in two steps: the first character must open the list, the rest must find nothing.
        // The open list then still offers a row that Enter could take by mistake.
        type(c.first);
        ASSERT_TRUE(box->droppedDown());
        type(c.more);
        ASSERT_EQ(box->items().value(0), u8(c.listed));
        enter();
        EXPECT_EQ(value("NR").toInt(), 0);
        EXPECT_EQ(value("KURZ").toString(), QString());
        EXPECT_EQ(box->mycurrentnr(), 0);
        // The text was looked up and not found, so the box must not count as valid although a list
        // with rows is open.
        EXPECT_FALSE(box->isValid());
    }
    EXPECT_TRUE(messages.isEmpty()) << messages.join(u8("; ")).toStdString();
}

TEST_F(AdressBoxWidget, ARowTheUserMovesToIsTaken) {
    showBox(true);
    type("m");
    ASSERT_EQ(box->items().mid(0, 2), QStringList({u8("meier"), u8("meister")}));
    // Down twice selects row 1, meister, whose number 1007 differs from that of row 0 (1006).
    qz::test::pressKey(*box, Qt::Key_Down);
    qz::test::pressKey(*box, Qt::Key_Down);
    enter();
    EXPECT_EQ(value("NR").toInt(), 1007);
    EXPECT_EQ(value("KURZ").toString(), u8("meister"));
    EXPECT_TRUE(messages.isEmpty()) << messages.join(u8("; ")).toStdString();
}

TEST_F(AdressBoxWidget, UmlautAndPunctuationKeysRunTheLookup) {
    // A box without data source looks up on every key release.
    showBox(false);
    type("üäöß-_'");
    EXPECT_EQ(box->lookupQueryCount(), 7);
    // A bound box looks up again when the typed character breaks the match with the list.
    run("INSERT INTO ADRESSEN (K_NUMMER, K_KURZ) VALUES (1011, 'maier'), (1012, 'maier_bau')");
    // For "maier_" the list from "m" starts with maier and fits up to the fifth letter. Only the
    // underscore breaks the match, so maier_bau alone proves that this key ran a query and was not
    // taken as a wildcard.
    struct Case {
        int minChas;
        const char* typed;
        QStringList listed;
    } cases[] = {
        {0, "mü", {u8("müller")}},
        {0, "maier_", {u8("maier_bau")}},
        {2, "o'", {u8("o'brien")}}, // the second character reaches the minimum
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        showBox(true);
        // The minimum belongs to the box, so it is set again on each new one before typing starts.
        box->qzMinChas = c.minChas;
        type(c.typed);
        EXPECT_EQ(box->items(), c.listed);
    }
    EXPECT_TRUE(messages.isEmpty()) << messages.join(u8("; ")).toStdString();
}

} // namespace

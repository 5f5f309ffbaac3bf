/*
 * Checks a group box that folds between a closed and an opened height. The height arithmetic and
 * the measuring of the content are tried as plain functions; the other tests drive the box through
 * its setters, its two buttons and Loaded. Both heights have to be set before the box sizes itself
 * or shows a button. After that a click or a write of the closed state sets the new height and
 * calls the handler, and the height at load fixes the scale for later changes.
 */
#include "foundation/qzcxGroupbox.h"

#include "platform/rtl/exceptions.h"
#include "platform/ui/message_dialog.h"

#include <QApplication>
#include <QToolButton>
#include "tests/support/qt_application_env.h"
#include <gtest/gtest.h>

namespace {

using qz::test::ensureWidgetApp;

class GroupboxTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!ensureWidgetApp()) GTEST_SKIP() << "no widget application";
        qz::ui::setMessageHandler([this](const qz::ui::MessageRequest& r) {
            messages << r.text;
            return int(qz::ui::mrOk);
        });
        form.resize(400, 400);
    }
    void TearDown() override { qz::ui::setMessageHandler({}); }

    tqzcxGroupbox* newBox(int width = 200, int height = 100) {
        auto* b = new tqzcxGroupbox(nullptr, &form);
        b->setGeometry(0, 0, width, height);
        return b;
    }
    static QWidget* child(QWidget* parent, int y, int h) {
        auto* w = new QWidget(parent);
        w->setGeometry(5, y, 50, h);
        return w;
    }

    QWidget form;
    QStringList messages;
};

} // namespace

// The scale is the height at load divided by the closed or opened height, whichever applied at
// load, and one pixel is added once a load height exists. Loaded at 45 with a closed height of 30
// gives 1.5, so opened is 200 * 1.5 + 1 = 301 and closed 45 + 1 = 46. While open, the content caps
// one row at 150 + 30 = 180 and raises another from 200 to 250. A result of -1 leaves the height
// alone.
TEST(GroupboxLayoutHeight, CasesOfTheHeightArithmetic) {
    struct Case {
        const char* what;
        tqzGroupBoxMetrics m;
        int expected;
    };
    // closed, heightClosed, heightOpened, originalHeight, closedAtLoad, contentHeight
    const Case cases[] = {
        {"no closed height", {false, 0, 200, 0, false, 0}, -1},
        {"no opened height", {true, 30, 0, 0, false, 0}, -1},
        {"not loaded, open", {false, 30, 200, 0, false, 0}, 200},
        {"not loaded, closed", {true, 30, 200, 0, false, 0}, 30},
        {"loaded open, unscaled: plus 1", {false, 30, 200, 200, false, 0}, 201},
        {"loaded closed at 1.5, opened", {false, 30, 200, 45, true, 0}, 301},
        {"loaded closed at 1.5, closed", {true, 30, 200, 45, true, 0}, 46},
        {"scaled open height capped by content + closed", {false, 30, 200, 45, true, 150}, 180},
        {"open height raised to the content", {false, 30, 200, 0, false, 250}, 250},
        {"content rule not applied when closed", {true, 30, 200, 0, false, 250}, 30},
        {"huge factor stays in range", {false, 1, 2000000000, 2000000000, true, 0}, QWIDGETSIZE_MAX},
    };
    for (const Case& c : cases)
        EXPECT_EQ(qzGroupBoxLayoutHeight(c.m), c.expected) << c.what;
}

TEST_F(GroupboxTest, ContentHeightFollowsTheRules) {
    QWidget root;
    child(&root, 50, 30); // lower edge 80 -> 84
    child(&root, 10, 40); // starts above the edge reached: skipped
    EXPECT_EQ(qzContentHeight(&root, {}), 84);

    // Would reach 100 + 50 + 4 = 154 if it counted. The root is not shown either, so it is the
    // child's own hiding that decides.
    QWidget* hidden = child(&root, 100, 50);
    hidden->hide();
    EXPECT_EQ(qzContentHeight(&root, {}), 84) << "invisible children do not count";
    QWidget* skipped = child(&root, 200, 10);
    EXPECT_EQ(qzContentHeight(&root, {skipped}), 84);
    EXPECT_EQ(qzContentHeight(&root, {}), 214);

    // A client-aligned panel counts through its children, plus its own top at depth 1.
    QWidget panelRoot;
    QWidget* panel = child(&panelRoot, 20, 300);
    // The panel's own height of 300 is ignored: its child ends at 5 + 10 + 4 = 19, and the panel's
    // top of 20 is added.
    qzSetClientAligned(panel, true);
    child(panel, 5, 10); // 19 inside the panel
    EXPECT_EQ(qzContentHeight(&panelRoot, {}), 19 + 20);
}

TEST_F(GroupboxTest, WithoutBothHeightsNoButtonsAndTheHeightStays) {
    tqzcxGroupbox* box = newBox(200, 77);
    box->setqzHeight_opened(200);
    box->setqzClosed(true);
    box->qzDoResize();
    EXPECT_EQ(box->height(), 77);
    // isVisibleTo, because the form is not shown and isVisible would be false in any case.
    EXPECT_FALSE(box->closeButton()->isVisibleTo(box));
    EXPECT_FALSE(box->openButton()->isVisibleTo(box));
}

TEST_F(GroupboxTest, ButtonsCloseAndOpenTheBox) {
    tqzcxGroupbox* box = newBox(200, 100);
    child(box, 20, 100); // content height 124
    int fired = 0;
    box->qzOnCloseOpen = [&](QObject* sender) {
        EXPECT_EQ(sender, box);
        ++fired;
    };
    box->setqzHeight_closed(30);
    box->setqzHeight_opened(200);
    EXPECT_EQ(box->height(), 124 + 30) << "open: at most content + closed height";
    EXPECT_TRUE(box->closeButton()->isVisibleTo(box));
    EXPECT_FALSE(box->openButton()->isVisibleTo(box));
    EXPECT_EQ(box->closeButton()->geometry(), QRect(180, 0, 16, 16));
    EXPECT_EQ(box->closeButton()->text(), QStringLiteral("-"));
    EXPECT_EQ(box->openButton()->text(), QStringLiteral("+"));

    box->closeButton()->click();
    EXPECT_TRUE(box->qzClosed());
    EXPECT_EQ(box->height(), 30);
    EXPECT_FALSE(box->closeButton()->isVisibleTo(box));
    EXPECT_TRUE(box->openButton()->isVisibleTo(box));

    box->openButton()->click();
    EXPECT_FALSE(box->qzClosed());
    EXPECT_EQ(box->height(), 154);
    EXPECT_EQ(fired, 2);

    box->setqzClosed(false); // every write fires, also without a change
    EXPECT_EQ(fired, 3);
    EXPECT_EQ(box->sizeHint().height(), 154);
}

TEST_F(GroupboxTest, LoadedClosedAtScaleOpensScaled) {
    tqzcxGroupbox* box = newBox(200, 30);
    box->setqzHeight_closed(30);
    box->setqzHeight_opened(200);
    box->setqzClosed(true);
    box->resize(200, 45); // the form scaled the closed box by 1.5 when it was read
    // Takes the current height as the base of the scale, so the resize has to come before it: 45 /
    // 30 is 1.5, and there is no content to cap the opened height.
    box->Loaded();
    EXPECT_EQ(box->qzOriginalHeight(), 45);
    EXPECT_EQ(box->height(), 46);
    box->openButton()->click();
    EXPECT_EQ(box->height(), 301);
}

TEST_F(GroupboxTest, ClientAlignedChildFillsTheBox) {
    tqzcxGroupbox* box = newBox(200, 100);
    auto* panel = new QWidget(box);
    qzSetClientAligned(panel, true);
    // The child is fitted through events, so the form is shown and the events are processed before
    // the geometry is compared.
    form.show();
    box->resize(220, 140);
    QCoreApplication::processEvents();
    EXPECT_EQ(panel->geometry(), box->contentsRect());
}

TEST_F(GroupboxTest, TotalHeightCountsVisibleBoxesOfTheGroupAndExactClass) {
    // Adds nothing but another class, which is enough to be left out of the sum: 40 + 60 = 100
    // without its 700.
    class DerivedBox : public tqzcxGroupbox {
    public:
        using tqzcxGroupbox::tqzcxGroupbox;
    };
    tqzcxGroupbox* a = newBox(100, 40);
    tqzcxGroupbox* b = newBox(100, 60);
    newBox(100, 1000)->hide();
    tqzcxGroupbox* other = newBox(100, 500);
    other->setqzInternalGroupId(1);
    auto* derived = new DerivedBox(nullptr, &form);
    derived->resize(100, 700);
    EXPECT_EQ(a->qzGroupBoxesTotalHeight(), 100);
    EXPECT_EQ(b->qzGroupBoxesTotalHeight(), 100);
    EXPECT_EQ(other->qzGroupBoxesTotalHeight(), 500);
    EXPECT_EQ(tqzcxGroupbox().qzGroupBoxesTotalHeight(), 0) << "no parent";
}

TEST_F(GroupboxTest, HandlerErrorOfAClickIsReportedAndOfTheSetterPassesOn) {
    tqzcxGroupbox* box = newBox();
    box->setqzHeight_closed(30);
    box->setqzHeight_opened(200);
    box->qzOnCloseOpen = [](QObject*) { throw qz::rtl::Exception(QStringLiteral("Handler failed")); };
    box->closeButton()->click();
    EXPECT_EQ(messages, QStringList{QStringLiteral("Handler failed")});
    // The state is already changed when the handler runs, so its error does not undo the closing.
    // The click turns the exception into a message; the setter hands it to its caller.
    EXPECT_TRUE(box->qzClosed());
    EXPECT_THROW(box->setqzClosed(false), qz::rtl::Exception);
}

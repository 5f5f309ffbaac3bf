/*
 * Checks a check box that keeps its state as a marker inside the text of a string field, so that
 * several boxes can share one field. The rules are tried first as plain functions, from text to
 * state, from state to text and from one state to the next, and then through boxes bound to a
 * dataset. A bound test opens the record first and creates its boxes afterwards. A click then goes
 * through the box's link into the field, and the state expected after it is the one the field's
 * text gives.
 */
#include "foundation/qzcxDBCheckBoxStringsUnit.h"

#include "platform/db/data_source.h"
#include "platform/db/dataset.h"
#include "platform/ui/message_dialog.h"

#include <QApplication>
#include <QImage>
#include <QKeyEvent>
#include <QPainter>
#include "tests/support/qt_application_env.h"
#include <gtest/gtest.h>

using qz::db::Dataset;
using qz::db::FieldType;

namespace {

using qz::test::ensureWidgetApp;

const QString kM1 = QStringLiteral("$1$");
const QString kM2 = QStringLiteral("$2$");
const QString kOff = QStringLiteral("$0$");

// One record with a string field "flags" of the given size, bound through a data source.
class CheckBoxTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!ensureWidgetApp()) GTEST_SKIP() << "no widget application";
        qz::ui::setMessageHandler([this](const qz::ui::MessageRequest& r) {
            messages << r.text;
            return int(qz::ui::mrOk);
        });
    }
    // The handler captured this fixture, so it has to go before the fixture is destroyed.
    void TearDown() override { qz::ui::setMessageHandler({}); }

    void open(const qz::rtl::Variant& flags, int size = 40) {
        ds.fieldDefs().add(QStringLiteral("flags"), FieldType::String, size);
        ds.open();
        ds.appendRecord({flags});
        source.setDataSet(&ds);
    }
    // The field was added as "flags" and is bound as "FLAGS", so the bound tests also depend on a
    // lookup that ignores case.
    TqzcxDBCheckBoxStrings* newBox(const QString& marker, const QString& disabled = QString()) {
        auto* b = new TqzcxDBCheckBoxStrings(nullptr, &form);
        b->setqzMyValue(marker);
        b->setqzMyDisabledValue(disabled);
        b->setDataSource(&source);
        b->setDataField(QStringLiteral("FLAGS"));
        return b;
    }
    QString flags() const { return ds.fieldByName(QStringLiteral("flags"))->asString(); }

    // Members are destroyed in reverse order: the form with its boxes goes first, while the data
    // source and the dataset they are bound to still exist.
    Dataset ds;
    qz::db::DataSource source;
    QWidget form;
    QStringList messages;
};

} // namespace

// The order of the decisions matters: null wins over a marker in the text, and the box's own
// marker wins over the disabled one, as in "$1$$0$". Grayed needs three things at once: neither
// marker found, a disabled marker that is not blank, and allowGrayed.
TEST(CheckBoxStringsRules, StateFromText) {
    struct Case {
        const char* text;
        bool isNull;
        const char* my;
        const char* disabled;
        bool allowGrayed;
        TqzCheckBoxState expected;
    };
    const Case cases[] = {
        {"$1$", true, "$1$", "", false, cbsUnchecked},    // null field
        {"ab$1$cd", false, "$1$", "", false, cbsChecked}, // marker anywhere
        {"X$A$", false, "$a$", "", false, cbsChecked},    // without case
        {"$2$", false, "$1$", "", true, cbsUnchecked},    // no disabled marker: never grayed
        {"", false, "$1$", "$0$", true, cbsGrayed},       // neither marker, grayed allowed
        {"", false, "$1$", "$0$", false, cbsUnchecked},
        {"$0$", false, "$1$", "$0$", true, cbsUnchecked},
        {"$1$$0$", false, "$1$", "$0$", true, cbsChecked},
        {"", false, "$1$", "  ", true, cbsUnchecked}, // blank disabled marker
        {"abc", false, "", "", false, cbsUnchecked},  // an empty marker is never found
    };
    for (const Case& c : cases)
        EXPECT_EQ(qzCheckBoxStringsState(QString::fromUtf8(c.text), c.isNull, QString::fromUtf8(c.my),
                                         QString::fromUtf8(c.disabled), c.allowGrayed),
                  c.expected)
            << c.text << " / " << c.my << " / " << c.disabled;
}

// When a marker is removed the whole remaining text comes back in lower case; when nothing is
// removed the text keeps its case. For "Y$1$" unchecked with "$0$" the marker goes, leaving "y",
// and "$0$" is appended, giving "y$0$".
TEST(CheckBoxStringsRules, TextForState) {
    struct Case {
        const char* text;
        bool checked;
        const char* my;
        const char* disabled;
        const char* expected;
    };
    const Case cases[] = {
        {"", true, "$1$", "", "$1$"},
        {"$2$", true, "$1$", "", "$2$$1$"},    // other box's marker stays
        {"Abc$1$", true, "$1$", "", "Abc$1$"}, // already there: unchanged, case kept
        {"Ab$A$", true, "$a$", "", "Ab$A$"},   // found without case
        {"$2$$1$", false, "$1$", "", "$2$"},
        {"Abc$1$x$1$", false, "$1$", "", "abcx"}, // every occurrence; text lower-cased
        {"Abc", false, "$1$", "", "Abc"},         // nothing removed: case kept
        {"", false, "$1$", "$0$", "$0$"},         // unchecking stores the disabled marker
        {"Y$1$", false, "$1$", "$0$", "y$0$"},
        {"X$0$", true, "$1$", "$0$", "x$1$"}, // checking removes the disabled marker
        {"Üb$1$", false, "$1$", "", "üb"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(qzCheckBoxStringsText(QString::fromUtf8(c.text), c.checked, QString::fromUtf8(c.my),
                                        QString::fromUtf8(c.disabled)),
                  QString::fromUtf8(c.expected))
            << c.text << (c.checked ? " checked" : " unchecked");
}

TEST(CheckBoxStringsRules, NextState) {
    EXPECT_EQ(qzCheckBoxNextState(cbsUnchecked, false), cbsChecked);
    EXPECT_EQ(qzCheckBoxNextState(cbsChecked, false), cbsUnchecked);
    EXPECT_EQ(qzCheckBoxNextState(cbsChecked, true), cbsGrayed);
    EXPECT_EQ(qzCheckBoxNextState(cbsGrayed, true), cbsUnchecked);
}

TEST_F(CheckBoxTest, NewBoxDefaults) {
    TqzcxDBCheckBoxStrings box;
    EXPECT_EQ(box.qzMyValue(), kM1);
    EXPECT_TRUE(box.qzMyDisabledValue().isEmpty());
    EXPECT_FALSE(box.AllowGrayed());
    EXPECT_EQ(box.State(), cbsUnchecked);
    EXPECT_EQ(box.DataLink()->Field(), nullptr);
    box.click(); // unbound: nothing happens
    EXPECT_EQ(box.State(), cbsUnchecked);
}

TEST_F(CheckBoxTest, TwoBoxesShareOneField) {
    open(kM2);
    TqzcxDBCheckBoxStrings* first = newBox(kM1);
    TqzcxDBCheckBoxStrings* second = newBox(kM2);
    EXPECT_EQ(first->State(), cbsUnchecked);
    EXPECT_EQ(second->State(), cbsChecked);

    first->click();
    EXPECT_EQ(ds.state(), Dataset::State::Edit);
    EXPECT_EQ(flags(), QStringLiteral("$2$$1$"));
    EXPECT_TRUE(first->DataLink()->IsModified());
    // The link still counts as modified here, so posting goes over the box's text once more; a
    // marker that is already there is not added twice.
    ds.post();
    EXPECT_EQ(flags(), QStringLiteral("$2$$1$"));
    EXPECT_EQ(first->State(), cbsChecked);
    EXPECT_EQ(second->State(), cbsChecked);

    first->click();
    ds.post();
    EXPECT_EQ(flags(), kM2);
    EXPECT_EQ(first->State(), cbsUnchecked);
    EXPECT_EQ(second->State(), cbsChecked);
}

TEST_F(CheckBoxTest, DisabledMarkerGrayedAndStored) {
    open(QString());
    TqzcxDBCheckBoxStrings* box = newBox(kM1, kOff);
    EXPECT_EQ(box->State(), cbsUnchecked);
    box->setAllowGrayed(true);
    EXPECT_EQ(box->State(), cbsGrayed);

    box->click(); // grayed -> unchecked: the disabled marker is stored
    EXPECT_EQ(flags(), kOff);
    EXPECT_EQ(box->State(), cbsUnchecked);
    box->click();
    EXPECT_EQ(flags(), kM1);
    EXPECT_EQ(box->State(), cbsChecked);
    box->click(); // checked -> grayed, stored as not checked, shown as the field says
    EXPECT_EQ(flags(), kOff);
    EXPECT_EQ(box->State(), cbsUnchecked);
}

TEST_F(CheckBoxTest, NullFieldIsUnchecked) {
    open(qz::rtl::Variant::null());
    TqzcxDBCheckBoxStrings* box = newBox(kM1, kOff);
    // Grayed is allowed and a disabled marker is set, so a text without markers would show grayed;
    // being null is what keeps the box unchecked.
    box->setAllowGrayed(true);
    EXPECT_EQ(box->State(), cbsUnchecked);
}

TEST_F(CheckBoxTest, ReadOnlyLinkDoesNotToggle) {
    open(QStringLiteral("x"));
    TqzcxDBCheckBoxStrings* box = newBox(kM1);
    box->setReadOnly(true);
    box->click();
    EXPECT_EQ(box->State(), cbsUnchecked);
    EXPECT_EQ(ds.state(), Dataset::State::Browse);
    EXPECT_EQ(flags(), QStringLiteral("x"));

    // The link is opened again so that only the field's own read-only flag can stop the second
    // click.
    box->setReadOnly(false);
    ds.fieldByName(QStringLiteral("flags"))->setReadOnly(true);
    box->click();
    EXPECT_EQ(box->State(), cbsUnchecked);
    EXPECT_EQ(ds.state(), Dataset::State::Browse);
}

TEST_F(CheckBoxTest, SpaceTogglesAndEscapeShowsTheRecord) {
    open(QStringLiteral("Abc"));
    TqzcxDBCheckBoxStrings* box = newBox(kM1);
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "));
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "));
    // The key works in two halves: the press starts editing, the release toggles and writes.
    // sendEvent delivers both directly, so the box needs neither focus nor a shown window.
    QApplication::sendEvent(box, &press);
    EXPECT_EQ(ds.state(), Dataset::State::Edit) << "space puts the dataset into edit state";
    QApplication::sendEvent(box, &release);
    EXPECT_EQ(flags(), QStringLiteral("Abc$1$"));

    // The field still holds "Abc$1$" while the box shows unchecked. Escape drops what is shown and
    // reads the field again, which is why checked is expected.
    box->setState(cbsUnchecked); // shown only
    QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(box, &esc);
    EXPECT_EQ(box->State(), cbsChecked);
    EXPECT_FALSE(box->DataLink()->IsModified());
}

TEST_F(CheckBoxTest, PendingStateIsWrittenBeforePostAndOnUpdateRecord) {
    open(QStringLiteral("Abc$1$"));
    TqzcxDBCheckBoxStrings* box = newBox(kM1);
    ds.edit();
    box->setState(cbsUnchecked);
    // setState changes only what is shown; Modified marks it as pending, and posting then writes
    // it to the field. The capital of "Abc" is lost because a marker was removed.
    box->DataLink()->Modified();
    ds.post();
    EXPECT_EQ(flags(), QStringLiteral("abc"));

    ds.edit();
    box->setState(cbsChecked);
    box->DataLink()->Modified();
    // Writes the pending state without posting and clears the modified flag. The text starts from
    // the "abc" stored above, so the marker is appended to that.
    box->DataLink()->UpdateRecord();
    EXPECT_EQ(flags(), QStringLiteral("abc$1$"));
    EXPECT_FALSE(box->DataLink()->IsModified());
}

TEST_F(CheckBoxTest, MarkerThatDoesNotFitIsRefused) {
    // Four characters are stored and five fit, so adding the three of "$1$" would make seven.
    open(QStringLiteral("abcd"), 5);
    TqzcxDBCheckBoxStrings* box = newBox(kM1);
    box->click();
    ASSERT_EQ(messages.size(), 1);
    EXPECT_TRUE(messages.first().contains(QStringLiteral("'flags'"))) << messages.first().toStdString();
    EXPECT_EQ(flags(), QStringLiteral("abcd"));
    EXPECT_EQ(box->State(), cbsUnchecked);

    ds.edit();
    box->setState(cbsChecked);
    box->DataLink()->Modified();
    // A click reports the refusal as a message, while a direct UpdateRecord passes the exception
    // to its caller; the field keeps its text either way.
    EXPECT_THROW(box->DataLink()->UpdateRecord(), qz::rtl::Exception);
    EXPECT_EQ(flags(), QStringLiteral("abcd"));
}

TEST_F(CheckBoxTest, RecordChangesAndDataSourceLossUpdateTheBox) {
    open(kM1);
    ds.appendRecord({QStringLiteral("none")});
    TqzcxDBCheckBoxStrings* box = newBox(kM1);
    EXPECT_EQ(box->State(), cbsUnchecked); // on the appended record
    ds.first();
    EXPECT_EQ(box->State(), cbsChecked);
    ds.close();
    EXPECT_EQ(box->State(), cbsUnchecked);
    ds.open();
    EXPECT_EQ(box->State(), cbsChecked);

    // Created on the heap so that it can be deleted while the box is bound to it. The box has to
    // drop its pointer, and the later click must not reach the dataset.
    auto* other = new qz::db::DataSource;
    other->setDataSet(&ds);
    box->setDataSource(other);
    EXPECT_EQ(box->State(), cbsChecked);
    delete other;
    EXPECT_EQ(box->DataSource(), nullptr);
    EXPECT_EQ(box->State(), cbsUnchecked);
    box->click();
    EXPECT_EQ(ds.state(), Dataset::State::Browse);
}

TEST_F(CheckBoxTest, PaintCopyShowsTheRowState) {
    TqzcxDBCheckBoxStrings box;
    box.setText(QStringLiteral("Versand"));
    // The white fill is needed because a new QImage has undefined pixels, and the images are
    // compared pixel by pixel.
    auto paint = [&](const QString& text) {
        QImage img(120, 24, QImage::Format_ARGB32);
        img.fill(Qt::white);
        QPainter p(&img);
        box.PaintCopy(&p, img.rect(), text, false);
        return img;
    };
    const QImage checked = paint(QStringLiteral("a$1$"));
    // The two texts differ but both hold the marker, so equal images mean that the row's text only
    // decides the state and is not drawn itself.
    EXPECT_EQ(checked, paint(QStringLiteral("$1$b")));
    EXPECT_NE(checked, paint(QStringLiteral("ab")));
}

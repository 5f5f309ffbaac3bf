/*
 * Checks a button that carries a trigger number and name for a click handler to read, and how it
 * lives together with the label, group box and check box in a component owner's tree. The handler
 * gets the button itself as sender, so it needs no other source for the trigger; errors it throws
 * end as messages collected by the fixture. Ownership shows from both sides: a deleted control
 * leaves its owner, and a deleted owner takes its controls with it. The last test puts all four
 * controls on one form and saves a picture.
 */
#include "foundation/qzcxtriggerbuttonunit.h"

#include "foundation/QZLabel.h"
#include "foundation/qzcxDBCheckBoxStringsUnit.h"
#include "foundation/qzcxGroupbox.h"
#include "platform/db/data_source.h"
#include "platform/db/dataset.h"
#include "platform/rtl/component.h"
#include "platform/rtl/exceptions.h"
#include "platform/ui/message_dialog.h"

#include <QApplication>
#include <QDir>
#include <QPointer>
#include <QToolButton>
#include "tests/support/qt_application_env.h"
#include <gtest/gtest.h>

namespace {

using qz::test::ensureWidgetApp;

class TriggerButtonTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!ensureWidgetApp()) GTEST_SKIP() << "no widget application";
        qz::ui::setMessageHandler([this](const qz::ui::MessageRequest& r) {
            messages << r.text;
            return int(qz::ui::mrOk);
        });
    }
    void TearDown() override { qz::ui::setMessageHandler({}); }
    QStringList messages;
};

} // namespace

TEST_F(TriggerButtonTest, NewButtonCarriesNoTrigger) {
    qz::rtl::Component owner;
    auto* button = new tqzcxtriggerbutton(&owner);
    EXPECT_EQ(button->qzTriggerModul(), -1);
    EXPECT_TRUE(button->qzTriggerName().isEmpty());
    EXPECT_EQ(button->qzOwner(), &owner);
    EXPECT_EQ(button->Owner(), &owner);
    // Reads the same value by name through the published properties, with the name in lower case.
    EXPECT_EQ(qz::rtl::getPublishedProperty(button, QStringLiteral("qztriggermodul")).toInt(), -1);
    button->click(); // no handler: nothing happens
    EXPECT_TRUE(messages.isEmpty());
}

TEST_F(TriggerButtonTest, ClickHandsTheButtonToTheHandler) {
    tqzcxtriggerbutton button;
    button.setqzTriggerModul(7);
    button.setqzTriggerName(QStringLiteral("Versand_Drucken"));
    QString seen;
    button.OnClick = [&](QObject* sender) {
        auto* b = qobject_cast<tqzcxtriggerbutton*>(sender);
        // Leaves only the handler, not the test; seen then stays empty and the comparison below
        // fails as well.
        ASSERT_NE(b, nullptr);
        seen = QStringLiteral("%1:%2").arg(b->qzTriggerModul()).arg(b->qzTriggerName());
    };
    button.Click();
    EXPECT_EQ(seen, QStringLiteral("7:Versand_Drucken"));

    button.OnClick = [](QObject*) { throw qz::rtl::Exception(QStringLiteral("Trigger nicht gefunden")); };
    button.Click();
    EXPECT_EQ(messages, QStringList{QStringLiteral("Trigger nicht gefunden")});
    button.OnClick = [](QObject*) { throw qz::rtl::EAbort(); };
    button.Click();
    EXPECT_EQ(messages.size(), 1) << "a silent abort shows nothing";
}

TEST_F(TriggerButtonTest, ControlsLiveInTheOwnerTree) {
    auto* owner = new qz::rtl::Component;
    // QPointer turns null when its object is deleted, so it can tell later whether the owner
    // deleted the control.
    QPointer<tqzcxtriggerbutton> button = new tqzcxtriggerbutton(owner);
    QPointer<tQZLabel> label = new tQZLabel(owner);
    QPointer<tqzcxGroupbox> box = new tqzcxGroupbox(owner);
    QPointer<TqzcxDBCheckBoxStrings> check = new TqzcxDBCheckBoxStrings(owner);
    button->setName(QStringLiteral("bSend"));
    label->setName(QStringLiteral("lInfo"));
    // Names are found and compared without case, so "bsend" collides with "bSend". The tree holds
    // the control's component, not the widget itself.
    EXPECT_EQ(owner->findComponent(QStringLiteral("BSEND")), button->component());
    EXPECT_EQ(button->objectName(), QStringLiteral("bSend"));
    EXPECT_THROW(box->setName(QStringLiteral("bsend")), qz::rtl::EComponentError);
    EXPECT_EQ(qz::rtl::uniqueComponentName(owner, QStringLiteral("bSend")), QStringLiteral("bSend0"));

    delete check.data(); // the control going leaves the owner
    EXPECT_EQ(owner->componentCount(), 3);

    qz::rtl::Component other;
    // qzOwner is a separate reference: pointing it to another component does not move the button,
    // which is still deleted with the first owner.
    button->setqzOwner(&other);
    EXPECT_EQ(button->qzOwner(), &other);
    delete owner; // deletes the controls it owns
    EXPECT_TRUE(button.isNull());
    EXPECT_TRUE(label.isNull());
    EXPECT_TRUE(box.isNull());
}

TEST_F(TriggerButtonTest, QzOwnerClearsWhenThatComponentGoes) {
    tqzcxtriggerbutton button;
    // On the heap so that it can go before the button, which must not keep a pointer to it.
    auto* other = new qz::rtl::Component;
    button.setqzOwner(other);
    delete other;
    EXPECT_EQ(button.qzOwner(), nullptr);
}

// What a person sees: the four controls on a small form, saved under the build tree.
TEST_F(TriggerButtonTest, ScreenshotOfTheFourControls) {
    // Dataset and source come before the form, so they are destroyed after the check box that is
    // bound to them.
    qz::db::Dataset ds;
    ds.fieldDefs().add(QStringLiteral("flags"), qz::db::FieldType::String, 40);
    ds.open();
    ds.appendRecord({QStringLiteral("$1$")});
    qz::db::DataSource source;
    source.setDataSet(&ds);

    QWidget form;
    form.setWindowTitle(QStringLiteral("Versand"));
    form.resize(360, 230);
    auto* box = new tqzcxGroupbox(nullptr, &form);
    box->setTitle(QStringLiteral("Sendungsdaten"));
    box->setGeometry(8, 8, 344, 100);
    auto* label = new tQZLabel(nullptr, box);
    label->move(10, 28);
    label->setCaption(QStringLiteral("Empfänger: Müller Spedition GmbH"));
    auto* check = new TqzcxDBCheckBoxStrings(nullptr, box);
    check->setText(QStringLiteral("Avis per E-Mail"));
    check->setGeometry(10, 52, 200, 22);
    check->setDataSource(&source);
    check->setDataField(QStringLiteral("flags"));
    box->setqzHeight_closed(24);
    box->setqzHeight_opened(120);
    auto* closed = new tqzcxGroupbox(nullptr, &form);
    closed->setTitle(QStringLiteral("Zusatzleistungen"));
    // Uses the height of the first box after its setters have changed it, so the second box sits 6
    // pixels below wherever the first one ends.
    closed->setGeometry(8, box->y() + box->height() + 6, 344, 80);
    closed->setqzHeight_closed(24);
    closed->setqzHeight_opened(80);
    closed->setqzClosed(true);
    auto* button = new tqzcxtriggerbutton(nullptr, &form);
    button->setText(QStringLiteral("Versand starten"));
    button->setGeometry(232, 190, 120, 28);
    form.show();
    // Lets the form show and lay out its children before visibility is checked and the picture is
    // taken.
    QCoreApplication::processEvents();

    EXPECT_EQ(check->State(), cbsChecked);
    EXPECT_TRUE(box->closeButton()->isVisible());
    EXPECT_TRUE(closed->openButton()->isVisible());
    const QImage shot = form.grab().toImage();
    ASSERT_FALSE(shot.isNull());
    // For a program in build/tests this is build/artifacts; mkpath also succeeds when the folder
    // exists.
    const QString dir =
        QDir::cleanPath(QCoreApplication::applicationDirPath() + QStringLiteral("/../artifacts"));
    ASSERT_TRUE(QDir().mkpath(dir));
    EXPECT_TRUE(shot.save(dir + QStringLiteral("/controls.png")));
}

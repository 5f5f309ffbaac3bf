/*
 * Exercises the form classes through real, mostly unshown widgets: translation and message hooks,
 * modal runs, connection inheritance, calls from another thread and density changes. The tests
 * share two process-wide settings, the main form and the message handler, which the fixture
 * installs or clears around each test. Most tests set a hook or value on one form, create a second
 * form owned by it or by the application, and check whose value the second one answers with. The
 * order matters there: the giving form is set up before the receiving form is made.
 */
#include "foundation/qzForm.h"

#include "platform/rtl/exceptions.h"
#include "platform/ui/form_component.h"
#include "platform/ui/message_dialog.h"

#include <QAction>
#include <QApplication>
#include <QEventLoop>
#include <QThread>
#include <QTimer>
#include <QToolBar>
#include <functional>
#include "tests/support/qt_application_env.h"
#include <gtest/gtest.h>
#include <memory>
#include <vector>

using namespace qz::ui;

namespace {

// Builds a translation hook whose result shows which form answered: with prefix "o:" the id "x"
// becomes "o:x". The id "leer" yields an empty string, which stands for a missing translation. The
// prefix is captured by value, so the hook outlives the caller's string.
tqzGlobalTranslationStrings prefixer(const QString& prefix) {
    return [prefix](const QString& id) { return id == QLatin1String("leer") ? QString() : prefix + id; };
}

// Calls a function when it is destroyed (while its owner form is being torn down).
class DestroyProbe : public qz::rtl::Component {
public:
    // Handing the owner to Component ties the probe's life to it, so a test creates the probe with
    // new and does not delete it.
    DestroyProbe(qz::rtl::Component* owner, std::function<void()> f) : Component(owner), f_(std::move(f)) {}
    // The function runs in the destructor body, while f_ is still alive; members are destroyed
    // after the body.
    ~DestroyProbe() override { f_(); }

private:
    std::function<void()> f_;
};

class FormTest : public ::testing::Test {
protected:
    void SetUp() override {
        qz::test::ensureWidgetApp();
        // The cast also yields null when no application object exists. Skipping here leaves the
        // test body out, but TearDown still runs.
        if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
            GTEST_SKIP() << "no widget application";
        // Replaces the real dialog, which would block the run waiting for a user. The lambda holds
        // this, so TearDown has to remove it before the fixture is destroyed.
        setMessageHandler([this](const MessageRequest& r) {
            shown.push_back(r);
            return int(mrYes);
        });
    }
    void TearDown() override {
        // Both settings outlive a single test, so a leftover would change the fallback results of
        // the next one.
        setMainForm(nullptr);
        setMessageHandler({});
    }

    std::vector<MessageRequest> shown;
};

TEST_F(FormTest, ModalResultsAndDialogValuesAreNumberedAsOnWindows) {
    const std::pair<int, int> values[] = {{mrNone, 0},  {mrOk, 1},      {mrCancel, 2},   {mrAbort, 3},
                                          {mrRetry, 4}, {mrIgnore, 5},  {mrYes, 6},      {mrNo, 7},
                                          {mrAll, 8},   {mrNoToAll, 9}, {mrYesToAll, 10}};
    for (const auto& [value, expected] : values)
        EXPECT_EQ(value, expected);
    EXPECT_EQ(int(MsgDlgType::Warning), 0);
    EXPECT_EQ(int(MsgDlgType::Custom), 4);
    EXPECT_EQ(mbYes, 1);
    EXPECT_EQ(mbOK, 4);
    // Button sets are bit masks: 1 | 2 | 8 gives 11, which leaves out the OK bit 4.
    EXPECT_EQ(mbYesNoCancel, 1 | 2 | 8);
    EXPECT_EQ(modalResultOf(mbNo), mrNo);
}

TEST_F(FormTest, HooksComeFromTheOwnerForm) {
    tqzBaseform owner;
    int editorRuns = 0;
    int messages = 0;
    owner.set_form_globaltranslatestrings(prefixer(QStringLiteral("o:")));
    owner.set_form_globaltranslatestrings_starteditor([&] { ++editorRuns; });
    // Answers mrNo because the fixture's handler answers mrYes; the result alone then tells which
    // of the two was asked.
    owner.set_form_globalmessagedlg([&](const QString&, MsgDlgType, int, int, const QString&, int, int) {
        ++messages;
        return int(mrNo);
    });
    owner.setScaled(false);
    auto* child = new tqzBaseform(owner.component());
    EXPECT_EQ(child->_form_iscreated(), kqzFormCreatedMarker);
    EXPECT_TRUE(child->_form_TranslationsEnabled());
    EXPECT_EQ(child->_(QStringLiteral("x")), QStringLiteral("o:x"));
    // The hook returns an empty string here, so the form falls back to the bare id, without the
    // "o:" prefix.
    EXPECT_EQ(child->_(QStringLiteral("leer")), QStringLiteral("leer"));
    EXPECT_EQ(child->MessageDlg(QStringLiteral("?"), MsgDlgType::Confirmation, mbYesNo), mrNo);
    EXPECT_EQ(messages, 1);
    EXPECT_FALSE(child->Scaled());
    ASSERT_TRUE(child->translationEditorAction());
    // The action belongs to the child, yet the function it runs is the one set on the owner.
    child->translationEditorAction()->trigger();
    EXPECT_EQ(editorRuns, 1);

    // The owner is not the Qt parent: the child is a window of its own, and goes with the owner.
    EXPECT_TRUE(child->isWindow());
    EXPECT_EQ(child->parentWidget(), nullptr);
    EXPECT_EQ(child->Owner(), owner.component());
    // A QPointer turns null when its object dies, so the child's end can be checked without
    // touching freed memory.
    QPointer<tqzBaseform> watch(child);
    auto* grandChild = new tqzBaseform(child->component());
    QPointer<tqzBaseform> watchGrandChild(grandChild);
    EXPECT_EQ(grandChild->_(QStringLiteral("y")), QStringLiteral("o:y"));
    // Deleting an owned form by hand must also take it off its owner's list; an entry left there
    // would be destroyed a second time later.
    delete grandChild;
    EXPECT_EQ(child->component()->componentCount(), 0);
    // Leaves the child with a form of its own, so the owner's clean-up has to work through two
    // levels.
    new tqzBaseform(child->component());
    owner.component()->destroyComponents();
    EXPECT_TRUE(watch.isNull());
}

TEST_F(FormTest, ApplicationOwnedFormsTakeTheMainFormsHooks) {
    for (bool ribbonMain : {false, true}) {
        SCOPED_TRACE(ribbonMain ? "ribbon main form" : "plain main form");
        // Holds either main form type through their common base. The hooks are set through the
        // concrete pointer first, since QWidget does not have those setters.
        std::unique_ptr<QWidget> main;
        if (ribbonMain) {
            auto* m = new tqzRibbonForm;
            m->set_form_globaltranslatestrings(prefixer(QStringLiteral("m:")));
            m->set_form_globalmessagedlg(
                [](const QString&, MsgDlgType, int, int, const QString&, int, int) { return 7; });
            main.reset(m);
        } else {
            auto* m = new tqzBaseform;
            m->set_form_globaltranslatestrings(prefixer(QStringLiteral("m:")));
            m->set_form_globalmessagedlg(
                [](const QString&, MsgDlgType, int, int, const QString&, int, int) { return 7; });
            main.reset(m);
        }
        setMainForm(main.get());
        tqzBaseform dialog(application());
        EXPECT_EQ(dialog._(QStringLiteral("t")), QStringLiteral("m:t"));
        // 7 comes from the main form's hook; the fixture's handler would have given mrYes, which
        // is 6.
        EXPECT_EQ(dialog.MessageDlg(QStringLiteral("m"), MsgDlgType::Information, mbOK), 7);
        // A form whose owner gives no translation asks the main form as well.
        tqzBaseform plainOwner;
        plainOwner.set_form_globaltranslatestrings({});
        tqzBaseform owned(plainOwner.component());
        EXPECT_EQ(owned._(QStringLiteral("u")), QStringLiteral("m:u"));
        // On nullptr both answer through the main form.
        EXPECT_EQ(tqzBaseform::_(nullptr, QStringLiteral("n")), QStringLiteral("m:n"));
        EXPECT_EQ(tqzBaseform::MessageDlg(nullptr, QStringLiteral("n"), MsgDlgType::Error, mbOK), 7);
        // Cleared before the iteration ends, because main deletes the form at that point.
        setMainForm(nullptr);
    }
}

TEST_F(FormTest, TranslationAndMessageFallbacks) {
    // No hooks anywhere: the text itself, and nothing shown for nullptr.
    EXPECT_EQ(tqzBaseform::_(nullptr, QStringLiteral("strt_x")), QStringLiteral("strt_x"));
    EXPECT_EQ(tqzBaseform::MessageDlg(nullptr, QStringLiteral("weg"), MsgDlgType::Warning, mbOK), 0);
    EXPECT_TRUE(shown.empty());

    tqzBaseform form;
    // A hook that throws must not break the caller: the exception is absorbed and the id comes
    // back untranslated.
    form.set_form_globaltranslatestrings(
        [](const QString&) -> QString { throw qz::rtl::Exception(QStringLiteral("kaputt")); });
    EXPECT_EQ(form._(QStringLiteral("id")), QStringLiteral("id"));
    // A created form without a hook shows the platform dialog (no caption of ours).
    EXPECT_EQ(form.MessageDlg(QStringLiteral("Löschen?"), MsgDlgType::Confirmation, mbYesNoCancel, 0,
                              QStringLiteral("Titel"), mbNo),
              mrYes);
    // Stops the test here if nothing was recorded, as the lines below index the first entry.
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].text, QStringLiteral("Löschen?"));
    EXPECT_EQ(shown[0].type, MsgDlgType::Confirmation);
    EXPECT_EQ(shown[0].buttons, mbYesNoCancel);
    EXPECT_EQ(shown[0].defaultButton, mbNo);
    EXPECT_TRUE(shown[0].caption.isEmpty());

    tqzBaseRibbonForm ribbon;
    EXPECT_EQ(tqzBaseRibbonForm::_(nullptr, QStringLiteral("r")), QStringLiteral("r"));
    ribbon.set_form_globaltranslatestrings(prefixer(QStringLiteral("r:")));
    EXPECT_EQ(ribbon._(QStringLiteral("a")), QStringLiteral("r:a"));
    EXPECT_EQ(ribbon._(QStringLiteral("leer")), QStringLiteral("leer"));
    ASSERT_TRUE(ribbon.Ribbon());
    EXPECT_EQ(ribbon._form_iscreated(), kqzFormCreatedMarker);
}

TEST_F(FormTest, FormBeingDestroyedAsksTheMainForm) {
    tqzBaseform main;
    main.set_form_globaltranslatestrings(prefixer(QStringLiteral("main:")));
    setMainForm(&main);
    auto* form = new tqzBaseform;
    form->set_form_globaltranslatestrings(prefixer(QStringLiteral("own:")));
    EXPECT_EQ(form->_(QStringLiteral("a")), QStringLiteral("own:a"));
    QString duringDestruction;
    // Starts at a value the form does not report, so the 0 checked below proves that the probe
    // ran.
    int marker = -1;
    new DestroyProbe(form->component(), [&] {
        marker = form->_form_iscreated();
        // Uses the static call with the dying form. Its marker is already 0, so its own hook is
        // passed over and "main:a" results instead of "own:a".
        duringDestruction = tqzBaseform::_(form, QStringLiteral("a"));
    });
    delete form;
    EXPECT_EQ(marker, 0);
    EXPECT_EQ(duringDestruction, QStringLiteral("main:a"));
}

TEST_F(FormTest, TranslationEditorEntry) {
    tqzBaseform form;
    EXPECT_EQ(form.translationEditorAction(), nullptr);
    // The return value tells whether the command was handled; without an editor hook there is
    // nothing to run.
    EXPECT_FALSE(form.SystemCommand(kqzTranslationEditorCommand));
    int runs = 0;
    form.set_form_globaltranslatestrings_starteditor([&] { ++runs; });
    QAction* entry = form.translationEditorAction();
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->text(), QStringLiteral("Norquell ERP: Edit Translation of this module"));
    EXPECT_FALSE(entry->shortcut().isEmpty());
    EXPECT_TRUE(form.actions().contains(entry));
    EXPECT_TRUE(form.SystemCommand(kqzTranslationEditorCommand));
    EXPECT_FALSE(form.SystemCommand(kqzTranslationEditorCommand + 1));
    entry->trigger();
    // One run came from the system command and one from the action, so both routes reach the same
    // hook.
    EXPECT_EQ(runs, 2);
    // Setting the hook again adds no second entry.
    form.set_form_globaltranslatestrings_starteditor([&] { runs += 10; });
    EXPECT_EQ(form.actions().count(entry), 1);
    // Asking for the menu entry again must leave the single existing action in place.
    form.AppendLanguageSystemMenu();
    EXPECT_EQ(form.actions().size(), 1);
}

TEST_F(FormTest, ShowModalReturnsTheModalResult) {
    tqzBaseform form;
    // ShowModal blocks, so the result has to be set from inside its event loop; a timer of 0 fires
    // as soon as that loop runs.
    QTimer::singleShot(0, &form, [&] { form.setModalResult(mrOk); });
    EXPECT_EQ(form.ShowModal(), mrOk);
    EXPECT_FALSE(form.isVisible());
    EXPECT_EQ(form.ModalResult(), mrOk);

    QTimer::singleShot(0, &form, [&] { form.close(); });
    // Closing without a result counts as cancel. The mrOk left from the first run must not carry
    // over.
    EXPECT_EQ(form.ShowModal(), mrCancel);

    // A close handler that refuses keeps the modal run going until a result is set.
    int closes = 0;
    form.OnClose = [&](QObject*, int& action) {
        // Refuses just the first close; later ones keep the action they were given.
        if (++closes == 1) action = caNone;
    };
    QTimer::singleShot(0, &form, [&] {
        form.close();
        EXPECT_TRUE(form.isVisible());
        form.setModalResult(mrRetry);
    });
    EXPECT_EQ(form.ShowModal(), mrRetry);

    // Modeless use: the result is only stored.
    form.show();
    form.setModalResult(mrAbort);
    EXPECT_TRUE(form.isVisible());
    form.hide();
}

TEST_F(FormTest, ConnectionInheritance) {
    // Declared before the forms, so the connections are destroyed after the forms that refer to
    // them.
    tqzAdsConnection mainConn, ownConn;
    tqzRibbonForm main;
    main.setADSDataBase(&mainConn);
    setMainForm(&main);
    EXPECT_EQ(qzMainRibbonForm(), &main);

    TqzForm withoutConn;
    EXPECT_EQ(withoutConn._form_ADSDataBase(), &mainConn); // found none of its own: the main form's
    // An owner with an explicit null connection does not end the search: the form it owns still
    // gets the main form's.
    withoutConn.set_form_ADSDataBase(nullptr);
    TqzForm byFormWithout(withoutConn.component());
    EXPECT_EQ(byFormWithout._form_ADSDataBase(), &mainConn);

    TqzForm withConn;
    withConn.set_form_ADSDataBase(&ownConn);
    TqzForm byFormWith(withConn.component());
    EXPECT_EQ(byFormWith._form_ADSDataBase(), &ownConn);
    TqzForm byApplication(application());
    EXPECT_EQ(byApplication._form_ADSDataBase(), &mainConn);
    TqzForm byRibbon(main.component());
    EXPECT_EQ(byRibbon._form_ADSDataBase(), &mainConn);
    tqzRibbonForm ribbonByRibbon(main.component());
    EXPECT_EQ(ribbonByRibbon.ADSDataBase(), &mainConn);
    // The connection can also be read by name through Qt's property system, with the same result
    // as the getter.
    EXPECT_EQ(byFormWith.property("_form_ADSDataBase").value<tqzAdsConnection*>(), &ownConn);

    // Without a ribbon main form nothing is found.
    setMainForm(nullptr);
    TqzForm alone(application());
    EXPECT_EQ(alone._form_ADSDataBase(), nullptr);
    EXPECT_FALSE(main.OnTriggerClick);
    EXPECT_FALSE(main.OnScriptFormClose);

    // The reference clears when the connection goes.
    auto* temporary = new tqzAdsConnection;
    alone.set_form_ADSDataBase(temporary);
    delete temporary;
    EXPECT_EQ(alone._form_ADSDataBase(), nullptr);
}

TEST_F(FormTest, ThreadedMethodCallRunsOnTheUserInterfaceThread) {
    QThread* ran = nullptr;
    bool rethrown = false;
    std::unique_ptr<QThread> worker(QThread::create([&] {
        // Called from the worker, this hands the function to the main thread, whose event loop
        // must be running for it to execute.
        tqzBaseform::Threaded_MethodCall([&] { ran = QThread::currentThread(); });
        try {
            tqzBaseform::Threaded_MethodCall(
                [] { throw qz::rtl::Exception(QStringLiteral("im Hauptthread")); });
        } catch (const qz::rtl::Exception& e) {
            // An exception thrown in the main thread reaches the worker with its type and message,
            // so the call waits for the function to end.
            rethrown = e.message() == QLatin1String("im Hauptthread");
        }
    }));
    QEventLoop loop;
    // Connected before the start so that a quick worker cannot finish unnoticed, which would leave
    // the loop running for good.
    QObject::connect(worker.get(), &QThread::finished, &loop, &QEventLoop::quit);
    worker->start();
    loop.exec();
    // The finished signal comes shortly before the thread really ends, and destroying a QThread
    // that still runs aborts the program.
    worker->wait();
    EXPECT_EQ(ran, QCoreApplication::instance()->thread());
    EXPECT_TRUE(rethrown);

    // On the main thread the function runs before the call returns; no event loop is active here
    // to deliver it later.
    tqzBaseform::Threaded_MethodCall([&] { ran = nullptr; });
    EXPECT_EQ(ran, nullptr);
}

TEST_F(FormTest, DpiChangeEvents) {
    tqzBaseform main;
    main.setPixelsPerInch(120);
    setMainForm(&main);
    tqzBaseform form;
    std::vector<std::pair<int, int>> before, after;
    form.OnBeforeMonitorDpiChanged = [&](QObject*, int o, int n) { before.emplace_back(o, n); };
    form.OnAfterMonitorDpiChanged = [&](QObject*, int o, int n) {
        after.emplace_back(o, n);
        // The new density is already stored when the second event fires.
        EXPECT_EQ(form.PixelsPerInch(), n);
    };
    form.setPixelsPerInch(96);
    // Same density as before, so no event is raised.
    form.MonitorDpiChanged(96);
    EXPECT_TRUE(before.empty());
    form.MonitorDpiChanged(144);
    EXPECT_EQ(before, (std::vector<std::pair<int, int>>{{96, 144}}));
    EXPECT_EQ(after, before);
    // Not yet known: the main form's value is the starting point.
    form.setPixelsPerInch(0);
    form.MonitorDpiChanged(192);
    EXPECT_EQ(after.back(), std::make_pair(120, 192));
    // A zero density restarts from the main form's value and changes nothing else.
    form.MonitorDpiChanged(0);
    EXPECT_EQ(form.PixelsPerInch(), 120);
    // Two events in total, 96 to 144 and 120 to 192; the calls with 96 and 0 raised none.
    EXPECT_EQ(after.size(), 2u);
}

} // namespace

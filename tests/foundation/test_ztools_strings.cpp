/*
 * Pins down the results of general helpers: rounding, number and text formatting, character
 * filters, component names, remote session detection, file details, event dispatch and the
 * password box. Many tests call a free function and compare exact values. The dispatcher tests
 * depend on object lifetimes, since a dispatcher can die with its owner while events made from it
 * are still held and called. Tests that change process-wide state, such as the format settings or
 * the password prompt, put it back before they end.
 */
#include "foundation/ztools_strings.h"

#include "platform/rtl/datetime.h"
#include "platform/rtl/format_settings.h"
#include "tests/platform/fs/fs_test_support.h"

#include <QApplication>
#include <QDateTime>
#include <QDialog>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <gtest/gtest.h>

using qz::fs::test::EnvGuard;
using qz::fs::test::writeFile;
using qz::rtl::Component;

namespace {

// A named component with the given owner.
Component* named(Component* owner, const char* name) {
    // The new component belongs to owner, which frees it, so callers may drop the returned
    // pointer.
    auto* c = new Component(owner);
    c->setName(QString::fromLatin1(name));
    return c;
}

} // namespace

TEST(QzRound, TableOfValues) {
    struct Case {
        double value;
        int digits;
        double expected;
    };
    // The digit after the last kept one does not decide alone: a remainder of .49 already rounds
    // away from zero. 1.2349 at two digits scales to 123.49 and gives 1.24, while 1.2348 scales to
    // 123.48 and gives 1.23. Values such as 1.005, whose binary form lies just below the decimal
    // one, therefore round up as their written digits suggest. Negative values mirror the positive
    // ones.
    const Case cases[] = {
        {1.005, 2, 1.01},
        {2.675, 2, 2.68},
        {1.2349, 2, 1.24},
        {1.2348, 2, 1.23},
        {0.125, 2, 0.13},
        {-1.005, 2, -1.01},
        {-0.125, 2, -0.13},
        {-1.2349, 2, -1.24},
        {-1.2348, 2, -1.23},
        {0.0, 2, 0.0},
        {2.5, 0, 3.0},
        {-2.5, 0, -3.0},
        {2.49, 0, 3.0},
        {2.48, 0, 2.0},
        {1234.5678, 3, 1234.568},
        {0.00004999, 4, 0.0001},
        {12.3456785, 6, 12.345679},
        {1.0, 2, 1.0},
    };
    for (const Case& c : cases)
        EXPECT_DOUBLE_EQ(qzround(c.value, c.digits), c.expected) << c.value << " to " << c.digits;
    // These variants have their digits built in: two for qztmcurr, and three, four and six for
    // those with the number in their name.
    EXPECT_DOUBLE_EQ(qztmcurr(1.005), 1.01);
    EXPECT_DOUBLE_EQ(qztmcurr3(1.0005), 1.001);
    EXPECT_DOUBLE_EQ(qztmcurr4(1.00005), 1.0001);
    EXPECT_DOUBLE_EQ(qztmcurr6(-1.0000005), -1.000001);
}

TEST(QzRound, RoundUpToHalf) {
    // The result is the next multiple of 0.5 towards plus infinity, so 1.5 stays and 1.51 becomes
    // 2.0. For -1.2 that is -1.0, not -1.5.
    EXPECT_DOUBLE_EQ(qzroundup_0_5(1.2), 1.5);
    EXPECT_DOUBLE_EQ(qzroundup_0_5(1.5), 1.5);
    EXPECT_DOUBLE_EQ(qzroundup_0_5(1.51), 2.0);
    EXPECT_DOUBLE_EQ(qzroundup_0_5(-1.2), -1.0);
    EXPECT_DOUBLE_EQ(qzroundup_0_5(0.0), 0.0);
}

TEST(QzNumbers, TextForms) {
    // The width is a minimum: longer text is never cut, and an empty text becomes zeros only.
    EXPECT_EQ(qzZeroPad(QStringLiteral("7"), 3), QStringLiteral("007"));
    EXPECT_EQ(qzZeroPad(QStringLiteral("12345"), 3), QStringLiteral("12345"));
    EXPECT_EQ(qzZeroPad(QString(), 2), QStringLiteral("00"));
    // Just the last three digits count, so 1234 gives 234, and smaller numbers are padded to three
    // places.
    EXPECT_EQ(qzVersionGroup(1234), QStringLiteral("234"));
    EXPECT_EQ(qzVersionGroup(5), QStringLiteral("005"));
    EXPECT_EQ(qzVersionGroup(999), QStringLiteral("999"));
    EXPECT_EQ(qzIntToStr2(0), QStringLiteral("00"));
    EXPECT_EQ(qzIntToStr2(7), QStringLiteral("07"));
    EXPECT_EQ(qzIntToStr2(42), QStringLiteral("42"));
    EXPECT_EQ(qzIntToStr2(123), QStringLiteral("123"));
}

TEST(QzNumbers, FloatToStrDotIgnoresTheLocaleSeparators) {
    qz::rtl::FormatSettings& fs = qz::rtl::formatSettings();
    // fs refers to the process formats, so saved has to be a copy. A second reference would change
    // along with fs and restore nothing.
    const qz::rtl::FormatSettings saved = fs;
    fs.decimalSeparator = QLatin1Char(',');
    fs.thousandSeparator = QLatin1Char('.');
    EXPECT_EQ(qzFloatToStrDot(1234.5), QStringLiteral("1234.50"));
    EXPECT_EQ(qzFloatToStrDot(1234567.891), QStringLiteral("1234567.89"));
    // The second decimal is rounded away from zero here too: -0.005 becomes -0.01, not -0.00.
    EXPECT_EQ(qzFloatToStrDot(-0.005), QStringLiteral("-0.01"));
    EXPECT_EQ(qzFloatToStrDot(0), QStringLiteral("0.00"));
    fs.decimalSeparator = QLatin1Char('.');
    fs.thousandSeparator = QLatin1Char(',');
    EXPECT_EQ(qzFloatToStrDot(1234.5), QStringLiteral("1234.50"));
    fs = saved;
}

TEST(QzFilterChars, KeepAndDrop) {
    const QString text = QStringLiteral("Ärger-Straße 12a, Köln!");
    // Empty alphabet: ASCII letters of both cases and digits stay, umlauts, blanks, punctuation go.
    EXPECT_EQ(qzFilterChars(text, QStringLiteral("  "), false, QString()), QStringLiteral("rgerStrae12aKln"));
    // The flag inverts the choice: what the alphabet would keep is removed and the rest stays in
    // order. The 15 characters of the call before and the 8 here add up to the 23 of the text.
    EXPECT_EQ(qzFilterChars(text, QString(), true, QString()), QStringLiteral("Ä-ß , ö!"));
    // Extras are added to the alphabet, lower-case alphabets match both cases.
    EXPECT_EQ(qzFilterChars(text, QStringLiteral("aeiou"), false, QStringLiteral("- ")),
              QStringLiteral("e-ae a "));
    // The extra ä lets in ä alone; its capital form is not matched.
    EXPECT_EQ(qzFilterChars(QStringLiteral("äÄ"), QStringLiteral("x"), false, QStringLiteral("ä")),
              QStringLiteral("ä"));
    // Blank extras are ignored, so a blank never joins the alphabet that way.
    EXPECT_EQ(qzFilterChars(QStringLiteral("a b"), QStringLiteral("ab"), false, QStringLiteral("   ")),
              QStringLiteral("ab"));
    EXPECT_EQ(qzFilterChars(QString(), QString(), false, QString()), QString());
}

TEST(QzUniqueComponentName, FiltersAndCountsFromZero) {
    // Without an owner there are no names to compare with, so only the filtering shows: blanks and
    // the dot go, and letters become lower case.
    EXPECT_EQ(qzUniqueComponentName(nullptr, QStringLiteral("  Kunde Nr. 1 ")), QStringLiteral("kundenr1"));
    // The default alphabet keeps hyphen and underscore, while the backup alphabet in the next call
    // drops the hyphen. Ü, ö and ß fall out under both, which turns Größe into gre.
    EXPECT_EQ(qzUniqueComponentName(nullptr, QStringLiteral("Über-Größe_2")), QStringLiteral("ber-gre_2"));
    EXPECT_EQ(qzUniqueComponentName(nullptr, QStringLiteral("Über-Größe_2"),
                                    QLatin1String(kqzBackupComponentNameChars)),
              QStringLiteral("bergre_2"));

    // grand owns owner and through it the named components, so the whole tree is freed when grand
    // goes out of scope.
    Component grand;
    auto* owner = new Component(&grand);
    EXPECT_EQ(qzUniqueComponentName(owner, QStringLiteral("Kunde Nr. 1")), QStringLiteral("kundenr1"));
    named(owner, "kundenr1");
    // The plain name is tried first; once it is taken, a counter is appended to it, giving
    // kundenr1 followed by 0.
    EXPECT_EQ(qzUniqueComponentName(owner, QStringLiteral("Kunde Nr. 1")), QStringLiteral("kundenr10"));
    // The owner's own owner counts too, names without regard to case.
    named(&grand, "KUNDENR10");
    EXPECT_EQ(qzUniqueComponentName(owner, QStringLiteral("Kunde Nr. 1")), QStringLiteral("kundenr11"));
    // Takes x0 to x100 but leaves x itself free, so the next call still gets the plain name
    // without a counter.
    for (int i = 0; i <= 100; ++i)
        named(owner, QStringLiteral("x%1").arg(i).toLatin1().constData());
    EXPECT_EQ(qzUniqueComponentName(owner, QStringLiteral("X")), QStringLiteral("x"));
    // With x and its 101 numbered forms all taken, the plain name comes back although it is in
    // use. A caller that needs a free name cannot rely on the result in that case.
    named(owner, "x");
    EXPECT_EQ(qzUniqueComponentName(owner, QStringLiteral("X")), QStringLiteral("x"));
}

TEST(QzStrings, CaseHelpers) {
    EXPECT_EQ(qzStringReplaceAll(QStringLiteral("Abc aBC abc"), QStringLiteral("ABC"), QStringLiteral("x")),
              QStringLiteral("x x x"));
    EXPECT_EQ(qzStringReplaceAll(QStringLiteral("ÄÖ äö"), QStringLiteral("äö"), QStringLiteral("-")),
              QStringLiteral("- -"));
    // The search continues behind the inserted text. Each of the three letters is replaced once,
    // giving six, and the replacement is not searched again.
    EXPECT_EQ(qzStringReplaceAll(QStringLiteral("aaa"), QStringLiteral("a"), QStringLiteral("aa")),
              QStringLiteral("aaaaaa"));
    // An empty search text matches nowhere and leaves the input as it is.
    EXPECT_EQ(qzStringReplaceAll(QStringLiteral("abc"), QString(), QStringLiteral("x")),
              QStringLiteral("abc"));

    // Positions count from 1, so the W after "Hallo " is at 7, and 0 means not found. An empty
    // search text counts as not found.
    EXPECT_EQ(qzPosNoCase(QStringLiteral("Hallo WELT"), QStringLiteral("welt")), 7);
    EXPECT_EQ(qzPosNoCase(QStringLiteral("abc"), QStringLiteral("d")), 0);
    EXPECT_EQ(qzPosNoCase(QStringLiteral("abc"), QString()), 0);
    // Only ASCII letters are folded.
    EXPECT_EQ(qzPosNoCase(QStringLiteral("xÄy"), QStringLiteral("ä")), 0);

    EXPECT_EQ(qzLowerCase(QStringLiteral("ÄÖÜ ABC Σ")), QStringLiteral("äöü abc σ"));
}

TEST(QzStrings, OverwriteAtKeepsTheLength) {
    QString s = QStringLiteral("0000000000");
    // Positions count from 1 here as well, so 1 overwrites the first three characters.
    qzOverwriteAt(s, QStringLiteral("123"), 1);
    EXPECT_EQ(s, QStringLiteral("1230000000"));
    qzOverwriteAt(s, QStringLiteral("ab"), 9);
    EXPECT_EQ(s, QStringLiteral("12300000ab"));
    // Only x fits at position 10, the last one; y and z are cut off rather than making the text
    // longer.
    qzOverwriteAt(s, QStringLiteral("xyz"), 10);
    EXPECT_EQ(s, QStringLiteral("12300000ax"));
    // Position 0 lies before the text, so u is lost and v lands on the first character.
    qzOverwriteAt(s, QStringLiteral("uv"), 0);
    EXPECT_EQ(s, QStringLiteral("v2300000ax"));
}

TEST(QzSystem, RemoteSessionFromTheEnvironment) {
    // A test run inside an SSH or remote desktop session would have some of these set, and the
    // first check would then fail. The guards stay in scope until the end of the test.
    EnvGuard a("SSH_CONNECTION", std::nullopt), b("SSH_CLIENT", std::nullopt),
        c("XRDP_SESSION", std::nullopt), d("XRDP_SOCKET_PATH", std::nullopt), e("X2GO_SESSION", std::nullopt),
        f("X2GO_AGENT_PID", std::nullopt);
    EXPECT_FALSE(qzIsRemoteSession());
    for (const char* name : {"SSH_CONNECTION", "SSH_CLIENT", "XRDP_SESSION", "XRDP_SOCKET_PATH",
                             "X2GO_SESSION", "X2GO_AGENT_PID"}) {
        // This guard lives for one pass of the loop, so each variable has to give the result by
        // itself.
        EnvGuard set(name, QStringLiteral("1"));
        EXPECT_TRUE(qzIsRemoteSession()) << name;
    }
    // A variable without content does not count as a remote session.
    EnvGuard empty("SSH_CLIENT", QString());
    EXPECT_FALSE(qzIsRemoteSession());
}

TEST(QzFileInfo, TimesSizeAndAttributes) {
    // 1601-01-01 + 13 000 000 000 000 000 steps of 100 ns = 2012-03-14 ... UTC; compare via Qt.
    const qint64 unixMs = 1700000000123LL;
    // File times count steps of 100 ns, 10000 per millisecond, from 1601. The constant is the
    // distance from there to 1970, the start of the Unix count.
    const qint64 fileTime = unixMs * 10000 + 116444736000000000LL;
    const QDateTime expected = QDateTime::fromMSecsSinceEpoch(unixMs, Qt::LocalTime);
    // Both sides are counted in days, so the tolerance of 1e-9 is below a tenth of a millisecond.
    EXPECT_NEAR(qzFileTimeToDateTime(fileTime), qz::rtl::fromQDateTime(expected), 1e-9);
    // Values at both ends of the 64-bit range give the fixed result 2.0 instead of an error.
    EXPECT_DOUBLE_EQ(qzFileTimeToDateTime(std::numeric_limits<qint64>::max()), 2.0);
    EXPECT_DOUBLE_EQ(qzFileTimeToDateTime(std::numeric_limits<qint64>::min()), 2.0);

    QTemporaryDir dir;
    const QString plain = dir.filePath(QStringLiteral("plain.txt"));
    const QString hidden = dir.filePath(QStringLiteral(".hidden"));
    const QString both = dir.filePath(QStringLiteral(".both"));
    ASSERT_TRUE(writeFile(plain, "12345"));
    ASSERT_TRUE(writeFile(hidden, ""));
    ASSERT_TRUE(writeFile(both, ""));
    // The leading dot makes this file hidden and the missing write permission makes it read-only,
    // so it has two attributes at once.
    QFile::setPermissions(both, QFileDevice::ReadOwner);

    // One info is passed to every call below, because the later checks look at what an earlier
    // call left in it.
    _fileinfo info;
    qzGetFileInfo(plain, info);
    EXPECT_EQ(info.filesize, 5);
    EXPECT_EQ(info.fattribute, QStringLiteral("Attribute - File has no any attributes"));
    EXPECT_TRUE(info.falternatename.isEmpty());
    // An hour, as a fraction of a day, leaves room for slow runs but would still show a wrong
    // epoch or most time zone shifts.
    EXPECT_NEAR(info.flastaccestime, qz::rtl::Now(), 1.0 / 24);
    EXPECT_NEAR(info.fcreationtime, qz::rtl::Now(), 1.0 / 24);

    qzGetFileInfo(hidden, info);
    EXPECT_EQ(info.fattribute, QStringLiteral("Attribute - File is hidden"));
    EXPECT_EQ(info.filesize, 0);
    // A combination keeps the text from before; a missing file changes nothing at all.
    qzGetFileInfo(both, info);
    EXPECT_EQ(info.fattribute, QStringLiteral("Attribute - File is hidden"));
    // plain loses its write permission only now, since the first check needed it without
    // attributes.
    QFile::setPermissions(plain, QFileDevice::ReadOwner);
    qzGetFileInfo(plain, info);
    EXPECT_EQ(info.fattribute, QStringLiteral("Attribute - Read only file"));
    // 77 matches none of the files, so finding it again proves that the call for the missing file
    // wrote no size.
    info.filesize = 77;
    qzGetFileInfo(dir.filePath(QStringLiteral("missing")), info);
    EXPECT_EQ(info.filesize, 77);
    EXPECT_EQ(info.fattribute, QStringLiteral("Attribute - Read only file"));
}

TEST(QzNotifyEventDispatcher, EventCallsTheClosureWhileTheDispatcherLives) {
    // owner is on the heap because the test deletes it halfway and then calls the events again.
    auto* owner = new Component();
    QObject sender;
    QList<QObject*> calls;
    const TqzNotifyEvent event =
        TqzNotifyEventDispatcher::Create(owner, [&calls](QObject* Sender) { calls.append(Sender); });
    // Create returns just the event; the dispatcher behind it is reached through the owner, whose
    // only component it is.
    ASSERT_EQ(owner->componentCount(), 1);
    auto* dispatcher = qobject_cast<TqzNotifyEventDispatcher*>(owner->component(0));
    ASSERT_NE(dispatcher, nullptr);
    event(&sender);
    event(nullptr);
    EXPECT_EQ(calls, (QList<QObject*>{&sender, nullptr}));

    // Attach replaces the closure; the earlier event reaches the new one too.
    int other = 0;
    // Both events lead to the same dispatcher and hold no closure of their own. The two calls
    // below therefore both raise other, and calls stays at 2.
    const TqzNotifyEvent second = dispatcher->Attach([&other](QObject*) { ++other; });
    event(&sender);
    second(&sender);
    EXPECT_EQ(other, 2);
    EXPECT_EQ(calls.size(), 2);

    dispatcher->Attach(nullptr);
    event(&sender); // no closure: nothing happens
    delete owner;   // frees the dispatcher with it
    // The events are still valid objects after the dispatcher is gone; calling them does nothing.
    event(&sender);
    second(&sender);
    EXPECT_EQ(other, 2);
}

TEST(QzNotifyEventDispatcher, WithoutOwnerTheEventKeepsItsDispatcher) {
    int calls = 0;
    TqzNotifyEvent event = TqzNotifyEventDispatcher::Create(nullptr, [&calls](QObject*) { ++calls; });
    const TqzNotifyEvent copy = event;
    // Clearing the first event leaves copy as the last holder. The dispatcher has no owner to keep
    // it, so the copy must do so, or the call would reach nothing.
    event = nullptr;
    copy(nullptr);
    EXPECT_EQ(calls, 1);
}

TEST(QzNotifyEventDispatcher, ClosureMayFreeItsOwnDispatcher) {
    auto* owner = new Component();
    int calls = 0;
    // The closure still uses its captured reference after owner and dispatcher are deleted, so it
    // has to outlive the dispatcher while it runs. The second call must not run it again, as that
    // would delete owner twice.
    const TqzNotifyEvent event = TqzNotifyEventDispatcher::Create(owner, [&](QObject*) {
        delete owner;
        ++calls;
    });
    event(nullptr);
    event(nullptr);
    EXPECT_EQ(calls, 1);
}

TEST(QzInputPasswordBox, GoesThroughTheReplaceablePrompt) {
    // The sizes start at -1 so that the zeros checked below can only come from the prompt call.
    struct Seen {
        QString caption, label;
        int width = -1, height = -1;
    } seen;
    qzSetInputPasswordPrompt([&seen](const QString& c, const QString& l, int w, int h) {
        seen = {c, l, w, h};
        return QStringLiteral("geheim");
    });
    EXPECT_EQ(qzInputPasswordBox(QStringLiteral("Anmeldung"), QStringLiteral("Passwort:")),
              QStringLiteral("geheim"));
    EXPECT_EQ(seen.caption, QStringLiteral("Anmeldung"));
    EXPECT_EQ(seen.label, QStringLiteral("Passwort:"));
    EXPECT_EQ(seen.width, 0);
    EXPECT_EQ(seen.height, 0);
    // An empty function brings back the default prompt. The replacement refers to the local seen
    // and must not stay installed after this test.
    qzSetInputPasswordPrompt({});
    // The default prompt never waits where nobody can answer (offscreen tests): a cancel.
    EXPECT_EQ(qzInputPasswordBox(QStringLiteral("a"), QStringLiteral("b")), QString());
}

TEST(QzInputPasswordBox, DialogLayout) {
    // Declared before the dialogs, so an application created here is destroyed after them; widgets
    // cannot exist without one.
    std::unique_ptr<QApplication> app;
    int argc = 1;
    char name[] = "test";
    char* argv[] = {name, nullptr};
    if (!QCoreApplication::instance()) app = std::make_unique<QApplication>(argc, argv);
    // Another test may have set up an application without widget support, and building a dialog
    // would then abort the process.
    if (!qobject_cast<QApplication*>(QCoreApplication::instance())) GTEST_SKIP() << "no widget application";

    struct Size {
        int w, h, expectW, expectH;
    };
    // A size of 0 selects the default of 355 by 150, while the second pair is taken as given.
    for (const Size s : {Size{0, 0, 355, 150}, Size{500, 200, 500, 200}}) {
        const std::unique_ptr<QDialog> box = qzBuildInputPasswordBox(
            QStringLiteral("Kennwort"), QStringLiteral("Bitte das Kennwort eingeben"), s.w, s.h);
        EXPECT_TRUE(box->objectName().startsWith(QStringLiteral("qzInputPasswordBox")));
        bool ok = false;
        // The fixed part of the name is 18 characters long; a number from 0 to 999 follows it.
        const int number = box->objectName().mid(18).toInt(&ok);
        EXPECT_TRUE(ok && number >= 0 && number <= 999) << box->objectName().toStdString();
        EXPECT_EQ(box->windowTitle(), QStringLiteral("Kennwort"));
        EXPECT_TRUE(box->windowFlags() & Qt::WindowStaysOnTopHint);
        EXPECT_EQ(box->size(), QSize(s.expectW, s.expectH));
        EXPECT_FALSE(box->isVisible());

        const auto* label = box->findChild<QLabel*>();
        ASSERT_NE(label, nullptr);
        EXPECT_EQ(label->text(), QStringLiteral("Bitte das Kennwort eingeben"));
        EXPECT_TRUE(label->wordWrap());
        // The label starts at 10 and is 35 narrower than the dialog: 320 at the default width, 465
        // at 500.
        EXPECT_EQ(label->geometry(), QRect(10, 5, s.expectW - 35, 30));

        auto* edit = box->findChild<QLineEdit*>(QStringLiteral("epassword"));
        ASSERT_NE(edit, nullptr);
        EXPECT_EQ(edit->echoMode(), QLineEdit::Password);
        EXPECT_TRUE(edit->text().isEmpty());
        EXPECT_EQ(edit->pos(), QPoint(10, 45));
        EXPECT_EQ(edit->width(), s.expectW - 35);

        // The buttons have no name to search by here, so they are found by their text, including
        // the ampersand that marks the shortcut key.
        QPushButton* cancel = nullptr;
        QPushButton* ok2 = nullptr;
        for (QPushButton* b : box->findChildren<QPushButton*>()) {
            if (b->text() == QStringLiteral("&Abbrechen")) cancel = b;
            if (b->text() == QStringLiteral("&Ok")) ok2 = b;
        }
        ASSERT_NE(cancel, nullptr);
        ASSERT_NE(ok2, nullptr);
        // The buttons keep their place at both sizes and do not move with the dialog's edge.
        EXPECT_EQ(cancel->geometry(), QRect(110, 80, 100, 25));
        EXPECT_EQ(ok2->geometry(), QRect(230, 80, 100, 25));
    }

    // Shown modally, "&Ok" yields the text and "&Abbrechen" nothing.
    for (const bool accept : {true, false}) {
        const std::unique_ptr<QDialog> box =
            qzBuildInputPasswordBox(QStringLiteral("c"), QStringLiteral("l"));
        auto* edit = box->findChild<QLineEdit*>(QStringLiteral("epassword"));
        // exec blocks until the dialog closes, so the clicks are queued beforehand and run once
        // its event loop starts.
        QTimer::singleShot(0, box.get(), [&box, edit, accept]() {
            // The password field has the focus as soon as the dialog opens, so the user can type
            // at once.
            EXPECT_EQ(box->focusWidget(), edit);
            edit->setText(QStringLiteral("pw"));
            for (QPushButton* b : box->findChildren<QPushButton*>())
                if (b->text() == (accept ? QStringLiteral("&Ok") : QStringLiteral("&Abbrechen"))) b->click();
        });
        EXPECT_EQ(box->exec(), accept ? QDialog::Accepted : QDialog::Rejected);
    }
}

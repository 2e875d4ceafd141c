#include <memory>
#include <optional>

#include <QProcess>
#include <QScopeGuard>
#include <QTest>

#include "testing/DictationDesktop.h"

using namespace vesk;
using Kind = testing::DictationTarget::Kind;
using Desktop = testing::DictationDesktop;
using namespace std::chrono_literals;

Q_DECLARE_METATYPE(testing::DictationTarget::Kind)

// Dictation delivered as a user meets it (testing/DictationDesktop.h): the hotkey held and
// released on a keyboard that is not the XTEST one, or on the core XTEST keyboard, nothing
// else happening on the display after the release, the text going into applications of other
// toolkits and into terminals, with the user's selections owned by xclip. The phrase lands
// exactly once, and the user's selections are back and answer at once.
//
// With VESK_APP set the dictation is vesk-app's itself, one application for every row: its main
// window on screen on a page with text fields, whose Qt clipboard asks the new owner of the
// clipboard for its formats each time a phrase is offered; and, in rows of its own, its
// window's thread stopped from right after the press for longer than the rest takes. Without,
// it is this program's controller over the real X11 side of dictation.
class DictationDeliveryTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<Desktop> desktop_;

    static constexpr const char *phrase = "Hello from the fake stream. ";

    /// Waits until `target` holds `expected` and the dictation has ended, then for the user's
    /// clipboard, each read answered within half a second. Only the target's output is read
    /// until the text is there: no X request of the test's own.
    void awaitDelivery(const testing::DictationTarget &target, const QString &expected)
    {
        Desktop &desktop = *desktop_;
        QVERIFY2(Desktop::waitUntil([&] { return target.text() == expected; }, 5s), qPrintable(target.text()));
        QVERIFY(desktop.waitForEnd(5s));
        QVERIFY(Desktop::waitUntil([&] { return desktop.read("clipboard", 500ms) == "ORIGINAL clip"; }, 1s));
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(qEnvironmentVariableIsSet("DISPLAY"), "run under with-xvfb.sh");
        desktop_ = std::make_unique<Desktop>(qEnvironmentVariableIsSet("VESK_APP") ? Desktop::Dictation::application
                                                                                    : Desktop::Dictation::thisProgram);
    }
    void cleanupTestCase() { desktop_.reset(); }

    void phraseLandsOnceAndTheSelectionsComeBack_data()
    {
        QTest::addColumn<Kind>("kind");
        QTest::addColumn<bool>("coreKeyboard");
        QTest::addColumn<bool>("clipboardManager");
        QTest::addColumn<bool>("windowThreadStopped");
        QTest::newRow("Tk entry") << Kind::tkEntry << false << false << false;
        QTest::newRow("GTK 3 entry") << Kind::gtkEntry << false << false << false;
        QTest::newRow("Qt line edit") << Kind::qtLineEdit << false << false << false;
        QTest::newRow("xterm") << Kind::xterm << false << false << false;
        QTest::newRow("rxvt-unicode") << Kind::rxvtUnicode << false << false << false;
        QTest::newRow("GTK 3 entry below a menu bar") << Kind::gtkMenuEntry << false << false << false;
        QTest::newRow("xfce4-terminal") << Kind::xfceTerminal << false << false << false;
        QTest::newRow("GNOME Terminal") << Kind::gnomeTerminal << false << false << false;
        QTest::newRow("LibreOffice Writer, X11 toolkit") << Kind::writer << false << false << false;
        QTest::newRow("hotkey from the core XTEST keyboard") << Kind::tkEntry << true << false << false;
        QTest::newRow("clipboard manager, Tk entry") << Kind::tkEntry << false << true << false;
        QTest::newRow("clipboard manager, xterm") << Kind::xterm << false << true << false;
        if (qEnvironmentVariableIsSet("VESK_APP")) {
            QTest::newRow("window's thread stopped, Tk entry") << Kind::tkEntry << false << false << true;
            QTest::newRow("window's thread stopped, xterm") << Kind::xterm << false << false << true;
        }
    }
    void phraseLandsOnceAndTheSelectionsComeBack()
    {
        QFETCH(Kind, kind);
        QFETCH(bool, coreKeyboard);
        QFETCH(bool, clipboardManager);
        QFETCH(bool, windowThreadStopped);
        Desktop &desktop = *desktop_;

        QProcess manager;
        if (clipboardManager) {
            manager.start(QStringLiteral("parcellite"), {QStringLiteral("-n")});
            QVERIFY(manager.waitForStarted());
        }
        desktop.own("clipboard", "ORIGINAL clip");
        desktop.own("primary", "ORIGINAL primary");
        const auto target = desktop.open(kind);

        // With the window's thread stopped: once the text is there, whether the user's clipboard
        // comes back before that thread runs again.
        std::optional<Desktop::Clock::time_point> clipboardBack;
        const auto awaitClipboard = [&] {
            if (!Desktop::waitUntil([&] { return target->text() == QLatin1String(phrase); }, 2s))
                return;
            if (Desktop::waitUntil([&] { return desktop.read("clipboard", 500ms) == "ORIGINAL clip"; }, 1500ms))
                clipboardBack = Desktop::Clock::now();
        };
        const Desktop::Clock::time_point released =
            desktop.dictate(coreKeyboard, {}, windowThreadStopped ? 3000ms : 0ms, awaitClipboard);
        awaitDelivery(*target, QString::fromLatin1(phrase));
        if (QTest::currentTestFailed())
            return;
        // The release was acted on without the window's thread: the text was there, and the
        // user's clipboard back, before that thread ran again.
        if (windowThreadStopped) {
            const auto since = [&](Desktop::Clock::time_point moment) {
                return QString::number(std::chrono::duration<double, std::milli>(moment - released).count());
            };
            QVERIFY2(*target->changedAt() < *desktop.resumedAt(),
                     qPrintable(QStringLiteral("text %1 ms, window's thread again %2 ms after the release")
                                    .arg(since(*target->changedAt()), since(*desktop.resumedAt()))));
            QVERIFY2(clipboardBack && *clipboardBack < *desktop.resumedAt(),
                     qPrintable(QStringLiteral("clipboard back %1, window's thread again %2 ms after the release")
                                    .arg(clipboardBack ? since(*clipboardBack) + QStringLiteral(" ms")
                                                       : QStringLiteral("not while it was stopped"),
                                         since(*desktop.resumedAt()))));
        }
        QCOMPARE(desktop.read("primary", 500ms), std::optional<QByteArray>("ORIGINAL primary"));
        QCOMPARE(target->text(), QString::fromLatin1(phrase));

        if (clipboardManager) {
            manager.kill();
            manager.waitForFinished();
        }
    }

    // Right Alt held and released alone is, to Firefox, a lone Alt that opens its menu bar,
    // and the paste's Ctrl+V would then open a menu instead: every hold lands its text in the
    // page and leaves no menu open.
    void firefoxTextAreaGetsEveryHold()
    {
        Desktop &desktop = *desktop_;
        desktop.own("clipboard", "ORIGINAL clip");
        const auto target = desktop.open(Kind::firefox);
        QString expected;
        for (int round = 1; round <= 10; ++round) {
            desktop.dictate();
            expected += QLatin1String(phrase);
            awaitDelivery(*target, expected);
            if (QTest::currentTestFailed())
                return;
            // A menu bar called by the release shows within moments.
            Desktop::waitUntil([] { return false; }, 200ms);
            QVERIFY2(!target->menuBarShown(), qPrintable(QStringLiteral("round %1").arg(round)));
            QCOMPARE(desktop.shownMenus(), 0);
        }
        QCOMPARE(target->text(), expected);
    }

    // Three phrases in one hold land once each and in order, pasted while the key is held
    // (its keyboard is not the one the paste types on) or after the release (it is). The
    // terminal fetches each paste's text twice.
    void threePhrasesInOneHold_data()
    {
        QTest::addColumn<bool>("coreKeyboard");
        QTest::newRow("hotkey on a second master keyboard") << false;
        QTest::newRow("hotkey on the core keyboard") << true;
    }
    void threePhrasesInOneHold()
    {
        QFETCH(bool, coreKeyboard);
        Desktop &desktop = *desktop_;
        testing::FakeCloudService &service = desktop.service();
        desktop.own("clipboard", "ORIGINAL clip");
        const auto target = desktop.open(Kind::xfceTerminal);
        service.setStreamFrames({});
        const auto restored = qScopeGuard([&] {
            service.setStreamFrames({testing::FakeCloudService::finalFrame(QString::fromLatin1(phrase).trimmed())});
        });

        desktop.dictate(coreKeyboard, [&] {
            for (const char *text : {"First.", "Second.", "Third."})
                service.sendStreamFrame(testing::FakeCloudService::finalFrame(QString::fromLatin1(text)));
            // The phrases arrive while the key is still held.
            Desktop::waitUntil([] { return false; }, 300ms);
        });
        const QString expected = QStringLiteral("First. Second. Third. ");
        awaitDelivery(*target, expected);
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(target->text(), expected);
    }
};

QTEST_MAIN(DictationDeliveryTest)
#include "DictationDelivery_test.moc"

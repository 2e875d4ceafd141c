#include <memory>

#include <QProcess>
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

        const Desktop::Clock::time_point released = desktop.dictate(coreKeyboard, windowThreadStopped ? 3000ms : 0ms);
        // Only the target's output is read meanwhile: no X request of the test's own.
        QVERIFY2(Desktop::waitUntil([&] { return target->text() == phrase; }, 5s), qPrintable(target->text()));
        // The release was acted on without the window's thread: the text was there before that
        // thread ran again.
        if (windowThreadStopped) {
            const auto since = [&](Desktop::Clock::time_point moment) {
                return QString::number(std::chrono::duration<double, std::milli>(moment - released).count());
            };
            QVERIFY2(*target->changedAt() < *desktop.resumedAt(),
                     qPrintable(QStringLiteral("text %1 ms, window's thread again %2 ms after the release")
                                    .arg(since(*target->changedAt()), since(*desktop.resumedAt()))));
        }
        QVERIFY(desktop.waitForEnd(5s));

        // Each read gets its answer within half a second, or fails.
        QVERIFY(Desktop::waitUntil([&] { return desktop.read("clipboard", 500ms) == "ORIGINAL clip"; }, 1s));
        QCOMPARE(desktop.read("primary", 500ms), std::optional<QByteArray>("ORIGINAL primary"));
        QCOMPARE(target->text(), QString::fromLatin1(phrase));

        if (clipboardManager) {
            manager.kill();
            manager.waitForFinished();
        }
    }
};

QTEST_MAIN(DictationDeliveryTest)
#include "DictationDelivery_test.moc"

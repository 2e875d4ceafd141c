#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include <QClipboard>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QMimeData>
#include <QTest>

#include "Dictation/DictationThread.h"
#include "Dictation/FakeTextInjector.h"
#include "Dictation/ThreadedFrontmostApplicationSource.h"
#include "Dictation/ThreadedHotkeyMonitor.h"
#include "Dictation/ThreadedTextInjector.h"
#include "Dictation/X11FrontmostApplicationSource.h"
#include "Dictation/X11HotkeyMonitor.h"
#include "Dictation/X11SelectionOwner.h"
#include "testing/X11TestKeyboard.h"

using namespace vesk;
using namespace std::chrono_literals;

// The X11 side of dictation on its own thread, on the display the test runs on
// (with-xvfb.sh), with Qt's own clipboard on this thread, as in the application.
class DictationThreadTest : public QObject {
    Q_OBJECT

private slots:
    // Work posted from anywhere runs on the thread in the order of posting, before what a
    // later run() asks; run() hands its result back.
    void workRunsOnTheThreadInOrder()
    {
        DictationThread thread;
        QList<int> order;
        thread.post([&] { order << 1; });
        std::thread([&] { thread.post([&] { order << 2; }); }).join();
        QCOMPARE(thread.run([&] { return QThread::currentThread(); }), thread.thread());
        thread.run([&] { order << 3; });
        QCOMPARE(order, (QList<int>{1, 2, 3}));
    }

    // Qt's clipboard on this thread asks the owner of the new clipboard for its forms, as every
    // text field does when the clipboard changes. The owner served on the dictation thread
    // answers at once, whatever this thread does; served here, it could not before Qt gives up.
    void qtClipboardHereIsAnsweredAtOnce()
    {
        auto thread = std::make_shared<DictationThread>();
        std::unique_ptr<X11SelectionOwner> owner(thread->run([] { return new X11SelectionOwner; }));
        const bool owned = thread->run([&] {
            return owner->own("CLIPBOARD", {{"UTF8_STRING", "UTF8_STRING", 8, "dictated"}}, 1);
        });
        QVERIFY(owned);

        QElapsedTimer asking;
        asking.start();
        const QMimeData *data = QGuiApplication::clipboard()->mimeData();
        QVERIFY(data);
        QVERIFY2(data->hasText(), qPrintable(data->formats().join(QLatin1Char(' '))));
        QCOMPARE(data->text(), QStringLiteral("dictated"));
        // A generous bound: Qt waits five seconds for an owner that does not answer.
        QVERIFY2(asking.elapsed() < 2000, qPrintable(QString::number(asking.elapsed())));

        thread->run([&] { owner.reset(); });
    }

    // The key events are read on the dictation thread: the release is seen there while this
    // thread is busy, and the edges reach onPress and onRelease here once it is free.
    void releaseIsSeenWhileThisThreadIsBusy()
    {
        testing::X11TestKeyboard keyboard;
        auto thread = std::make_shared<DictationThread>();
        ThreadedHotkeyMonitor monitor(thread, [] { return std::make_unique<X11HotkeyMonitor>(); });
        QString heard;
        std::atomic<QThread *> seenOn = nullptr;
        monitor.onPress = [&heard] { heard += QLatin1Char('P'); };
        monitor.onRelease = [&heard] { heard += QLatin1Char('R'); };
        monitor.onReleaseSeen = [&seenOn] { seenOn = QThread::currentThread(); };
        monitor.setHotkey(DictationHotkey::rightOption);
        QVERIFY(monitor.install());
        QVERIFY(monitor.isInstalled());

        const unsigned alt = keyboard.keycode("Alt_R");
        keyboard.key(alt, true);
        QTRY_COMPARE(heard, QStringLiteral("P"));
        QCOMPARE(monitor.state(), HotkeyMonitor::State::pressed);

        // Busy: no event of this thread runs until the release was seen.
        keyboard.key(alt, false);
        const auto busyUntil = std::chrono::steady_clock::now() + 5s;
        while (!seenOn && std::chrono::steady_clock::now() < busyUntil)
            std::this_thread::sleep_for(1ms);
        QCOMPARE(seenOn.load(), thread->thread());
        QCOMPARE(heard, QStringLiteral("P"));
        QTRY_COMPARE(heard, QStringLiteral("PR"));
        QCOMPARE(monitor.state(), HotkeyMonitor::State::idle);

        // Taken down, the monitor reports nothing more.
        monitor.uninstall();
        keyboard.key(alt, true);
        keyboard.key(alt, false);
        QTest::qWait(200);
        QCOMPARE(heard, QStringLiteral("PR"));
    }

    // A key held while the monitor is taken down counts as released at once, here.
    void uninstallWhileHeldReportsTheRelease()
    {
        testing::X11TestKeyboard keyboard;
        auto thread = std::make_shared<DictationThread>();
        ThreadedHotkeyMonitor monitor(thread, [] { return std::make_unique<X11HotkeyMonitor>(); });
        QString heard;
        monitor.onPress = [&heard] { heard += QLatin1Char('P'); };
        monitor.onRelease = [&heard] { heard += QLatin1Char('R'); };
        QVERIFY(monitor.install());
        const unsigned alt = keyboard.keycode("Alt_R");
        keyboard.key(alt, true);
        QTRY_COMPARE(heard, QStringLiteral("P"));
        monitor.uninstall();
        QCOMPARE(heard, QStringLiteral("PR"));
        keyboard.key(alt, false);
        QTest::qWait(100);
        QCOMPARE(heard, QStringLiteral("PR"));
    }

    // The paste stream's calls, from here and from the thread itself (the phrases of the live
    // stream), reach the injector on the thread in the order they were made; what it withholds
    // comes back here with its reason.
    void pasteCallsRunOnTheThreadInOrder()
    {
        auto thread = std::make_shared<DictationThread>();
        FakeTextInjector *fake = nullptr;
        ThreadedTextInjector injector(thread, [&fake] {
            auto made = std::make_unique<FakeTextInjector>();
            fake = made.get();
            return made;
        });
        QList<PasteWithheld> withheld;
        injector.onWithheld = [&withheld](PasteWithheld reason) { withheld << reason; };

        injector.beginStream();
        thread->run([&injector] { injector.streamAppend(QStringLiteral("one ")); });
        injector.streamAppend(QStringLiteral("two "));
        thread->run([&injector] { injector.endStream(); });
        QCOMPARE(thread->run([&] { return fake->calls; }),
                 (QStringList{QStringLiteral("begin"), QStringLiteral("append one "), QStringLiteral("append two "),
                              QStringLiteral("end")}));

        thread->run([&] { fake->withhold(PasteWithheld::modifiersHeld); });
        QVERIFY(withheld.isEmpty());
        QTRY_COMPARE(withheld, QList<PasteWithheld>{PasteWithheld::modifiersHeld});
    }

    // The focused application is looked up on the dictation thread for the caller here.
    void focusedApplicationComesFromTheThread()
    {
        auto thread = std::make_shared<DictationThread>();
        ThreadedFrontmostApplicationSource source(thread,
                                                  [] { return std::make_unique<X11FrontmostApplicationSource>(); });
        // Nothing has the focus on a bare display, or the root window does.
        const std::optional<FrontmostApplication> application = source.frontmostApplication();
        QVERIFY(!application || !application->isThisApplication);
    }
};

QTEST_MAIN(DictationThreadTest)
#include "DictationThread_test.moc"

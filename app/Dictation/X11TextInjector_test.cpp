#include <poll.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include <QClipboard>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QMimeData>
#include <QProcess>
#include <QScopeGuard>
#include <QSemaphore>
#include <QTest>
#include <QThreadPool>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "Dictation/X11ClipboardReader.h"
#include "Dictation/X11HotkeyMonitor.h"
#include "Dictation/X11TextInjector.h"
#include "Log/Log.h"
#include "testing/TestEnvironment.h"
#include "testing/X11TestKeyboard.h"

using namespace vesk;

namespace {

/// Owns the `selections` from a connection and a thread of its own, as an image editor does:
/// the text goes at once, each of the `images` (200 KB) only `imageDelay` after it is asked
/// for, or never without one.
class SlowImageOwner {
public:
    static QByteArray text() { return "ORIGINAL text"; }
    static QByteArray image()
    {
        QByteArray bytes(200 * 1024, '\0');
        for (qsizetype i = 0; i < bytes.size(); ++i)
            bytes[i] = char(i * 7 % 251);
        return bytes;
    }

    explicit SlowImageOwner(const std::vector<const char *> &selections = {"CLIPBOARD"},
                            std::vector<const char *> images = {"image/png"},
                            std::optional<std::chrono::milliseconds> imageDelay = std::chrono::milliseconds(800))
        : display_(XOpenDisplay(nullptr))
        , images_(std::move(images))
        , imageDelay_(imageDelay)
    {
        window_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 1, 1, 0, 0, 0);
        for (const char *selection : selections)
            XSetSelectionOwner(display_, atom(selection), window_, CurrentTime);
        XSync(display_, False);
        thread_ = std::thread([this] { serve(); });
    }
    ~SlowImageOwner()
    {
        stop_ = true;
        thread_.join();
        XDestroyWindow(display_, window_);
        XCloseDisplay(display_);
    }

private:
    Atom atom(const char *name) { return XInternAtom(display_, name, False); }

    void serve()
    {
        while (!stop_) {
            while (XPending(display_)) {
                XEvent event;
                XNextEvent(display_, &event);
                if (event.type == SelectionRequest)
                    answer(event.xselectionrequest);
            }
            pollfd descriptor{ConnectionNumber(display_), POLLIN, 0};
            poll(&descriptor, 1, 20);
        }
    }

    void answer(const XSelectionRequestEvent &request)
    {
        XSelectionEvent reply{};
        reply.type = SelectionNotify;
        reply.requestor = request.requestor;
        reply.selection = request.selection;
        reply.target = request.target;
        reply.time = request.time;
        reply.property = request.property;
        const auto isImage = [&] {
            return std::any_of(images_.begin(), images_.end(),
                               [&](const char *type) { return request.target == atom(type); });
        };
        if (request.target == atom("TARGETS")) {
            std::vector<long> targets{long(atom("TARGETS")), long(atom("UTF8_STRING"))};
            for (const char *type : images_)
                targets.push_back(long(atom(type)));
            XChangeProperty(display_, request.requestor, request.property, XA_ATOM, 32, PropModeReplace,
                            reinterpret_cast<const unsigned char *>(targets.data()), int(targets.size()));
        } else if (request.target == atom("UTF8_STRING")) {
            XChangeProperty(display_, request.requestor, request.property, atom("UTF8_STRING"), 8, PropModeReplace,
                            reinterpret_cast<const unsigned char *>(text().constData()), int(text().size()));
        } else if (isImage()) {
            if (!imageDelay_)
                return;
            std::this_thread::sleep_for(*imageDelay_);
            const QByteArray bytes = image();
            XChangeProperty(display_, request.requestor, request.property, request.target, 8, PropModeReplace,
                            reinterpret_cast<const unsigned char *>(bytes.constData()), int(bytes.size()));
        } else {
            reply.property = None;
        }
        XSendEvent(display_, request.requestor, False, NoEventMask, reinterpret_cast<XEvent *>(&reply));
        XFlush(display_);
    }

    Display *display_;
    std::vector<const char *> images_;
    std::optional<std::chrono::milliseconds> imageDelay_;
    Window window_ = 0;
    std::atomic<bool> stop_ = false;
    std::thread thread_;
};

} // namespace

// Pastes into a line edit of another process (vesk_paste_target) on the display the test runs
// on (with-xvfb.sh), with the clipboard owned by that process, as a user's clipboard would be.
class X11TextInjectorTest : public QObject {
    Q_OBJECT

private:
    QProcess target_;
    QStringList lines_;
    QString text_;
    std::unique_ptr<testing::X11TestKeyboard> keyboard_;
    std::shared_ptr<SyntheticKeyLog> ownKeys_ = std::make_shared<SyntheticKeyLog>();
    std::unique_ptr<X11TextInjector> injector_;
    Window window_ = 0;

    void readTarget()
    {
        while (target_.canReadLine()) {
            const QString line = QString::fromUtf8(target_.readLine()).chopped(1);
            if (line.startsWith(QLatin1String("text")))
                text_ = line.mid(5).trimmed();
            else
                lines_ << line;
        }
    }

    /// The line edit's text as the target last printed it.
    QString targetText()
    {
        readTarget();
        return text_;
    }

    /// The clipboard as the target reads it over X: "format=hex" lines.
    QStringList targetClipboard()
    {
        readTarget();
        lines_.clear();
        command("dump");
        QStringList formats;
        // The clipboard may be this process's own: keep serving it while the target reads.
        for (int tries = 0; tries < 1000 && !lines_.contains(QStringLiteral("dumped")); ++tries) {
            QTest::qWait(10);
            readTarget();
        }
        for (const QString &line : lines_) {
            if (line.startsWith(QLatin1String("clipboard ")))
                formats << line.mid(10).replace(QLatin1Char(' '), QLatin1Char('='));
        }
        lines_.clear();
        return formats;
    }

    QStringList original() const
    {
        return {"text/html=" + QByteArray("<b>ORIGINAL</b> clip").toHex(),
                "text/plain=" + QByteArray("ORIGINAL clip").toHex()};
    }

    void command(const QByteArray &line)
    {
        target_.write(line + '\n');
        target_.waitForBytesWritten();
    }

    void ownOriginal()
    {
        command("own");
        QTRY_VERIFY(!QGuiApplication::clipboard()->ownsClipboard());
        QTRY_COMPARE(sorted(targetClipboard()), original());
    }

    void clearTarget()
    {
        // Select all and delete, through the core keyboard as a user would.
        Display *display = keyboard_->display();
        const unsigned control = keyboard_->keycode("Control_L");
        keyboard_->coreKey(control, true);
        keyboard_->coreKey(keyboard_->keycode("a"), true);
        keyboard_->coreKey(keyboard_->keycode("a"), false);
        keyboard_->coreKey(control, false);
        keyboard_->coreKey(keyboard_->keycode("BackSpace"), true);
        keyboard_->coreKey(keyboard_->keycode("BackSpace"), false);
        XSync(display, False);
        QTRY_COMPARE(targetText(), QString());
    }

    /// Gives `window` the keyboard focus once it is shown, as a window manager would (none runs).
    void focusWhenShown(Window window)
    {
        Display *display = keyboard_->display();
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                XWindowAttributes attributes{};
                return XGetWindowAttributes(display, window, &attributes) && attributes.map_state == IsViewable;
            }(),
            10000);
        XSetInputFocus(display, window, RevertToParent, CurrentTime);
        XSync(display, False);
    }

    /// The selection as another client reads it; this process serves it meanwhile.
    static ClipboardReadResult readServed(const QByteArray &selection, const ClipboardReadLimits &limits = {})
    {
        auto reading = std::async(std::launch::async, [selection, limits] { return readSelection(selection, limits); });
        while (reading.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready)
            QTest::qWait(10);
        return reading.get();
    }

    static QStringList sorted(QStringList list)
    {
        list.sort();
        return list;
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(qEnvironmentVariableIsSet("DISPLAY"), "run under with-xvfb.sh");
        keyboard_ = std::make_unique<testing::X11TestKeyboard>();
        target_.start(QString::fromStdString(testing::environmentPath("VESK_PASTE_TARGET")), {});
        QVERIFY(target_.waitForStarted());
        Window &window = window_;
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                readTarget();
                for (const QString &line : lines_) {
                    if (line.startsWith(QLatin1String("window ")))
                        window = line.mid(7).toULong();
                }
                return window != 0;
            }(),
            10000);
        focusWhenShown(window);
    }

    void cleanupTestCase()
    {
        target_.closeWriteChannel();
        if (!target_.waitForFinished(5000))
            target_.kill();
    }

    void init()
    {
        // A log of each test's own: keys an earlier test's paste sent are no key of this one.
        ownKeys_ = std::make_shared<SyntheticKeyLog>();
        injector_ = std::make_unique<X11TextInjector>(ownKeys_);
        clearTarget();
        ownOriginal();
    }

    void pasteAndRestoreTwoFormats()
    {
        injector_->beginStream();
        injector_->streamAppend(QStringLiteral("Hello, wörld – dictated "));
        QTRY_COMPARE(targetText(), QStringLiteral("Hello, wörld – dictated"));
        injector_->endStream();
        QTRY_COMPARE(sorted(targetClipboard()), original());
    }

    void twoPastesInARow()
    {
        injector_->beginStream();
        injector_->streamAppend(QStringLiteral("first "));
        injector_->streamAppend(QStringLiteral("second "));
        QTRY_COMPARE(targetText(), QStringLiteral("first second"));
        injector_->endStream();
        QTRY_COMPARE(sorted(targetClipboard()), original());
    }

    // The application's shared pool may be taken up by long jobs (a transcription) when a
    // dictation begins: the clipboard is still saved at once, the phrase pasted, and the user's
    // content comes back.
    void busySharedPoolHoldsNothingUp()
    {
        QThreadPool *shared = QThreadPool::globalInstance();
        const int threads = shared->maxThreadCount();
        QSemaphore finish;
        for (int i = 0; i < threads; ++i)
            shared->start([&finish] { finish.acquire(); });
        const auto freed = qScopeGuard([&] {
            finish.release(threads);
            shared->waitForDone();
        });

        injector_->beginStream();
        injector_->streamAppend(QStringLiteral("busy "));
        QTRY_COMPARE(targetText(), QStringLiteral("busy"));
        injector_->endStream();
        QTRY_COMPARE(sorted(targetClipboard()), original());
    }

    void waitsForHeldModifiers()
    {
        const unsigned alt = keyboard_->keycode("Alt_L");
        keyboard_->coreKey(alt, true);
        injector_->beginStream();
        injector_->streamAppend(QStringLiteral("later "));
        QTest::qWait(300);
        QCOMPARE(targetText(), QString());
        keyboard_->coreKey(alt, false);
        QTRY_COMPARE(targetText(), QStringLiteral("later"));
        injector_->endStream();
        QTRY_COMPARE(sorted(targetClipboard()), original());
    }

    void nextDictationWithinTheRestoreDelayKeepsTheUsersClipboard()
    {
        injector_->beginStream();
        injector_->streamAppend(QStringLiteral("one "));
        QTRY_COMPARE(targetText(), QStringLiteral("one"));
        injector_->endStream();
        // The next dictation begins while the phrase is still on the clipboard.
        injector_->beginStream();
        injector_->streamAppend(QStringLiteral("two "));
        QTRY_COMPARE(targetText(), QStringLiteral("one two"));
        injector_->endStream();
        QTRY_COMPARE(sorted(targetClipboard()), original());
    }

    void outsideAStreamNothingIsPasted()
    {
        injector_->streamAppend(QStringLiteral("before "));
        injector_->beginStream();
        injector_->streamAppend(QString());
        injector_->streamAppend(QStringLiteral("inside "));
        QTRY_COMPARE(targetText(), QStringLiteral("inside"));
        injector_->endStream();
        injector_->endStream();
        injector_->streamAppend(QStringLiteral("after "));
        QTRY_COMPARE(sorted(targetClipboard()), original());
        QTest::qWait(300);
        QCOMPARE(targetText(), QStringLiteral("inside"));
        QCOMPARE(sorted(targetClipboard()), original());
    }

    void copyDuringTheDictationStays()
    {
        injector_->beginStream();
        injector_->streamAppend(QStringLiteral("phrase "));
        QTRY_COMPARE(targetText(), QStringLiteral("phrase"));
        command("copy newer");
        QTRY_VERIFY(!QGuiApplication::clipboard()->ownsClipboard());
        injector_->endStream();
        QTest::qWait(300);
        QCOMPARE(targetClipboard(), QStringList({"text/plain=" + QByteArray("newer").toHex()}));
    }

    // The window the selections are offered from is destroyed by another client (any client
    // may): the server gives the selections to nobody from it. The saved clipboard cannot be put
    // back, which is logged; and a phrase is then not pasted, since the key stroke would paste
    // what the clipboard's new owner holds.
    void selectionNotTakenSendsNoKeyStroke()
    {
        auto sink = std::make_shared<log::MemorySink>();
        log::addSink(sink);
        const auto removed = qScopeGuard([&] { log::removeSink(sink); });
        injector_->beginStream();
        injector_->streamAppend(QStringLiteral("one "));
        QTRY_COMPARE(targetText(), QStringLiteral("one"));
        Display *display = keyboard_->display();
        const Atom clipboard = XInternAtom(display, "CLIPBOARD", False);
        const Window offering = XGetSelectionOwner(display, clipboard);
        QVERIFY(offering != None);
        XDestroyWindow(display, offering);
        XSync(display, False);
        QCOMPARE(XGetSelectionOwner(display, clipboard), Window(None));

        injector_->endStream();
        QTRY_VERIFY(sink->contains("restore failed: the CLIPBOARD selection could not be taken"));

        command("copy newer");
        const QStringList newer{"text/plain=" + QByteArray("newer").toHex()};
        QTRY_COMPARE(targetClipboard(), newer);
        injector_->beginStream();
        injector_->streamAppend(QStringLiteral("two "));
        QTRY_VERIFY(sink->contains("paste failed: the CLIPBOARD selection could not be taken"));
        injector_->endStream();
        QTest::qWait(500);
        QCOMPARE(targetText(), QStringLiteral("one"));
        QCOMPARE(targetClipboard(), newer);
    }

    void emptyClipboardKeepsTheLastPhrase()
    {
        command("clear");
        QTRY_COMPARE(targetClipboard(), QStringList());
        injector_->beginStream();
        injector_->streamAppend(QStringLiteral("kept "));
        QTRY_COMPARE(targetText(), QStringLiteral("kept"));
        injector_->endStream();
        QTest::qWait(300);
        QVERIFY(targetClipboard().contains("text/plain=" + QByteArray("kept ").toHex()));
    }

    // A clipboard manager fetches every phrase as soon as it is offered, before the target,
    // which is busy for a moment: the pastes still wait for the target, so no phrase is lost or
    // doubled, and the user's clipboard comes back after the target's fetch. The phrases carry
    // the hint that keeps them out of a manager's history.
    void clipboardManagerDoesNotMoveThePastesOn()
    {
        command("slow 300");
        const auto quick = qScopeGuard([this] { command("slow 0"); });
        QProcess manager;
        manager.start(QString::fromStdString(testing::environmentPath("VESK_PASTE_TARGET")), {QStringLiteral("--watch")});
        QVERIFY(manager.waitForStarted());
        QVERIFY(manager.waitForReadyRead(10000));
        QCOMPARE(manager.readLine().trimmed(), QByteArray("watching"));

        injector_->beginStream();
        for (const char *phrase : {"one ", "two ", "three "})
            injector_->streamAppend(QString::fromLatin1(phrase));
        QTRY_COMPARE(targetText(), QStringLiteral("one two three"));
        injector_->endStream();
        QTRY_COMPARE(sorted(targetClipboard()), original());

        // The manager may see a later phrase by the time it reads an earlier change; every
        // phrase it read carried the hint.
        QStringList phrases;
        const QString originalText = QString::fromLatin1(QByteArray("ORIGINAL clip").toHex());
        QTRY_VERIFY([&] {
            while (manager.canReadLine()) {
                const QString line = QString::fromUtf8(manager.readLine().trimmed());
                const QString text = line.section(QLatin1Char(' '), 2, 2);
                if (!text.isEmpty() && text != originalText)
                    phrases << line;
            }
            return !phrases.isEmpty();
        }());
        for (const QString &line : phrases) {
            QVERIFY2(line.section(QLatin1Char(' '), 1, 1).split(QLatin1Char(',')).contains("x-kde-passwordManagerHint"),
                     qPrintable(line));
        }
        manager.kill();
        manager.waitForFinished();
    }

    // A target may fetch one key stroke's text twice, a look first and the paste a moment
    // later: the next phrase waits until the target has stopped asking, so that each phrase
    // lands once and in order, also when all of them wait their turn.
    void targetFetchingTwiceGetsEachPhraseOnce()
    {
        command("fetch twice");
        const auto once = qScopeGuard([this] { command("fetch once"); });
        injector_->beginStream();
        for (const char *phrase : {"one ", "two ", "three "})
            injector_->streamAppend(QString::fromLatin1(phrase));
        QTRY_COMPARE(targetText(), QStringLiteral("one two three"));
        injector_->endStream();
        QTRY_COMPARE(sorted(targetClipboard()), original());
        QCOMPARE(targetText(), QStringLiteral("one two three"));
    }

    // A target that fetches through another connection of its own process (LibreOffice's own
    // toolkit) has fetched all the same: the user's clipboard comes back at once, not after the
    // wait for targets that never fetch.
    void fetchThroughAnotherConnectionOfTheTargetCounts()
    {
        command("fetch elsewhere");
        const auto once = qScopeGuard([this] { command("fetch once"); });
        injector_->beginStream();
        injector_->streamAppend(QStringLiteral("elsewhere "));
        QTRY_COMPARE(targetText(), QStringLiteral("elsewhere"));
        QElapsedTimer sinceTheEnd;
        sinceTheEnd.start();
        injector_->endStream();
        // Read by this process, not by the target, whose reading would be a fetch of its own.
        const auto restored = [] {
            const ClipboardReadResult clipboard = readServed("CLIPBOARD");
            return std::any_of(clipboard.content.begin(), clipboard.content.end(), [](const SelectionData &form) {
                return form.target == "text/plain" && form.bytes == "ORIGINAL clip";
            });
        };
        QTRY_VERIFY_WITH_TIMEOUT(restored(), 5000);
        QVERIFY2(sinceTheEnd.elapsed() < X11TextInjector::fetchTimeout.count() / 2,
                 qPrintable(QString::number(sinceTheEnd.elapsed())));
        QCOMPARE(sorted(targetClipboard()), original());
    }

    // The client of a window is what tells the target's fetch from others': a toolkit fetches
    // from a window of its own, not from the focused one.
    void clientOfAWindow_data()
    {
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("second");
        QTest::addColumn<bool>("sameClient");
        QTest::newRow("two windows of one connection") << "A1" << "A2" << true;
        QTest::newRow("a window and its child") << "A1" << "A1 child" << true;
        QTest::newRow("windows of two connections") << "A1" << "B1" << false;
        QTest::newRow("the other of each") << "A2" << "B1" << false;
    }
    void clientOfAWindow()
    {
        QFETCH(QString, first);
        QFETCH(QString, second);
        QFETCH(bool, sameClient);
        Display *a = XOpenDisplay(nullptr);
        Display *b = XOpenDisplay(nullptr);
        const auto closed = qScopeGuard([&] {
            XCloseDisplay(a);
            XCloseDisplay(b);
        });
        std::map<QString, Window> windows;
        windows["A1"] = XCreateSimpleWindow(a, DefaultRootWindow(a), 0, 0, 10, 10, 0, 0, 0);
        windows["A2"] = XCreateSimpleWindow(a, DefaultRootWindow(a), 0, 0, 10, 10, 0, 0, 0);
        windows["A1 child"] = XCreateSimpleWindow(a, windows["A1"], 0, 0, 5, 5, 0, 0, 0);
        windows["B1"] = XCreateSimpleWindow(b, DefaultRootWindow(b), 0, 0, 10, 10, 0, 0, 0);
        XSync(a, False);
        XSync(b, False);
        // Asked on a third connection, as the paste asks.
        Display *asking = keyboard_->display();
        QCOMPARE(x11ClientOf(asking, windows[first]) == x11ClientOf(asking, windows[second]), sameClient);
        QCOMPARE(x11ClientOf(asking, windows[first]), x11ClientOf(a, windows[first]));
    }

    // A stream's phrases belong to its dictation: those still waiting when the next stream
    // begins (the target fetches late) go, and never reach the application the next stream
    // types into.
    void phrasesOfAnEndedStreamStayOutOfTheNext()
    {
        // The other application is up before the dictation, so that moving the focus to it
        // is one request, well inside the first phrase's slow fetch.
        QProcess other;
        other.start(QString::fromStdString(testing::environmentPath("VESK_PASTE_TARGET")), {});
        QVERIFY(other.waitForStarted());
        QString otherText;
        Window otherWindow = 0;
        const auto readOther = [&] {
            while (other.canReadLine()) {
                const QString line = QString::fromUtf8(other.readLine()).chopped(1);
                if (line.startsWith(QLatin1String("window ")))
                    otherWindow = line.mid(7).toULong();
                else if (line.startsWith(QLatin1String("text")))
                    otherText = line.mid(5).trimmed();
            }
            return otherText;
        };
        QTRY_VERIFY_WITH_TIMEOUT((readOther(), otherWindow != 0), 10000);
        focusWhenShown(otherWindow);
        focusWhenShown(window_);

        command("slow 1000");
        const auto quick = qScopeGuard([this] { command("slow 0"); });
        injector_->beginStream();
        for (const char *phrase : {"one ", "two ", "three "})
            injector_->streamAppend(QString::fromLatin1(phrase));
        injector_->endStream();
        // The first phrase's key stroke has gone to this target, whose fetch is slow, before
        // the focus moves.
        QTest::qWait(2 * X11TextInjector::formatsWait.count());
        focusWhenShown(otherWindow);

        injector_->beginStream();
        injector_->streamAppend(QStringLiteral("four "));
        QTRY_COMPARE(readOther(), QStringLiteral("four"));
        injector_->endStream();
        QTRY_COMPARE(sorted(targetClipboard()), original());
        QTest::qWait(300);
        QCOMPARE(readOther(), QStringLiteral("four"));
        QCOMPARE(targetText(), QStringLiteral("one"));

        focusWhenShown(window_);
        other.kill();
        other.waitForFinished();
    }

    // Another application takes the focus while a modifier is held: the phrase is not pasted
    // there, nor later into the target.
    void focusMovedDuringAHeldModifierWithholdsThePhrase()
    {
        int withheld = 0;
        injector_->onWithheld = [&withheld](PasteWithheld reason) {
            QCOMPARE(reason, PasteWithheld::focusMoved);
            ++withheld;
        };
        const unsigned alt = keyboard_->keycode("Alt_L");
        keyboard_->coreKey(alt, true);
        injector_->beginStream();
        injector_->streamAppend(QStringLiteral("moved "));

        Display *display = keyboard_->display();
        const Window other = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 200, 50, 0, 0, 0);
        XMapWindow(display, other);
        focusWhenShown(other);
        keyboard_->coreKey(alt, false);

        QTRY_COMPARE(withheld, 1);
        injector_->endStream();
        QTest::qWait(300);
        QCOMPARE(sorted(targetClipboard()), original());

        XSetInputFocus(display, window_, RevertToParent, CurrentTime);
        XDestroyWindow(display, other);
        XSync(display, False);
        QCOMPARE(targetText(), QString());
    }

    // The user's clipboard is read within bounds: a form larger than the limit is left out and
    // said so; an owner that never answers gives nothing, and the paste goes ahead.
    void clipboardIsSavedWithinBounds()
    {
        const ClipboardReadResult bounded = readServed("CLIPBOARD", {std::chrono::milliseconds(2000), 15});
        QStringList kept;
        for (const SelectionData &data : bounded.content)
            kept << QString::fromLatin1(data.target + "=" + data.bytes);
        QVERIFY2(kept.contains("UTF8_STRING=ORIGINAL clip"), qPrintable(kept.join(" ") + " / " + bounded.note));
        QVERIFY2(!kept.join(' ').contains("<b>"), qPrintable(kept.join(' ')));
        QVERIFY2(bounded.note.contains("text/html"), qPrintable(bounded.note));

        // An owner that takes the clipboard and then answers nothing.
        Display *display = keyboard_->display();
        const Window hung = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
        XSetSelectionOwner(display, XInternAtom(display, "CLIPBOARD", False), hung, CurrentTime);
        XSync(display, False);
        const ClipboardReadResult nothing = readSelection("CLIPBOARD", {std::chrono::milliseconds(300), 1024});
        QCOMPARE(nothing.content, SelectionContent());
        QVERIFY(!nothing.note.isEmpty());

        injector_->beginStream();
        injector_->streamAppend(QStringLiteral("despite "));
        QTRY_COMPARE_WITH_TIMEOUT(targetText(), QStringLiteral("despite"), 10000);
        injector_->endStream();
        // Nothing could be saved of what the hung owner held: the clipboard is emptied rather
        // than left holding the phrase.
        QTRY_COMPARE(targetClipboard(), QStringList());
        XDestroyWindow(display, hung);
        XSync(display, False);
    }

    // The user's clipboard holds a text and an image that its owner takes 800 ms to hand over:
    // the dictation keeps both and gives both back.
    void slowFormsAreKept()
    {
        auto owner = std::make_unique<SlowImageOwner>();
        injector_->beginStream();
        injector_->streamAppend(QStringLiteral("pasted "));
        QTRY_COMPARE_WITH_TIMEOUT(targetText(), QStringLiteral("pasted"), 10000);
        injector_->endStream();
        owner.reset();

        std::map<QByteArray, QByteArray> forms;
        QTRY_VERIFY([&] {
            forms.clear();
            for (const SelectionData &data : readServed("CLIPBOARD").content)
                forms[data.target] = data.bytes;
            return forms["UTF8_STRING"] == SlowImageOwner::text();
        }());
        QCOMPARE(forms["image/png"].size(), SlowImageOwner::image().size());
        QVERIFY(forms["image/png"] == SlowImageOwner::image());
    }

    // A terminal that pastes PRIMARY: both selections are saved before the first paste, and
    // their owner hands over its text at once but never its two images. Saving both holds the
    // paste back for one deadline from the beginning of the reading (four seconds), not for one
    // per selection. The clipboard's text comes back; PRIMARY, which the deadline left unread,
    // is emptied rather than left holding the phrase.
    void bothSelectionsAreSavedWithinOneDeadline()
    {
        Display *display = keyboard_->display();
        const Window terminal = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 200, 50, 0, 0, 0);
        XClassHint hint{const_cast<char *>("xterm"), const_cast<char *>("XTerm")};
        XSetClassHint(display, terminal, &hint);
        XMapWindow(display, terminal);
        focusWhenShown(terminal);
        const auto backToTheTarget = qScopeGuard([&] {
            XSetInputFocus(display, window_, RevertToParent, CurrentTime);
            XDestroyWindow(display, terminal);
            XSync(display, False);
        });
        const Atom clipboard = XInternAtom(display, "CLIPBOARD", False);
        auto owner = std::make_unique<SlowImageOwner>(std::vector<const char *>{"CLIPBOARD", "PRIMARY"},
                                                      std::vector<const char *>{"image/png", "image/bmp"},
                                                      std::nullopt);
        const Window user = XGetSelectionOwner(display, clipboard);

        QElapsedTimer sinceThePress;
        sinceThePress.start();
        injector_->beginStream();
        injector_->streamAppend(QStringLiteral("phrase "));
        // The phrase takes the clipboard once the saving is over.
        QTRY_VERIFY_WITH_TIMEOUT(XGetSelectionOwner(display, clipboard) != user, 15000);
        QVERIFY2(sinceThePress.elapsed() < 6000, qPrintable(QString::number(sinceThePress.elapsed()) + " ms"));
        injector_->endStream();
        owner.reset();

        // Nobody fetches in the stand-in terminal: the restore follows the fetch's time-out.
        QByteArray restored;
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                for (const SelectionData &data : readServed("CLIPBOARD").content) {
                    if (data.target == "UTF8_STRING")
                        restored = data.bytes;
                }
                return restored == SlowImageOwner::text();
            }(),
            10000);
        const ClipboardReadResult primary = readServed("PRIMARY");
        QVERIFY2(!primary.owned && primary.content.isEmpty(), qPrintable(primary.note));
    }

    // A modifier pressed after the hotkey's release holds the paste back for two seconds at most.
    void modifierPressedLaterHoldsThePasteBackForAWhileOnly()
    {
        injector_->beginStream();
        const unsigned control = keyboard_->keycode("Control_L");
        keyboard_->coreKey(control, true);
        injector_->streamAppend(QStringLiteral("bounded "));
        QTest::qWait(300);
        QCOMPARE(targetText(), QString());
        QTRY_COMPARE_WITH_TIMEOUT(targetText(), QStringLiteral("bounded"), 10000);
        keyboard_->coreKey(control, false);
        injector_->endStream();
        QTRY_COMPARE(sorted(targetClipboard()), original());
    }

    // A modifier that would change the key stroke (Alt with Ctrl+V) stays held past the wait:
    // XTest cannot let go of a key held on a keyboard, so the phrase is withheld, never pasted
    // as Ctrl+Alt+V.
    void modifierHeldPastTheWaitWithholdsThePhrase()
    {
        int withheld = 0;
        injector_->onWithheld = [&withheld](PasteWithheld reason) {
            QCOMPARE(reason, PasteWithheld::modifiersHeld);
            ++withheld;
        };
        injector_->beginStream();
        const unsigned alt = keyboard_->keycode("Alt_L");
        keyboard_->coreKey(alt, true);
        injector_->streamAppend(QStringLiteral("never "));
        QTRY_COMPARE_WITH_TIMEOUT(withheld, 1, 10000);
        keyboard_->coreKey(alt, false);
        injector_->endStream();
        QTRY_COMPARE(sorted(targetClipboard()), original());
        QCOMPARE(targetText(), QString());
    }

    // The paste's own key strokes never count as the hotkey; the same key sent through XTEST by
    // another client (an on-screen keyboard) does.
    void ownKeyStrokesAreNoHotkeyButOtherSyntheticKeysAre()
    {
        X11HotkeyMonitor monitor(ownKeys_);
        QString heard;
        monitor.onPress = [&heard] { heard += QLatin1Char('P'); };
        monitor.onRelease = [&heard] { heard += QLatin1Char('R'); };
        monitor.setHotkey(DictationHotkey::leftControl);
        QVERIFY(monitor.install());

        injector_->beginStream();
        injector_->streamAppend(QStringLiteral("keys "));
        QTRY_COMPARE(targetText(), QStringLiteral("keys"));
        injector_->endStream();
        QTRY_COMPARE(sorted(targetClipboard()), original());

        const unsigned control = keyboard_->keycode("Control_L");
        keyboard_->coreKey(control, true);
        keyboard_->coreKey(control, false);
        QTRY_COMPARE(heard, QStringLiteral("PR"));
    }
};

QTEST_MAIN(X11TextInjectorTest)
#include "X11TextInjector_test.moc"

/*
 * Drives the monitor with key events on a test display and compares what it reports as a string of
 * P and R. A fresh monitor and key log are made before each test, which installs the monitor
 * itself; the test keyboard lasts for the whole run, so a key left down would carry over into the
 * next test. send() turns steps into key events, and as the monitor hears them only some time
 * later, results are awaited with QTRY_COMPARE.
 */
#include <memory>
#include <vector>

#include <QScopeGuard>
#include <QTest>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>

#include "Dictation/X11HotkeyMonitor.h"
#include "testing/X11TestKeyboard.h"

using namespace vesk;

// The monitor on the display the test runs on (with-xvfb.sh), driven by a keyboard of the
// test's own that sends single keycodes.
class X11HotkeyMonitorTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<testing::X11TestKeyboard> keyboard_;
    std::shared_ptr<SyntheticKeyLog> ownKeys_;
    std::unique_ptr<X11HotkeyMonitor> monitor_;
    QString heard_;   // "P" for each press, "R" for each release, in order

    void makeMonitor()
    {
        // The test holds the log too, so that send() can note keys as this program's own.
        ownKeys_ = std::make_shared<SyntheticKeyLog>();
        monitor_ = std::make_unique<X11HotkeyMonitor>(ownKeys_);
        heard_.clear();
        // The callbacks check the state as well: it has already changed when they are called.
        monitor_->onPress = [this] {
            QCOMPARE(monitor_->state(), HotkeyMonitor::State::pressed);
            heard_ += QLatin1Char('P');
        };
        monitor_->onRelease = [this] {
            QCOMPARE(monitor_->state(), HotkeyMonitor::State::idle);
            heard_ += QLatin1Char('R');
        };
    }

    /// Steps such as "Alt_R+" (down) and "Alt_L-" (up); "core:" before one sends it through
    /// the core keyboard's synthetic device, as every XTEST client does (an on-screen keyboard,
    /// the paste); "own:" does the same and notes it as one of this program's own keys.
    void send(const QString &steps)
    {
        for (const QString &step : steps.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
            const bool own = step.startsWith(QLatin1String("own:"));
            const bool core = own || step.startsWith(QLatin1String("core:"));
            // Cuts off the prefix and the sign: "own:Control_L+" becomes "Control_L+" by mid(4),
            // then "Control_L" by chopped(1).
            const QString key = step.mid(own ? 4 : core ? 5 : 0).chopped(1);
            const unsigned keycode = keyboard_->keycode(key.toStdString());
            QVERIFY2(keycode != 0, qPrintable(key));
            const bool down = step.endsWith(QLatin1Char('+'));
            // Noted before it is sent, so that the log has the key by the time the monitor asks
            // about it.
            if (own)
                ownKeys_->sent(keycode, down);
            if (core)
                keyboard_->coreKey(keycode, down);
            else
                keyboard_->key(keycode, down);
        }
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(qEnvironmentVariableIsSet("DISPLAY"), "run under with-xvfb.sh");
        keyboard_ = std::make_unique<testing::X11TestKeyboard>();
    }

    void init() { makeMonitor(); }
    void cleanup() { monitor_.reset(); }

    void edges_data()
    {
        QTest::addColumn<int>("hotkey");
        QTest::addColumn<QString>("steps");
        QTest::addColumn<QString>("heard");
        // Whether the monitor still takes the hotkey for held after the steps; edges() then
        // expects only a release at the end.
        QTest::addColumn<bool>("pressedAfter");
        const int rightAlt = int(DictationHotkey::rightOption);
        QTest::newRow("hold and release") << rightAlt << "Alt_R+ Alt_R-" << "PR" << false;
        QTest::newRow("held") << rightAlt << "Alt_R+" << "P" << true;
        QTest::newRow("other keys") << rightAlt << "Alt_L+ Alt_L- Shift_R+ Control_L+ Control_L- Shift_R- a+ a-" << ""
                                    << false;
        // Alt_R+ is heard, but at Alt_R- the left key still sets the shared Alt bit, so no release
        // follows; Alt_L- is not the watched key and ends nothing. The monitor still takes the
        // hotkey for pressed.
        QTest::newRow("other Alt held, then the hotkey")
            << rightAlt << "Alt_L+ Alt_R+ Alt_R- Alt_L-" << "P" << true;
        // The same up to Alt_L-; the second Alt_R+ then brings no new press, and the last Alt_R-
        // finds no Alt bit left and ends the hold.
        QTest::newRow("both Alt keys, right one let go first")
            << rightAlt << "Alt_L+ Alt_R+ Alt_R- Alt_L- Alt_R+ Alt_R-" << "PR" << false;
        // Letting go of the left key changes nothing while the right one is down, so the release
        // comes with Alt_R-.
        QTest::newRow("both Alt keys, left one let go first")
            << rightAlt << "Alt_R+ Alt_L+ Alt_L- Alt_R-" << "PR" << false;
        QTest::newRow("repeats while held") << rightAlt << "Alt_R+ Alt_R+ Alt_R+ Alt_R-" << "PR" << false;
        QTest::newRow("other modifiers around") << rightAlt << "Shift_R+ Alt_R+ Shift_R- Alt_R-" << "PR" << false;
        // Not noted in the log, so these count like typed keys, though they come from the same
        // device as the paste's.
        QTest::newRow("another client's synthetic hotkey")
            << rightAlt << "core:Alt_R+ core:Alt_R-" << "PR" << false;
        QTest::newRow("own paste keys while left Control is the key")
            << int(DictationHotkey::leftControl) << "own:Control_L+ own:v+ own:v- own:Control_L-" << "" << false;
        QTest::newRow("own Shift+Insert while right Shift is the key")
            << int(DictationHotkey::rightShift) << "own:Shift_L+ own:Insert+ own:Insert- own:Shift_L-" << "" << false;
        // Each note answers for one stroke only: the first pair is used up by the own keys, and
        // the second is heard.
        QTest::newRow("another client's Control amid own paste keys")
            << int(DictationHotkey::leftControl) << "own:Control_L+ own:Control_L- core:Control_L+ core:Control_L-"
            << "PR" << false;
        // As with both Alt keys: Control_R keeps the bit set when Control_L goes up, and its own
        // release is not the hotkey's.
        QTest::newRow("left Control, right one let go last")
            << int(DictationHotkey::leftControl) << "Control_R+ Control_L+ Control_L- Control_R-" << "P" << true;
        QTest::newRow("right Shift") << int(DictationHotkey::rightShift) << "Shift_R+ Shift_R-" << "PR" << false;
        QTest::newRow("right Super") << int(DictationHotkey::rightCommand) << "Super_L+ Super_L- Super_R+ Super_R-"
                                     << "PR" << false;
    }
    void edges()
    {
        QFETCH(int, hotkey);
        QFETCH(QString, steps);
        QFETCH(QString, heard);
        QFETCH(bool, pressedAfter);
        monitor_->setHotkey(DictationHotkey(hotkey));
        QVERIFY(monitor_->install());
        send(steps);
        // The monitor reads its events in order, so once a full press of the hotkey (a plain
        // release when it is held) has been heard, everything before it has been seen too.
        const QString key = QString::fromLatin1(info(DictationHotkey(hotkey)).x11Keysym);
        send(key + "+ " + key + "-");
        // After "hold and release" the added press and release make "PRPR"; after "held" the added
        // press changes nothing and only its release counts, so "P" becomes "PR".
        QTRY_COMPARE(heard_, heard + (pressedAfter ? "R" : "PR"));
        QCOMPARE(monitor_->state(), HotkeyMonitor::State::idle);
    }

    // A modifier held alone must not reach applications as a lone press and release (Firefox
    // opens its menu bar on a lone Alt): while the hotkey is held, a key without symbols is
    // pressed and released on the master keyboard that holds it.
    void holdIsMaskedOnItsKeyboard_data()
    {
        QTest::addColumn<bool>("core");
        QTest::addColumn<int>("hotkey");
        QTest::newRow("Right Alt on a keyboard") << false << int(DictationHotkey::rightOption);
        QTest::newRow("Right Alt from the core XTEST keyboard") << true << int(DictationHotkey::rightOption);
        QTest::newRow("Left Control on a keyboard") << false << int(DictationHotkey::leftControl);
        QTest::newRow("Right Super on a keyboard") << false << int(DictationHotkey::rightCommand);
    }
    void holdIsMaskedOnItsKeyboard()
    {
        QFETCH(bool, core);
        QFETCH(int, hotkey);
        // Every key of every master keyboard, as applications see them, in order.
        Display *listener = XOpenDisplay(nullptr);
        QVERIFY(listener);
        const auto closed = qScopeGuard([listener] { XCloseDisplay(listener); });
        unsigned char mask[XIMaskLen(XI_LASTEVENT)] = {};
        XISetMask(mask, XI_RawKeyPress);
        XISetMask(mask, XI_RawKeyRelease);
        XIEventMask events{XIAllMasterDevices, sizeof mask, mask};
        XISelectEvents(listener, DefaultRootWindow(listener), &events, 1);
        XSync(listener, False);
        struct Key {
            int master;
            unsigned keycode;
            bool down;
        };
        std::vector<Key> keys;
        // Takes what has arrived so far and returns the count in all, so that QTRY_COMPARE can
        // call it until the number is right.
        const auto readKeys = [&] {
            while (XPending(listener)) {
                XEvent event;
                XNextEvent(listener, &event);
                if (event.xcookie.type != GenericEvent || !XGetEventData(listener, &event.xcookie))
                    continue;
                const auto *raw = static_cast<const XIRawEvent *>(event.xcookie.data);
                keys.push_back({raw->deviceid, unsigned(raw->detail), event.xcookie.evtype == XI_RawKeyPress});
                XFreeEventData(listener, &event.xcookie);
            }
            return keys.size();
        };

        monitor_->setHotkey(DictationHotkey(hotkey));
        QVERIFY(monitor_->install());
        const QString key = QString::fromLatin1(info(DictationHotkey(hotkey)).x11Keysym);
        const QString prefix = core ? QStringLiteral("core:") : QString();
        send(prefix + key + "+");
        // Never left held for the next test, whatever fails here.
        auto released = qScopeGuard([&] { send(prefix + key + "-"); });
        QTRY_COMPARE(heard_, QStringLiteral("P"));
        // The hotkey's press, then the masking key's press and release, all while the hotkey is
        // still down.
        QTRY_COMPARE(readKeys(), std::size_t(3));
        // From here the test releases the key itself, so the guard must not do it a second time.
        released.dismiss();
        send(prefix + key + "-");
        QTRY_COMPARE(heard_, QStringLiteral("PR"));
        QTRY_COMPARE(readKeys(), std::size_t(4));

        const unsigned hotkeyCode = keyboard_->keycode(key.toStdString());
        QCOMPARE(keys[0].keycode, hotkeyCode);
        QVERIFY(keys[0].down);
        QCOMPARE(keys[3].keycode, hotkeyCode);
        QVERIFY(!keys[3].down);
        QVERIFY(keys[1].down);
        QVERIFY(!keys[2].down);
        QCOMPARE(keys[1].keycode, keys[2].keycode);
        int perKeycode = 0;
        KeySym *symbols = XGetKeyboardMapping(listener, KeyCode(keys[1].keycode), 1, &perKeycode);
        for (int i = 0; i < perKeycode; ++i)
            QCOMPARE(symbols[i], KeySym(NoSymbol));
        XFree(symbols);
        // On another master the masking key would not share the hotkey's modifier state, and the
        // application would still see a lone modifier.
        for (const Key &each : keys)
            QCOMPARE(each.master, keys[0].master);
    }

    void installTwiceListensOnce()
    {
        QVERIFY(monitor_->install());
        // Returns early with true and leaves the first connection in place.
        QVERIFY(monitor_->install());
        QVERIFY(monitor_->isInstalled());
        send("Alt_R+ Alt_R- Alt_R+ Alt_R-");
        QTRY_COMPARE(heard_, QStringLiteral("PRPR"));
    }

    void uninstallWhileHeldReportsRelease()
    {
        QVERIFY(monitor_->install());
        send("Alt_R+");
        QTRY_COMPARE(heard_, QStringLiteral("P"));
        monitor_->uninstall();
        // Compared without waiting: uninstall() reports the release before it returns.
        QCOMPARE(heard_, QStringLiteral("PR"));
        QVERIFY(!monitor_->isInstalled());
        QCOMPARE(monitor_->state(), HotkeyMonitor::State::idle);

        monitor_->uninstall();
        send("Alt_R- Alt_R+ Alt_R-");
        // Silence cannot be awaited, so unwanted events get a fixed time to arrive.
        QTest::qWait(200);
        QCOMPARE(heard_, QStringLiteral("PR"));

        // Installed again, it starts from what is held from then on.
        QVERIFY(monitor_->install());
        send("Alt_R+ Alt_R-");
        QTRY_COMPARE(heard_, QStringLiteral("PRPR"));
    }

    void hotkeyChangeTakesEffectWithoutReinstalling()
    {
        QVERIFY(monitor_->install());
        // The connection stays; only the keycodes are looked up again. Alt_R is no longer watched,
        // so Shift_R alone makes the "PR".
        monitor_->setHotkey(DictationHotkey::rightShift);
        send("Alt_R+ Alt_R- Shift_R+ Shift_R-");
        QTRY_COMPARE(heard_, QStringLiteral("PR"));
    }

    void keymapChangeMovesTheKey()
    {
        Display *display = keyboard_->display();
        int minKeycode = 0;
        int maxKeycode = 0;
        XDisplayKeycodes(display, &minKeycode, &maxKeycode);
        int freeKeycode = 0;
        for (int keycode = maxKeycode; keycode >= minKeycode && !freeKeycode; --keycode) {
            if (XkbKeycodeToKeysym(display, KeyCode(keycode), 0, 0) == NoSymbol)
                freeKeycode = keycode;
        }
        QVERIFY(freeKeycode != 0);
        const int oldKeycode = int(keyboard_->keycode("Alt_R"));
        QVERIFY(monitor_->install());

        KeySym altR = XStringToKeysym("Alt_R");
        KeySym none = NoSymbol;
        XChangeKeyboardMapping(display, freeKeycode, 1, &altR, 1);
        XChangeKeyboardMapping(display, oldKeycode, 1, &none, 1);
        // The server must have both changes before the keys are sent, so that the monitor learns
        // of the new keymap first.
        XSync(display, False);
        // The old key is no longer watched and its strokes go unheard; the "PR" comes from the new
        // one.
        keyboard_->key(unsigned(oldKeycode), true);
        keyboard_->key(unsigned(oldKeycode), false);
        keyboard_->key(unsigned(freeKeycode), true);
        keyboard_->key(unsigned(freeKeycode), false);
        QTRY_COMPARE(heard_, QStringLiteral("PR"));

        // Puts the keymap back for the tests after this one, and checks that the monitor follows
        // once more.
        XChangeKeyboardMapping(display, oldKeycode, 1, &altR, 1);
        XChangeKeyboardMapping(display, freeKeycode, 1, &none, 1);
        XSync(display, False);
        send("Alt_R+ Alt_R-");
        QTRY_COMPARE(heard_, QStringLiteral("PRPR"));
    }

    void fnCannotBeWatched()
    {
        // fn has no keysym, so install() fails before it opens a connection. The later success
        // clears the error.
        monitor_->setHotkey(DictationHotkey::fn);
        QVERIFY(!monitor_->install());
        QVERIFY(!monitor_->isInstalled());
        QCOMPARE(monitor_->lastError(), HotkeyMonitor::fnUnavailableError);

        monitor_->setHotkey(DictationHotkey::rightOption);
        QVERIFY(monitor_->install());
        QCOMPARE(monitor_->lastError(), std::nullopt);
    }

    void noDisplayFailsWithTheTapError()
    {
        const QByteArray display = qgetenv("DISPLAY");
        qputenv("DISPLAY", ":999");
        const bool installed = monitor_->install();
        // Put back before the checks, since a failed one ends the test at once and would leave
        // later tests without a display.
        qputenv("DISPLAY", display);
        QVERIFY(!installed);
        QVERIFY(!monitor_->isInstalled());
        QCOMPARE(monitor_->lastError(), HotkeyMonitor::eventTapError);
    }

    void destroyedMonitorHearsNothing()
    {
        bool heardAfterwards = false;
        {
            // Goes out of scope while still installed, so its destructor alone has to stop the
            // listening.
            X11HotkeyMonitor monitor;
            monitor.onPress = [&] { heardAfterwards = true; };
            QVERIFY(monitor.install());
        }
        // A second monitor shows when the keys have been delivered.
        QVERIFY(monitor_->install());
        send("Alt_R+ Alt_R-");
        QTRY_COMPARE(heard_, QStringLiteral("PR"));
        QVERIFY(!heardAfterwards);
    }
};

QTEST_GUILESS_MAIN(X11HotkeyMonitorTest)
#include "X11HotkeyMonitor_test.moc"

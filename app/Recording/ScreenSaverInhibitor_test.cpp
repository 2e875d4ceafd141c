/*
 * Runs ScreenSaverInhibitor against a fake screen saver on a private bus. The fake and the
 * inhibitor use separate named connections in one thread, so the calls pass through the bus daemon
 * and move only while QTRY_COMPARE or qWait runs the event loop. Each test closes its connections
 * by name at the end.
 */
#include <QDBusConnection>
#include <QTest>

#include "Recording/ScreenSaverInhibitor.h"
#include "testing/PrivateSessionBus.h"

using namespace vesk;

namespace {

/// Stands in for the desktop's screen saver on a private bus.
class FakeScreenSaver : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.ScreenSaver")

public:
    QList<QStringList> inhibitCalls;
    QList<uint> released;
    // Raised before it is returned, so the first cookie handed out is 42, then 43 and 44.
    uint nextCookie = 41;

public slots:
    uint Inhibit(const QString &application, const QString &reason)
    {
        inhibitCalls.append({application, reason});
        return ++nextCookie;
    }
    void UnInhibit(uint cookie) { released.append(cookie); }
};

} // namespace

class ScreenSaverInhibitorTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // The inhibitor sends this name as the first argument of Inhibit, and the first test
        // checks it there.
        QCoreApplication::setApplicationName(QStringLiteral("Vesk"));
        QVERIFY2(bus_.start(), "the private dbus-daemon did not start");
    }

    void holdsTheScreenSaverOffWhileAsked()
    {
        QDBusConnection serverBus = QDBusConnection::connectToBus(bus_.address(), QStringLiteral("screensaver"));
        FakeScreenSaver screenSaver;
        QVERIFY(serverBus.registerService(QStringLiteral("org.freedesktop.ScreenSaver")));
        QVERIFY(serverBus.registerObject(QStringLiteral("/org/freedesktop/ScreenSaver"), &screenSaver,
                                         QDBusConnection::ExportAllSlots));
        {
            ScreenSaverInhibitor inhibitor(QDBusConnection::connectToBus(bus_.address(), QStringLiteral("recorder")));
            inhibitor.prevent(QStringLiteral("Recording meeting audio"));
            inhibitor.prevent(QStringLiteral("Recording meeting audio"));   // already held: no second call
            QTRY_COMPARE(screenSaver.inhibitCalls.size(), 1);
            QCOMPARE(screenSaver.inhibitCalls[0], QStringList({"Vesk", "Recording meeting audio"}));
            // QTRY_COMPARE returns as soon as the first call shows up; this wait gives a wrong
            // second call time to arrive too. It also lets the answer with cookie 42 reach the
            // inhibitor before allow().
            QTest::qWait(100);
            QCOMPARE(screenSaver.inhibitCalls.size(), 1);
            inhibitor.allow();
            QTRY_COMPARE(screenSaver.released, QList<uint>({42}));

            // Allowed again before the screen saver answered: the answer's cookie is given back.
            inhibitor.prevent(QStringLiteral("Recording meeting audio"));
            // No event loop runs between the two calls, so cookie_ is still empty here and allow()
            // sends nothing. Cookie 43 is given back by the answer's handler, which finds
            // preventing_ false.
            inhibitor.allow();
            QTRY_COMPARE(screenSaver.released, QList<uint>({42, 43}));

            // A recorder that goes away while holding it lets go.
            inhibitor.prevent(QStringLiteral("Recording meeting audio"));
            QTRY_COMPARE(screenSaver.inhibitCalls.size(), 3);
            // The fake counts the call before its answer gets back to the inhibitor. The wait lets
            // cookie 44 land in cookie_, from where the destructor's allow() returns it at the end
            // of this block.
            QTest::qWait(100);
        }
        // The named connection outlives the inhibitor, so the UnInhibit sent by the destructor
        // still goes out; "recorder" is closed only after it has arrived.
        QTRY_COMPARE(screenSaver.released, QList<uint>({42, 43, 44}));
        QDBusConnection::disconnectFromBus(QStringLiteral("recorder"));
        serverBus.unregisterService(QStringLiteral("org.freedesktop.ScreenSaver"));
        QDBusConnection::disconnectFromBus(QStringLiteral("screensaver"));
    }

    void withoutAScreenSaverNothingIsHeld()
    {
        ScreenSaverInhibitor inhibitor(QDBusConnection::connectToBus(bus_.address(), QStringLiteral("alone")));
        inhibitor.prevent(QStringLiteral("Recording meeting audio"));
        QTest::qWait(200);   // the call fails: no screen saver on the bus

        // One that comes up later is neither asked nor given anything back.
        QDBusConnection serverBus = QDBusConnection::connectToBus(bus_.address(), QStringLiteral("late"));
        FakeScreenSaver screenSaver;
        QVERIFY(serverBus.registerService(QStringLiteral("org.freedesktop.ScreenSaver")));
        QVERIFY(serverBus.registerObject(QStringLiteral("/org/freedesktop/ScreenSaver"), &screenSaver,
                                         QDBusConnection::ExportAllSlots));
        // The error answer left preventing_ true and cookie_ empty: prevent() returns early, and
        // allow() has no cookie to send but clears preventing_, which lets the next prevent() call
        // out.
        inhibitor.prevent(QStringLiteral("Recording meeting audio"));   // still held as far as it knows
        inhibitor.allow();
        QTest::qWait(200);
        QVERIFY(screenSaver.inhibitCalls.isEmpty());
        QVERIFY(screenSaver.released.isEmpty());

        // The next recording holds it again.
        inhibitor.prevent(QStringLiteral("Recording meeting audio"));
        QTRY_COMPARE(screenSaver.inhibitCalls.size(), 1);
        QDBusConnection::disconnectFromBus(QStringLiteral("alone"));
        serverBus.unregisterService(QStringLiteral("org.freedesktop.ScreenSaver"));
        QDBusConnection::disconnectFromBus(QStringLiteral("late"));
    }

private:
    testing::PrivateSessionBus bus_;
};

// Supplies a QCoreApplication, and with it the event loop D-Bus needs, without a display.
QTEST_GUILESS_MAIN(ScreenSaverInhibitorTest)
#include "ScreenSaverInhibitor_test.moc"

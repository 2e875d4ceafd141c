/*
 * Runs the monitor against a fake logind on a private bus, through one full cycle of start, sleep
 * and wake, and then against a bus where nobody owns the logind name. The fake hands out the write
 * end of a pipe and keeps the read end, so it can tell from the pipe alone whether the monitor has
 * let go.
 */
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusUnixFileDescriptor>
#include <QSignalSpy>
#include <QTest>

#include "Core/LogindSleepMonitor.h"
#include "testing/PrivateSessionBus.h"

using namespace vesk;

namespace {

/// Stands in for systemd-logind on a private bus: hands out inhibitors as pipe ends and tells
/// whether the last one is still held.
class FakeLogind : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Manager")

public:
    QList<QStringList> inhibitCalls;
    int readEnd = -1;

    ~FakeLogind() override
    {
        if (readEnd >= 0)
            ::close(readEnd);
    }

    /// True while somebody still holds the last inhibitor handed out.
    bool inhibitorHeld() const
    {
        // A zero timeout makes this a plain look at the present state. It needs an earlier Inhibit
        // call, because poll skips a negative descriptor and returns 0 for it too.
        pollfd descriptor{readEnd, POLLIN, 0};
        return ::poll(&descriptor, 1, 0) == 0; // the read end turns readable (EOF) once all holders let go
    }

public slots:
    QDBusUnixFileDescriptor Inhibit(const QString &what, const QString &who, const QString &why, const QString &mode)
    {
        inhibitCalls.append({what, who, why, mode});
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0)
            return {};
        // Only the latest inhibitor is tracked, so the previous pipe's read end is given up here.
        if (readEnd >= 0)
            ::close(readEnd);
        readEnd = ends[0];
        // The wrapper duplicates the descriptor, so the original must be closed; left open in this
        // process, it would keep the pipe from ever reaching end of file.
        QDBusUnixFileDescriptor handed(ends[1]);
        ::close(ends[1]);
        return handed;
    }
};

} // namespace

class LogindSleepMonitorTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY2(bus_.start(), "the private dbus-daemon did not start");
    }

    void holdsADelayInhibitorAndLetsGoWhenSleepComes()
    {
        QDBusConnection logindBus = QDBusConnection::connectToBus(bus_.address(), QStringLiteral("logind"));
        FakeLogind logind;
        QVERIFY(logindBus.registerService(QStringLiteral("org.freedesktop.login1")));
        QVERIFY(logindBus.registerObject(QStringLiteral("/org/freedesktop/login1"), &logind,
                                         QDBusConnection::ExportAllSlots));

        // A second named connection, so that calls and signals really travel through the daemon
        // between monitor and fake.
        LogindSleepMonitor monitor(QDBusConnection::connectToBus(bus_.address(), QStringLiteral("monitor")));
        QTRY_VERIFY(monitor.holdsInhibitor());
        QCOMPARE(logind.inhibitCalls.size(), 1);
        QCOMPARE(logind.inhibitCalls[0][0], QStringLiteral("sleep"));
        QCOMPARE(logind.inhibitCalls[0][1], QStringLiteral("Vesk"));
        QCOMPARE(logind.inhibitCalls[0][3], QStringLiteral("delay"));
        QVERIFY(logind.inhibitorHeld());

        bool heldWhileHandling = false;
        // Runs inside the emit, on the same thread, and so records the pipe's state before the
        // monitor resets its descriptor.
        connect(&monitor, &SleepMonitor::aboutToSleep, this, [&] { heldWhileHandling = logind.inhibitorHeld(); });
        QSignalSpy sleepSpy(&monitor, &SleepMonitor::aboutToSleep);
        prepareForSleep(logindBus, true);
        QTRY_COMPARE(sleepSpy.count(), 1);
        QVERIFY(heldWhileHandling); // sleep waits for the handlers
        // The count is looked at between turns of the event loop, so the slot has finished and not
        // merely emitted.
        QVERIFY(!monitor.holdsInhibitor());
        QTRY_VERIFY(!logind.inhibitorHeld()); // and then goes on

        // Created after the first inhibitor was taken, so the expected count is 1, while
        // inhibitCalls has grown to 2.
        QSignalSpy takenSpy(&monitor, &LogindSleepMonitor::inhibitorTaken);
        prepareForSleep(logindBus, false); // woke up
        QTRY_COMPARE(takenSpy.count(), 1);
        QCOMPARE(logind.inhibitCalls.size(), 2);
        QVERIFY(logind.inhibitorHeld());
        QCOMPARE(sleepSpy.count(), 1);

        QDBusConnection::disconnectFromBus(QStringLiteral("monitor"));
        // Gives the name up, so that the next test finds no logind on the same bus.
        logindBus.unregisterService(QStringLiteral("org.freedesktop.login1"));
        QDBusConnection::disconnectFromBus(QStringLiteral("logind"));
    }

    void withoutLogindNothingHappens()
    {
        LogindSleepMonitor monitor(QDBusConnection::connectToBus(bus_.address(), QStringLiteral("alone")));
        QSignalSpy takenSpy(&monitor, &LogindSleepMonitor::inhibitorTaken);
        // Nothing signals an absence, so the event loop simply runs long enough for a failed
        // Inhibit reply to arrive.
        QTest::qWait(300);
        QVERIFY(!monitor.holdsInhibitor());
        QCOMPARE(takenSpy.count(), 0);
        QDBusConnection::disconnectFromBus(QStringLiteral("alone"));
    }

private:
    static void prepareForSleep(QDBusConnection &bus, bool start)
    {
        // Must go out on the connection that owns the service name, since the monitor subscribed
        // to signals from that sender.
        QDBusMessage signal = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/login1"),
                                                         QStringLiteral("org.freedesktop.login1.Manager"),
                                                         QStringLiteral("PrepareForSleep"));
        signal << start;
        QVERIFY(bus.send(signal));
    }

    testing::PrivateSessionBus bus_;
};

QTEST_GUILESS_MAIN(LogindSleepMonitorTest)
#include "LogindSleepMonitor_test.moc"

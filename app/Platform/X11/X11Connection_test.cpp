#include <chrono>
#include <thread>
#include <vector>

#include <QEventLoop>
#include <QTest>
#include <QTimer>

#include <X11/Xlib.h>

#include "Platform/X11/X11Connection.h"

using namespace vesk;

// The events of a connection reach its handler on a display where nothing else happens
// afterwards: also those that Xlib took off the socket while it waited for the reply to a
// round trip, of which the socket never tells again.
class X11ConnectionTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { QVERIFY2(qEnvironmentVariableIsSet("DISPLAY"), "run under with-xvfb.sh"); }

    void everyEventReachesTheHandler_data()
    {
        QTest::addColumn<bool>("whileAsleep");
        QTest::addColumn<bool>("roundTrip");
        QTest::addColumn<bool>("drainAtOnce");
        QTest::newRow("sent while the loop sleeps, read when the socket is readable") << true << false << false;
        QTest::newRow("sent before the loop runs, read before it sleeps") << false << false << false;
        QTest::newRow("queued by a round trip, read before the loop sleeps") << false << true << false;
        QTest::newRow("queued by a round trip, read by drainEvents") << false << true << true;
    }
    void everyEventReachesTheHandler()
    {
        QFETCH(bool, whileAsleep);
        QFETCH(bool, roundTrip);
        QFETCH(bool, drainAtOnce);
        const auto connection = x11::X11Connection::open();
        QVERIFY(connection);
        Display *display = connection->display();
        const Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
        XSync(display, False);
        std::vector<long> heard;
        QEventLoop loop;
        connection->watchEvents([&](XEvent &event) {
            if (event.type != ClientMessage)
                return;
            heard.push_back(event.xclient.data.l[0]);
            loop.quit();
        });

        // Another client sends the event; once it has synced, the event is on its way.
        const auto send = [window] {
            Display *other = XOpenDisplay(nullptr);
            if (!other)
                return;
            XEvent message{};
            message.xclient.type = ClientMessage;
            message.xclient.window = window;
            message.xclient.message_type = XInternAtom(other, "VESK_TEST_MESSAGE", False);
            message.xclient.format = 32;
            message.xclient.data.l[0] = 42;
            XSendEvent(other, window, False, NoEventMask, &message);
            XSync(other, False);
            XCloseDisplay(other);
        };
        // Sent once the loop below has gone to sleep: only the socket can wake it then.
        std::thread later;
        if (whileAsleep)
            later = std::thread([send] {
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
                send();
            });
        else
            send();

        if (roundTrip)
            XSync(display, False);
        if (drainAtOnce) {
            connection->drainEvents();
            QCOMPARE(heard, std::vector<long>{42});
        }
        // An event loop that sleeps until something wakes it, as the application's does;
        // QTest's waits would spin it instead and never let it go to sleep.
        QTimer::singleShot(2000, &loop, &QEventLoop::quit);
        if (heard.empty())
            loop.exec();
        if (later.joinable())
            later.join();
        QCOMPARE(heard, std::vector<long>{42});
        XDestroyWindow(display, window);
    }
};

QTEST_GUILESS_MAIN(X11ConnectionTest)
#include "X11Connection_test.moc"

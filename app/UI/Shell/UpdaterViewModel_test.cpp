#include <stdexcept>

#include <QNetworkAccessManager>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include "UI/Shell/UpdaterViewModel.h"
#include "Platform/FakeTimers.h"
#include "Updates/UpdateChecker.h"

using namespace vesk;

namespace {

/// A loopback HTTP server that answers every request with one fixed response.
class FeedServer : public QObject {
public:
    int status = 200;
    QByteArray body;
    int requests = 0;

    FeedServer()
    {
        server_.listen(QHostAddress::LocalHost);
        connect(&server_, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = server_.nextPendingConnection()) {
                connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                    buffer_ += socket->readAll();
                    if (!buffer_.contains("\r\n\r\n"))
                        return;
                    buffer_.clear();
                    ++requests;
                    socket->write("HTTP/1.1 " + QByteArray::number(status) + " X\r\nContent-Type: application/json\r\n"
                                  "Connection: close\r\nContent-Length: " + QByteArray::number(body.size())
                                  + "\r\n\r\n" + body);
                    socket->disconnectFromHost();
                });
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
    }
    QUrl url() const { return QUrl(QStringLiteral("http://127.0.0.1:%1/feed.json").arg(server_.serverPort())); }

private:
    QTcpServer server_;
    QByteArray buffer_;
};

/// A network whose requests fail with an exception of no type the checker knows, until told
/// otherwise.
class ThrowingNetwork : public QNetworkAccessManager {
public:
    bool failing = true;
    int attempts = 0;

protected:
    QNetworkReply *createRequest(Operation operation, const QNetworkRequest &request, QIODevice *data) override
    {
        ++attempts;
        if (failing)
            throw std::runtime_error("no memory for the request");
        return QNetworkAccessManager::createRequest(operation, request, data);
    }
};

} // namespace

class UpdateCheckerTest : public QObject {
    Q_OBJECT

private slots:
    void backgroundCheckRules_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("noticeShown");
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("userMessage");

        QTest::newRow("newer version") << 200 << QByteArray("{\"version\":\"1.3.0\",\"url\":\"https://example.test/v\"}")
                                       << true << "1.3.0" << "Vesk 1.3.0 is available.";
        QTest::newRow("newer patch") << 200 << QByteArray("{\"version\":\"1.2.10\"}") << true << "1.2.10"
                                     << "Vesk 1.2.10 is available.";
        QTest::newRow("same version") << 200 << QByteArray("{\"version\":\"1.2.9\"}") << false << ""
                                      << "Vesk 1.2.9 is the newest version.";
        QTest::newRow("older version") << 200 << QByteArray("{\"version\":\"1.1.0\"}") << false << ""
                                       << "Vesk 1.2.9 is the newest version.";
        QTest::newRow("not found") << 404 << QByteArray("{}") << false << ""
                                   << "The update feed could not be reached.";
        QTest::newRow("not JSON") << 200 << QByteArray("<html>") << false << "" << "The update feed is not valid.";
        QTest::newRow("no version") << 200 << QByteArray("{\"url\":\"https://example.test\"}") << false << ""
                                    << "The update feed is not valid.";
        QTest::newRow("nested too deep") << 200 << QByteArray(20000, '[') + QByteArray(20000, ']') << false << ""
                                         << "The update feed is not valid.";
    }

    // A background check raises the notice only for a newer version; a user-initiated check of
    // the same feed never raises it and reports its outcome instead.
    void backgroundCheckRules()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(bool, noticeShown);
        QFETCH(QString, version);
        QFETCH(QString, userMessage);

        FeedServer feed;
        feed.status = status;
        feed.body = body;
        QNetworkAccessManager network;
        UpdateChecker checker(feed.url(), QStringLiteral("1.2.9"), &network);
        UpdaterViewModel updater(&checker);
        QTRY_VERIFY(updater.canCheckForUpdates());

        QSignalSpy versionSpy(&updater, &UpdaterViewModel::availableVersionChanged);
        QSignalSpy noticeSpy(&updater, &UpdaterViewModel::updateAvailableChanged);
        QString versionWhenNoticeRose;
        connect(&updater, &UpdaterViewModel::updateAvailableChanged, this,
                [&] { versionWhenNoticeRose = updater.availableVersion(); });
        updater.checkInBackground();
        QTRY_COMPARE(feed.requests, 1);
        QTRY_VERIFY(updater.canCheckForUpdates());
        QTest::qWait(50);
        QCOMPARE(updater.updateAvailable(), noticeShown);
        QCOMPARE(updater.availableVersion(), version);
        QCOMPARE(updater.checkResult(), QString()); // a background check shows nothing
        if (noticeShown)
            QCOMPARE(versionWhenNoticeRose, version); // the version is set before the flag

        QSignalSpy resultSpy(&updater, &UpdaterViewModel::checkResultChanged);
        updater.checkForUpdates();
        QVERIFY(!updater.updateAvailable()); // cleared at once
        QTRY_COMPARE(resultSpy.count(), 1);
        QCOMPARE(updater.checkResult(), userMessage);
        QCOMPARE(updater.hasDownload(), body.contains("https://example.test/v"));
        QTest::qWait(50);
        QVERIFY(!updater.updateAvailable()); // a user-initiated check never raises the notice
        QCOMPARE(feed.requests, 2);
    }

    void downloadAddressMustBeWeb()
    {
        FeedServer feed;
        feed.body = "{\"version\":\"9.0\",\"url\":\"file:///etc/passwd\"}";
        QNetworkAccessManager network;
        UpdateChecker checker(feed.url(), QStringLiteral("1.0"), &network);
        UpdaterViewModel updater(&checker);
        QTRY_VERIFY(updater.canCheckForUpdates());
        updater.checkForUpdates();
        QTRY_COMPARE(updater.checkResult(), QStringLiteral("Vesk 9.0 is available."));
        QVERIFY(updater.downloadUrl().isEmpty());
        QVERIFY(!updater.hasDownload());
    }

    void menuIsDisabledWhileACheckRuns()
    {
        FeedServer feed;
        feed.body = "{\"version\":\"1.0\"}";
        QNetworkAccessManager network;
        UpdateChecker checker(feed.url(), QStringLiteral("1.0"), &network);
        UpdaterViewModel updater(&checker);
        QVERIFY(!updater.canCheckForUpdates()); // until the first value arrives on the event loop
        QTRY_VERIFY(updater.canCheckForUpdates());
        updater.checkInBackground();
        QVERIFY(!checker.canCheckForUpdates());
        QTRY_VERIFY(!updater.canCheckForUpdates());
        QTRY_VERIFY(updater.canCheckForUpdates());
        QCOMPARE(feed.requests, 1);
    }

    // Whatever ends a check, the check is over: the menu item comes back and the user hears of it.
    void anUnexpectedFailureEndsTheCheckToo()
    {
        FeedServer feed;
        feed.body = "{\"version\":\"1.0\"}";
        ThrowingNetwork network;
        UpdateChecker checker(feed.url(), QStringLiteral("1.0"), &network);
        UpdaterViewModel updater(&checker);
        QTRY_VERIFY(updater.canCheckForUpdates());

        updater.checkForUpdates();
        QTRY_COMPARE(updater.checkResult(), QStringLiteral("The update check failed."));
        QVERIFY(checker.canCheckForUpdates());
        QTRY_VERIFY(updater.canCheckForUpdates());
        updater.checkInBackground();
        QTRY_VERIFY(updater.canCheckForUpdates());
        QCOMPARE(network.attempts, 2);

        network.failing = false;
        updater.checkForUpdates();
        QTRY_COMPARE(updater.checkResult(), QStringLiteral("Vesk 1.0 is the newest version."));
        QCOMPARE(feed.requests, 1);
    }

    void hourlyScheduleOnlyWithAFeed()
    {
        FeedServer feed;
        feed.body = "{\"version\":\"1.0\"}";
        QNetworkAccessManager network;
        FakeTimers timers;
        {
            UpdateChecker configured(feed.url(), QStringLiteral("1.0"), &network, timers.factory());
            UpdaterViewModel updater(&configured);
            QCOMPARE(configured.automaticCheckInterval(), std::chrono::milliseconds(3600 * 1000));
            QTRY_VERIFY(updater.canCheckForUpdates());

            // A background check each hour, none in between.
            for (int hour = 1; hour <= 2; ++hour) {
                timers.advance(std::chrono::hours(1) - std::chrono::milliseconds(1));
                QVERIFY(configured.canCheckForUpdates());
                timers.advance(std::chrono::milliseconds(1));
                QVERIFY(!configured.canCheckForUpdates());
                QTRY_COMPARE(feed.requests, hour);
                QTRY_VERIFY(configured.canCheckForUpdates());
                QVERIFY(!updater.updateAvailable());
            }
        }

        for (const QString &address : {QString(), QStringLiteral("ftp://example.test/feed"), QStringLiteral("feed.json")}) {
            UpdateChecker unconfigured{QUrl(address), QStringLiteral("1.0"), &network, timers.factory()};
            UpdaterViewModel idle(&unconfigured);
            QCOMPARE(timers.activeCount(), std::size_t(0));
            idle.checkInBackground();
            idle.checkForUpdates();
            timers.advance(std::chrono::hours(2));
            QTest::qWait(100);
            QVERIFY(!idle.canCheckForUpdates());
            QCOMPARE(idle.checkResult(), QString());
        }
        QCOMPARE(feed.requests, 2);
    }
};

QTEST_GUILESS_MAIN(UpdateCheckerTest)
#include "UpdaterViewModel_test.moc"

#include <future>
#include <thread>

#include <QNetworkAccessManager>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QWebSocketProtocol>

#include "Cloud/ExchangeError.h"
#include "Cloud/AuthManager.h"
#include "Cloud/CloudReply.h"
#include "Cloud/StuckSecretStore.h"
#include "Log/Log.h"
#include "Platform/FakeTimers.h"
#include "Settings/AppSettings.h"
#include "Settings/AppVersion.h"
#include "Transcription/StreamSession.h"
#include "Transcription/TranscriberError.h"
#include "testing/AppEnvironment.h"
#include "testing/FakeCloudService.h"
#include "testing/TaskWait.h"

using namespace vesk;
using testing::FakeCloudService;
using testing::FakeReply;
using testing::waitForTask;

namespace {

/// A token that is known from the start.
QCoro::Task<std::optional<QString>> known(std::optional<QString> token)
{
    return testing::finishedTask(std::move(token));
}

/// An account whose keyring answers only once it is let go (at the latest when the account
/// goes), holding `token`.
struct StuckKeyringAccount {
    explicit StuckKeyringAccount(const QString &token, std::chrono::milliseconds requestTimeout)
        : auth(std::make_unique<StuckSecretStore>(answers.get_future().share(), token), settings, network,
               QStringLiteral("9.9.9"), requestTimeout)
    {
    }
    ~StuckKeyringAccount() { letGo(); }
    void letGo()
    {
        if (!letGone)
            answers.set_value();
        letGone = true;
    }

    std::promise<void> answers;
    bool letGone = false;
    QNetworkAccessManager network;
    AppSettings settings;
    AuthManager auth;
};

/// Runs finish() to its end while the test goes on; `done` turns true when it has.
struct FinishRun {
    std::optional<QString> text;
    std::exception_ptr error;
    bool done = false;
};

QCoro::Task<> runFinish(StreamSession &session, FinishRun &run)
{
    try {
        run.text = co_await session.finish();
    } catch (...) {
        run.error = std::current_exception();
    }
    run.done = true;
}

template <typename Error>
Error errorOf(const std::exception_ptr &error)
{
    if (!error)
        throw std::runtime_error("no error where one was expected");
    try {
        std::rethrow_exception(error);
    } catch (const Error &expected) {
        return expected;
    }
}

} // namespace

class StreamSessionTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { testing::useAppTestSettings(); }
    void init()
    {
        service_ = std::make_unique<FakeCloudService>();
        QVERIFY(service_->listen());
        token_ = QString::fromLatin1(service_->addAccount(QStringLiteral("a@example.com"), QStringLiteral("pw")));
        log_ = std::make_shared<log::MemorySink>();
        log::addSink(log_);
    }
    void cleanup()
    {
        log::removeSink(log_);
        service_.reset();
    }

    void streamURLTable_data()
    {
        QTest::addColumn<QString>("base");
        QTest::addColumn<QString>("language");
        QTest::addColumn<QStringList>("keyterms");
        QTest::addColumn<QString>("expected");  // empty: no address

        const QString fixed = QStringLiteral(
            "encoding=linear16&sample_rate=16000&channels=1&model=nova-3&smart_format=true&endpointing=500&language=");
        QTest::newRow("https with a trailing slash") << "https://api.example.com/" << "auto" << QStringList{}
                                                     << "wss://api.example.com/v1/stream?" + fixed + "multi";
        QTest::newRow("loopback http") << "http://127.0.0.1:8080" << "de" << QStringList{}
                                       << "ws://127.0.0.1:8080/v1/stream?" + fixed + "de";
        QTest::newRow("auto in other letters") << "https://api.example.com" << "Auto" << QStringList{}
                                               << "wss://api.example.com/v1/stream?" + fixed + "Auto";
        QTest::newRow("key terms: empty, a word, a space")
            << "https://api.example.com" << "en" << QStringList{"", "Vesk", " "}
            << "wss://api.example.com/v1/stream?" + fixed + "en&keyterm=Vesk&keyterm=%20";
        QTest::newRow("key term with query characters")
            << "https://api.example.com" << "en" << QStringList{"a&b=c"}
            << "wss://api.example.com/v1/stream?" + fixed + "en&keyterm=a%26b%3Dc";
        QTest::newRow("not a service address") << "ftp://api.example.com" << "auto" << QStringList{} << "";
        QTest::newRow("empty") << "" << "auto" << QStringList{} << "";
    }
    void streamURLTable()
    {
        QFETCH(QString, base);
        QFETCH(QString, language);
        QFETCH(QStringList, keyterms);
        QFETCH(QString, expected);
        const std::optional<QUrl> url = StreamSession::streamURL(base, language, keyterms);
        if (expected.isEmpty()) {
            QVERIFY(!url);
            return;
        }
        QVERIFY(url);
        QCOMPARE(url->toString(QUrl::FullyEncoded), expected);
    }

    // The handshake carries the token and the version; audio sent while it is under way goes
    // out afterwards in order, then the empty end-of-audio message.
    void audioBeforeTheHandshakeIsSentInOrder()
    {
        StreamSession session;
        session.connect(QStringLiteral("auto"), service_->baseURL(), known(token_), {QStringLiteral("Secretterm")});
        const QList<QByteArray> chunks{QByteArray(340, '\x01'), QByteArray(340, '\x02'), QByteArray(2, '\x03')};
        for (const QByteArray &chunk : chunks)
            session.send(chunk);
        // More from another thread, as the recorder's chunk queue sends them.
        const QList<QByteArray> later{QByteArray(340, '\x04'), QByteArray(340, '\x05')};
        std::thread sender([&session, later] {
            for (const QByteArray &chunk : later)
                session.send(chunk);
        });
        sender.join();

        QCOMPARE(waitForTask(session.finish()), QStringLiteral("Hello from the fake stream."));
        QCOMPARE(service_->streamMessages(), chunks + later + QList<QByteArray>{QByteArray()});

        const auto handshakes = service_->requests("GET", "/v1/stream");
        QCOMPARE(handshakes.size(), 1);
        QCOMPARE(handshakes.front().header("Authorization"), "Bearer " + token_.toLatin1());
        QCOMPARE(handshakes.front().header("X-App-Version"), AppVersion::current().toUtf8());
        QVERIFY(handshakes.front().rawQuery.endsWith("&language=multi&keyterm=Secretterm"));
        QVERIFY(log_->contains("stream keyterms=1"));
        for (const log::Entry &entry : log_->entries())
            QVERIFY2(entry.message.find("Secretterm") == std::string::npos
                         && entry.message.find("Hello from") == std::string::npos,
                     entry.message.c_str());
    }

    // The audio ended from another thread (the hotkey's): what was sent before goes out, then
    // one end-of-audio message; the phrases it brings arrive before anyone calls finish(), and
    // later chunks are dropped.
    void audioEndedFromAnotherThreadBringsThePhrasesAtOnce()
    {
        StreamSession session;
        QStringList phrases;
        session.setOnFinalSegment([&phrases](const QString &text) { phrases.append(text); });
        session.connect(QStringLiteral("en"), service_->baseURL(), known(token_), {});
        session.send(QByteArray(340, '\x01'));
        std::thread releaser([&session] {
            session.endAudio();
            session.send(QByteArray(340, '\x02'));
            session.endAudio();
        });
        releaser.join();

        QTRY_COMPARE(phrases, QStringList{QStringLiteral("Hello from the fake stream.")});
        QCOMPARE(waitForTask(session.finish()), QStringLiteral("Hello from the fake stream."));
        QCOMPARE(service_->streamMessages(), (QList<QByteArray>{QByteArray(340, '\x01'), QByteArray()}));
    }

    // The end of the stream is told where the session lives, without anyone waiting in
    // finish(): once, after the phrases, whether it closed or broke off; never for a cancelled
    // stream.
    void endIsToldWithoutFinish_data()
    {
        QTest::addColumn<QString>("ending");
        QTest::addColumn<QStringList>("told");
        const QString phrase = QStringLiteral("So far");
        const QString ended = QStringLiteral("ended");
        QTest::newRow("closed by the service") << "close" << QStringList{phrase, ended};
        QTest::newRow("broken connection") << "drop" << QStringList{phrase, ended};
        QTest::newRow("cancelled") << "cancel" << QStringList{phrase};
    }
    void endIsToldWithoutFinish()
    {
        QFETCH(QString, ending);
        QFETCH(QStringList, told);
        service_->setStreamNeverCloses(true);
        service_->setStreamFrames({});
        StreamSession session;
        const auto events = std::make_shared<QStringList>();
        session.setOnEnded([events] { events->append(QStringLiteral("ended")); });
        openWithOnePhrase(session, "So far", events);
        QVERIFY(!QTest::currentTestFailed());
        if (ending == QLatin1String("close"))
            service_->closeStreams();
        else if (ending == QLatin1String("drop"))
            service_->dropStreams();
        else
            session.cancel();
        QTRY_COMPARE(*events, told);
        // The finish() after it, and the cancelled stream's close handshake, tell nothing more.
        try {
            waitForTask(session.finish());
        } catch (const cloud::ExchangeError &) {
        }
        if (ending == QLatin1String("cancel"))
            QTRY_COMPARE(service_->streamCloseCodes(), QList<int>{QWebSocketProtocol::CloseCodeGoingAway});
        QTest::qWait(100);
        QCOMPARE(*events, told);
    }

    // Only final phrases with text reach the callback and the result, each exactly as sent.
    void onlyFinalPhrasesCount()
    {
        service_->setStreamFrames({
            R"({"is_final":false,"channel":{"alternatives":[{"transcript":"interim"}]}})",
            R"({"is_final":true,"channel":{"alternatives":[]}})",
            R"({"is_final":true})",
            R"({"channel":{"alternatives":[{"transcript":"no flag"}]}})",
            R"({"is_final":true,"channel":{"alternatives":[{"transcript":""}]}})",
            "not json",
            FakeCloudService::finalFrame(" Two words."),
        });
        StreamSession session;
        QStringList phrases;
        session.setOnFinalSegment([&phrases](const QString &text) { phrases.append(text); });
        session.connect(QStringLiteral("en"), service_->baseURL(), known(token_), {});
        session.send(QByteArray(340, '\0'));
        QTRY_COMPARE(service_->streamMessages().size(), 1);
        service_->sendStreamFrame(FakeCloudService::finalFrame("First phrase"));
        service_->sendStreamBinaryFrame(QByteArray("binary"));
        QTRY_COMPARE(phrases.size(), 1);

        QCOMPARE(waitForTask(session.finish()), QStringLiteral("First phrase  Two words."));
        QCOMPARE(phrases, (QStringList{"First phrase", " Two words."}));
        // Finished is finished: the same outcome again, nothing more sent.
        QCOMPARE(waitForTask(session.finish()), QStringLiteral("First phrase  Two words."));
        QCOMPARE(service_->streamMessages().size(), 2);
    }

    // The service closes before finish(): the phrases so far, at once.
    void serviceClosesBeforeFinish()
    {
        StreamSession session;
        openWithOnePhrase(session, "Early.");
        QVERIFY(!QTest::currentTestFailed());
        service_->closeStreams();
        QTRY_COMPARE(service_->streamCloseCodes().size(), 1);
        QTest::qWait(50);

        QCOMPARE(waitForTask(session.finish()), QStringLiteral("Early."));
        session.send(QByteArray(4, '\0'));
        QTest::qWait(50);
        QCOMPARE(service_->streamMessages().size(), 1);
    }

    // A broken connection is a failure, not the phrases so far passed off as the result.
    void brokenConnectionFails()
    {
        service_->setStreamNeverCloses(true);
        StreamSession session;
        openWithOnePhrase(session, "Partial");
        QVERIFY(!QTest::currentTestFailed());
        service_->dropStreams();
        QVERIFY_THROWS_EXCEPTION(cloud::ExchangeError, waitForTask(session.finish()));
    }

    // A message beyond the limit ends the stream with its own error, text or binary; one at the
    // limit is read as usual.
    void oversizeMessageFails_data()
    {
        QTest::addColumn<bool>("binary");
        QTest::addColumn<qint64>("size");
        QTest::addColumn<bool>("refused");
        QTest::newRow("text beyond the limit") << false << StreamSession::messageLimit + 1 << true;
        QTest::newRow("binary beyond the limit") << true << 4 * StreamSession::messageLimit << true;
        QTest::newRow("text at the limit") << false << StreamSession::messageLimit << false;
    }
    void oversizeMessageFails()
    {
        QFETCH(bool, binary);
        QFETCH(qint64, size);
        QFETCH(bool, refused);
        StreamSession session;
        openWithOnePhrase(session, "Before.");
        QVERIFY(!QTest::currentTestFailed());
        const QByteArray filler = "{\"is_final\":false,\"padding\":\"";
        QByteArray huge = filler + QByteArray(size - filler.size() - 2, 'x') + "\"}";
        if (binary)
            service_->sendStreamBinaryFrame(huge);
        else
            service_->sendStreamFrame(huge);
        huge.clear();
        if (refused) {
            try {
                waitForTask(session.finish());
                QFAIL("a message beyond the limit was taken");
            } catch (const cloud::ExchangeError &error) {
                QCOMPARE(error.kind(), cloud::ExchangeError::Kind::tooLarge);
            }
        } else {
            QCOMPARE(waitForTask(session.finish()), QStringLiteral("Before. Hello from the fake stream."));
        }
    }

    // No service at all: the connection is refused.
    void refusedConnectionFails()
    {
        const QString base = service_->baseURL();
        service_.reset();
        StreamSession session;
        session.connect(QStringLiteral("en"), base, known(token_), {});
        session.send(QByteArray(4, '\0'));
        QVERIFY_THROWS_EXCEPTION(cloud::ExchangeError, waitForTask(session.finish()));
    }

    // A refused handshake tells its status, also when audio was sent meanwhile.
    void refusedHandshake_data()
    {
        QTest::addColumn<int>("status");  // 0: no token, the service's own 401
        QTest::addColumn<int>("kind");
        QTest::newRow("403") << 403 << int(TranscriberError::Kind::emailNotVerified);
        QTest::newRow("429") << 429 << int(TranscriberError::Kind::quotaExceeded);
        QTest::newRow("500") << 500 << int(TranscriberError::Kind::httpError);
        QTest::newRow("no token: 401") << 0 << int(TranscriberError::Kind::httpError);
    }
    void refusedHandshake()
    {
        QFETCH(int, status);
        QFETCH(int, kind);
        if (status)
            service_->script("GET", "/v1/stream", FakeReply::text(status, "no"));
        StreamSession session;
        session.connect(QStringLiteral("en"), service_->baseURL(), known(status ? std::optional(token_) : std::nullopt), {});
        for (int i = 0; i < 5; ++i)
            session.send(QByteArray(340, '\x01'));
        FinishRun run;
        runFinish(session, run);
        QTRY_VERIFY(run.done);
        QVERIFY(run.error);
        const TranscriberError error = errorOf<TranscriberError>(run.error);
        QCOMPARE(int(error.kind()), kind);
        const int expectedStatus = status ? status : 401;
        if (error.kind() == TranscriberError::Kind::httpError)
            QCOMPARE(error.status(), expectedStatus);
        QVERIFY(log_->contains("stream handshake failed: HTTP " + std::to_string(expectedStatus)));
        QVERIFY(service_->streamMessages().isEmpty());
        // The outcome stays.
        QVERIFY_THROWS_EXCEPTION(TranscriberError, waitForTask(session.finish()));
    }

    // cancel() while finish() waits: the phrases so far, as a success; the service sees 1001.
    void cancelDuringFinish()
    {
        service_->setStreamNeverCloses(true);
        service_->setStreamFrames({});
        StreamSession session;
        openWithOnePhrase(session, "So far");
        QVERIFY(!QTest::currentTestFailed());
        FinishRun run;
        runFinish(session, run);
        QTRY_COMPARE(service_->streamMessages().size(), 2);
        QVERIFY(!run.done);
        session.cancel();
        QTRY_VERIFY(run.done);
        QVERIFY(!run.error);
        QCOMPARE(*run.text, QStringLiteral("So far"));
        QTRY_COMPARE(service_->streamCloseCodes(), QList<int>{QWebSocketProtocol::CloseCodeGoingAway});
        session.send(QByteArray(4, '\0'));
        QTest::qWait(50);
        QCOMPARE(service_->streamMessages().size(), 2);
    }

    // The service still sends a phrase while the close handshake of a cancelled stream runs:
    // it belongs to nobody, neither to the callback nor to the text.
    void noPhraseAfterCancel()
    {
        service_->setStreamNeverCloses(true);
        service_->setStreamFrames({});
        StreamSession session;
        const auto phrases = std::make_shared<QStringList>();
        openWithOnePhrase(session, "So far", phrases);
        QVERIFY(!QTest::currentTestFailed());
        FinishRun run;
        runFinish(session, run);
        QTRY_COMPARE(service_->streamMessages().size(), 2);
        session.cancel();
        // Sent before the service reads the close frame, which is waiting for its event loop.
        service_->sendStreamFrame(FakeCloudService::finalFrame("Too late"));
        QTRY_COMPARE(service_->streamCloseCodes(), QList<int>{QWebSocketProtocol::CloseCodeGoingAway});
        QTRY_VERIFY(run.done);
        QTest::qWait(50);
        QCOMPARE(*phrases, QStringList{QStringLiteral("So far")});
        QCOMPARE(*run.text, QStringLiteral("So far"));
    }

    // A stream that never closes ends with an error after finishTimeout, not before.
    void streamThatNeverClosesTimesOut()
    {
        service_->setStreamNeverCloses(true);
        FakeTimers timers;
        StreamSession session(timers.factory());
        session.connect(QStringLiteral("en"), service_->baseURL(), known(token_), {});
        FinishRun run;
        runFinish(session, run);
        QTRY_COMPARE(service_->streamMessages(), QList<QByteArray>{QByteArray()});
        timers.advance(StreamSession::finishTimeout - std::chrono::milliseconds(1));
        QTest::qWait(20);
        QVERIFY(!run.done);
        timers.advance(std::chrono::milliseconds(1));
        QTRY_VERIFY(run.done);
        QCOMPARE(QString::fromStdString(errorOf<cloud::ExchangeError>(run.error).what()),
                 QString::fromLatin1(StreamSession::finishTimeoutMessage));
        QCOMPARE(timers.activeCount(), 0u);
    }

    // A service that takes the connection but never answers the handshake: the stream has
    // failed after handshakeTimeout, as any cloud request would.
    void handshakeThatNeverAnswersTimesOut()
    {
        QTcpServer silent;
        QVERIFY(silent.listen(QHostAddress::LocalHost));
        FakeTimers timers;
        StreamSession session(timers.factory());
        session.connect(QStringLiteral("en"), QStringLiteral("http://127.0.0.1:%1").arg(silent.serverPort()), known(token_), {});
        session.send(QByteArray(4, '\0'));
        QTRY_VERIFY(silent.hasPendingConnections());
        timers.advance(StreamSession::handshakeTimeout);
        FinishRun run;
        runFinish(session, run);
        QTRY_VERIFY(run.done);
        QCOMPARE(QString::fromStdString(errorOf<cloud::ExchangeError>(run.error).what()),
                 QStringLiteral("The request timed out."));
    }

    // No address to open: finish() says so at once instead of waiting for nothing.
    void noAddressFailsAtOnce()
    {
        StreamSession session;
        session.connect(QStringLiteral("en"), QStringLiteral("ftp://example.com"), known(token_), {});
        session.send(QByteArray(4, '\0'));
        try {
            waitForTask(session.finish());
            QFAIL("finish() returned");
        } catch (const TranscriberError &error) {
            QCOMPARE(error.kind(), TranscriberError::Kind::invalidURL);
        }
        QVERIFY(service_->requests().isEmpty());
    }


    // A stream started before the keyring has given the token waits for it: nothing goes out
    // unsigned, the audio sent meanwhile follows in order once the stream is open.
    void streamWaitsForTheStoredToken()
    {
        StuckKeyringAccount account(token_, std::chrono::seconds(20));
        QVERIFY(!account.auth.tokenLoaded());
        StreamSession session;
        session.connect(QStringLiteral("en"), service_->baseURL(), account.auth.bearerToken(), {});
        const QList<QByteArray> chunks{QByteArray(340, '\x01'), QByteArray(340, '\x02')};
        for (const QByteArray &chunk : chunks)
            session.send(chunk);
        FinishRun run;
        runFinish(session, run);
        QTest::qWait(200);
        QVERIFY(service_->requests().isEmpty());
        QVERIFY(!run.done);

        account.letGo();
        QTRY_VERIFY(run.done);
        QVERIFY(!run.error);
        QCOMPARE(*run.text, QStringLiteral("Hello from the fake stream."));
        const auto handshakes = service_->requests("GET", "/v1/stream");
        QCOMPARE(handshakes.size(), 1);
        QCOMPARE(handshakes.front().header("Authorization"), "Bearer " + token_.toLatin1());
        QCOMPARE(service_->streamMessages(), chunks + QList<QByteArray>{QByteArray()});
    }

    // A keyring that never answers ends the stream with the keyring's error, after the
    // account's request time-out and not the stream's own bounds; nothing is sent.
    void keyringThatNeverAnswersEndsTheStream()
    {
        StuckKeyringAccount account(token_, std::chrono::milliseconds(300));
        FakeTimers timers;
        StreamSession session(timers.factory());
        session.connect(QStringLiteral("en"), service_->baseURL(), account.auth.bearerToken(), {});
        session.send(QByteArray(340, '\x01'));
        FinishRun run;
        runFinish(session, run);
        QCOMPARE(timers.activeCount(), 0u);
        QTRY_VERIFY(run.done);
        QCOMPARE(errorOf<cloud::ExchangeError>(run.error).kind(), cloud::ExchangeError::Kind::keyringTimedOut);
        QVERIFY(log_->contains(
            "stream not opened: "
            + cloud::ExchangeError(cloud::ExchangeError::Kind::keyringTimedOut).description().toStdString()));
        QVERIFY(service_->requests().isEmpty());
        // The outcome stays; a cancel after it changes nothing.
        session.cancel();
        QVERIFY_THROWS_EXCEPTION(cloud::ExchangeError, waitForTask(session.finish()));
    }

    // A cancel while the token is awaited: the stream never opens, even once the token comes.
    void cancelBeforeTheTokenOpensNothing()
    {
        StuckKeyringAccount account(token_, std::chrono::seconds(20));
        StreamSession session;
        session.connect(QStringLiteral("en"), service_->baseURL(), account.auth.bearerToken(), {});
        session.send(QByteArray(340, '\x01'));
        session.cancel();
        QCOMPARE(waitForTask(session.finish()), QString());
        account.letGo();
        QTRY_VERIFY(account.auth.tokenLoaded());
        QTest::qWait(100);
        QVERIFY(service_->requests().isEmpty());
    }

    // What the server puts into its answer reaches the error only as plain text of bounded
    // length: no control character of it can break the error line or the log.
    void serverTextInTheErrorIsPlain()
    {
        QTcpServer hostile;
        QVERIFY(hostile.listen(QHostAddress::LocalHost));
        const QByteArray reason = "Moved\x1b[31m\x07 away\x0b" + QByteArray(2000, 'z');
        QObject::connect(&hostile, &QTcpServer::newConnection, &hostile, [&hostile, reason] {
            QTcpSocket *peer = hostile.nextPendingConnection();
            QObject::connect(peer, &QTcpSocket::readyRead, peer, [peer, reason] {
                if (!peer->readAll().contains("\r\n\r\n"))
                    return;
                peer->write("HTTP/1.1 200 " + reason + "\r\nContent-Length: 0\r\n\r\n");
            });
        });
        StreamSession session;
        session.connect(QStringLiteral("en"), QStringLiteral("http://127.0.0.1:%1").arg(hostile.serverPort()),
                        known(token_), {});
        FinishRun run;
        runFinish(session, run);
        QTRY_VERIFY(run.done);
        const QString shown = QString::fromUtf8(errorOf<cloud::ExchangeError>(run.error).what());
        QVERIFY2(shown.contains(QStringLiteral("Moved [31m  away ")), qPrintable(shown));
        QCOMPARE(shown.size(), 300);
        QVERIFY(shown.endsWith(QChar(0x2026)));
        for (const QChar c : shown)
            QVERIFY2(c.category() != QChar::Other_Control, qPrintable(shown));
        for (const log::Entry &entry : log_->entries())
            QVERIFY2(entry.message.find_first_of("\x1b\x07\x0b") == std::string::npos, entry.message.c_str());
    }

private:
    /// Opens the stream, sends one chunk and waits until one final phrase has come back; the
    /// phrases the callback hears go into `phrases`.
    void openWithOnePhrase(StreamSession &session, const char *phrase,
                           std::shared_ptr<QStringList> phrases = std::make_shared<QStringList>())
    {
        session.setOnFinalSegment([phrases](const QString &text) { phrases->append(text); });
        session.connect(QStringLiteral("en"), service_->baseURL(), known(token_), {});
        session.send(QByteArray(4, '\0'));
        QTRY_COMPARE(service_->streamMessages().size(), 1);
        service_->sendStreamFrame(FakeCloudService::finalFrame(phrase));
        QTRY_COMPARE(*phrases, QStringList{QString::fromUtf8(phrase)});
    }

    std::unique_ptr<FakeCloudService> service_;
    QString token_;
    std::shared_ptr<log::MemorySink> log_;
};

QTEST_GUILESS_MAIN(StreamSessionTest)
#include "StreamSession_test.moc"

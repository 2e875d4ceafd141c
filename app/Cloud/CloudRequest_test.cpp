/*
 * Checks how cloud addresses and requests are built, and how answers are awaited, measured, parsed
 * and refused. The address, parsing and text tests call the functions directly. The exchange tests
 * script an answer on a FakeCloudService, send through a real QNetworkAccessManager and wait for
 * the coroutine with waitForTask, so they compare what crossed a connection. Each of these starts
 * its own service and scripts the answer before sending, and failures are told apart by the kind
 * or the text of the ExchangeError.
 */
#include <QElapsedTimer>
#include <QNetworkAccessManager>
#include <QTest>

#include "Cloud/CloudJson.h"
#include "Cloud/CloudReply.h"
#include "Cloud/CloudRequest.h"
#include "testing/FakeCloudService.h"
#include "testing/TaskWait.h"
#include "Models/JsonFields.h"

using namespace vesk;
using testing::FakeCloudService;
using testing::FakeReply;

using testing::waitForTask;

// Qt Test calls the private slots one by one. A slot whose name ends in "_data" fills a table, and
// the slot of the same name without the ending then runs once for each row, fetching the columns
// by name. The class has no fields, so nothing carries over from one test to the next.
class CloudRequestTest : public QObject {
    Q_OBJECT

private slots:
    void endpointURLJoinsAndRefuses_data()
    {
        QTest::addColumn<QString>("base");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("expected");  // empty: no URL, nothing sent

        QTest::newRow("plain") << "https://api.example.com" << "/auth/login" << "https://api.example.com/auth/login";
        QTest::newRow("one trailing slash") << "https://api.example.com/" << "/account"
                                            << "https://api.example.com/account";
        QTest::newRow("several trailing slashes") << "https://api.example.com///" << "/account"
                                                  << "https://api.example.com/account";
        QTest::newRow("base with a path") << "https://example.com/stt//" << "/v1/jobs"
                                          << "https://example.com/stt/v1/jobs";
        // Left in place, the leading slashes would hide the scheme; trimmed, the text is an
        // ordinary base.
        QTest::newRow("leading slashes go too") << "//https://api.example.com" << "/account"
                                                << "https://api.example.com/account";
        QTest::newRow("port") << "https://api.example.com:8443" << "/account" << "https://api.example.com:8443/account";
        QTest::newRow("loopback http") << "http://127.0.0.1:8080" << "/account" << "http://127.0.0.1:8080/account";
        QTest::newRow("localhost http") << "http://localhost:8080/" << "/account" << "http://localhost:8080/account";
        QTest::newRow("IPv6 loopback http") << "http://[::1]:9000" << "/account" << "http://[::1]:9000/account";
        QTest::newRow("empty") << "" << "/account" << "";
        // Trimming leaves an empty text, so this row ends the same way as the empty one.
        QTest::newRow("only slashes") << "///" << "/account" << "";
        QTest::newRow("no scheme") << "api.example.com" << "/account" << "";
        QTest::newRow("other scheme") << "ftp://api.example.com" << "/account" << "";
        // A file address has no host, so it is refused before its scheme is looked at.
        QTest::newRow("file") << "file:///tmp" << "/account" << "";
        QTest::newRow("plain http elsewhere") << "http://api.example.com" << "/auth/login" << "";
        // The host starts like a loopback address but is a name. QHostAddress cannot read it and
        // stays null, so plain http is refused; a check of the first characters would have let it
        // through.
        QTest::newRow("plain http to a look-alike") << "http://127.0.0.1.example.com" << "/account" << "";
        // Slashes are the sole characters trimmed from a base. A space at either end stays and
        // makes the address unusable.
        QTest::newRow("leading space") << " https://api.example.com" << "/account" << "";
        QTest::newRow("trailing space") << "https://api.example.com " << "/account" << "";
        QTest::newRow("base with a query") << "https://api.example.com?x=1" << "/account" << "";
        QTest::newRow("base with a fragment") << "https://api.example.com#top" << "/account" << "";
    }
    void endpointURLJoinsAndRefuses()
    {
        QFETCH(QString, base);
        QFETCH(QString, path);
        QFETCH(QString, expected);
        const std::optional<QUrl> url = cloud::endpointURL(base, path);
        // The refused rows must leave here, as there is no URL to compare; the message shows the
        // URL that came back by mistake.
        if (expected.isEmpty()) {
            QVERIFY2(!url, qPrintable(url ? url->toString() : QString()));
            return;
        }
        // QVERIFY leaves the function when it fails, so the comparison below never dereferences an
        // empty optional.
        QVERIFY(url);
        QCOMPARE(url->toString(QUrl::FullyEncoded), expected);
    }

    void streamURLTakesTheWebSocketScheme_data()
    {
        QTest::addColumn<QString>("base");
        QTest::addColumn<QString>("expected");
        QTest::newRow("https") << "https://api.example.com/" << "wss://api.example.com/v1/stream?language=multi";
        QTest::newRow("https with a path") << "https://example.com/stt" << "wss://example.com/stt/v1/stream?language=multi";
        QTest::newRow("loopback http") << "http://127.0.0.1:9/" << "ws://127.0.0.1:9/v1/stream?language=multi";
        // The scheme is exchanged through QUrl and not by replacing text, so a second "https"
        // further on is untouched.
        QTest::newRow("https inside the path stays")
            << "https://example.com/https://x" << "wss://example.com/https://x/v1/stream?language=multi";
        QTest::newRow("plain http elsewhere") << "http://api.example.com" << "";
        // Even for a stream the base must be http or https: endpointURL() refuses "ws" before any
        // scheme is exchanged.
        QTest::newRow("ws given as the base") << "ws://127.0.0.1:9" << "";
    }
    void streamURLTakesTheWebSocketScheme()
    {
        QFETCH(QString, base);
        QFETCH(QString, expected);
        const std::optional<QUrl> url = cloud::streamURL(base, QStringLiteral("/v1/stream"), {{"language", "multi"}});
        // A missing URL is compared as an empty text, which is what the refused rows expect.
        QCOMPARE(url ? url->toString(QUrl::FullyEncoded) : QString(), expected);
    }

    // Values inside a path or a query stay data: they cannot add a path, a query or a fragment.
    void valuesArePercentEncoded()
    {
        // The value is "../a/b?c=1#d e". Its dots need no encoding and stay, while "/" becomes
        // %2F, "?" %3F, "=" %3D, "#" %23 and the space %20. The whole value therefore remains one
        // path segment after "/v1/jobs/", and the dots do not climb out of it.
        const std::optional<QUrl> job = cloud::endpointURL(QStringLiteral("https://api.example.com"),
                                                           "/v1/jobs/" + cloud::pathSegment("../a/b?c=1#d e"));
        QVERIFY(job);
        QCOMPARE(job->toString(QUrl::FullyEncoded),
                 QStringLiteral("https://api.example.com/v1/jobs/..%2Fa%2Fb%3Fc%3D1%23d%20e"));
        QCOMPARE(job->path(QUrl::FullyEncoded), QStringLiteral("/v1/jobs/..%2Fa%2Fb%3Fc%3D1%23d%20e"));
        QVERIFY(!job->hasQuery());
        QVERIFY(!job->hasFragment());

        // The second value tries to add a parameter of its own: its "&" becomes %26 and its "="
        // %3D, so three pairs stay three. The "+" becomes %2B, since form decoding reads a bare
        // plus as a space. The "ë" is encoded from its two UTF-8 bytes, C3 and AB.
        const std::optional<QUrl> query =
            cloud::endpointURL(QStringLiteral("https://api.example.com"), QStringLiteral("/v1/jobs"),
                               {{"smart_format", "true"}, {"language", "en&x=1 +#"}, {"keyterm", "Zoë"}});
        QVERIFY(query);
        QCOMPARE(query->query(QUrl::FullyEncoded),
                 QStringLiteral("smart_format=true&language=en%26x%3D1%20%2B%23&keyterm=Zo%C3%AB"));
    }

    // Each combination of the common headers arrives exactly as set, and nothing else is added.
    void headerMatrixOnTheWire_data()
    {
        QTest::addColumn<bool>("token");
        QTest::addColumn<bool>("version");
        QTest::addColumn<bool>("json");
        // Each bit of the mask switches one header, so 0 to 7 covers the eight combinations. Mask
        // 5, binary 101, sets the token and the JSON type and leaves the version out.
        for (int mask = 0; mask < 8; ++mask)
            QTest::addRow("token=%d version=%d json=%d", mask & 1, (mask >> 1) & 1, (mask >> 2) & 1)
                << bool(mask & 1) << bool(mask & 2) << bool(mask & 4);
    }
    void headerMatrixOnTheWire()
    {
        QFETCH(bool, token);
        QFETCH(bool, version);
        QFETCH(bool, json);
        FakeCloudService service;
        QVERIFY(service.listen());
        service.script("POST", "/echo", FakeReply::json(200, "{}"));
        QNetworkAccessManager network;
        const cloud::RequestHeaders headers{token ? std::optional<QString>("tok-1") : std::nullopt,
                                            version ? std::optional<QString>("1.2.3") : std::nullopt,
                                            json ? QByteArray("application/json") : QByteArray()};
        const QUrl url = *cloud::endpointURL(service.baseURL(), QStringLiteral("/echo"));
        waitForTask(cloud::send(network, cloud::makeRequest(url, headers), "POST", "{}"));

        // The count comes first because front() needs a recorded request.
        QCOMPARE(service.requests().size(), 1);
        const auto request = service.requests().front();
        // An absent header is expected as nullopt, which is not the same as a header sent with an
        // empty value.
        QCOMPARE(request.header("Authorization"), token ? std::optional<QByteArray>("Bearer tok-1") : std::nullopt);
        QCOMPARE(request.header("X-App-Version"), version ? std::optional<QByteArray>("1.2.3") : std::nullopt);
        // Without a JSON body nothing names a type: the network layer adds none of its own.
        QCOMPARE(request.header("Content-Type"), json ? std::optional<QByteArray>("application/json") : std::nullopt);
        QCOMPARE(request.body, QByteArray("{}"));
    }

    void sendReportsStatusAndBody_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<qsizetype>("dripBytes");
        QTest::newRow("200") << 200 << QByteArray("{\"a\":1}") << qsizetype(0);
        // An HTTP error status is still an answer. Qt reports 404 and 500 as network errors, but
        // in the ranges isTransportFailure() leaves out, so send() returns the status and throws
        // nothing.
        QTest::newRow("404 text") << 404 << QByteArray("missing") << qsizetype(0);
        QTest::newRow("500 empty") << 500 << QByteArray() << qsizetype(0);
        // At 700 bytes a piece, 5000 bytes make eight pieces, the last of 100, so the body can
        // reach Arrival::take() in several chunks that must be joined in order.
        QTest::newRow("dripped") << 200 << QByteArray(5000, 'x') << qsizetype(700);
        // The length is given because the last byte is a zero, where a plain C string would end.
        // The bytes must come back unchanged: send() decodes nothing, and judging UTF-8 is left to
        // errorBodyText().
        QTest::newRow("not UTF-8") << 502 << QByteArray("\xff\xfe\x00", 3) << qsizetype(0);
    }
    void sendReportsStatusAndBody()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(qsizetype, dripBytes);
        FakeCloudService service;
        QVERIFY(service.listen());
        FakeReply reply = FakeReply::text(status, body);
        reply.dripBytes = dripBytes;
        reply.dripInterval = std::chrono::milliseconds(5);
        service.script("GET", "/x", reply);
        QNetworkAccessManager network;
        const auto answer = waitForTask(cloud::send(network, cloud::makeRequest(*cloud::endpointURL(service.baseURL(), "/x"), {}), "GET"));
        QCOMPARE(answer.status, status);
        QCOMPARE(answer.body, body);
    }

    void sendThrowsWhenNoAnswerComes_data()
    {
        QTest::addColumn<int>("ending");
        QTest::addColumn<QString>("message");  // empty: the network layer's own text
        QTest::newRow("dropped before the answer") << int(FakeReply::Ending::dropBeforeAnswer) << QString();
        QTest::newRow("no answer within the time-out") << int(FakeReply::Ending::never)
                                                       << QStringLiteral("The request timed out.");
    }
    void sendThrowsWhenNoAnswerComes()
    {
        QFETCH(int, ending);
        QFETCH(QString, message);
        FakeCloudService service;
        QVERIFY(service.listen());
        FakeReply reply;
        reply.ending = FakeReply::Ending(ending);
        // A GET without a body does not go through sendOnce(), so the network layer may repeat it
        // after a dropped connection. The number of requests is therefore not checked here, as it
        // is for a POST.
        service.script("GET", "/x", reply, -1);
        QNetworkAccessManager network;
        // These 300 ms are the transfer time-out, which limits a silence. The deadline of send()
        // keeps its default of 60 seconds, so in the silent row the transfer time-out strikes
        // first, and answerOf() reports the cancelled reply as timed out.
        const QNetworkRequest request =
            cloud::makeRequest(*cloud::endpointURL(service.baseURL(), "/x"), {}, std::chrono::milliseconds(300));
        try {
            waitForTask(cloud::send(network, request, "GET"));
            QFAIL("no error");
        } catch (const cloud::ExchangeError &error) {
            QVERIFY(!QByteArray(error.what()).isEmpty());
            // The text for a dropped connection belongs to Qt and may differ between its versions,
            // so that row only asks for some message.
            if (!message.isEmpty())
                QCOMPARE(QString::fromUtf8(error.what()), message);
        }
    }

    void sendThrowsWhenNothingListens()
    {
        // The port is borrowed from a service that is destroyed at the end of the inner scope,
        // before the request is sent. The address is then written by hand, because the service
        // that could name it is gone.
        quint16 port;
        {
            FakeCloudService closed;
            QVERIFY(closed.listen());
            port = closed.port();
        }
        QNetworkAccessManager network;
        const QUrl url(QStringLiteral("http://127.0.0.1:%1/account").arg(port));
        // A refused connection is Qt's error 1, within the ranges isTransportFailure() accepts,
        // and no HTTP status exists, so answerOf() throws instead of returning status 0.
        QVERIFY_THROWS_EXCEPTION(cloud::ExchangeError, waitForTask(cloud::send(network, cloud::makeRequest(url, {}), "GET")));
    }

    // An answer nested far deeper than any real one is refused before the parser recurses
    // into it; so is text that is not JSON.
    void answersAreParsedWithinLimits()
    {
        QVERIFY(cloud::parseAnswer(R"({"a":[{"b":1}]})")["a"][0]["b"] == 1);
        // The brackets balance, so this is well-formed JSON and its depth is the one reason to
        // refuse it.
        const QByteArray deep = QByteArray(100000, '[') + QByteArray(100000, ']');
        QVERIFY_THROWS_EXCEPTION(cloud::ExchangeError, cloud::parseAnswer(deep));
        QVERIFY_THROWS_EXCEPTION(cloud::ExchangeError, cloud::parseAnswer("<html>"));
        // An empty body is an error and not a JSON null, so a caller cannot take it for an answer.
        QVERIFY_THROWS_EXCEPTION(cloud::ExchangeError, cloud::parseAnswer(""));
    }

    void errorBodyTextIsShortValidText_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("expected");
        QTest::newRow("text") << QByteArray("Service unavailable") << "Service unavailable";
        QTest::newRow("empty") << QByteArray() << "";
        QTest::newRow("UTF-8") << QByteArray("Zoë ✓") << QString::fromUtf8("Zoë ✓");
        // 0xC3 opens a two-byte sequence, but 0x28 cannot continue one. The error discards the
        // whole text, the readable "ok " included, and the status stands in for it.
        QTest::newRow("invalid UTF-8") << QByteArray("ok \xc3\x28") << "HTTP 503";
        // These are the first two bytes of a three-byte sequence. The decoder is stateless, so it
        // does not hold them back for a later call but reports an error.
        QTest::newRow("truncated sequence") << QByteArray("\xe2\x82") << "HTTP 503";
        // The 1000 letters become 299 and an ellipsis, 300 characters together.
        QTest::newRow("long page") << QByteArray(1000, 'a') << QString(299, u'a') + QChar(0x2026);
        // QString counts UTF-16 units, and each of these emoji takes two, so the text has 298 + 4
        // = 302. A cut after 299 would keep half of the first emoji; the text ends at 298 instead,
        // before the ellipsis.
        QTest::newRow("no half emoji at the cut")
            << (QByteArray(298, 'a') + "😀😀") << QString(298, u'a') + QChar(0x2026);
    }
    void errorBodyTextIsShortValidText()
    {
        QFETCH(QByteArray, body);
        QFETCH(QString, expected);
        QCOMPARE(cloud::errorBodyText(body, 503), expected);
    }

    // A POST reaches the service at most once: when the connection closes after the service has
    // read the whole request and before it answers, the network layer must not send it again,
    // since the service may already have acted on it (a job paid twice, a second mail).
    void postIsSentAtMostOnce_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("JSON body") << QByteArray(R"({"email":"ada@example.com"})");
        // send() takes its plain path for an empty body unless the method is POST. This row makes
        // sure that a POST without a body goes through sendOnce() as well.
        QTest::newRow("no body") << QByteArray();
    }
    void postIsSentAtMostOnce()
    {
        QFETCH(QByteArray, body);
        FakeCloudService service;
        QVERIFY(service.listen());
        FakeReply unanswered;
        unanswered.ending = FakeReply::Ending::dropBeforeAnswer;
        service.script("POST", "/once", unanswered, -1);
        QNetworkAccessManager network;
        const QNetworkRequest request = cloud::makeRequest(*cloud::endpointURL(service.baseURL(), "/once"),
                                                           {std::nullopt, std::nullopt, body.isEmpty() ? QByteArray() : "application/json"});
        try {
            waitForTask(cloud::send(network, request, "POST", body));
            QFAIL("an answer where none came");
        } catch (const cloud::ExchangeError &error) {
            // This text belongs to the ContentReSendError branch of answerOf(). Matching it shows
            // that the network layer did try to repeat the request and that SendOnceBody refused
            // to rewind, which a general transport error would not show.
            QCOMPARE(QString::fromUtf8(error.what()), QStringLiteral("The connection closed before the service answered."));
        }
        QTest::qWait(200);  // a second attempt would arrive now
        // One request, not none: the service had read it before the connection closed, which is
        // the case where a repeat would do harm.
        QCOMPARE(service.requests().size(), 1);
        QCOMPARE(service.requests().front().body, body);
        QCOMPARE(service.requests().front().header("Content-Type"),
                 body.isEmpty() ? std::nullopt : std::optional<QByteArray>("application/json"));
    }

    // An answer cut short is no answer: neither the body the headers announced nor what a
    // dropped connection left may pass for the whole.
    void cutAnswersAreCutShort_data()
    {
        QTest::addColumn<bool>("dropped");
        QTest::newRow("shorter than its Content-Length") << false;
        QTest::newRow("connection dropped mid-body") << true;
    }
    void cutAnswersAreCutShort()
    {
        QFETCH(bool, dropped);
        FakeCloudService service;
        QVERIFY(service.listen());
        // The text is complete JSON. In the row with the false length it would parse without
        // complaint, so the count of bytes is what gives the cut away.
        FakeReply reply = FakeReply::json(200, R"({"status":"pending","padding":"0123456789"})");
        if (dropped)
            reply.ending = FakeReply::Ending::dropMidBody;
        else
            reply.announcedLength = reply.body.size() + 100;
        service.script("GET", "/x", reply);
        QNetworkAccessManager network;
        try {
            waitForTask(cloud::send(network, cloud::makeRequest(*cloud::endpointURL(service.baseURL(), "/x"), {}), "GET"));
            QFAIL("a cut answer passed for the whole");
        } catch (const cloud::ExchangeError &error) {
            // answerOf() compares the bytes received with the length announced before it looks for
            // a transport failure. A connection dropped mid-body is therefore cutShort too; with
            // the checks in the other order it would be transport.
            QCOMPARE(error.kind(), cloud::ExchangeError::Kind::cutShort);
        }
    }

    // A compressed answer is measured by its unpacking, not by the length of what was sent: a
    // small body packs larger than it is.
    void compressedAnswerIsWhole()
    {
        FakeCloudService service;
        QVERIFY(service.listen());
        const QByteArray body = R"({"status":"pending"})";
        // qCompress() puts the unpacked length in four bytes ahead of the stream. HTTP's "deflate"
        // has no such prefix, so it is taken off.
        FakeReply reply = FakeReply::json(200, qCompress(body).mid(4));  // the zlib stream alone
        reply.headers = {{"Content-Encoding", "deflate"}};
        // This guards the premise of the test. The unpacked body must be smaller than the length
        // announced for the packed one, or the length check would pass even without its exception
        // for Content-Encoding.
        QVERIFY(reply.body.size() > body.size());
        service.script("GET", "/packed", reply);
        QNetworkAccessManager network;
        const auto answer = waitForTask(
            cloud::send(network, cloud::makeRequest(*cloud::endpointURL(service.baseURL(), "/packed"), {}), "GET"));
        QCOMPARE(answer.status, 200);
        QCOMPARE(answer.body, body);
    }

    // The time-out of a request covers the whole exchange: an answer that keeps dripping, each
    // byte well within the silence allowed, still ends at the deadline. A result download's
    // deadline grows with the answer, but only as fast as the slowest rate allowed: a drip far
    // below it ends all the same, announced or not.
    void dripPastTheDeadlineTimesOut_data()
    {
        QTest::addColumn<qint64>("slowestRate");
        QTest::addColumn<bool>("announced");
        QTest::newRow("ordinary request") << qint64(0) << true;
        QTest::newRow("result download, announced") << cloud::resultDownloadRate << true;
        QTest::newRow("result download, not announced") << cloud::resultDownloadRate << false;
    }
    void dripPastTheDeadlineTimesOut()
    {
        QFETCH(qint64, slowestRate);
        QFETCH(bool, announced);
        FakeCloudService service;
        QVERIFY(service.listen());
        // The body has 2002 bytes. Sent one every 20 ms it needs about 40 seconds, far beyond the
        // 500 ms deadline set below.
        FakeReply drip = FakeReply::json(200, QByteArray(2000, ' ') + "{}");
        drip.dripBytes = 1;
        drip.dripInterval = std::chrono::milliseconds(20);
        drip.omitLength = !announced;
        service.script("GET", "/drip", drip);
        QNetworkAccessManager network;
        // The transfer time-out keeps its default of 60 seconds and the gaps last 20 ms, so a
        // silence cannot be what ends this request.
        const QNetworkRequest request = cloud::makeRequest(*cloud::endpointURL(service.baseURL(), "/drip"), {});
        QElapsedTimer clock;
        clock.start();
        try {
            // At 32768 bytes a second the 2002 announced bytes add 2002 * 1000 / 32768 = 61 ms, so
            // that row ends near 561 ms. Unannounced, the extension follows the bytes received:
            // after 25 of them it is 25000 / 32768, which is 0 in whole milliseconds. A rate of 0
            // leaves the deadline fixed.
            waitForTask(cloud::send(network, request, "GET", {},
                                    {cloud::ordinaryAnswerLimit, std::chrono::milliseconds(500), slowestRate}));
            QFAIL("the drip was waited for to its end");
        } catch (const cloud::ExchangeError &error) {
            QCOMPARE(QString::fromUtf8(error.what()), QStringLiteral("The request timed out."));
        }
        // Half the time of the full drip: enough room for a slow machine, yet short enough to show
        // that the answer was not waited for.
        QVERIFY(clock.elapsed() < 20000);
    }

    // An answer beyond its limit is refused, announced or not; one at the limit passes.
    void oversizeAnswersAreRefused_data()
    {
        QTest::addColumn<qsizetype>("size");
        QTest::addColumn<bool>("announced");
        QTest::addColumn<bool>("refused");
        // The limit itself is allowed, since Arrival refuses a length greater than it: 4096 passes
        // and 4097 does not.
        QTest::newRow("at the limit") << qsizetype(4096) << true << false;
        QTest::newRow("announced beyond the limit") << qsizetype(4097) << true << true;
        QTest::newRow("far beyond, announced") << qsizetype(3 * 1024 * 1024) << true << true;
        // With no length announced, the running count in Arrival::take() has to notice the excess.
        // The body is also larger than the reply's read buffer of 1 MiB, so it cannot wait there
        // whole before being counted.
        QTest::newRow("far beyond, not announced") << qsizetype(3 * 1024 * 1024) << false << true;
    }
    void oversizeAnswersAreRefused()
    {
        QFETCH(qsizetype, size);
        QFETCH(bool, announced);
        QFETCH(bool, refused);
        FakeCloudService service;
        QVERIFY(service.listen());
        FakeReply reply = FakeReply::json(200, QByteArray(size, 'x'));
        if (!announced)
            reply.omitLength = true;
        service.script("GET", "/big", reply);
        QNetworkAccessManager network;
        const QNetworkRequest request = cloud::makeRequest(*cloud::endpointURL(service.baseURL(), "/big"), {});
        // The slowest rate is left at 0, so the deadline does not grow, and its 60 seconds leave
        // the size as the limit under test.
        const cloud::AnswerLimits limits{4096, cloud::requestTimeout};
        if (refused) {
            try {
                waitForTask(cloud::send(network, request, "GET", {}, limits));
                QFAIL("an answer beyond the limit was taken");
            } catch (const cloud::ExchangeError &error) {
                // Refusing an answer aborts the reply, which Qt reports as a cancelled operation,
                // just like a time-out. The kind is tooLarge because answerOf() looks at that flag
                // before the reply's error.
                QCOMPARE(error.kind(), cloud::ExchangeError::Kind::tooLarge);
            }
        } else {
            QCOMPARE(waitForTask(cloud::send(network, request, "GET", {}, limits)).body.size(), size);
        }
    }

    // A redirect is an answer of its own: following it would carry the token elsewhere.
    void redirectIsNotFollowed()
    {
        FakeCloudService service;
        QVERIFY(service.listen());
        FakeReply redirect = FakeReply::text(302, "moved");
        // The target is on the same service, so a redirect that was followed would be recorded
        // there as a second request.
        redirect.headers = {{"Location", service.baseURL().toUtf8() + "/elsewhere"}};
        service.script("GET", "/account", redirect);
        QNetworkAccessManager network;
        const QNetworkRequest request =
            cloud::makeRequest(*cloud::endpointURL(service.baseURL(), "/account"), {QStringLiteral("tok-1"), {}, {}});
        QCOMPARE(waitForTask(cloud::send(network, request, "GET")).status, 302);
        // The wait gives a request to the new address time to arrive before the requests are
        // counted.
        QTest::qWait(100);
        QCOMPARE(service.requests().size(), 1);
        QVERIFY(service.requests("GET", "/elsewhere").isEmpty());
    }

    void retryAfterIsRead_data()
    {
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<int>("seconds");  // -1: none
        QTest::newRow("seconds") << QByteArray("120") << 120;
        // Zero is a wait the service did name, so it must come back as 0 seconds and not as
        // nothing.
        QTest::newRow("zero") << QByteArray("0") << 0;
        // A negative number is dropped, while a date in the past is raised to zero.
        QTest::newRow("negative") << QByteArray("-5") << -1;
        QTest::newRow("garbage") << QByteArray("soon") << -1;
        // "GMT" is rewritten as "+0000" so that Qt can read the date. The distance from now is
        // negative, and the lower bound makes it 0. A past date keeps the expected value
        // independent of the day the test runs.
        QTest::newRow("date in the past") << QByteArray("Wed, 21 Oct 2015 07:28:00 GMT") << 0;
    }
    void retryAfterIsRead()
    {
        QFETCH(QByteArray, value);
        QFETCH(int, seconds);
        FakeCloudService service;
        QVERIFY(service.listen());
        FakeReply busy = FakeReply::text(429, "slow down");
        busy.headers = {{"Retry-After", value}};
        service.script("GET", "/x", busy);
        QNetworkAccessManager network;
        const auto answer =
            waitForTask(cloud::send(network, cloud::makeRequest(*cloud::endpointURL(service.baseURL(), "/x"), {}), "GET"));
        QCOMPARE(answer.status, 429);
        QCOMPARE(answer.retryAfter, seconds < 0 ? std::nullopt : std::optional(std::chrono::seconds(seconds)));
    }
};

// Supplies a main() with a QCoreApplication and no GUI, since network replies and timers need an
// event loop. The moc file is included below because the Q_OBJECT class is declared in this source
// file and not in a header.
QTEST_GUILESS_MAIN(CloudRequestTest)
#include "CloudRequest_test.moc"

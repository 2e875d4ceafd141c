/*
 * Drives the fake cloud service over real loopback sockets and compares what the client gets with
 * what the service recorded. HTTP requests go through fetch(), which blocks until the reply ends;
 * WebSocket tests build their handshake with streamRequest() and watch the socket through signal
 * spies. Client and service share one thread, so the service can answer only while a wait runs the
 * event loop. The usual order is listen, add an account for its token, set the canned answers,
 * then send. The last test talks to the service in a child process instead.
 */
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>
#include <QWebSocket>

#include "testing/FakeCloudService.h"
#include "testing/TestEnvironment.h"

using vesk::testing::FakeCloudService;
using vesk::testing::FakeReply;

namespace {

// Status 0 means that no HTTP status arrived, for example because the wait ran out.
struct Answer {
    int status = 0;
    QByteArray body;
};

// Sends one request and blocks for up to five seconds. An empty token or content type leaves that
// header out, which is how the tests send unauthorised requests.
Answer fetch(QNetworkAccessManager &network, const QByteArray &method, const QUrl &url, const QByteArray &token,
             const QByteArray &contentType = {}, const QByteArray &body = {})
{
    QNetworkRequest request(url);
    if (!token.isEmpty())
        request.setRawHeader("Authorization", "Bearer " + token);
    if (!contentType.isEmpty())
        request.setRawHeader("Content-Type", contentType);
    std::unique_ptr<QNetworkReply> reply(network.sendCustomRequest(request, method, body));
    QSignalSpy finished(reply.get(), &QNetworkReply::finished);
    // This wait runs the event loop that both the client and an in-process service need; without
    // it the request would never be answered.
    finished.wait(5000);
    // Qt treats 4xx answers as errors but still keeps their status and body, so refusals come back
    // the same way as successes.
    return {reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), reply->readAll()};
}

// Invalid JSON, or JSON that is not an object, gives an empty object, so a later value() lookup is
// undefined and the comparison fails instead of crashing.
QJsonObject objectOf(const QByteArray &body)
{
    return QJsonDocument::fromJson(body).object();
}

// The query is fixed because the stream test compares it with the recorded raw query; a change
// here must be made there too.
QNetworkRequest streamRequest(const FakeCloudService &service, const QByteArray &token)
{
    QNetworkRequest request(QUrl(QStringLiteral("ws://127.0.0.1:%1/v1/stream?encoding=linear16&language=multi")
                                     .arg(service.port())));
    if (!token.isEmpty())
        request.setRawHeader("Authorization", "Bearer " + token);
    return request;
}

/// Opens the live stream with the token and waits for the handshake; false when it failed.
bool openStream(QWebSocket &socket, const FakeCloudService &service, const QByteArray &token)
{
    // The spy has to exist before open(), so that the signal cannot be missed. A refused handshake
    // never emits it, and the wait then lasts its full five seconds.
    QSignalSpy connected(&socket, &QWebSocket::connected);
    socket.open(streamRequest(service, token));
    return connected.wait(5000);
}

} // namespace

// No test depends on another: each run starts its own service on a free port, so accounts, scripts
// and recorded requests do not carry over.
class FakeCloudServiceTest : public QObject {
    Q_OBJECT

private slots:
    void jobsAreUploadedAndPolled()
    {
        FakeCloudService service;
        QVERIFY(service.listen());
        const QByteArray token = service.addAccount("a@example.com", "pw");
        // With 2 pending polls, the first two status requests below answer "pending" and the third
        // answers "done" with this result.
        service.setJobResult(QJsonObject{{"metadata", QJsonObject{{"duration", 1.0}}}}, 2);
        QNetworkAccessManager network;
        // The audio contains a line break of its own, so the part must end at the boundary and not
        // at the first CRLF. The CRLF just before the closing boundary belongs to the delimiter,
        // which leaves "AUDIO\r\nBYTES".
        const QByteArray body = "--B1\r\nContent-Disposition: form-data; name=\"audio\"; filename=\"talk.m4a\"\r\n"
                                "Content-Type: audio/mp4\r\n\r\nAUDIO\r\nBYTES\r\n--B1--\r\n";
        const QUrl jobs(service.baseURL() + "/v1/jobs?model=nova-2&language=de");

        // The same upload without a token must leave no job behind; the count of one after the
        // next upload proves it.
        QCOMPARE(fetch(network, "POST", jobs, {}, "multipart/form-data; boundary=B1", body).status, 401);
        const Answer submitted = fetch(network, "POST", jobs, token, "multipart/form-data; boundary=B1", body);
        QCOMPARE(submitted.status, 202);
        const QString id = objectOf(submitted.body).value("job_id").toString();
        QCOMPARE(service.jobs().size(), 1);
        // jobs() lists the values of a hash, in no fixed order, so front() is the expected job
        // only because there is exactly one.
        const FakeCloudService::Job job = service.jobs().front();
        QCOMPARE(job.id, id.toLatin1());
        QCOMPARE(job.fileName, QByteArray("talk.m4a"));
        QCOMPARE(job.contentType, QByteArray("audio/mp4"));
        QCOMPARE(job.audio, QByteArray("AUDIO\r\nBYTES"));
        QCOMPARE(job.query, QByteArray("model=nova-2&language=de"));

        const QUrl status(service.baseURL() + "/v1/jobs/" + id);
        QCOMPARE(objectOf(fetch(network, "GET", status, token).body).value("status"), "pending");
        QCOMPARE(objectOf(fetch(network, "GET", status, token).body).value("status"), "pending");
        const QJsonObject done = objectOf(fetch(network, "GET", status, token).body);
        QCOMPARE(done.value("status"), "done");
        QCOMPARE(done.value("result").toObject().value("metadata").toObject().value("duration"), 1.0);
        QCOMPARE(fetch(network, "GET", QUrl(service.baseURL() + "/v1/jobs/job-unknown"), token).status, 404);

        // The job has already been reported as done, yet the next poll reports the failure: the
        // outcome is chosen when the status is asked for, not when the job is submitted.
        service.setJobFailure("unsupported audio");
        const QJsonObject failed = objectOf(fetch(network, "GET", status, token).body);
        QCOMPARE(failed.value("status"), "failed");
        QCOMPARE(failed.value("error"), "unsupported audio");
        // The body lacks the boundary that its content type announces, so the upload is rejected
        // although the token is valid.
        QCOMPARE(fetch(network, "POST", jobs, token, "multipart/form-data; boundary=B1", "garbage").status, 400);
    }

    void notesAndVocabularyAnswer()
    {
        FakeCloudService service;
        QVERIFY(service.listen());
        const QByteArray token = service.addAccount("a@example.com", "pw");
        QNetworkAccessManager network;
        // No analysis was set, so this checks the service's default answer, which must hold a
        // string "body".
        const Answer notes = fetch(network, "POST", QUrl(service.baseURL() + "/v2/analyze"), token,
                                   "application/json", R"({"transcript":"x","language":"en","instructions":""})");
        QCOMPARE(notes.status, 200);
        QVERIFY(objectOf(notes.body).value("body").isString());
        service.setVocabulary(QJsonObject{{"keywords", QJsonArray{QJsonObject{{"term", "Kubernetes"}, {"confidence", 0.5}}}}});
        const Answer vocabulary = fetch(network, "POST", QUrl(service.baseURL() + "/v1/analyze/vocabulary"), token,
                                        "application/json", "{}");
        QCOMPARE(objectOf(vocabulary.body).value("keywords").toArray().at(0).toObject().value("term"), "Kubernetes");
        QCOMPARE(service.requests("POST", "/v2/analyze").front().body,
                 QByteArray(R"({"transcript":"x","language":"en","instructions":""})"));
        // The token is valid, so the 404 comes from the unknown path and not from missing
        // authorisation.
        QCOMPARE(fetch(network, "GET", QUrl(service.baseURL() + "/nowhere"), token).status, 404);
    }

    void streamSendsFramesAfterTheEndOfAudio()
    {
        FakeCloudService service;
        QVERIFY(service.listen());
        const QByteArray token = service.addAccount("a@example.com", "pw");
        service.setStreamFrames({R"({"is_final":true,"channel":{"alternatives":[{"transcript":"One."}]}})",
                                 R"({"is_final":true,"channel":{"alternatives":[{"transcript":"Two."}]}})"});
        QWebSocket socket;
        QSignalSpy disconnected(&socket, &QWebSocket::disconnected);
        QStringList frames;
        connect(&socket, &QWebSocket::textMessageReceived, this, [&](const QString &text) { frames.append(text); });
        QVERIFY(openStream(socket, service, token));
        socket.sendBinaryMessage(QByteArray(3200, '\x01'));
        // The empty binary message ends the audio; it triggers the scripted frames and then the
        // close.
        socket.sendBinaryMessage(QByteArray());
        // The service closes only after its last frame, so once the socket has disconnected the
        // list of frames is complete.
        QVERIFY(disconnected.wait(5000));
        QCOMPARE(frames.size(), 2);
        QVERIFY(frames[1].contains("Two."));
        QCOMPARE(service.streamMessages(), (QList<QByteArray>{QByteArray(3200, '\x01'), QByteArray()}));
        const auto handshake = service.requests("GET", "/v1/stream");
        QCOMPARE(handshake.size(), 1);
        QCOMPARE(handshake[0].rawQuery, QByteArray("encoding=linear16&language=multi"));
        QCOMPARE(handshake[0].header("Authorization"), std::optional("Bearer " + token));
    }

    void streamThatNeverCloses()
    {
        FakeCloudService service;
        QVERIFY(service.listen());
        const QByteArray token = service.addAccount("a@example.com", "pw");
        service.setStreamNeverCloses(true);
        QWebSocket socket;
        QSignalSpy frames(&socket, &QWebSocket::textMessageReceived);
        QSignalSpy disconnected(&socket, &QWebSocket::disconnected);
        QVERIFY(openStream(socket, service, token));
        socket.sendBinaryMessage(QByteArray());
        // No frames were set here, so the service must send at least one of its own after the end
        // of audio.
        QVERIFY(frames.wait(5000));
        // A passing run spends the whole 300 ms here, since only silence shows that the stream
        // stays open.
        QVERIFY(!disconnected.wait(300));
    }

    // Frames can arrive while audio is still sent, and a stream can break off.
    void streamFramesMidwayAndDrops()
    {
        FakeCloudService service;
        QVERIFY(service.listen());
        const QByteArray token = service.addAccount("a@example.com", "pw");
        QWebSocket socket;
        QSignalSpy frames(&socket, &QWebSocket::textMessageReceived);
        QSignalSpy disconnected(&socket, &QWebSocket::disconnected);
        QVERIFY(openStream(socket, service, token));
        socket.sendBinaryMessage(QByteArray(640, '\x02'));
        // sendStreamFrame() reaches only streams that are open at that moment. A message that has
        // arrived proves the service holds this one, and as no empty message was sent, the audio
        // has not ended.
        QTRY_COMPARE(service.streamMessages().size(), 1);
        service.sendStreamFrame(R"({"is_final":true,"channel":{"alternatives":[{"transcript":"Midway."}]}})");
        QVERIFY(frames.wait(5000));
        QVERIFY(frames.front().front().toString().contains("Midway."));
        service.dropStreams();
        QVERIFY(disconnected.wait(5000));
    }

    void handshakesAreRefused_data()
    {
        QTest::addColumn<QByteArray>("token");
        QTest::addColumn<int>("scriptedStatus");  // 0: the service's own answer
        QTest::newRow("without a token") << QByteArray() << 0;
        // "valid" is a placeholder: a real token exists only once the test has added an account to
        // its own service. With a good token, only the script can cause the refusal.
        QTest::newRow("scripted 429") << QByteArray("valid") << 429;
        QTest::newRow("scripted 403") << QByteArray("valid") << 403;
    }
    void handshakesAreRefused()
    {
        QFETCH(QByteArray, token);
        QFETCH(int, scriptedStatus);
        FakeCloudService service;
        QVERIFY(service.listen());
        if (token == "valid")
            token = service.addAccount("a@example.com", "pw");
        if (scriptedStatus)
            service.script("GET", "/v1/stream", FakeReply::text(scriptedStatus, "no"));
        QWebSocket socket;
        QSignalSpy connected(&socket, &QWebSocket::connected);
        // error names both a getter and a signal in QWebSocket, so the overload has to be picked
        // by its argument.
        QSignalSpy failed(&socket, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error));
        socket.open(streamRequest(service, token));
        QVERIFY(failed.wait(5000));
        QCOMPARE(connected.size(), 0);
        // A refused handshake is still recorded as a request.
        QCOMPARE(service.requests("GET", "/v1/stream").size(), 1);
    }

    // The program for running the application by hand: one account, answering on loopback.
    void programServesOnTheGivenPort()
    {
        QProcess program;
        // Port 0 lets the system pick a free port, so the real address has to be read from the
        // program's first line of output.
        program.start(QString::fromStdString(vesk::testing::environmentPath("VESK_FAKE_CLOUD")),
                      {QStringLiteral("--port"), QStringLiteral("0")});
        QVERIFY(program.waitForReadyRead(10000));
        const QByteArray line = program.readLine().trimmed();
        QVERIFY2(line.startsWith("listening on http://127.0.0.1:"), line.constData());
        // "listening on " is 13 characters long, so the address starts at index 13 and runs to the
        // next blank. With port 5000 that blank is at index 34, which gives a length of 21.
        const QUrl base(QString::fromLatin1(line.mid(13, line.indexOf(' ', 13) - 13)));
        QNetworkAccessManager network;
        // The test adds no account here; the program must bring this one itself.
        const Answer login = fetch(network, "POST", base.resolved(QUrl("/auth/login")), {}, "application/json",
                                   R"({"email":"user@example.com","password":"password"})");
        QCOMPARE(login.status, 200);
        const QByteArray token = objectOf(login.body).value("token").toString().toLatin1();
        QCOMPARE(fetch(network, "GET", base.resolved(QUrl("/account")), token).status, 200);
        program.terminate();
        // Checks only that the program ends after being asked to, not its exit code.
        QVERIFY(program.waitForFinished());
    }
};

// Sockets and the child process need an event loop but no display, so a core application is
// enough.
QTEST_GUILESS_MAIN(FakeCloudServiceTest)
#include "FakeCloudService_test.moc"

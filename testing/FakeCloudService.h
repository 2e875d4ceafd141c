#pragma once

#include <chrono>
#include <optional>
#include <utility>

#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>

class QTcpServer;
class QTcpSocket;
class QWebSocket;
class QWebSocketServer;

namespace vesk::testing {

/// One request as it reached the fake service.
struct RecordedRequest {
    QByteArray method;
    QByteArray path;      ///< as sent, percent-encoding kept
    QByteArray rawQuery;  ///< as sent, without the "?"
    QList<std::pair<QByteArray, QByteArray>> headers;
    QByteArray body;

    /// The value of the header, matched without regard to case; nothing when it was not sent.
    std::optional<QByteArray> header(const QByteArray &name) const;
};

/// A scripted answer.
struct FakeReply {
    enum class Ending {
        complete,         ///< the whole answer
        dropBeforeAnswer, ///< the connection is closed without an answer
        dropMidBody,      ///< the status, the headers and half the body, then the connection is closed
        never,            ///< nothing is ever sent and the connection stays open
    };

    int status = 200;
    QByteArray body;
    QByteArray contentType = "application/json";
    /// A slow answer: the wait before anything is sent.
    std::chrono::milliseconds delay{0};
    /// A drip: the body goes out this many bytes at a time, `dripInterval` apart (0: at once).
    qsizetype dripBytes = 0;
    std::chrono::milliseconds dripInterval{0};
    Ending ending = Ending::complete;
    /// More header lines, such as a redirect's "Location".
    QList<std::pair<QByteArray, QByteArray>> headers;
    /// A Content-Length other than the body's: the body is sent and the connection closed.
    std::optional<qsizetype> announcedLength;
    /// No Content-Length at all: the body (dripped too, when asked) ends where the service
    /// closes the connection.
    bool omitLength = false;

    static FakeReply json(int status, QByteArray body) { return {status, std::move(body)}; }
    static FakeReply text(int status, QByteArray body) { return {status, std::move(body), "text/plain; charset=utf-8"}; }
};

/// A fake of the whole cloud service on loopback, for tests and for running the application by
/// hand against it: the account endpoints, batch jobs with multipart upload and polling, meeting
/// notes, vocabulary suggestions and the live-transcription WebSocket. It answers from a small
/// model of its own (accounts with tokens, jobs, canned results); scripted answers take
/// precedence, and every request is recorded. Lives on the thread that created it.
class FakeCloudService : public QObject {
    Q_OBJECT

public:
    struct Job {
        QByteArray id;
        QByteArray query;        ///< the submission's raw query
        QByteArray fileName;     ///< of the multipart part
        QByteArray contentType;  ///< of the multipart part
        QByteArray audio;
        int polls = 0;
    };

    explicit FakeCloudService(QObject *parent = nullptr);
    ~FakeCloudService() override;

    /// Listens on 127.0.0.1 (a free port for 0); false when the port cannot be had.
    bool listen(quint16 port = 0);
    quint16 port() const;
    /// "http://127.0.0.1:<port>", the value for "stt.proxyBaseURL".
    QString baseURL() const;

    /// The next `times` requests with this method and path (without query) get `reply`
    /// instead of the service's own answer; `times` < 0 scripts every later one; a path that
    /// ends in "*" stands for every path that begins with the rest. Scripts answer in the order
    /// they were made. A status of 400
    /// or more scripted for "GET" "/v1/stream" refuses the WebSocket handshake.
    void script(const QByteArray &method, const QByteArray &path, FakeReply reply, int times = 1);
    void clearScripts();

    QList<RecordedRequest> requests() const { return requests_; }
    QList<RecordedRequest> requests(const QByteArray &method, const QByteArray &path) const;
    void clearRequests() { requests_.clear(); }

    /// Adds an account (replacing one with that e-mail) and returns its bearer token.
    QByteArray addAccount(const QString &email, const QString &password);
    /// The bearer token of the account; empty when there is none.
    QByteArray tokenFor(const QString &email) const;
    /// The answer of GET /account for the account.
    void setAccountStatus(const QString &email, const QJsonObject &status);

    /// Jobs stay "pending" for this many status requests, then are "done" with `result`.
    void setJobResult(const QJsonObject &result, int pendingPolls = 0);
    /// Jobs end "failed" with this reason instead.
    void setJobFailure(const QString &reason);
    QList<Job> jobs() const { return jobs_.values(); }

    void setAnalysis(const QJsonObject &answer) { analysis_ = answer; }
    void setVocabulary(const QJsonObject &answer) { vocabulary_ = answer; }

    /// A text frame of the live stream that ends a phrase with `text`, as the service sends it.
    static QByteArray finalFrame(const QString &text);
    /// The text frames sent after the end-of-audio message, before the service closes the stream.
    void setStreamFrames(const QList<QByteArray> &frames) { streamFrames_ = frames; }
    /// A stream that never closes after the end of audio.
    void setStreamNeverCloses(bool neverCloses) { streamNeverCloses_ = neverCloses; }
    /// Sends a text frame on every open stream now, while audio may still be arriving.
    void sendStreamFrame(const QByteArray &frame);
    /// Sends a binary frame on every open stream now.
    void sendStreamBinaryFrame(const QByteArray &frame);
    /// The streams whose WebSocket handshake has completed and that are still open. A stream's
    /// request is recorded before its handshake ends.
    int openStreamCount() const { return int(openStreams_.size()); }
    /// Closes every open stream the normal way, whether or not the audio has ended.
    void closeStreams();
    /// Breaks every open stream off without a closing handshake.
    void dropStreams();
    /// The binary messages of all streams, in arrival order (the empty one that ends the audio
    /// included).
    QList<QByteArray> streamMessages() const { return streamMessages_; }
    /// The close code of every stream that has ended, in the order they ended.
    QList<int> streamCloseCodes() const { return streamCloseCodes_; }

signals:
    /// A request was recorded.
    void requestRecorded();

private:
    struct Script {
        QByteArray method;
        QByteArray path;
        FakeReply reply;
        int times;
    };
    struct Account {
        QString password;
        QByteArray token;
        QJsonObject status;
    };
    class Connection;

    void acceptConnections();
    void handle(Connection *connection, const RecordedRequest &request);
    void handleUpgrade(QTcpSocket *socket, const RecordedRequest &request);
    std::optional<FakeReply> takeScript(const QByteArray &method, const QByteArray &path);
    FakeReply serviceReply(const RecordedRequest &request);
    const Account *accountOf(const RecordedRequest &request) const;
    FakeReply submitJob(const RecordedRequest &request);
    FakeReply jobStatus(const QByteArray &id);
    void streamConnected();

    QTcpServer *server_;
    QWebSocketServer *webSockets_;
    QList<RecordedRequest> requests_;
    QList<Script> scripts_;
    QHash<QString, Account> accounts_;
    QHash<QByteArray, Job> jobs_;
    QJsonObject jobResult_;
    int pendingPolls_ = 0;
    std::optional<QString> jobFailure_;
    QJsonObject analysis_;
    QJsonObject vocabulary_;
    QList<QByteArray> streamFrames_;
    bool streamNeverCloses_ = false;
    QList<QByteArray> streamMessages_;
    QList<int> streamCloseCodes_;
    QList<QWebSocket *> openStreams_;
    int nextId_ = 1;
};

} // namespace vesk::testing

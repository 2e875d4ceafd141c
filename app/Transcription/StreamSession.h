#pragma once

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <QCoro/QCoroTask>

#include "Cloud/CloudRequest.h"
#include "Cloud/ExchangeError.h"
#include "Platform/Timer.h"

class QWebSocket;

namespace spdlog {
class logger;
}

namespace vesk {

/// One live transcription over the cloud service's WebSocket "/v1/stream": the caller pushes
/// 16 kHz mono 16-bit audio in, every final phrase comes back through the callback at once, and
/// finish() returns all of them joined. One session per stream; it is not reused.
///
/// The session and its socket live on the thread that creates it: connect(), finish() and
/// cancel() are called there, and the phrase callback runs there. send() and endAudio() may be
/// called from any thread while the session exists. Keep the session until a finish() it runs
/// has returned; destroying it closes the socket.
class StreamSession : public QObject {
    Q_OBJECT

public:
    using FinalSegmentCallback = std::function<void(const QString &text)>;

    /// How long finish() waits for the service to close the stream after the end of the audio.
    /// The service closes within a second or two once it has transcribed the last audio;
    /// beyond this the stream is taken for lost, so that dictation never hangs on it.
    static constexpr std::chrono::seconds finishTimeout{15};
    /// The text of the error finish() throws when that wait runs out.
    static constexpr const char *finishTimeoutMessage = "The transcription stream did not end in time.";
    /// How long the service may take to accept the stream, as for every cloud request; after
    /// that the stream has failed with "The request timed out.".
    static constexpr std::chrono::milliseconds handshakeTimeout = cloud::requestTimeout;

    /// The largest message the service may send; a larger one ends the stream with
    /// cloud::ExchangeError tooLarge.
    static constexpr qint64 messageLimit = 1024 * 1024;

    explicit StreamSession(TimerFactory timers = eventLoopTimers(), QObject *parent = nullptr);
    ~StreamSession() override;

    /// Set before connect(); called once for every final phrase that is not empty, with its
    /// text as the service sent it, in arrival order.
    void setOnFinalSegment(FinalSegmentCallback callback) { onFinalSegment_ = std::move(callback); }
    /// Set before connect(); called once when the stream has ended, whatever its outcome (after
    /// the phrases), where the session lives, whether or not finish() waits for it; never for a
    /// cancelled session.
    void setOnEnded(std::function<void()> callback) { onEnded_ = std::move(callback); }

    /// Opens the stream: `language` is "auto" or a language code, `token` gives the bearer token
    /// when there is one (AuthManager::bearerToken()), `keyterms` the terms to boost, in order
    /// (empty ones are left out). The stream opens once the token is known, and the audio sent
    /// meanwhile waits for it; a token that cannot be had ends the stream with its error (an
    /// AuthError when the keyring did not answer in time). Nothing is opened when no stream
    /// address can be formed from `proxyBaseURL`; finish() then throws TranscriberError
    /// invalidURL. Once per session.
    void connect(const QString &language, const QString &proxyBaseURL, QCoro::Task<std::optional<QString>> token,
                 const QStringList &keyterms);

    /// Sends one chunk of audio (raw 16-bit little-endian mono samples at 16 kHz) as one binary
    /// message. Chunks sent while the socket is still connecting go out, in order, once it is
    /// open; chunks before connect() or after cancel() are dropped. Never blocks; any thread.
    void send(QByteArray chunk);

    /// Ends the audio now, from any thread: the chunks sent before go out, then the end of the
    /// audio; later chunks are dropped. The phrases the service sends for it arrive through the
    /// callback as ever, without anyone waiting in finish(), which then only waits for the
    /// close. Nothing before connect() or after the audio has ended.
    void endAudio();

    /// Ends the audio and waits for the service to close the stream; returns the final phrases
    /// joined with single spaces. Throws TranscriberError when the service refused the stream
    /// (403 emailNotVerified, 429 quotaExceeded, another status httpError) and
    /// cloud::ExchangeError for every other failure: transport when the connection failed (with
    /// the network's description, as cloud::shownServerText shows it), timedOut when the
    /// handshake took longer than handshakeTimeout or the stream did not end within
    /// finishTimeout of the end of the audio or of the stream's opening, whichever is later,
    /// tooLarge for a message beyond messageLimit, keyringTimedOut when there was no token to
    /// open it with. A second call gives the same outcome again.
    QCoro::Task<QString> finish();

    /// Closes the stream (going away); a waiting finish() returns the phrases so far. Phrases
    /// that arrive afterwards are dropped: the callback hears of none.
    void cancel();

    /// The address of the stream for the base address and query values; nothing when the base
    /// address cannot be formed into one.
    static std::optional<QUrl> streamURL(const QString &proxyBaseURL, const QString &language,
                                         const QStringList &keyterms);

signals:
    /// The waiting finish() has its outcome (in `resumption_`).
    void finishResumed();

private:
    struct Outcome {
        QString text;
        std::exception_ptr error;
    };

    /// Opens the socket once `token` is known, unless the stream has ended meanwhile.
    static QCoro::Task<> openWhenTokenKnown(QPointer<StreamSession> self, QCoro::Task<std::optional<QString>> token,
                                            QUrl url);
    void open(const QUrl &url, const std::optional<QString> &token);
    void sendOutbox();
    void textMessageReceived(const QString &message);
    void socketFailed();
    void endStream();
    void finishTimedOut();
    /// Tells onEnded_ of the end, once.
    void reportEnd();
    void handshakeTimedOut();
    void resumeFinish(Outcome outcome);
    QString joinedPhrases() const;

    std::shared_ptr<spdlog::logger> log_;
    FinalSegmentCallback onFinalSegment_;
    std::function<void()> onEnded_;
    QWebSocket *socket_ = nullptr;
    std::unique_ptr<Timer> finishTimer_;
    std::unique_ptr<Timer> handshakeTimer_;
    QStringList accumulated_;
    bool urlFailed_ = false;
    bool cancelled_ = false;
    bool closing_ = false;
    bool audioEnded_ = false;
    bool opened_ = false;
    std::exception_ptr tokenFailure_;
    std::optional<cloud::ExchangeError> failure_;
    std::optional<int> refusedStatus_;
    std::optional<Outcome> pendingOutcome_;
    std::optional<Outcome> resumption_;
    bool finishWaiting_ = false;

    /// Guards what send() shares with the session's thread: the audio not yet handed to the
    /// socket, whether audio is taken at all, and whether a hand-over is already posted.
    std::mutex outboxLock_;
    QList<QByteArray> outbox_;
    bool acceptsAudio_ = false;
    bool sendPosted_ = false;
};

} // namespace vesk

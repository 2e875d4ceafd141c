/*
 * Runs one live transcription over a WebSocket: audio goes into a locked outbox from any thread,
 * and the session's thread moves it to the socket once the handshake is done. Final phrases come
 * back as text messages, are collected and are passed to the callback. Each way the stream can end
 * sets `pendingOutcome_` once, and the first one to do so decides the result. A waiting finish()
 * is woken by a signal after its result has been put in `resumption_`. The timers bound the
 * handshake and the wait for the end.
 */
#include "Transcription/StreamSession.h"

#include <utility>

#include <QRegularExpression>
#include <QWebSocket>

#include <QCoro/QCoroSignal>

#include "Cloud/CloudJson.h"
#include "Cloud/CloudReply.h"
#include "Cloud/CloudRequest.h"
#include "Log/Log.h"
#include "Settings/AppVersion.h"
#include "Transcription/CloudResults.h"
#include "Transcription/TranscriberError.h"

namespace vesk {
namespace {

/// A refused handshake reaches us only as QWebSocket's error text ("… Unhandled http status
/// code: 429 (Too Many Requests)."); the status is read back out of it.
std::optional<int> refusedHandshakeStatus(const QString &errorText)
{
    static const QRegularExpression status(QStringLiteral("http status code: (\\d{3})"),
                                           QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch match = status.match(errorText);
    // Without a status in the text the failure stays a plain connection failure.
    if (!match.hasMatch())
        return std::nullopt;
    return match.captured(1).toInt();
}

// Two statuses have a kind of their own; another one, such as 503, keeps its number in an HTTP
// error.
TranscriberError handshakeError(int status)
{
    switch (status) {
    case 403:
        return TranscriberError(TranscriberError::Kind::emailNotVerified);
    case 429:
        return TranscriberError(TranscriberError::Kind::quotaExceeded);
    default:
        return TranscriberError::http(status);
    }
}

} // namespace

StreamSession::StreamSession(TimerFactory timers, QObject *parent)
    : QObject(parent)
    , log_(log::logger("com.getvesk.transcription", "StreamSession"))
    , finishTimer_(timers([this] { finishTimedOut(); }))
    , handshakeTimer_(timers([this] { handshakeTimedOut(); }))
{
}

StreamSession::~StreamSession()
{
    // Disconnected first, so that nothing abort() emits reaches a session being destroyed. The
    // socket is a child object, which QObject deletes afterwards.
    if (socket_) {
        socket_->disconnect(this);
        socket_->abort();
    }
}

std::optional<QUrl> StreamSession::streamURL(const QString &proxyBaseURL, const QString &language,
                                             const QStringList &keyterms)
{
    // The first three values describe the samples send() takes. The binary messages carry no
    // header, so these must change together with the audio format.
    cloud::QueryItems query{
        {QStringLiteral("encoding"), QStringLiteral("linear16")},
        {QStringLiteral("sample_rate"), QStringLiteral("16000")},
        {QStringLiteral("channels"), QStringLiteral("1")},
        {QStringLiteral("model"), QStringLiteral("nova-3")},
        {QStringLiteral("smart_format"), QStringLiteral("true")},
        {QStringLiteral("endpointing"), QStringLiteral("500")},
        {QStringLiteral("language"), language == QLatin1String("auto") ? QStringLiteral("multi") : language},
    };
    // The key is repeated for each term: two terms around an empty one give two `keyterm` items,
    // in their order.
    for (const QString &term : keyterms)
        if (!term.isEmpty())
            query.emplace_back(QStringLiteral("keyterm"), term);
    return cloud::streamURL(proxyBaseURL, QStringLiteral("/v1/stream"), query);
}

void StreamSession::connect(const QString &language, const QString &proxyBaseURL,
                            QCoro::Task<std::optional<QString>> token, const QStringList &keyterms)
{
    const std::optional<QUrl> url = streamURL(proxyBaseURL, language, keyterms);
    if (!url) {
        // Leaves `socket_` null; finish() reads this flag to throw instead of waiting.
        urlFailed_ = true;
        return;
    }
    log_->info("stream keyterms={}", keyterms.size());

    socket_ = new QWebSocket(QString(), QWebSocketProtocol::VersionLatest, this);
    // Refused by its header, before its payload is read: a huge message never piles up here.
    socket_->setMaxAllowedIncomingFrameSize(messageLimit);
    // A message may come in several frames, each within the limit, so the whole is bounded too.
    // Going over it closes the socket with CloseCodeTooMuchData, which endStream() looks for.
    socket_->setMaxAllowedIncomingMessageSize(messageLimit);
    // Audio sent during the handshake is still in the outbox; this hands it over without waiting
    // for another chunk.
    QObject::connect(socket_, &QWebSocket::connected, this, [this] {
        handshakeTimer_->stop();
        sendOutbox();
    });
    QObject::connect(socket_, &QWebSocket::textMessageReceived, this, &StreamSession::textMessageReceived);
    QObject::connect(socket_, &QWebSocket::aboutToClose, this, [this] { closing_ = true; });
    // QWebSocket says it is disconnected before it says why: the outcome waits for the error
    // that may follow.
    QObject::connect(socket_, &QWebSocket::disconnected, this, &StreamSession::endStream, Qt::QueuedConnection);
    QObject::connect(socket_, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), this,
                     &StreamSession::socketFailed);
    {
        // Must come before the token is awaited: a token that fails at once ends the stream and
        // turns audio off, and setting this later would turn it on again.
        std::lock_guard lock(outboxLock_);
        acceptsAudio_ = true;
    }
    openWhenTokenKnown(QPointer(this), std::move(token), *url);
}

// Static, with a guarded pointer, because the session may be destroyed while the token is awaited:
// after the wait, members are reached only through `self`, once it is checked. The address is
// taken by value so that it lives in the coroutine. A token task that gives nothing is no failure;
// the stream then opens without a token.
QCoro::Task<> StreamSession::openWhenTokenKnown(QPointer<StreamSession> self,
                                                QCoro::Task<std::optional<QString>> token, QUrl url)
{
    // A stream opened before the keyring has given the token would go out unsigned.
    std::optional<QString> bearer;
    std::exception_ptr failure;
    std::string reason;
    try {
        bearer = co_await std::move(token);
    } catch (const std::exception &error) {
        failure = std::current_exception();
        reason = error.what();
    }
    // The stream may have ended or been cancelled during the wait; opening it now would revive it.
    if (!self || self->pendingOutcome_ || self->cancelled_)
        co_return;
    if (failure) {
        self->log_->error("stream not opened: {}", reason);
        self->tokenFailure_ = failure;
        self->endStream();
        co_return;
    }
    self->open(url, bearer);
}

void StreamSession::open(const QUrl &url, const std::optional<QString> &token)
{
    opened_ = true;
    // QWebSocket keeps no time-out of its own for the handshake.
    handshakeTimer_->start(handshakeTimeout, false);
    // A finish() called before the token was known has not started its timer, so its time begins
    // here.
    if (finishWaiting_)
        finishTimer_->start(finishTimeout, false);
    socket_->open(cloud::makeRequest(url, {token, AppVersion::current(), {}}));
    // The query carries the key terms, which stay out of the log.
    log_->info("stream connected → {}", url.adjusted(QUrl::RemoveQuery).toString().toStdString());
}

// At most one hand-over is posted at a time: chunks that arrive before it runs join the outbox and
// leave with it, in order. The socket is touched only on the session's thread.
void StreamSession::send(QByteArray chunk)
{
    std::lock_guard lock(outboxLock_);
    if (!acceptsAudio_)
        return;
    outbox_.append(std::move(chunk));
    if (sendPosted_)
        return;
    sendPosted_ = true;
    QMetaObject::invokeMethod(this, &StreamSession::sendOutbox, Qt::QueuedConnection);
}

void StreamSession::endAudio()
{
    std::lock_guard lock(outboxLock_);
    if (!acceptsAudio_)
        return;
    // An empty message marks the end of the audio. It goes through the same outbox, so it cannot
    // overtake earlier chunks.
    outbox_.append(QByteArray());
    acceptsAudio_ = false;
    if (sendPosted_)
        return;
    sendPosted_ = true;
    QMetaObject::invokeMethod(this, &StreamSession::sendOutbox, Qt::QueuedConnection);
}

void StreamSession::sendOutbox()
{
    QList<QByteArray> messages;
    {
        std::lock_guard lock(outboxLock_);
        // Cleared even when nothing can be sent yet; otherwise no later chunk would post a
        // hand-over again.
        sendPosted_ = false;
        // Until the handshake is done the audio waits here: QWebSocket would drop it.
        if (!socket_ || socket_->state() != QAbstractSocket::ConnectedState)
            return;
        // Taken out under the lock and sent after it is released, so threads in send() do not wait
        // for the socket.
        messages.swap(outbox_);
    }
    for (const QByteArray &message : std::as_const(messages))
        socket_->sendBinaryMessage(message);
}

void StreamSession::textMessageReceived(const QString &message)
{
    // A cancelled stream's phrases belong to nobody: the service may still send some while
    // the close handshake runs.
    if (cancelled_)
        return;
    DeepgramStreamMessage frame;
    try {
        frame = DeepgramStreamMessage::decode(cloud::parseAnswer(message.toUtf8()));
    } catch (const std::exception &) {
        // Not a frame of ours: skipped, as the service may send others.
        return;
    }
    // Interim results are left out, as their text may still change; only the first alternative of
    // a final one is used.
    if (!frame.isFinal || !frame.channel || frame.channel->alternatives.empty())
        return;
    const QString text = QString::fromStdString(frame.channel->alternatives.front().transcript);
    if (text.isEmpty())
        return;
    accumulated_.append(text);
    if (onFinalSegment_)
        onFinalSegment_(text);
}

void StreamSession::socketFailed()
{
    // Once the stream is closing, its end is not a failure.
    if (pendingOutcome_ || cancelled_ || closing_)
        return;
    // The text can carry what the server sent (the reason of its status line): plain text only.
    const QString text = socket_->errorString();
    refusedStatus_ = refusedHandshakeStatus(text);
    failure_ = cloud::ExchangeError(cloud::ExchangeError::Kind::transport, text);
    // The disconnected signal this may cause is queued, so it arrives after endStream() has set
    // the outcome and changes nothing.
    socket_->abort();
    endStream();
}

void StreamSession::handshakeTimedOut()
{
    // The timer may fire just as the connection succeeds; a connected socket is left alone.
    if (pendingOutcome_ || cancelled_ || socket_->state() == QAbstractSocket::ConnectedState)
        return;
    failure_ = cloud::ExchangeError(cloud::ExchangeError::Kind::timedOut);
    socket_->abort();
    endStream();
}

// Settles the outcome once; later calls return at once. It is reached from the socket's signals,
// the handshake timer, a failed token and cancel().
void StreamSession::endStream()
{
    if (pendingOutcome_)
        return;
    handshakeTimer_->stop();
    {
        std::lock_guard lock(outboxLock_);
        acceptsAudio_ = false;
        outbox_.clear();
    }
    Outcome outcome;
    if (tokenFailure_) {
        outcome.error = tokenFailure_;
    } else if (refusedStatus_ && *refusedStatus_ >= 400) {
        log_->error("stream handshake failed: HTTP {}", *refusedStatus_);
        outcome.error = std::make_exception_ptr(handshakeError(*refusedStatus_));
    } else if (failure_) {
        log_->error("stream failed: {}", failure_->what());
        outcome.error = std::make_exception_ptr(*failure_);
    } else if (socket_ && socket_->closeCode() == QWebSocketProtocol::CloseCodeTooMuchData) {
        log_->error("stream failed: a message was larger than {} bytes", messageLimit);
        outcome.error = std::make_exception_ptr(cloud::ExchangeError(cloud::ExchangeError::Kind::tooLarge));
    } else {
        outcome.text = joinedPhrases();
        log_->info("stream closed: phrases={} characters={}", accumulated_.size(), outcome.text.size());
    }
    pendingOutcome_ = outcome;
    reportEnd();
    if (finishWaiting_)
        resumeFinish(outcome);
}

void StreamSession::reportEnd()
{
    // The callback is taken out before it is called, so it cannot run twice.
    if (onEnded_ && !cancelled_)
        std::exchange(onEnded_, nullptr)();
}

QCoro::Task<QString> StreamSession::finish()
{
    if (!socket_) {
        // A session cancelled before connect() has no socket either, but gives its empty text
        // instead of an error.
        if (urlFailed_ || !cancelled_)
            throw TranscriberError(TranscriberError::Kind::invalidURL);
        co_return joinedPhrases();
    }
    if (!audioEnded_) {
        audioEnded_ = true;
        {
            std::lock_guard lock(outboxLock_);
            // After endAudio() the marker is already queued, so a second one is not added.
            if (acceptsAudio_)
                outbox_.append(QByteArray());
            acceptsAudio_ = false;
        }
        sendOutbox();
    }
    Outcome outcome;
    // The stream may have ended before anyone asked. The outcome is kept, so a repeated call gives
    // it again.
    if (pendingOutcome_) {
        outcome = *pendingOutcome_;
    } else {
        finishWaiting_ = true;
        // The wait for the token has a bound of its own; the stream's starts once it opens.
        if (opened_)
            finishTimer_->start(finishTimeout, false);
        co_await qCoro(this, &StreamSession::finishResumed);
        outcome = *std::exchange(resumption_, std::nullopt);
    }
    if (outcome.error)
        std::rethrow_exception(outcome.error);
    co_return outcome.text;
}

void StreamSession::finishTimedOut()
{
    if (pendingOutcome_)
        return;
    log_->error("stream did not end within {} s of the end of the audio", finishTimeout.count());
    // Set before abort(), so that whatever the socket reports while closing finds the stream
    // already settled as timed out.
    pendingOutcome_ = Outcome{
        {}, std::make_exception_ptr(cloud::ExchangeError(cloud::ExchangeError::Kind::timedOut, finishTimeoutMessage))};
    socket_->abort();
    reportEnd();
    if (finishWaiting_)
        resumeFinish(*pendingOutcome_);
}

void StreamSession::cancel()
{
    {
        std::lock_guard lock(outboxLock_);
        acceptsAudio_ = false;
        outbox_.clear();
    }
    cancelled_ = true;
    if (socket_) {
        // Only an open connection can do the close handshake; one still being set up is dropped.
        if (socket_->state() == QAbstractSocket::ConnectedState)
            socket_->close(QWebSocketProtocol::CloseCodeGoingAway);
        else
            socket_->abort();
    }
    // The waiting caller gets the phrases now, without waiting for the service to answer the
    // close.
    if (finishWaiting_)
        resumeFinish({joinedPhrases(), nullptr});
    // A socket that never got as far as connecting says nothing more.
    if (socket_ && socket_->state() == QAbstractSocket::UnconnectedState)
        endStream();
}

// The order counts: emitting the signal can continue finish() at once, and that reads
// `resumption_`. Clearing `finishWaiting_` first keeps a later endStream() from waking it a second
// time.
void StreamSession::resumeFinish(Outcome outcome)
{
    finishWaiting_ = false;
    finishTimer_->stop();
    resumption_ = std::move(outcome);
    emit finishResumed();
}

QString StreamSession::joinedPhrases() const
{
    return accumulated_.join(QLatin1Char(' '));
}

} // namespace vesk

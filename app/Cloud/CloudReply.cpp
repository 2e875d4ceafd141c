#include "Cloud/CloudReply.h"

#include <QBuffer>
#include <QDateTime>
#include <QElapsedTimer>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QStringDecoder>
#include <QTimer>

#include <QCoro/QCoroNetworkReply>
#include <QCoro/QCoroSignal>

#include "Cloud/ServerText.h"

namespace vesk::cloud {
namespace {

// How much of an answer waits in the network layer before it is taken; the rest waits in the
// socket, so an answer that is refused never piles up in memory first.
constexpr qint64 readBufferBytes = 1024 * 1024;

/// A body the network layer can read once only. Qt repeats a request on its own when its
/// connection closes before an answer, by rewinding the body; a sequential device cannot be
/// rewound, so Qt reports the failure instead of sending the request a second time.
class SendOnceBody final : public QIODevice {
public:
    explicit SendOnceBody(std::unique_ptr<QIODevice> source) : source_(std::move(source))
    {
        open(QIODevice::ReadOnly);
    }
    bool isSequential() const override { return true; }
    // Refused quietly: the network layer asks when it would send the request again.
    bool seek(qint64) override { return false; }
    bool reset() override { return false; }
    qint64 bytesAvailable() const override { return source_->bytesAvailable() + QIODevice::bytesAvailable(); }
    bool atEnd() const override { return source_->atEnd() && QIODevice::bytesAvailable() == 0; }

protected:
    qint64 readData(char *data, qint64 maximum) override { return source_->read(data, maximum); }
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    std::unique_ptr<QIODevice> source_;
};

bool isTransportFailure(QNetworkReply::NetworkError error)
{
    // Qt's own ranges: the connection (1-99), a proxy (101-199) and the protocol (301-399)
    // failed; 200-299 and 400-499 only mirror an HTTP status that did arrive.
    const int code = int(error);
    return (code >= 1 && code < 200) || (code >= 300 && code < 400);
}

std::optional<std::chrono::seconds> retryAfterOf(const QNetworkReply &reply)
{
    const QByteArray value = reply.rawHeader("Retry-After").trimmed();
    if (value.isEmpty())
        return std::nullopt;
    bool isNumber = false;
    const qlonglong seconds = value.toLongLong(&isNumber);
    if (isNumber)
        return seconds < 0 ? std::nullopt : std::optional(std::chrono::seconds(seconds));
    // An HTTP date always says GMT, which Qt's RFC 2822 reader wants as an offset.
    QString date = QString::fromLatin1(value);
    if (date.endsWith(QLatin1String(" GMT")))
        date = date.chopped(4) + QLatin1String(" +0000");
    const QDateTime at = QDateTime::fromString(date, Qt::RFC2822Date);
    if (!at.isValid())
        return std::nullopt;
    return std::chrono::seconds(std::max<qint64>(0, QDateTime::currentDateTimeUtc().secsTo(at)));
}

struct DeleteLater {
    void operator()(QObject *object) const { object->deleteLater(); }
};

/// The answer as it arrives: kept in memory or written to its sink, refused as soon as it grows
/// past the limit, and given the time its size allows.
class Arrival {
public:
    Arrival(QNetworkReply &reply, AnswerLimits limits, QIODevice *sink)
        : reply_(reply), limits_(limits), sink_(sink), deadline_(new QTimer(&reply))
    {
        started_.start();
        deadline_->setSingleShot(true);
        QObject::connect(deadline_, &QTimer::timeout, &reply, [this] {
            pastDeadline = true;
            reply_.abort();
        });
        deadline_->start(limits.deadline);
    }

    void announced(qint64 length)
    {
        if (length > limits_.maximumBytes)
            return refuse();
        announced_ = length;
        extendDeadline();
    }

    void take(const QByteArray &chunk)
    {
        if (tooLarge || notKept)
            return;
        received += chunk.size();
        if (received > limits_.maximumBytes)
            return refuse();
        if (!sink_) {
            body += chunk;
        } else if (sink_->write(chunk) != chunk.size()) {
            notKept = true;
            reply_.abort();
            return;
        }
        extendDeadline();
    }

    void stop() { deadline_->stop(); }

    QByteArray body;
    qint64 received = 0;
    bool tooLarge = false;
    bool pastDeadline = false;
    bool notKept = false;

private:
    void refuse()
    {
        tooLarge = true;
        body = QByteArray();
        reply_.abort();
    }

    // A large answer on a slow link may take its time, as long as it keeps coming at the
    // slowest rate on average (and never falls silent beyond the request's transfer time-out).
    void extendDeadline()
    {
        if (limits_.slowestRate <= 0 || pastDeadline)
            return;
        const qint64 bytes = std::max(announced_, received);
        const auto allowed = limits_.deadline + std::chrono::milliseconds(bytes * 1000 / limits_.slowestRate);
        const auto left = allowed - std::chrono::milliseconds(started_.elapsed());
        deadline_->start(std::max(left, std::chrono::milliseconds::zero()));
    }

    QNetworkReply &reply_;
    AnswerLimits limits_;
    QIODevice *sink_;
    QTimer *deadline_;
    QElapsedTimer started_;
    qint64 announced_ = 0;
};

} // namespace

QNetworkReply *sendOnce(QNetworkAccessManager &network, QNetworkRequest request, const QByteArray &method,
                        std::unique_ptr<QIODevice> body, qint64 length)
{
    request.setAttribute(QNetworkRequest::DoNotBufferUploadDataAttribute, true);
    request.setHeader(QNetworkRequest::ContentLengthHeader, length);
    auto *device = new SendOnceBody(std::move(body));
    QNetworkReply *reply = network.sendCustomRequest(request, method, device);
    device->setParent(reply);
    return reply;
}

QCoro::Task<CloudReply> send(QNetworkAccessManager &network, QNetworkRequest request, QByteArray method,
                             QByteArray body, AnswerLimits limits, QIODevice *sink)
{
    QNetworkReply *sent = nullptr;
    if (body.isEmpty() && method != "POST") {
        sent = network.sendCustomRequest(request, method);
    } else {
        const qint64 length = body.size();
        auto buffer = std::make_unique<QBuffer>();
        buffer->setData(std::move(body));
        buffer->open(QIODevice::ReadOnly);
        sent = sendOnce(network, request, method, std::move(buffer), length);
    }
    co_return co_await answerOf(sent, limits, sink);
}

QCoro::Task<CloudReply> answerOf(QNetworkReply *sent, AnswerLimits limits, QIODevice *sink)
{
    // Deleted later: the wait may end inside one of the reply's own signals.
    const std::unique_ptr<QNetworkReply, DeleteLater> reply(sent);
    reply->setReadBufferSize(readBufferBytes);
    QNetworkReply *raw = reply.get();
    auto arrival = std::make_shared<Arrival>(*raw, limits, sink);
    QObject::connect(raw, &QNetworkReply::metaDataChanged, raw, [raw, arrival] {
        const QVariant announced = raw->header(QNetworkRequest::ContentLengthHeader);
        if (announced.isValid() && !arrival->tooLarge)
            arrival->announced(announced.toLongLong());
    });
    QObject::connect(raw, &QNetworkReply::readyRead, raw, [raw, arrival] { arrival->take(raw->readAll()); });

    if (!reply->isFinished())
        co_await qCoro(raw, &QNetworkReply::finished);
    arrival->stop();
    if (reply->isOpen())
        arrival->take(reply->readAll());
    using Kind = ExchangeError::Kind;
    if (arrival->tooLarge)
        throw ExchangeError(Kind::tooLarge);
    if (arrival->notKept)
        throw ExchangeError(Kind::answerNotKept);
    if (arrival->pastDeadline || reply->error() == QNetworkReply::OperationCanceledError)
        throw ExchangeError(Kind::timedOut);
    // The network layer wanted to send the request again after the connection closed unanswered,
    // and the body refused (SendOnceBody); the service may have acted on the first one.
    if (reply->error() == QNetworkReply::ContentReSendError)
        throw ExchangeError(Kind::transport, QStringLiteral("The connection closed before the service answered."));
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // An answer cut short is no answer, even when the network layer let it pass: half a JSON
    // document may still parse, and half a status is not the service's word. A compressed body
    // is measured by its unpacking instead, which fails when it is cut.
    const QVariant announced = reply->header(QNetworkRequest::ContentLengthHeader);
    if (status.isValid() && announced.isValid() && !reply->hasRawHeader("Content-Encoding")
        && arrival->received < announced.toLongLong())
        throw ExchangeError(Kind::cutShort);
    if (isTransportFailure(reply->error()) || (!status.isValid() && reply->error() != QNetworkReply::NoError))
        throw ExchangeError(Kind::transport, reply->errorString());
    if (!status.isValid())
        co_return CloudReply{0, std::move(arrival->body), std::nullopt};
    co_return CloudReply{status.toInt(), std::move(arrival->body), retryAfterOf(*reply)};
}

QString errorBodyText(const QByteArray &body, int status)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(body);
    if (decoder.hasError())
        return QStringLiteral("HTTP %1").arg(status);
    return shownServerText(std::move(text));
}

} // namespace vesk::cloud

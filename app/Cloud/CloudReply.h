#pragma once

#include <chrono>
#include <memory>
#include <optional>

#include <QByteArray>
#include <QString>

#include <QCoro/QCoroTask>

#include "Cloud/CloudRequest.h"
#include "Cloud/ExchangeError.h"

class QIODevice;
class QNetworkAccessManager;
class QNetworkReply;
class QNetworkRequest;

namespace vesk::cloud {

/// The largest answer of an ordinary request (the account, sign-in, notes, vocabulary, a job's
/// submission): far beyond any real one, small enough that a hostile answer costs little.
inline constexpr qint64 ordinaryAnswerLimit = 8 * 1024 * 1024;
/// The largest job status answer, which carries the whole result of a long recording.
inline constexpr qint64 jobResultLimit = 256 * 1024 * 1024;
/// The slowest a job's result may arrive on average, in bytes per second: a result of 8 MB
/// is given its deadline and four minutes more.
inline constexpr qint64 resultDownloadRate = 32 * 1024;

/// What an answer may cost.
struct AnswerLimits {
    qint64 maximumBytes = ordinaryAnswerLimit;
    /// The whole exchange, from sending to the last byte of the answer. The request's transfer
    /// time-out (makeRequest) only limits a silence, so without this a slow drip could hold a
    /// request forever.
    std::chrono::milliseconds deadline = requestTimeout;
    /// When not 0, the deadline grows by a second for every this many bytes announced (by
    /// Content-Length) or received, whichever is more: a large answer may take its time on a
    /// slow link as long as it keeps coming at this rate on average.
    qint64 slowestRate = 0;
};

/// An answer of the cloud service, complete as announced.
struct CloudReply {
    /// The HTTP status; 0 when the answer was not an HTTP answer.
    int status = 0;
    QByteArray body;
    /// The wait the service asked for in "Retry-After" (seconds or an HTTP date), when it did.
    std::optional<std::chrono::seconds> retryAfter;
};

/// Sends the request with the method and body and waits for the whole answer, without blocking
/// the thread's event loop. A request with a body (and every POST) is sent at most once: the
/// network layer may not repeat it on its own when a connection closes early, since the
/// service may already have acted on it. Throws ExchangeError when no complete answer came
/// (tooLarge beyond the limit, refused while it arrived, so no more than the limit is held).
///
/// With a `sink` the answer's body is written there as it arrives, and CloudReply::body stays
/// empty: an answer of hundreds of megabytes is never held in memory. A sink that refuses a
/// write ends the request with ExchangeError answerNotKept.
QCoro::Task<CloudReply> send(QNetworkAccessManager &network, QNetworkRequest request, QByteArray method,
                             QByteArray body = {}, AnswerLimits limits = {}, QIODevice *sink = nullptr);

/// Starts a request whose body of `length` bytes is read from `body`, which the reply takes
/// over; the network layer cannot rewind it, so the request is never sent a second time.
QNetworkReply *sendOnce(QNetworkAccessManager &network, QNetworkRequest request, const QByteArray &method,
                        std::unique_ptr<QIODevice> body, qint64 length);

/// Waits for the whole answer of a request already sent, without blocking the thread's event
/// loop, and deletes the reply. Throws ExchangeError when no complete answer came, as send().
QCoro::Task<CloudReply> answerOf(QNetworkReply *reply, AnswerLimits limits = {}, QIODevice *sink = nullptr);

/// A raw answer body as it may be shown to the user: the text when it is valid UTF-8, cut to
/// a readable length; "HTTP " and the status when it is not.
QString errorBodyText(const QByteArray &body, int status);

} // namespace vesk::cloud

#pragma once

#include <stdexcept>

#include <QByteArray>
#include <QString>

#include <QCoro/QCoroTask>

class QNetworkAccessManager;
class QNetworkReply;
class QNetworkRequest;

namespace vesk::cloud {

/// The request got no answer: no network, a refused connection, a TLS failure, the time-out.
/// what() is the network layer's description, shown to the user as it stands.
class TransportError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/// An answer of the cloud service.
struct CloudReply {
    /// The HTTP status; 0 when the answer was not an HTTP answer.
    int status = 0;
    QByteArray body;
};

/// Sends the request with the method and body and waits for the whole answer, without blocking
/// the thread's event loop. Throws TransportError when no answer came.
QCoro::Task<CloudReply> send(QNetworkAccessManager &network, QNetworkRequest request, QByteArray method,
                             QByteArray body = {});

/// Waits for the whole answer of a request already sent, without blocking the thread's event
/// loop, and deletes the reply. Throws TransportError when no answer came; a reply aborted by
/// its sender counts as timed out.
QCoro::Task<CloudReply> answerOf(QNetworkReply *reply);

/// A raw answer body as it may be shown to the user: the text when it is valid UTF-8, cut to
/// a readable length; "HTTP " and the status when it is not.
QString errorBodyText(const QByteArray &body, int status);

} // namespace vesk::cloud

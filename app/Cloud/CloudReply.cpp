#include "Cloud/CloudReply.h"

#include <memory>

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QStringDecoder>

#include <QCoro/QCoroNetworkReply>

#include "Cloud/ServerText.h"

namespace vesk::cloud {
namespace {

// Long enough for any sentence a service writes, short enough for an error line; an error
// page of a misconfigured proxy is cut here.
constexpr qsizetype maximumShownCharacters = 300;

} // namespace

QCoro::Task<CloudReply> send(QNetworkAccessManager &network, QNetworkRequest request, QByteArray method,
                             QByteArray body)
{
    co_return co_await answerOf(network.sendCustomRequest(request, method, body));
}

QCoro::Task<CloudReply> answerOf(QNetworkReply *sent)
{
    std::unique_ptr<QNetworkReply> reply(co_await sent);
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (status.isValid())
        co_return CloudReply{status.toInt(), reply->readAll()};
    if (reply->error() == QNetworkReply::OperationCanceledError)
        throw TransportError("The request timed out.");
    if (reply->error() != QNetworkReply::NoError)
        throw TransportError(reply->errorString().toStdString());
    co_return CloudReply{0, reply->readAll()};
}

QString errorBodyText(const QByteArray &body, int status)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(body);
    if (decoder.hasError())
        return QStringLiteral("HTTP %1").arg(status);
    text = withoutControlCharacters(text);
    if (text.size() > maximumShownCharacters) {
        qsizetype cut = maximumShownCharacters;
        if (text.at(cut - 1).isHighSurrogate())
            --cut;
        text = text.left(cut) + QChar(0x2026);
    }
    return text;
}

} // namespace vesk::cloud

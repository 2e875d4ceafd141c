/*
 * Builds the addresses and requests of cloud exchanges. The base address is trimmed and vetted
 * before a path is joined to it, and the stream address is derived from the finished endpoint
 * address, so both pass the same checks.
 */
#include "Cloud/CloudRequest.h"

#include <QHostAddress>

namespace vesk::cloud {
namespace {

QString trimmedSlashes(const QString &text)
{
    // A text of slashes alone, such as "///", ends with begin equal to end and becomes empty,
    // which isUsableBase() then refuses for want of a host.
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && text.at(begin) == u'/')
        ++begin;
    while (end > begin && text.at(end - 1) == u'/')
        --end;
    return text.mid(begin, end - begin);
}

bool isLoopbackHost(const QString &host)
{
    // QHostAddress reads literal addresses and looks up no names, so "localhost" is compared by
    // itself.
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

bool isUsableBase(const QUrl &base)
{
    if (!base.isValid() || base.host().isEmpty() || base.hasQuery() || base.hasFragment())
        return false;
    const QString scheme = base.scheme();
    if (scheme == QLatin1String("https"))
        return true;
    return scheme == QLatin1String("http") && isLoopbackHost(base.host());
}

} // namespace

std::optional<QUrl> endpointURL(const QString &proxyBaseURL, const QString &path, const QueryItems &query)
{
    const QString base = trimmedSlashes(proxyBaseURL);
    // The base is vetted alone, since a "?" in it would swallow the path once they are joined.
    if (!isUsableBase(QUrl(base, QUrl::StrictMode)))
        return std::nullopt;
    QUrl url(base + path, QUrl::StrictMode);
    if (!url.isValid())
        return std::nullopt;
    if (!query.empty()) {
        QByteArray encoded;
        for (const auto &[name, value] : query) {
            if (!encoded.isEmpty())
                encoded += '&';
            // Encoding each part before joining keeps a "&" or "=" inside a value from splitting
            // the query.
            encoded += QUrl::toPercentEncoding(name) + '=' + QUrl::toPercentEncoding(value);
        }
        url.setQuery(QString::fromLatin1(encoded), QUrl::StrictMode);
    }
    return url;
}

std::optional<QUrl> streamURL(const QString &proxyBaseURL, const QString &path, const QueryItems &query)
{
    std::optional<QUrl> url = endpointURL(proxyBaseURL, path, query);
    // The base check admits https and http alone, so whatever is not https here is http.
    if (url)
        url->setScheme(url->scheme() == QLatin1String("https") ? QStringLiteral("wss") : QStringLiteral("ws"));
    return url;
}

QString pathSegment(const QString &value)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(value));
}

QNetworkRequest makeRequest(const QUrl &url, const RequestHeaders &headers, std::chrono::milliseconds timeout)
{
    QNetworkRequest request(url);
    request.setTransferTimeout(int(timeout.count()));
    // Redirects would carry the token to wherever the answer points.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    if (headers.bearerToken)
        request.setRawHeader("Authorization", "Bearer " + headers.bearerToken->toUtf8());
    if (headers.appVersion)
        request.setRawHeader("X-App-Version", headers.appVersion->toUtf8());
    if (!headers.contentType.isEmpty())
        request.setHeader(QNetworkRequest::ContentTypeHeader, headers.contentType);
    return request;
}

} // namespace vesk::cloud

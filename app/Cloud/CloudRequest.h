#pragma once

#include <chrono>
#include <optional>
#include <utility>
#include <vector>

#include <QNetworkRequest>
#include <QString>
#include <QUrl>

namespace vesk::cloud {

/// Every cloud request gives up after this long without an answer.
inline constexpr std::chrono::milliseconds requestTimeout{60'000};

/// Query parameters in the order they are sent.
using QueryItems = std::vector<std::pair<QString, QString>>;

/// The address of one endpoint of the cloud service: the base address with every "/" removed
/// from both ends, then `path` (which begins with "/"), then the query with each name and value
/// percent-encoded. Values that go inside `path` must come through pathSegment().
///
/// Nothing comes back, so that nothing is sent, when the joined text is not a URL, the base is
/// not http(s) with a host, the base carries its own query or fragment, or the base is plain
/// http to another host than this machine: the password and the token never travel unencrypted.
std::optional<QUrl> endpointURL(const QString &proxyBaseURL, const QString &path, const QueryItems &query = {});

/// The address of the live-transcription WebSocket: as endpointURL(), with the base's scheme
/// exchanged for its WebSocket counterpart (https for wss, http for ws), so that the stream is
/// encrypted wherever the account's requests are.
std::optional<QUrl> streamURL(const QString &proxyBaseURL, const QString &path, const QueryItems &query = {});

/// One value inside a path, percent-encoded so that "/", "?", "#" and the like stay data.
QString pathSegment(const QString &value);

/// What a request carries besides its address.
struct RequestHeaders {
    /// Sent as "Authorization: Bearer <token>" when present.
    std::optional<QString> bearerToken;
    /// Sent as "X-App-Version" when present: the application's version, on the few requests
    /// that carry it.
    std::optional<QString> appVersion;
    /// Sent as "Content-Type" when not empty.
    QByteArray contentType;
};

/// The request for `url` with the common headers and time-out of every cloud request.
QNetworkRequest makeRequest(const QUrl &url, const RequestHeaders &headers,
                            std::chrono::milliseconds timeout = requestTimeout);

} // namespace vesk::cloud

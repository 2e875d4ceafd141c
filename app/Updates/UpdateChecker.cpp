/*
 * Asks a web feed for the latest release and compares its version with the running one. Timed and
 * user-initiated checks both pass canCheckForUpdates() and enter runCheck(), a coroutine that
 * awaits fetch() and turns its result or exception into a log line, a message or the updateFound
 * signal. The checking flag keeps these checks from overlapping, so runCheck() clears it on
 * success and on failure alike. The wait can outlast the object, which is why members are used
 * again only after a check that it still exists.
 */
#include "Updates/UpdateChecker.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QVersionNumber>

#include <QCoro/QCoroNetworkReply>

#include <nlohmann/json.hpp>

#include "Log/Log.h"
#include "Models/BoundedJson.h"

namespace vesk {
namespace {

bool isWebAddress(const QUrl &url)
{
    return url.isValid() && !url.host().isEmpty()
        && (url.scheme() == QLatin1String("https") || url.scheme() == QLatin1String("http"));
}

// In bytes, 65,536; a body of exactly this size is still accepted.
constexpr qint64 maximumFeedSize = 64 * 1024;

} // namespace

QString description(UpdateCheckError error)
{
    switch (error) {
    case UpdateCheckError::unreachable:
        return QStringLiteral("The update feed could not be reached.");
    case UpdateCheckError::invalidFeed:
        return QStringLiteral("The update feed is not valid.");
    case UpdateCheckError::failed:
        return QStringLiteral("The update check failed.");
    }
    return {};
}

// configured_ reads the member feedUrl_, not the moved-from parameter, so feedUrl_ must stay
// declared before it in the class.
UpdateChecker::UpdateChecker(QUrl feedUrl, QString currentVersion, QNetworkAccessManager *network,
                             const TimerFactory &timers, QObject *parent)
    : QObject(parent)
    , feedUrl_(std::move(feedUrl))
    , currentVersion_(std::move(currentVersion))
    , network_(network)
    , configured_(isWebAddress(feedUrl_))
    , timer_(timers([this] { checkForUpdatesInBackground(); }))
    , log_(log::logger("com.getvesk.app", "UpdateChecker"))
{
}

void UpdateChecker::setAutomaticCheckInterval(std::chrono::milliseconds interval)
{
    // Remembered even when the feed is not configured, though the timer is not started then.
    automaticCheckInterval_ = interval;
    if (configured_)
        timer_->start(interval, true);
}

void UpdateChecker::checkForUpdates()
{
    // The task is dropped: a QCoro coroutine starts at once, so the checking flag is set before a
    // second call can get here.
    if (canCheckForUpdates())
        runCheck(true);
}

void UpdateChecker::checkForUpdatesInBackground()
{
    if (canCheckForUpdates())
        runCheck(false);
}

QCoro::Task<> UpdateChecker::runCheck(bool userInitiated)
{
    setChecking(true);
    // Taken before the wait, and null afterwards if the checker was destroyed meanwhile.
    const QPointer<UpdateChecker> self(this);
    std::optional<UpdateInfo> update;
    // The handlers only store the failure, because logging and messages need members and the check
    // of `self` has to come first.
    std::optional<UpdateCheckFailure> failure;
    try {
        update = co_await fetch();
    } catch (const UpdateCheckFailure &caught) {
        failure = caught;
    } catch (const std::exception &caught) {
        // Whatever ends the check ends it: otherwise it would stay "checking" and the menu item
        // disabled for good.
        failure = UpdateCheckFailure{UpdateCheckError::failed, QString::fromUtf8(caught.what())};
    } catch (...) {
        failure = UpdateCheckFailure{UpdateCheckError::failed, QStringLiteral("unknown error")};
    }
    if (!self)
        co_return;
    if (failure) {
        log_->warn("update check failed: {} ({})", description(failure->error).toStdString(),
                   failure->detail.toStdString());
        // A failed background check leaves its trace in the log alone.
        if (userInitiated)
            setUserMessage(description(failure->error), {});
        setChecking(false);
        co_return;
    }
    if (userInitiated) {
        if (update)
            setUserMessage(QStringLiteral("Vesk %1 is available.").arg(update->version), update->downloadUrl);
        else
            setUserMessage(QStringLiteral("Vesk %1 is the newest version.").arg(currentVersion_), {});
    }
    // Cleared before updateFound, so a slot may start another check. The signal comes last because
    // a slot might also delete this object.
    setChecking(false);
    if (update)
        emit updateFound(*update, userInitiated);
}

QCoro::Task<std::optional<UpdateInfo>> UpdateChecker::fetch()
{
    // Nothing of this object is touched after the wait: it may be gone by then.
    const QVersionNumber current = QVersionNumber::fromString(currentVersion_);
    QNetworkRequest request(feedUrl_);
    // Milliseconds; a stalled transfer is aborted and then shows up below as a reply error, hence
    // as `unreachable`.
    request.setTransferTimeout(30'000);
    request.setRawHeader("Accept", "application/json");
    // The unique_ptr deletes the reply on each way out, the throws included.
    std::unique_ptr<QNetworkReply> reply(co_await network_->get(request));
    if (reply->error() != QNetworkReply::NoError)
        throw UpdateCheckFailure{UpdateCheckError::unreachable, reply->errorString()};
    if (reply->bytesAvailable() > maximumFeedSize)
        throw UpdateCheckFailure{UpdateCheckError::invalidFeed, QStringLiteral("the answer is too large")};

    const QByteArray body = reply->readAll();
    nlohmann::json feed;
    try {
        feed = parseBoundedJson(std::string_view(body.constData(), std::size_t(body.size())));
    } catch (const DecodingError &error) {
        throw UpdateCheckFailure{UpdateCheckError::invalidFeed, QString::fromStdString(error.what())};
    }
    // The text of a member, or an empty one when it is missing or not a text.
    const auto text = [&feed](const char *name) {
        // On a JSON value that is not an object find() gives end(), so that too reads as an empty
        // text.
        const auto member = feed.find(name);
        return member != feed.end() && member->is_string() ? QString::fromStdString(member->get<std::string>())
                                                            : QString();
    };
    const QString version = text("version");
    // Only the leading numbers count: "1.2.0-beta" compares as 1.2.0, and "v1.2" is null and
    // refused.
    const QVersionNumber available = QVersionNumber::fromString(version);
    if (available.isNull())
        throw UpdateCheckFailure{UpdateCheckError::invalidFeed, QStringLiteral("no version in the answer")};

    // Compared number by number, so 1.10.0 is newer than 1.9.0. An unreadable running version is
    // null, which makes the feed's version newer.
    if (QVersionNumber::compare(available, current) <= 0)
        co_return std::nullopt;
    const QUrl downloadUrl(text("url"));
    co_return UpdateInfo{version, isWebAddress(downloadUrl) ? downloadUrl : QUrl()};
}

void UpdateChecker::setChecking(bool checking)
{
    if (checking == checking_)
        return;
    checking_ = checking;
    emit canCheckForUpdatesChanged();
}

void UpdateChecker::setUserMessage(const QString &message, const QUrl &downloadUrl)
{
    // Both fields are set before the signal, so a listener never sees a new message with the old
    // link.
    userMessage_ = message;
    userDownloadUrl_ = downloadUrl;
    emit userMessageChanged();
}

} // namespace vesk

#pragma once

#include <chrono>
#include <memory>
#include <optional>

#include <QObject>
#include <QUrl>

#include <QCoro/QCoroTask>

#include "Platform/Timer.h"

class QNetworkAccessManager;

namespace spdlog {
class logger;
}

namespace vesk {

/// A newer release announced by the update feed.
struct UpdateInfo {
    QString version;
    /// Where the release can be downloaded; empty when the feed names no http(s) address.
    QUrl downloadUrl;
};

/// Why a check failed.
enum class UpdateCheckError {
    unreachable, ///< "The update feed could not be reached."
    invalidFeed, ///< "The update feed is not valid."
    failed,      ///< "The update check failed." (any other failure)
};
QString description(UpdateCheckError error);

/// Checks an HTTP(S) feed for a newer release. The feed answers a GET with the JSON object
/// {"version": "1.2.0", "url": "https://…"} ("url" optional); a version greater than the
/// running one is an update. With an empty or non-http(s) feed address nothing is ever checked.
///
/// Background checks run on the automatic schedule and on request and report only found
/// updates; a user-initiated check also reports its outcome as `userMessage`.
class UpdateChecker : public QObject {
    Q_OBJECT

public:
    /// `timers` runs the automatic schedule.
    UpdateChecker(QUrl feedUrl, QString currentVersion, QNetworkAccessManager *network,
                  const TimerFactory &timers = eventLoopTimers(), QObject *parent = nullptr);

    bool isConfigured() const { return configured_; }
    /// True when a check can start now: the feed is configured and no check is running.
    bool canCheckForUpdates() const { return configured_ && !checking_; }
    QString userMessage() const { return userMessage_; }
    QUrl userDownloadUrl() const { return userDownloadUrl_; }

    /// Checks at this interval from now on (nothing when the feed is not configured).
    void setAutomaticCheckInterval(std::chrono::milliseconds interval);
    std::chrono::milliseconds automaticCheckInterval() const { return automaticCheckInterval_; }

    void checkForUpdates();
    void checkForUpdatesInBackground();

    /// Fetches the feed once and compares; no update is an empty optional.
    QCoro::Task<std::optional<UpdateInfo>> fetch();

signals:
    void canCheckForUpdatesChanged();
    /// A check found an update.
    void updateFound(const vesk::UpdateInfo &update, bool userInitiated);
    void userMessageChanged();

private:
    QCoro::Task<> runCheck(bool userInitiated);
    void setChecking(bool checking);
    void setUserMessage(const QString &message, const QUrl &downloadUrl);

    QUrl feedUrl_;
    QString currentVersion_;
    QNetworkAccessManager *network_;
    bool configured_;
    bool checking_ = false;
    QString userMessage_;
    QUrl userDownloadUrl_;
    std::unique_ptr<Timer> timer_;
    std::chrono::milliseconds automaticCheckInterval_{0};
    std::shared_ptr<spdlog::logger> log_;
};

/// Thrown by UpdateChecker::fetch.
struct UpdateCheckFailure {
    UpdateCheckError error;
    QString detail;
};

} // namespace vesk

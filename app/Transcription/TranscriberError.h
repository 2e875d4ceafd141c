#pragma once

#include <chrono>
#include <exception>
#include <optional>
#include <string>

#include <QString>

namespace vesk {

/// The error of cloud transcription (batch jobs and the live stream); description() is what
/// the screens show.
class TranscriberError : public std::exception {
public:
    enum class Kind {
        httpError,
        notAuthenticated,
        invalidURL,
        emailNotVerified,
        quotaExceeded,
        noTranscript,
        jobFailed,    ///< the service gave up on the job; reason() is its own word on why
        jobTimedOut,  ///< the service did not finish the job within the time a job may take
    };

    explicit TranscriberError(Kind kind, int status = 0);
    /// httpError with the status; 0 when the answer was not an HTTP answer. `retryAfter` is the
    /// wait the answer asked for before the next attempt, when it named one.
    static TranscriberError http(int status, std::optional<std::chrono::seconds> retryAfter = std::nullopt)
    {
        TranscriberError error(Kind::httpError, status);
        error.retryAfter_ = retryAfter;
        return error;
    }
    /// jobFailed with the service's reason, when it gave one.
    static TranscriberError jobFailed(QString reason);

    Kind kind() const { return kind_; }
    int status() const { return status_; }
    QString reason() const { return reason_; }
    std::optional<std::chrono::seconds> retryAfter() const { return retryAfter_; }
    QString description() const;
    const char *what() const noexcept override { return what_.c_str(); }

private:
    Kind kind_;
    int status_;
    QString reason_;
    std::optional<std::chrono::seconds> retryAfter_;
    std::string what_;
};

} // namespace vesk

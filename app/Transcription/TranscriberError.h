#pragma once

#include <exception>
#include <string>

#include <QString>

namespace vesk {

/// The error of cloud transcription (batch jobs and the live stream); description() is what
/// the screens show.
class TranscriberError : public std::exception {
public:
    enum class Kind { httpError, notAuthenticated, invalidURL, emailNotVerified, quotaExceeded, noTranscript };

    explicit TranscriberError(Kind kind, int status = 0);
    /// httpError with the status; 0 when the answer was not an HTTP answer.
    static TranscriberError http(int status) { return TranscriberError(Kind::httpError, status); }

    Kind kind() const { return kind_; }
    int status() const { return status_; }
    QString description() const;
    const char *what() const noexcept override { return what_.c_str(); }

private:
    Kind kind_;
    int status_;
    std::string what_;
};

} // namespace vesk

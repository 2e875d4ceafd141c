#pragma once

#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <string>

#include <QString>

#include <QCoro/QCoroTask>

#include "Cloud/CloudRequest.h"
#include "Models/Transcript.h"
#include "Models/Uuid.h"

class QNetworkAccessManager;

namespace spdlog {
class logger;
}

namespace vesk {

class AppSettings;
class AuthManager;
class MediaRepository;

/// Meeting notes: sends an item's time-stamped transcript to the cloud service (POST
/// /v2/analyze), puts a front matter before the Markdown that comes back and stores the result
/// as the item's analysis. One instance for the life of the application; it keeps no state.
/// Lives on the UI thread.
class AnalysisService {
public:
    /// The errors of the notes; description() is what the detail screens show.
    class AnalysisError : public std::exception {
    public:
        enum class Kind { httpError, notAuthenticated, invalidURL, emailNotVerified };

        explicit AnalysisError(Kind kind, int status = 0, QString body = {});

        Kind kind() const { return kind_; }
        int status() const { return status_; }
        QString description() const;
        const char *what() const noexcept override { return what_.c_str(); }

    private:
        Kind kind_;
        int status_;
        QString body_;
        std::string what_;
    };

    /// What the service answers: the notes as Markdown and, when it saw them, the kind of
    /// meeting and a title.
    struct AnalysisBody {
        std::optional<std::string> type;
        std::optional<std::string> title;
        std::string body;
    };

    /// `requestTimeout` limits the request, as a silence and as a whole.
    AnalysisService(const AppSettings &settings, const AuthManager &auth, MediaRepository &repository,
                    QNetworkAccessManager &network, std::chrono::milliseconds requestTimeout = cloud::requestTimeout);
    ~AnalysisService();

    /// Fetches, builds and stores the notes of the item and returns the stored Markdown.
    /// `instructions` are the user's wishes for the notes. Throws AnalysisError,
    /// cloud::ExchangeError (no usable answer: an answer without its "body" is unreadableAnswer,
    /// the keyring's silence keyringTimedOut), or the library's error when the notes cannot be
    /// stored; a failure stores nothing.
    QCoro::Task<QString> analyze(Transcript transcript, Uuid mediaItemID, std::optional<QString> instructions);

    /// The stored document: a front matter (the meeting's local date and time, the duration,
    /// the number of distinct speakers, the language), an empty line and the service's notes.
    static std::string buildMarkdown(const Transcript &transcript, const std::string &body);

private:
    QCoro::Task<AnalysisBody> fetchAnalysis(const Transcript &transcript, const QString &instructions);

    const AppSettings &settings_;
    const AuthManager &auth_;
    MediaRepository &repository_;
    QNetworkAccessManager &network_;
    std::chrono::milliseconds requestTimeout_;
    std::shared_ptr<spdlog::logger> log_;
};

} // namespace vesk

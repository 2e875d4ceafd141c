#pragma once

#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include "Cloud/CloudRequest.h"

class QNetworkAccessManager;

namespace spdlog {
class logger;
}

namespace vesk {

class AppSettings;
class AuthManager;

/// Asks the cloud service (POST /v1/analyze/vocabulary) which terms of the user's past
/// dictations into one application are worth sending as key terms with later dictations into
/// it. One instance for the life of the application; it keeps no state. Lives on the UI thread.
class VocabularyAnalyzer {
public:
    /// The errors of the analysis; description() is what the vocabulary screen shows.
    class AnalyzerError : public std::exception {
    public:
        enum class Kind { httpError, notAuthenticated, invalidURL, noDictations, decodeFailed };

        explicit AnalyzerError(Kind kind, int status = 0, QString body = {});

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

    /// One suggested term with the service's confidence in it.
    struct Candidate {
        QString term;
        double confidence = 0;

        friend bool operator==(const Candidate &, const Candidate &) = default;
    };

    /// At most this many dictation texts are sent.
    static constexpr qsizetype maximumTranscripts = 200;

    /// `requestTimeout` limits the request, as a silence and as a whole.
    VocabularyAnalyzer(const AppSettings &settings, const AuthManager &auth, QNetworkAccessManager &network,
                       std::chrono::milliseconds requestTimeout = cloud::requestTimeout);
    ~VocabularyAnalyzer();

    /// The service's suggestions in its order, possibly none. `transcripts` go in the order
    /// given (the vocabulary store gives the newest first); only the last maximumTranscripts go. `knownTerms` are the terms the application's
    /// vocabulary already holds; `appName` is left out of the request when absent. Throws
    /// AnalyzerError or cloud::ExchangeError (no answer; an answer that does not read is
    /// decodeFailed); nothing is retried.
    QCoro::Task<std::vector<Candidate>> analyse(QString language, QStringList transcripts, QStringList knownTerms,
                                                std::optional<QString> appName);

private:
    const AppSettings &settings_;
    const AuthManager &auth_;
    QNetworkAccessManager &network_;
    std::chrono::milliseconds requestTimeout_;
    std::shared_ptr<spdlog::logger> log_;
};

} // namespace vesk

/*
 * Sends dictation texts and known terms to the service as one JSON request and turns the answer
 * into candidates, or into an error with a line fit for the screen. The analysis first refuses
 * what cannot be sent, then waits for the bearer token, then for the reply. Only status 200 is
 * decoded; other replies end as an AnalyzerError.
 */
#include "Cloud/VocabularyAnalyzer.h"

#include <nlohmann/json.hpp>

#include "Cloud/AuthManager.h"
#include "Cloud/CloudJson.h"
#include "Cloud/CloudReply.h"
#include "Cloud/CloudRequest.h"
#include "Cloud/ServerText.h"
#include "Log/Log.h"
#include "Models/JsonFields.h"
#include "Settings/AppSettings.h"

namespace vesk {
namespace {

nlohmann::json stringArray(const QStringList &texts)
{
    // Starts as an array on purpose: a default json value is null, and an empty list would then go
    // out as null and not as [].
    nlohmann::json array = nlohmann::json::array();
    for (const QString &text : texts)
        array.push_back(text.toStdString());
    return array;
}

// Runs inside cloud::decodeAnswer. Decoding is all or nothing: one entry without a term or a
// numeric confidence fails the whole answer, so no partial list gets out. Unknown fields are
// ignored.
std::vector<VocabularyAnalyzer::Candidate> decodeKeywords(const nlohmann::json &json)
{
    std::vector<VocabularyAnalyzer::Candidate> candidates;
    const nlohmann::json &keywords = json_fields::required(json_fields::object(json), "keywords");
    if (!keywords.is_array())
        throw DecodingError("\"keywords\" is not an array");
    for (const nlohmann::json &keyword : keywords) {
        json_fields::object(keyword);
        candidates.push_back({QString::fromStdString(json_fields::requiredString(keyword, "term")),
                              json_fields::requiredNumber(keyword, "confidence")});
    }
    return candidates;
}

} // namespace

// what_ is built by description(), which reads the other three members, so it must stay declared
// after them. Status and body are kept for httpError only; for other kinds they are 0 and empty.
VocabularyAnalyzer::AnalyzerError::AnalyzerError(Kind kind, int status, QString body)
    : kind_(kind)
    , status_(kind == Kind::httpError ? status : 0)
    , body_(kind == Kind::httpError ? std::move(body) : QString())
    , what_(description().toStdString())
{
}

QString VocabularyAnalyzer::AnalyzerError::description() const
{
    switch (kind_) {
    // The body goes in last, so a "%1" inside it stays text. The prefix counts toward the limit:
    // "Server error 500: " takes 18 characters, so of a 300-character body 281 remain before the
    // ellipsis.
    case Kind::httpError:
        // The body is the service's: the whole line stays as short as any error line.
        return cloud::shownServerText(QStringLiteral("Server error %1: %2").arg(status_).arg(body_));
    case Kind::notAuthenticated:
        return QStringLiteral("Sign in to analyse vocabulary.");
    case Kind::invalidURL:
        return QStringLiteral("Invalid proxy URL.");
    case Kind::noDictations:
        return QStringLiteral("No dictations to analyse yet.");
    case Kind::decodeFailed:
        return QStringLiteral("Could not parse server response.");
    }
    return {};
}

VocabularyAnalyzer::VocabularyAnalyzer(const AppSettings &settings, const AuthManager &auth,
                                       QNetworkAccessManager &network, std::chrono::milliseconds requestTimeout)
    : settings_(settings)
    , auth_(auth)
    , network_(network)
    , requestTimeout_(requestTimeout)
    , log_(log::logger("com.getvesk.vocabulary", "VocabularyAnalyzer"))
{
}

VocabularyAnalyzer::~VocabularyAnalyzer() = default;

// The arguments are taken by value because the coroutine may outlive the caller's expression. An
// error thrown before the first co_await also reaches the caller through the task, when it is
// awaited.
QCoro::Task<std::vector<VocabularyAnalyzer::Candidate>> VocabularyAnalyzer::analyse(QString language,
                                                                                   QStringList transcripts,
                                                                                   QStringList knownTerms,
                                                                                   std::optional<QString> appName)
{
    if (!auth_.isAuthenticated())
        throw AnalyzerError(AnalyzerError::Kind::notAuthenticated);
    if (transcripts.isEmpty())
        throw AnalyzerError(AnalyzerError::Kind::noDictations);
    const std::optional<QUrl> url =
        cloud::endpointURL(settings_.proxyBaseURL(), QStringLiteral("/v1/analyze/vocabulary"));
    if (!url)
        throw AnalyzerError(AnalyzerError::Kind::invalidURL);
    if (transcripts.size() > maximumTranscripts)
        transcripts = transcripts.mid(transcripts.size() - maximumTranscripts);

    nlohmann::json body{{"language", language.toStdString()},
                        {"transcripts", stringArray(transcripts)},
                        {"known_terms", stringArray(knownTerms)}};
    // An empty name is still sent, as ""; only an absent one leaves the key out.
    if (appName)
        body["app_name"] = appName->toStdString();
    // The coroutine can suspend from here on and uses network_, requestTimeout_ and log_
    // afterwards, so the analyzer must outlive the task.
    const std::optional<QString> token = co_await auth_.bearerToken();
    const QNetworkRequest request =
        cloud::makeRequest(*url, {token, std::nullopt, "application/json"}, requestTimeout_);
    log_->info("analyse \u2192 transcripts={} lang={}", transcripts.size(), language.toStdString());
    // With the default handler dump would throw on invalid UTF-8; replace puts U+FFFD there and
    // the request still goes out.
    const QByteArray encoded =
        QByteArray::fromStdString(body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    const cloud::CloudReply reply = co_await cloud::send(network_, request, "POST", encoded,
                                                         {cloud::ordinaryAnswerLimit, requestTimeout_});

    if (reply.status == 200) {
        try {
            co_return cloud::decodeAnswer(reply.body, decodeKeywords);
        } catch (const cloud::ExchangeError &error) {
            // The reason goes to the log only; the screen gets the general text of decodeFailed.
            log_->error("decode failed: {}", error.what());
            throw AnalyzerError(AnalyzerError::Kind::decodeFailed);
        }
    }
    if (reply.status == 0)
        throw AnalyzerError(AnalyzerError::Kind::httpError, 0, {});
    // The log gets the shortened text without control characters, not the raw body.
    const QString text = cloud::errorBodyText(reply.body, reply.status);
    log_->error("HTTP {}: {}", reply.status, text.toStdString());
    throw AnalyzerError(AnalyzerError::Kind::httpError, reply.status, text);
}

} // namespace vesk

/*
 * Turns a transcript into stored meeting notes in one pass. analyze() checks the sign-in, awaits
 * fetchAnalysis() for the service's answer, lets buildMarkdown() add the front matter and only
 * then writes to the repository. Failures travel as exceptions out of the awaited task, so they
 * skip the write. The service holds references to its collaborators and uses them after each
 * suspension, so it and they must outlive a running analysis.
 */
#include "Transcription/AnalysisService.h"

#include <cmath>
#include <ctime>
#include <set>

#include <nlohmann/json.hpp>

#include "Cloud/AuthManager.h"
#include "Cloud/CloudJson.h"
#include "Cloud/CloudReply.h"
#include "Cloud/CloudRequest.h"
#include "Cloud/ServerText.h"
#include "Database/MediaRepository.h"
#include "Log/Log.h"
#include "Models/JsonFields.h"
#include "Models/UnicodeText.h"
#include "Settings/AppSettings.h"

namespace vesk {
namespace {

/// "yyyy-MM-dd HH:mm" in the local time zone, with the digits of the C locale whatever the
/// user's, so that the front matter reads the same to every program.
std::string meetingTime(Timestamp createdAt)
{
    // Rounds down, not towards zero, so a time before 1970 stays in its own second: -0.5 becomes
    // -1, not 0.
    const auto seconds = std::time_t(std::floor(secondsSince1970(createdAt)));
    std::tm local{};
    // Fails when the year does not fit the struct; the front matter then has an empty meeting time
    // instead of a wrong one.
    if (!::localtime_r(&seconds, &local))
        return {};
    char text[32];
    // The usual result, such as "2024-05-03 09:07", has 16 characters and fits easily. strftime
    // returns 0 if it ever did not, which gives an empty text.
    const std::size_t length = std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", &local);
    return std::string(text, length);
}

// Counts distinct speaker numbers and skips segments without one: speakers 1, 1, 2 and none give
// 2, and a transcript with no speakers gives 0.
std::size_t speakerCount(const Transcript &transcript)
{
    std::set<std::int64_t> speakers;
    for (const TranscriptSegment &segment : transcript.segments) {
        if (segment.speaker)
            speakers.insert(*segment.speaker);
    }
    return speakers.size();
}

AnalysisService::AnalysisBody decodeBody(const nlohmann::json &json)
{
    json_fields::object(json);
    return {json_fields::optionalString(json, "type"), json_fields::optionalString(json, "title"),
            json_fields::requiredString(json, "body")};
}

} // namespace

// Status and body are kept for httpError alone. what_ is filled by calling description(), which
// reads the other three members, so they have to stay declared before it in the class. Building
// the text here lets what() return it without allocating.
AnalysisService::AnalysisError::AnalysisError(Kind kind, int status, QString body)
    : kind_(kind)
    , status_(kind == Kind::httpError ? status : 0)
    , body_(kind == Kind::httpError ? std::move(body) : QString())
    , what_(description().toStdString())
{
}

QString AnalysisService::AnalysisError::description() const
{
    switch (kind_) {
    // The body is inserted by the last arg(), so a "%1" inside the server's text is not taken for
    // a placeholder.
    case Kind::httpError:
        // The body is the service's: the whole line stays as short as any error line.
        return cloud::shownServerText(QStringLiteral("Server error %1: %2").arg(status_).arg(body_));
    case Kind::notAuthenticated:
        return QStringLiteral("Sign in to generate notes");
    case Kind::invalidURL:
        return QStringLiteral("Invalid proxy URL");
    case Kind::emailNotVerified:
        return QStringLiteral("Verify your email first \u2014 check your inbox for the verification link");
    }
    return {};
}

AnalysisService::AnalysisService(const AppSettings &settings, const AuthManager &auth, MediaRepository &repository,
                                 QNetworkAccessManager &network, std::chrono::milliseconds requestTimeout)
    : settings_(settings)
    , auth_(auth)
    , repository_(repository)
    , network_(network)
    , requestTimeout_(requestTimeout)
    , log_(log::logger("com.getvesk.transcription", "AnalysisService"))
{
}

AnalysisService::~AnalysisService() = default;

// The arguments are taken by value so that they live in the coroutine's frame; references to the
// caller's objects could dangle once it suspends.
QCoro::Task<QString> AnalysisService::analyze(Transcript transcript, Uuid mediaItemID,
                                              std::optional<QString> instructions)
{
    if (!auth_.isAuthenticated())
        throw AnalysisError(AnalysisError::Kind::notAuthenticated);
    // Absent and blank instructions become the same empty text. The request carries it as it is,
    // while the repository gets no value.
    const QString trimmed = instructions ? instructions->trimmed() : QString();
    const AnalysisBody answer = co_await fetchAnalysis(transcript, trimmed);

    const std::string markdown = buildMarkdown(transcript, answer.body);
    const MeetingAnalysis analysis{answer.type, answer.title, {}, {}, {}};
    const std::optional<std::string> storedInstructions =
        trimmed.isEmpty() ? std::nullopt : std::optional(trimmed.toStdString());
    repository_.saveAnalysis(analysis, markdown, std::nullopt, storedInstructions, mediaItemID);
    log_->info("analysis saved for {}", mediaItemID.uppercase());
    co_return QString::fromStdString(markdown);
}

// References are enough here because analyze() awaits this at once and its frame keeps both
// objects alive.
QCoro::Task<AnalysisService::AnalysisBody> AnalysisService::fetchAnalysis(const Transcript &transcript,
                                                                          const QString &instructions)
{
    // The address is read at each call, so a changed setting applies to the next analysis. A bad
    // one fails before the token is awaited.
    const std::optional<QUrl> url = cloud::endpointURL(settings_.proxyBaseURL(), QStringLiteral("/v2/analyze"));
    if (!url)
        throw AnalysisError(AnalysisError::Kind::invalidURL);
    const nlohmann::json body{{"transcript", transcript.timestampedText()},
                              {"language", transcript.language},
                              {"instructions", instructions.toStdString()}};
    const std::optional<QString> token = co_await auth_.bearerToken();
    const QNetworkRequest request =
        cloud::makeRequest(*url, {token, std::nullopt, "application/json"}, requestTimeout_);
    log_->info("analyze \u2192 {}", url->toString().toStdString());
    // Invalid UTF-8 in the transcript is replaced; with the default handler, dump() would throw
    // and no notes could be made.
    const QByteArray encoded =
        QByteArray::fromStdString(body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    const cloud::CloudReply reply = co_await cloud::send(network_, request, "POST", encoded,
                                                         {cloud::ordinaryAnswerLimit, requestTimeout_});
    // Only 200 counts as an answer; another success code such as 204 ends as httpError below.
    if (reply.status == 200)
        co_return cloud::decodeAnswer(reply.body, decodeBody);
    // Leaves before the error body is read, so this case carries no text and writes no error line.
    if (reply.status == 0)
        throw AnalysisError(AnalysisError::Kind::httpError, 0, {});
    const QString text = cloud::errorBodyText(reply.body, reply.status);
    log_->error("HTTP {}: {}", reply.status, text.toStdString());
    // Placed after the logging, because emailNotVerified drops the status and the server's text;
    // the log is where they remain.
    if (reply.status == 403)
        throw AnalysisError(AnalysisError::Kind::emailNotVerified);
    throw AnalysisError(AnalysisError::Kind::httpError, reply.status, text);
}

// Trims the notes so that exactly one empty line separates them from the closing "---", whatever
// blank lines the service sent. The language is copied in as the transcript has it.
std::string AnalysisService::buildMarkdown(const Transcript &transcript, const std::string &body)
{
    return "---\nmeeting: " + meetingTime(transcript.createdAt) + "\nduration: " + clockTime(transcript.durationMs)
        + "\nspeakers: " + std::to_string(speakerCount(transcript)) + "\nlanguage: " + transcript.language
        + "\n---\n\n" + trimmedWhitespace(body);
}

} // namespace vesk

#include "Transcription/CloudTranscriber.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTimer>
#include <QUuid>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>
#include <qcoro/qcorotimer.h>

#include "Cloud/AuthManager.h"
#include "Cloud/CloudJson.h"
#include "Cloud/CloudReply.h"
#include "Cloud/CloudRequest.h"
#include "Log/Log.h"
#include "Models/JsonFields.h"
#include "Models/UnicodeText.h"
#include "Settings/AppSettings.h"

namespace vesk {
namespace {

constexpr std::size_t stagingChunkBytes = 1024 * 1024;

QString newUuidText()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

[[noreturn]] void throwFileError(const char *what, const std::filesystem::path &path, int error = errno)
{
    throw std::filesystem::filesystem_error(what, path, std::error_code(error, std::generic_category()));
}

/// A folder of its own in the temporary directory, readable by this user only, that takes
/// whatever it holds along when it goes.
class StagingFolder {
public:
    StagingFolder()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "vesk-upload-XXXXXX").string();
        if (!::mkdtemp(pattern.data()))
            throwFileError("cannot create the upload folder", pattern);
        path_ = pattern;
    }
    ~StagingFolder()
    {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    StagingFolder(const StagingFolder &) = delete;
    StagingFolder &operator=(const StagingFolder &) = delete;

    const std::filesystem::path &path() const { return path_; }

private:
    std::filesystem::path path_;
};

/// A file descriptor that is closed on every way out; a failing close is of no interest.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    FileDescriptor(const FileDescriptor &) = delete;
    FileDescriptor &operator=(const FileDescriptor &) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

void writeAll(int fd, const char *data, std::size_t size, const std::filesystem::path &path)
{
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            throwFileError("cannot write the upload", path);
        }
        data += written;
        size -= std::size_t(written);
    }
}

/// Writes the whole multipart body into `staged`, created new with mode 0600, reading the audio
/// in chunks of 1 MiB. Returns the body's length.
qint64 stageBody(const std::filesystem::path &audio, const std::filesystem::path &staged,
                 const CloudTranscriber::MultipartFrame &frame)
{
    const FileDescriptor out(::open(staged.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (out.get() < 0)
        throwFileError("cannot create the upload", staged);
    const FileDescriptor in(::open(audio.c_str(), O_RDONLY | O_CLOEXEC));
    if (in.get() < 0)
        throwFileError("cannot open the audio file", audio);
    writeAll(out.get(), frame.head.constData(), std::size_t(frame.head.size()), staged);
    std::vector<char> chunk(stagingChunkBytes);
    qint64 total = frame.head.size() + frame.tail.size();
    for (;;) {
        const ssize_t got = ::read(in.get(), chunk.data(), chunk.size());
        if (got < 0) {
            if (errno == EINTR)
                continue;
            throwFileError("cannot read the audio file", audio);
        }
        if (got == 0)
            break;
        writeAll(out.get(), chunk.data(), std::size_t(got), staged);
        total += got;
    }
    writeAll(out.get(), frame.tail.constData(), std::size_t(frame.tail.size()), staged);
    return total;
}

/// What the staging worker hands back: the body's length, or its failure, which must not be
/// thrown across the thread.
struct Staging {
    qint64 length = 0;
    std::exception_ptr error;
};

Staging stageInBackground(std::filesystem::path audio, std::filesystem::path staged,
                          CloudTranscriber::MultipartFrame frame)
{
    try {
        return {stageBody(audio, staged, frame), nullptr};
    } catch (...) {
        return {0, std::current_exception()};
    }
}

QByteArray escapedFileName(const std::string &name)
{
    QByteArray escaped;
    for (const char c : name) {
        if (c == '"')
            escaped += "%22";
        else if (c == '\r')
            escaped += "%0D";
        else if (c == '\n')
            escaped += "%0A";
        else
            escaped += c;
    }
    return escaped;
}

std::int64_t requireMilliseconds(double seconds)
{
    const std::optional<std::int64_t> value = CloudTranscriber::milliseconds(seconds);
    if (!value)
        throw TranscriberError(TranscriberError::Kind::noTranscript);
    return *value;
}

void appendParagraphs(const DeepgramResponse::Results::ParagraphsWrapper &wrapper, std::int64_t channel,
                      std::vector<TranscriptSegment> &segments)
{
    for (const auto &paragraph : wrapper.paragraphs) {
        std::string joined;
        for (const auto &sentence : paragraph.sentences) {
            if (&sentence != &paragraph.sentences.front())
                joined += ' ';
            joined += sentence.text;
        }
        std::string text = trimmedWhitespace(joined);
        if (text.empty())
            continue;
        segments.push_back({requireMilliseconds(paragraph.start), requireMilliseconds(paragraph.end), std::move(text),
                            paragraph.speaker, paragraph.sentiment, channel});
    }
}

void appendUtterances(const std::vector<DeepgramResponse::Utterance> &utterances, std::int64_t channel,
                      std::vector<TranscriptSegment> &segments)
{
    for (const auto &utterance : utterances) {
        if (utterance.channel.value_or(0) != channel)
            continue;
        std::string text = trimmedWhitespace(utterance.transcript);
        if (text.empty())
            continue;
        segments.push_back({requireMilliseconds(utterance.start), requireMilliseconds(utterance.end), std::move(text),
                            utterance.speaker, std::nullopt, channel});
    }
}

} // namespace

CloudTranscriber::CloudTranscriber(const AppSettings &settings, const AuthManager &auth,
                                   QNetworkAccessManager &network, QString appVersion)
    : settings_(settings)
    , auth_(auth)
    , network_(network)
    , appVersion_(std::move(appVersion))
    , log_(log::logger("com.getvesk.transcription", "CloudTranscriber"))
{
}

CloudTranscriber::~CloudTranscriber() = default;

QByteArray CloudTranscriber::mimeType(const std::filesystem::path &audio)
{
    const QString extension = QString::fromStdString(audio.extension().string()).mid(1).toLower();
    static const std::pair<const char *, const char *> types[] = {
        {"m4a", "audio/mp4"}, {"mp3", "audio/mpeg"}, {"wav", "audio/wav"},
        {"ogg", "audio/ogg"}, {"flac", "audio/flac"}, {"webm", "audio/webm"},
    };
    for (const auto &[name, type] : types) {
        if (extension == QLatin1String(name))
            return type;
    }
    return "audio/mp4";
}

CloudTranscriber::MultipartFrame CloudTranscriber::multipartFrame(const QString &boundary,
                                                                  const std::filesystem::path &audio)
{
    const QByteArray dashes = "--" + boundary.toUtf8();
    MultipartFrame frame;
    frame.head = dashes + "\r\n"
        + "Content-Disposition: form-data; name=\"audio\"; filename=\"" + escapedFileName(audio.filename().string())
        + "\"\r\n" + "Content-Type: " + mimeType(audio) + "\r\n" + "\r\n";
    frame.tail = "\r\n" + dashes + "--\r\n";
    return frame;
}

QCoro::Task<QString> CloudTranscriber::submitTranscription(std::filesystem::path url, QString language,
                                                          UploadProgress onUploadProgress)
{
    if (!auth_.isAuthenticated())
        throw TranscriberError(TranscriberError::Kind::notAuthenticated);
    cloud::QueryItems query{{"smart_format", "true"}, {"model", "nova-2"}, {"numerals", "true"},
                            {"paragraphs", "true"}, {"sentiment", "true"}, {"diarize", "true"},
                            {"utterances", "true"}};
    // Exactly "auto" asks the service to find the language; anything else is a code as it stands.
    if (language == QLatin1String("auto"))
        query.emplace_back(QStringLiteral("detect_language"), QStringLiteral("true"));
    else
        query.emplace_back(QStringLiteral("language"), language);
    const std::optional<QUrl> endpoint = cloud::endpointURL(settings_.proxyBaseURL(), QStringLiteral("/v1/jobs"), query);
    if (!endpoint)
        throw TranscriberError(TranscriberError::Kind::invalidURL);

    const QString boundary = newUuidText();
    QNetworkRequest request = cloud::makeRequest(
        *endpoint, {auth_.loadFromKeychain(), appVersion_, "multipart/form-data; boundary=" + boundary.toUtf8()});

    auto folder = std::make_unique<StagingFolder>();
    const std::filesystem::path staged = folder->path() / ("vesk-upload-" + newUuidText().toStdString());
    const MultipartFrame frame = multipartFrame(boundary, url);
    // Away from the UI thread; a named function, as GCC 12 mishandles a lambda inside a co_await.
    QFuture<Staging> staging = QtConcurrent::run(stageInBackground, url, staged, frame);
    const Staging stagingOutcome = co_await staging;
    if (stagingOutcome.error)
        std::rethrow_exception(stagingOutcome.error);
    const qint64 length = stagingOutcome.length;

    log_->info("submit transcription → {}", endpoint->toString().toStdString());
    auto body = std::make_unique<QFile>(QString::fromStdString(staged.string()));
    if (!body->open(QIODevice::ReadOnly))
        throwFileError("cannot read the upload", staged);
    request.setHeader(QNetworkRequest::ContentLengthHeader, length);
    QNetworkReply *sent = network_.post(request, body.get());
    QObject::connect(sent, &QNetworkReply::uploadProgress, sent, [onUploadProgress](qint64 done, qint64 total) {
        if (total > 0 && onUploadProgress)
            onUploadProgress(double(done) / double(total));
    });
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, sent, &QNetworkReply::abort);
    deadline.start(uploadTimeout);
    // On a failure the staged copy goes as the frame unwinds; the file first, then its folder.
    const cloud::CloudReply reply = co_await cloud::answerOf(sent);
    body.reset();
    folder.reset();

    if (reply.status == 202) {
        const JobResponse job = JobResponse::decode(cloud::parseAnswer(reply.body));
        log_->info("job submitted: {}", job.jobId);
        co_return QString::fromStdString(job.jobId);
    }
    if (reply.status == 0)
        throw TranscriberError::http(0);
    log_->error("submit HTTP {}: {}", reply.status, cloud::errorBodyText(reply.body, reply.status).toStdString());
    if (reply.status == 403)
        throw TranscriberError(TranscriberError::Kind::emailNotVerified);
    if (reply.status == 429)
        throw TranscriberError(TranscriberError::Kind::quotaExceeded);
    throw TranscriberError::http(reply.status);
}

QCoro::Task<std::optional<std::vector<TranscriptSegment>>> CloudTranscriber::pollJob(QString jobID,
                                                                                    std::filesystem::path)
{
    const std::optional<QUrl> endpoint =
        cloud::endpointURL(settings_.proxyBaseURL(), QStringLiteral("/v1/jobs/") + cloud::pathSegment(jobID));
    if (!endpoint)
        throw TranscriberError(TranscriberError::Kind::invalidURL);
    const QNetworkRequest request = cloud::makeRequest(*endpoint, {auth_.loadFromKeychain(), appVersion_, {}});
    const cloud::CloudReply reply = co_await cloud::send(network_, request, "GET");
    if (reply.status != 200)
        throw TranscriberError::http(reply.status);

    nlohmann::json answer;
    try {
        answer = cloud::parseAnswer(reply.body);
    } catch (const DecodingError &) {
        throw TranscriberError(TranscriberError::Kind::noTranscript);
    }
    if (!answer.is_object() || !answer.contains("status") || !answer["status"].is_string())
        throw TranscriberError(TranscriberError::Kind::noTranscript);
    const std::string status = answer["status"].get<std::string>();
    if (status == "pending")
        co_return std::nullopt;
    if (status == "done") {
        const auto result = answer.find("result");
        if (result == answer.end() || !result->is_object())
            throw TranscriberError(TranscriberError::Kind::noTranscript);
        co_return parseSegments(DeepgramResponse::decode(*result));
    }
    if (status == "failed") {
        const auto reason = answer.find("error");
        const QString text = reason != answer.end() && reason->is_string()
            ? cloud::errorBodyText(QByteArray::fromStdString(reason->get<std::string>()), reply.status)
            : QString();
        throw TranscriberError::jobFailed(text);
    }
    throw TranscriberError(TranscriberError::Kind::noTranscript);
}

QCoro::Task<QString> CloudTranscriber::transcribe(std::filesystem::path url, QString language,
                                                  std::chrono::milliseconds pollInterval)
{
    QCoro::Task<QString> upload = submitTranscription(url, language, UploadProgress());
    const QString jobID = co_await std::move(upload);
    const auto giveUpAt = std::chrono::steady_clock::now() + jobWaitLimit;
    for (;;) {
        co_await QCoro::sleepFor(pollInterval);
        const std::optional<std::vector<TranscriptSegment>> segments = co_await pollJob(jobID, url);
        if (segments) {
            QStringList texts;
            for (const TranscriptSegment &segment : *segments)
                texts.append(QString::fromStdString(segment.text));
            co_return texts.join(u' ');
        }
        if (std::chrono::steady_clock::now() >= giveUpAt)
            throw TranscriberError(TranscriberError::Kind::jobTimedOut);
    }
}

std::optional<std::int64_t> CloudTranscriber::milliseconds(double seconds)
{
    const double value = std::trunc(seconds * 1000.0);
    if (!std::isfinite(value) || value >= 9223372036854775808.0)
        return std::nullopt;
    return value <= 0 ? 0 : std::int64_t(value);
}

std::vector<TranscriptSegment> CloudTranscriber::parseSegments(const DeepgramResponse &response)
{
    const auto &channels = response.results.channels;
    if (channels.empty())
        throw TranscriberError(TranscriberError::Kind::noTranscript);
    const auto &utterances = response.results.utterances;
    std::vector<TranscriptSegment> segments;
    for (std::size_t index = 0; index < channels.size(); ++index) {
        const auto channel = std::int64_t(index);
        if (channels[index].alternatives.empty())
            continue;
        const auto &alternative = channels[index].alternatives.front();
        if (alternative.paragraphs && !alternative.paragraphs->paragraphs.empty())
            appendParagraphs(*alternative.paragraphs, channel, segments);
        else if (utterances && !utterances->empty())
            appendUtterances(*utterances, channel, segments);
        else if (!alternative.transcript.empty())
            segments.push_back({0, requireMilliseconds(response.metadata.duration), alternative.transcript,
                                std::nullopt, std::nullopt, channel});
    }
    if (segments.empty())
        throw TranscriberError(TranscriberError::Kind::noTranscript);
    std::stable_sort(segments.begin(), segments.end(),
                     [](const TranscriptSegment &a, const TranscriptSegment &b) { return a.startMs < b.startMs; });
    return segments;
}

} // namespace vesk

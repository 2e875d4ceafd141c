#include "Transcription/CloudTranscriber.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <system_error>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTemporaryFile>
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
#include "Storage/OwnerOnly.h"
#include "Transcription/JobStatusAnswer.h"
#include "Transcription/TranscriptionError.h"

namespace vesk {
namespace {

constexpr std::size_t stagingChunkBytes = 1024 * 1024;
// How soon a cancel ends the wait between two status requests.
constexpr std::chrono::milliseconds cancelCheckInterval{100};

QString newUuidText()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

[[noreturn]] void throwFileError(const char *what, const std::filesystem::path &path, int error = errno)
{
    throw std::filesystem::filesystem_error(what, path, std::error_code(error, std::generic_category()));
}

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

constexpr const char *stagingPrefix = "vesk-upload-";

/// A folder of its own in the temporary directory, readable by this user only, that takes
/// whatever it holds along when it goes. While it exists it is locked (flock) and listed in
/// `live`, so that the end of the program removes it too and a later start can tell a
/// leftover from a folder in use.
class StagingFolder {
public:
    explicit StagingFolder(std::shared_ptr<std::set<std::filesystem::path>> live) : live_(std::move(live))
    {
        std::string pattern = (std::filesystem::temp_directory_path() / (std::string(stagingPrefix) + "XXXXXX")).string();
        if (!::mkdtemp(pattern.data()))
            throwFileError("cannot create the upload folder", pattern);
        path_ = pattern;
        lock_ = ::open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (lock_ >= 0)
            ::flock(lock_, LOCK_EX | LOCK_NB);
        live_->insert(path_);
    }
    ~StagingFolder()
    {
        live_->erase(path_);
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
        if (lock_ >= 0)
            ::close(lock_);
    }
    StagingFolder(const StagingFolder &) = delete;
    StagingFolder &operator=(const StagingFolder &) = delete;

    const std::filesystem::path &path() const { return path_; }

private:
    std::shared_ptr<std::set<std::filesystem::path>> live_;
    std::filesystem::path path_;
    int lock_ = -1;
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
    const FileDescriptor out(createOwnerOnlyFile(staged));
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

/// A job status answer read from its file, or nothing when it is not a JSON object or the file
/// could not be read (`unread`). Shared, not copied: the future that hands it over keeps a copy
/// of its own.
struct StatusReading {
    std::shared_ptr<JobStatusAnswer> answer;
    bool unread = false;  ///< the file itself could not be read: nothing the service said
    bool tooLarge = false; ///< beyond what is read of an answer: no word on the job either
};

/// Reads the answer from the start of the open file `descriptor`, which it closes.
StatusReading readStatus(int descriptor)
{
    const std::unique_ptr<std::FILE, int (*)(std::FILE *)> input(::fdopen(descriptor, "rb"), &std::fclose);
    if (!input) {
        ::close(descriptor);
        return {nullptr, true};
    }
    std::rewind(input.get());
    try {
        auto answer = std::make_shared<JobStatusAnswer>(JobStatusAnswer::read(input.get()));
        const bool unread = std::ferror(input.get()) != 0;
        return {unread ? nullptr : std::move(answer), unread};
    } catch (const JsonTooLarge &) {
        return {nullptr, std::ferror(input.get()) != 0, true};
    } catch (const DecodingError &) {
        return {nullptr, std::ferror(input.get()) != 0};
    }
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

cloud::ExchangeError unusableJobID()
{
    return cloud::ExchangeError::unreadable(QStringLiteral("the job id is not usable"));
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
                                   QNetworkAccessManager &network, QString appVersion,
                                   std::chrono::milliseconds requestTimeout)
    : settings_(settings)
    , auth_(auth)
    , network_(network)
    , appVersion_(std::move(appVersion))
    , requestTimeout_(requestTimeout)
    , stagedUploads_(std::make_shared<std::set<std::filesystem::path>>())
    , log_(log::logger("com.getvesk.transcription", "CloudTranscriber"))
{
}

CloudTranscriber::~CloudTranscriber() = default;

void CloudTranscriber::removeStagedUploads()
{
    for (const std::filesystem::path &folder : *stagedUploads_) {
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
    stagedUploads_->clear();
}

void CloudTranscriber::removeLeftoverUploads(std::chrono::seconds minimumAge)
{
    std::error_code error;
    const std::filesystem::path temporary = std::filesystem::temp_directory_path(error);
    if (error)
        return;
    std::filesystem::directory_iterator entries(temporary, error);
    if (error)
        return;
    const auto log = log::logger("com.getvesk.transcription", "CloudTranscriber");
    const time_t newest = ::time(nullptr) - time_t(minimumAge.count());
    for (const std::filesystem::directory_entry &entry : entries) {
        if (!entry.path().filename().string().starts_with(stagingPrefix))
            continue;
        // Only real folders of this user: never a link, never another user's folder.
        struct stat info {};
        if (::lstat(entry.path().c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid())
            continue;
        // A folder just made may not be locked yet by the upload that made it.
        if (info.st_mtime > newest)
            continue;
        const FileDescriptor folder(::open(entry.path().c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        // Locked: an upload of a running program still uses it.
        if (folder.get() < 0 || ::flock(folder.get(), LOCK_EX | LOCK_NB) != 0)
            continue;
        std::error_code ignored;
        if (std::filesystem::remove_all(entry.path(), ignored) > 0)
            log->info("removed the staged upload {} of an earlier run", entry.path().filename().string());
    }
}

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
    const std::optional<QString> token = co_await auth_.bearerToken();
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
        *endpoint, {token, appVersion_, "multipart/form-data; boundary=" + boundary.toUtf8()},
        requestTimeout_);

    auto folder = std::make_unique<StagingFolder>(stagedUploads_);
    const std::filesystem::path staged = folder->path() / ("vesk-upload-" + newUuidText().toStdString());
    const MultipartFrame frame = multipartFrame(boundary, url);
    // Away from the UI thread.
    QFuture<Staging> staging = QtConcurrent::run(stageInBackground, url, staged, frame);
    const Staging stagingOutcome = co_await staging;
    if (stagingOutcome.error)
        std::rethrow_exception(stagingOutcome.error);
    const qint64 length = stagingOutcome.length;

    log_->info("submit transcription → {}", endpoint->toString().toStdString());
    auto body = std::make_unique<QFile>(QString::fromStdString(staged.string()));
    if (!body->open(QIODevice::ReadOnly))
        throwFileError("cannot read the upload", staged);
    // Sent once only: a job uploaded twice is paid for twice.
    QNetworkReply *sent = cloud::sendOnce(network_, request, "POST", std::move(body), length);
    QObject::connect(sent, &QNetworkReply::uploadProgress, sent, [onUploadProgress](qint64 done, qint64 total) {
        if (total > 0 && onUploadProgress)
            onUploadProgress(double(done) / double(total));
    });
    // On a failure the staged copy goes as the frame unwinds.
    const cloud::AnswerLimits limits{cloud::ordinaryAnswerLimit, uploadTimeout};
    const cloud::CloudReply reply = co_await cloud::answerOf(sent, limits);
    folder.reset();

    if (reply.status == 202) {
        const JobResponse job = cloud::decodeAnswer(reply.body, JobResponse::decode);
        const QString jobID = QString::fromStdString(job.jobId);
        // The id goes into the library, the log and the status address: checked before all.
        if (!isUsableJobID(jobID))
            throw unusableJobID();
        log_->info("job submitted: {}", job.jobId);
        co_return jobID;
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
    if (!isUsableJobID(jobID))
        throw unusableJobID();
    const std::optional<QUrl> endpoint =
        cloud::endpointURL(settings_.proxyBaseURL(), QStringLiteral("/v1/jobs/") + cloud::pathSegment(jobID));
    if (!endpoint)
        throw TranscriberError(TranscriberError::Kind::invalidURL);
    const std::optional<QString> token = co_await auth_.bearerToken();
    const QNetworkRequest request = cloud::makeRequest(*endpoint, {token, appVersion_, {}}, requestTimeout_);
    // The answer carries the whole result, which goes to a file of its own as it arrives and is
    // read from there on a worker: memory holds its model, never the whole text. The file is
    // this user's alone and, where the file system allows, has no name: it is read through
    // its descriptor and gone with it.
    QTemporaryFile answerFile(QDir::temp().filePath(QStringLiteral("vesk-status-XXXXXX")));
    if (!answerFile.open())
        throw cloud::ExchangeError(cloud::ExchangeError::Kind::answerNotKept, answerFile.errorString());
    const cloud::AnswerLimits limits{cloud::jobResultLimit, requestTimeout_, cloud::resultDownloadRate};
    const cloud::CloudReply reply = co_await cloud::send(network_, request, "GET", QByteArray(), limits, &answerFile);
    if (reply.status != 200)
        throw TranscriberError::http(reply.status, reply.retryAfter);
    if (!answerFile.flush())
        throw cloud::ExchangeError(cloud::ExchangeError::Kind::answerNotKept, answerFile.errorString());

    const int descriptor = ::dup(answerFile.handle());
    if (descriptor < 0)
        throw cloud::ExchangeError(cloud::ExchangeError::Kind::answerNotKept, QString::fromLocal8Bit(std::strerror(errno)));
    const StatusReading reading = co_await QtConcurrent::run(readStatus, descriptor);
    // A local read failure is no word of the service's: the job stays and is asked about again.
    if (reading.unread)
        throw cloud::ExchangeError(cloud::ExchangeError::Kind::answerNotKept,
                                   QStringLiteral("The answer could not be read back."));
    // An answer beyond the reader's bounds may be a sound result: the job stays as well.
    if (reading.tooLarge)
        throw cloud::ExchangeError(cloud::ExchangeError::Kind::tooLarge);
    if (!reading.answer)
        throw TranscriberError(TranscriberError::Kind::noTranscript);
    JobStatusAnswer &answer = *reading.answer;
    if (answer.status == "pending")
        co_return std::nullopt;
    if (answer.status == "done") {
        if (!answer.hasResult)
            throw TranscriberError(TranscriberError::Kind::noTranscript);
        if (answer.resultFailure)
            throw cloud::ExchangeError::unreadable(QString::fromStdString(*answer.resultFailure));
        co_return parseSegments(std::move(*answer.result));
    }
    if (answer.status == "failed") {
        const QString text =
            answer.error ? cloud::errorBodyText(QByteArray::fromStdString(*answer.error), reply.status) : QString();
        throw TranscriberError::jobFailed(text);
    }
    throw TranscriberError(TranscriberError::Kind::noTranscript);
}

QCoro::Task<QString> CloudTranscriber::transcribe(std::filesystem::path url, QString language,
                                                  std::function<bool()> shouldCancel,
                                                  std::chrono::milliseconds pollInterval)
{
    const auto cancelled = [&shouldCancel] { return shouldCancel && shouldCancel(); };
    QCoro::Task<QString> upload = submitTranscription(url, language, UploadProgress());
    const QString jobID = co_await std::move(upload);
    const auto giveUpAt = std::chrono::steady_clock::now() + jobWaitLimit;
    for (;;) {
        // The wait is cut into short steps, so that a cancel ends it at once.
        for (auto waited = std::chrono::milliseconds::zero(); waited < pollInterval; waited += cancelCheckInterval) {
            if (cancelled())
                throw TranscriptionError::aborted();
            co_await QCoro::sleepFor(std::min(cancelCheckInterval, pollInterval - waited));
        }
        if (cancelled())
            throw TranscriptionError::aborted();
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

bool CloudTranscriber::isUsableJobID(const QString &id)
{
    if (id.isEmpty() || id.size() > 2 * maximumJobIDLength)
        return false;
    const QList<uint> characters = id.toUcs4();
    if (characters.size() > maximumJobIDLength)
        return false;
    return std::all_of(characters.begin(), characters.end(), [](uint character) {
        if (QChar::isSpace(character))
            return false;
        switch (QChar::category(character)) {
        case QChar::Other_Control:
        case QChar::Other_Format:
        case QChar::Other_Surrogate:
        case QChar::Other_PrivateUse:
        case QChar::Other_NotAssigned:
        case QChar::Separator_Space:
        case QChar::Separator_Line:
        case QChar::Separator_Paragraph:
            return false;
        default:
            return true;
        }
    });
}

std::optional<std::int64_t> CloudTranscriber::milliseconds(double seconds)
{
    const double value = std::trunc(seconds * 1000.0);
    if (!std::isfinite(value) || value >= 9223372036854775808.0)
        return std::nullopt;
    return value <= 0 ? 0 : std::int64_t(value);
}

std::vector<TranscriptSegment> CloudTranscriber::parseSegments(DeepgramResponse response)
{
    auto &channels = response.results.channels;
    if (channels.empty())
        throw TranscriberError(TranscriberError::Kind::noTranscript);
    const auto &utterances = response.results.utterances;
    std::vector<TranscriptSegment> segments;
    for (std::size_t index = 0; index < channels.size(); ++index) {
        const auto channel = std::int64_t(index);
        if (channels[index].alternatives.empty())
            continue;
        auto &alternative = channels[index].alternatives.front();
        if (alternative.paragraphs && !alternative.paragraphs->paragraphs.empty())
            appendParagraphs(*alternative.paragraphs, channel, segments);
        else if (utterances && !utterances->empty())
            appendUtterances(*utterances, channel, segments);
        else if (!alternative.transcript.empty())
            segments.push_back({0, requireMilliseconds(response.metadata.duration), std::move(alternative.transcript),
                                std::nullopt, std::nullopt, channel});
    }
    if (segments.empty())
        throw TranscriberError(TranscriberError::Kind::noTranscript);
    std::stable_sort(segments.begin(), segments.end(),
                     [](const TranscriptSegment &a, const TranscriptSegment &b) { return a.startMs < b.startMs; });
    return segments;
}

} // namespace vesk

#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include <QByteArray>
#include <QString>

#include <QCoro/QCoroTask>

#include "Cloud/CloudRequest.h"
#include "Models/Transcript.h"
#include "Transcription/CloudResults.h"
#include "Transcription/TranscriberError.h"

class QNetworkAccessManager;

namespace spdlog {
class logger;
}

namespace vesk {

class AppSettings;
class AuthManager;

/// Takes the fraction of an upload sent so far, from 0 to 1.
using UploadProgress = std::function<void(double)>;

/// The client of cloud batch transcription; one instance for the life of the application. It
/// keeps no job state: each operation reads the base address and the token when it runs.
///
/// The operations start on the UI thread and continue there; they throw TranscriberError,
/// cloud::ExchangeError (no usable answer: the network, the time-out, an answer too large, cut
/// short or of the wrong form, the keyring) or std::filesystem::filesystem_error (the audio
/// file cannot be read or the upload staged).
class CloudTranscriber {
public:
    /// How long one upload may take as a whole.
    static constexpr std::chrono::seconds uploadTimeout{600};
    /// How long transcribe() waits for the service to finish a job.
    static constexpr std::chrono::hours jobWaitLimit{2};

    /// Reads the base address of `settings` and the token of `auth` at every request.
    /// `appVersion` goes as "X-App-Version" with the job requests.
    /// `requestTimeout` limits each request, as a silence and as a whole; the upload has
    /// uploadTimeout as a whole.
    CloudTranscriber(const AppSettings &settings, const AuthManager &auth, QNetworkAccessManager &network,
                     QString appVersion, std::chrono::milliseconds requestTimeout = cloud::requestTimeout);
    ~CloudTranscriber();

    /// Uploads the audio file as a new job (POST /v1/jobs) and returns the job's id, which is
    /// usable (isUsableJobID; else cloud::ExchangeError unreadableAnswer). The body
    /// is staged on disk in a private folder and streamed from there, so a long recording is
    /// never held in memory; the staged copy is gone when this returns or throws.
    /// `onUploadProgress` gets the fraction of the whole body sent, on the UI thread.
    QCoro::Task<QString> submitTranscription(std::filesystem::path url, QString language,
                                             UploadProgress onUploadProgress);

    /// Asks once for the job's status (GET /v1/jobs/<id>): nothing while it is pending, its
    /// segments in their final order once it is done. A job the service gave up on throws
    /// TranscriberError jobFailed with the service's reason. An id that is not usable
    /// (isUsableJobID) is asked about nowhere and throws cloud::ExchangeError unreadableAnswer.
    /// An answer beyond what JobStatusAnswer reads (a text, a run of punctuation, more channels
    /// or alternatives than its bounds) throws cloud::ExchangeError tooLarge, which keeps the job.
    /// `recordingURL` is the submitted file; the request does not use it.
    QCoro::Task<std::optional<std::vector<TranscriptSegment>>> pollJob(QString jobID,
                                                                       std::filesystem::path recordingURL);

    /// Submits the file, asks for the status every `pollInterval` until the job is done, and
    /// returns the segment texts joined with single spaces. A job still not done after
    /// jobWaitLimit throws TranscriberError jobTimedOut. Once `shouldCancel` returns true the
    /// wait ends at once with TranscriptionError::aborted(); an upload under way ends first.
    QCoro::Task<QString> transcribe(std::filesystem::path url, QString language,
                                    std::function<bool()> shouldCancel = {},
                                    std::chrono::milliseconds pollInterval = std::chrono::seconds(2));

    /// Removes the staged copies of the uploads under way, for the end of the program, which
    /// leaves their work unfinished.
    void removeStagedUploads();
    /// Removes what uploads of earlier runs left in the temporary directory: this user's
    /// folders named "vesk-upload-…" that no running upload holds and that are at least
    /// `minimumAge` old. For the start of the program; blocks on the file system.
    static void removeLeftoverUploads(std::chrono::seconds minimumAge = std::chrono::seconds(60));

    /// The whole multipart body around the audio: what goes before its bytes and what after.
    /// The file name is escaped as browsers do ('"' as %22, CR as %0D, LF as %0A), so that
    /// no name can end the header line or the quoted value early.
    struct MultipartFrame {
        QByteArray head;
        QByteArray tail;
    };
    static MultipartFrame multipartFrame(const QString &boundary, const std::filesystem::path &audio);
    /// The part's content type, chosen by the file's extension without regard to case.
    static QByteArray mimeType(const std::filesystem::path &audio);

    /// The segments of a finished job in their final order: per channel the paragraphs of its
    /// first alternative, else the utterances of that channel, else its whole transcript; then
    /// a stable sort by start. Throws TranscriberError noTranscript when nothing is usable,
    /// including a time that does not fit in milliseconds.
    static std::vector<TranscriptSegment> parseSegments(DeepgramResponse response);

    /// The longest job id the service may choose.
    static constexpr qsizetype maximumJobIDLength = 128;
    /// Whether a job id may be stored, logged and asked about: 1 to maximumJobIDLength
    /// characters, each one printable (no white space, no control, format, separator or
    /// unassigned character). The service chooses the id; any other fails as an unreadable
    /// answer.
    static bool isUsableJobID(const QString &id);

    /// Seconds as whole milliseconds, truncated toward zero; a time before the start of the
    /// audio counts as its start. Nothing for a value that is not finite or does not fit.
    static std::optional<std::int64_t> milliseconds(double seconds);

private:
    const AppSettings &settings_;
    const AuthManager &auth_;
    QNetworkAccessManager &network_;
    QString appVersion_;
    std::chrono::milliseconds requestTimeout_;
    /// The staging folders of the uploads under way.
    std::shared_ptr<std::set<std::filesystem::path>> stagedUploads_;
    std::shared_ptr<spdlog::logger> log_;
};

} // namespace vesk

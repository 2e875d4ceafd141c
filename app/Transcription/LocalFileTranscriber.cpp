#include "Transcription/LocalFileTranscriber.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <limits>
#include <map>
#include <set>

#include <QCoreApplication>
#include <QMetaObject>

#include "Database/MediaRepository.h"
#include "Log/Log.h"
#include "Models/Timestamp.h"
#include "Transcription/PauseHold.h"
#include "Transcription/TranscriptionError.h"

namespace vesk {

namespace {

std::shared_ptr<spdlog::logger> engineLog()
{
    static const auto log = log::logger("com.getvesk.transcription", "LocalFileTranscriber");
    return log;
}

/// Makes a phase without progress reports of its own visibly advance: every step it reports
/// the stage at 0.95 × (1 − e^(−t / time constant)), rising towards 0.95, until stopped. The
/// time t counts only steps in which the job was not paused, so a held phase stands still.
class Ticker {
public:
    Ticker(const TimerFactory &timers, std::chrono::milliseconds step, double timeConstantSeconds,
           TranscriptionStage::Phase phase, StageCallback onStage, JobCheck paused)
        : timer_(timers([this] { tick(); })), step_(step), timeConstant_(timeConstantSeconds), phase_(phase),
          onStage_(std::move(onStage)), paused_(std::move(paused))
    {
        timer_->start(step_, true);
    }
    ~Ticker() { stop(); }
    Ticker(const Ticker &) = delete;
    Ticker &operator=(const Ticker &) = delete;

    void stop() { timer_->stop(); }

private:
    void tick()
    {
        if (paused_())
            return;
        elapsed_ += std::chrono::duration<double>(step_).count();
        onStage_({phase_, 0.95 * (1.0 - std::exp(-elapsed_ / timeConstant_))});
    }

    std::unique_ptr<Timer> timer_;
    std::chrono::milliseconds step_;
    double timeConstant_;
    TranscriptionStage::Phase phase_;
    StageCallback onStage_;
    JobCheck paused_;
    double elapsed_ = 0;
};

/// The number n of an id that ends in "_" and n, from 1 up; nothing for any other id. Ids
/// ending in 0, a sign, or a number too large to count speakers by are numbered by the table
/// instead, so no speaker becomes negative or overflows.
std::optional<std::int64_t> trailingSpeakerNumber(const std::string &id)
{
    const auto underscore = id.rfind('_');
    if (underscore == std::string::npos)
        return std::nullopt;
    const char *begin = id.data() + underscore + 1;
    const char *end = id.data() + id.size();
    if (begin != end && *begin == '+')
        ++begin;
    std::int64_t number = 0;
    const auto [rest, error] = std::from_chars(begin, end, number);
    if (begin == end || error != std::errc() || rest != end || number < 1 || number > 1'000'000)
        return std::nullopt;
    return number;
}

/// a − b, held at the ends of the range: times come from outside and can be anything.
std::int64_t saturatedDifference(std::int64_t a, std::int64_t b)
{
    std::int64_t difference = 0;
    if (__builtin_sub_overflow(a, b, &difference))
        return a > b ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
    return difference;
}

/// A cancel or pause checkpoint: holds while paused, then throws aborted() when cancelled.
QCoro::Task<> checkpoint(JobCheck shouldAbort, JobCheck shouldPause)
{
    const bool cancelled = co_await waitWhilePaused(std::move(shouldPause), std::move(shouldAbort));
    if (cancelled)
        throw TranscriptionError::aborted();
}

} // namespace

LocalFileTranscriber::LocalFileTranscriber(SpeechRecognizer &whisper, DiarizationService &diarization,
                                           MediaRepository &repository, AudioFileProcessor audio, TimerFactory timers)
    : whisper_(whisper), diarization_(diarization), repository_(repository), audio_(audio), timers_(std::move(timers))
{
}

QCoro::Task<Transcript> LocalFileTranscriber::run(TranscriptionJob job, StageCallback onStage, JobCheck shouldAbort,
                                                  JobCheck shouldPause)
{
    const auto started = std::chrono::steady_clock::now();
    engineLog()->info("Start local transcription: {}", job.displayName);
    co_await checkpoint(shouldAbort, shouldPause);

    MonoSamples samples;
    {
        Ticker decoding(timers_, std::chrono::milliseconds(250), 8.0, TranscriptionStage::Phase::uploading, onStage,
                        shouldPause);
        samples = co_await audio_.processAudioToSamples(job.sourceURL, shouldPause, shouldAbort);
    }
    onStage(TranscriptionStage::uploading(1.0));
    co_await checkpoint(shouldAbort, shouldPause);

    onStage(TranscriptionStage::transcribing(0.0));
    SpeechRecognizer::ProgressCallback onPercent = [onStage](int percent) {
        onStage(TranscriptionStage::transcribing(percent / 100.0));
    };
    // The recogniser asks this between its units of work on its own threads: holding there
    // holds the recognition where it is, and a cancel still ends it at once.
    JobCheck holdOrAbort = [shouldPause, shouldAbort] { return holdWhilePaused(shouldPause, shouldAbort); };
    SpeechRecognizer::Recognition recognised =
        co_await whisper_.transcribeSegments(samples, QString::fromStdString(job.language), onPercent, holdOrAbort);
    co_await checkpoint(shouldAbort, shouldPause);

    // Speakers are a bonus on top of the text: when they cannot be told apart, the
    // transcript is kept without them.
    std::vector<DiarizationService::SpeakerSegment> speakers;
    bool cancelled = false;
    // Audio too short to hold a word (a header without data, an empty audio track) holds no
    // speakers either: it is saved as an empty transcript of no length.
    const bool audible = samples->size() >= SpeechRecognizer::minimumSamples;
    if (audible) {
        try {
            if (!diarization_.isPrepared()) {
                onStage(TranscriptionStage::preparingDiarization(0.0));
                Ticker preparing(timers_, std::chrono::milliseconds(500), 30.0,
                                 TranscriptionStage::Phase::preparingDiarization, onStage, shouldPause);
                co_await diarization_.prepare();
            }
            onStage(TranscriptionStage::diarizing(0.0));
            DiarizationEngine::Progress onProgress = [onStage](long long done, long long total) {
                const double progress = total < 1 ? 0.0 : double(done) / double(total);
                QMetaObject::invokeMethod(
                    QCoreApplication::instance(),
                    [onStage, progress] { onStage(TranscriptionStage::diarizing(progress)); }, Qt::QueuedConnection);
            };
            DiarizationEngine::Checkpoint betweenUnits = [shouldPause, shouldAbort] {
                if (holdWhilePaused(shouldPause, shouldAbort))
                    throw TranscriptionError::aborted();
            };
            speakers = co_await diarization_.diarize(samples, onProgress, betweenUnits);
        } catch (const TranscriptionError &error) {
            cancelled = error.kind() == TranscriptionError::Kind::aborted;
            if (!cancelled)
                engineLog()->error("Diarize {}: {}; the transcript is saved without speakers", job.displayName,
                                   error.what());
            speakers.clear();
        } catch (const std::exception &error) {
            engineLog()->error("Diarize {}: {}; the transcript is saved without speakers", job.displayName,
                               error.what());
            speakers.clear();
        }
    }
    // The last chance to cancel: after this the transcript is in the library.
    if (cancelled || shouldAbort())
        throw TranscriptionError::aborted();

    Transcript transcript;
    transcript.segments = assignSpeakers(std::move(recognised.segments), speakers);
    transcript.durationMs = audible ? std::int64_t(samples->size()) * 1000 / AudioFileProcessor::sampleRate : 0;
    transcript.model = recognised.modelID.toStdString();
    transcript.language = job.language;
    transcript.createdAt = now();
    repository_.saveTranscript(transcript, job.id);

    std::set<std::string> speakerIds;
    for (const auto &speaker : speakers)
        speakerIds.insert(speaker.speakerId);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    engineLog()->info("Local transcription done in {:.1f} s, {} segments, {} speakers", seconds,
                      transcript.segments.size(), speakerIds.size());
    co_return transcript;
}

std::vector<TranscriptSegment>
LocalFileTranscriber::assignSpeakers(std::vector<TranscriptSegment> segments,
                                     const std::vector<DiarizationService::SpeakerSegment> &speakers)
{
    if (speakers.empty())
        return segments;
    std::map<std::string, std::int64_t> table;
    const auto speakerNumber = [&](const std::string &id) -> std::int64_t {
        if (const auto number = trailingSpeakerNumber(id))
            return *number - 1;
        return table.emplace(id, std::int64_t(table.size())).first->second;
    };
    for (TranscriptSegment &segment : segments) {
        // Sums in order of first appearance, so that a tie goes to the speaker heard first.
        std::vector<std::pair<const std::string *, std::int64_t>> overlaps;
        for (const auto &speaker : speakers) {
            const std::int64_t overlap =
                saturatedDifference(std::min(segment.endMs, speaker.endMs), std::max(segment.startMs, speaker.startMs));
            if (overlap <= 0)
                continue;
            auto known = std::find_if(overlaps.begin(), overlaps.end(),
                                      [&](const auto &entry) { return *entry.first == speaker.speakerId; });
            if (known == overlaps.end())
                overlaps.emplace_back(&speaker.speakerId, overlap);
            else if (__builtin_add_overflow(known->second, overlap, &known->second))
                known->second = std::numeric_limits<std::int64_t>::max();
        }
        if (overlaps.empty())
            continue;
        const auto winner = std::max_element(overlaps.begin(), overlaps.end(),
                                             [](const auto &a, const auto &b) { return a.second < b.second; });
        segment.speaker = speakerNumber(*winner->first);
    }
    return segments;
}

} // namespace vesk

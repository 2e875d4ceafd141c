/*
 * Runs diarization on worker threads, with one engine that is prepared on first use and then kept
 * in manager_. Overlapping prepare() calls await one shared future, and the first to resume stores
 * its outcome; diarize() goes through prepare(), runs the engine and converts its times. Worker
 * functions return exceptions as values, which the awaiting coroutine rethrows. The members have
 * no lock, so calls must stay on one thread.
 */
#include "Transcription/DiarizationService.h"

#include <cmath>

#include <QtConcurrent/QtConcurrentRun>
#include <qcoro/qcorofuture.h>

#include "Log/Log.h"
#include "Transcription/CepstralDiarizer.h"

namespace vesk {

namespace {

std::shared_ptr<spdlog::logger> serviceLog()
{
    static const auto log = log::logger("com.getvesk.transcription", "DiarizationService");
    return log;
}

// Covers both the factory and prepare(). Catching here keeps the original exception type, which
// QtConcurrent would otherwise wrap in QUnhandledException unless it derives from QException.
DiarizationService::Prepared prepareEngine(const DiarizationEngineFactory &makeEngine)
{
    try {
        std::shared_ptr<DiarizationEngine> engine = makeEngine();
        engine->prepare();
        return {std::move(engine), nullptr};
    } catch (...) {
        return {nullptr, std::current_exception()};
    }
}

struct Processed {
    std::vector<DiarizationEngine::Segment> segments;
    std::exception_ptr error;
};

Processed processWith(const std::shared_ptr<DiarizationEngine> &engine, const MonoSamples &samples,
                      const DiarizationEngine::Progress &onProgress, const DiarizationEngine::Checkpoint &checkpoint)
{
    try {
        // Missing samples count as an empty recording. A named vector lets the conditional yield a
        // reference; a temporary would force a copy of the samples.
        static const std::vector<float> none;
        return {engine->process(samples ? *samples : none, onProgress, checkpoint), nullptr};
    } catch (...) {
        return {{}, std::current_exception()};
    }
}

// Negative times stay negative: -0.25 s gives -250.
std::optional<std::int64_t> milliseconds(float seconds)
{
    const float ms = seconds * 1000.0f;
    // 2^63 is exactly representable; anything from there on does not fit.
    if (!std::isfinite(ms) || std::fabs(ms) >= 9.2233720368547758e18f)
        return std::nullopt;
    return std::llround(ms);
}

} // namespace

DiarizationService::DiarizationService(DiarizationEngineFactory makeEngine) : makeEngine_(std::move(makeEngine))
{
    if (!makeEngine_)
        makeEngine_ = [] { return std::make_unique<CepstralDiarizer>(); };
}

DiarizationService::~DiarizationService() = default;

QCoro::Task<> DiarizationService::prepare()
{
    if (manager_)
        co_return;
    if (!inFlightPrepare_) {
        inFlightPrepare_ = QtConcurrent::run(prepareEngine, makeEngine_);
        ++prepareRound_;
    }
    const std::uint64_t round = prepareRound_;
    // A copy of the future, because the member may be reset or replaced while this caller is
    // suspended.
    QFuture<Prepared> running = *inFlightPrepare_;
    const Prepared outcome = co_await running;
    // The first of the waiting callers to resume settles the outcome for all of them.
    if (inFlightPrepare_ && round == prepareRound_) {
        // Cleared on failure too, so that the next call can start afresh.
        inFlightPrepare_.reset();
        if (outcome.engine) {
            manager_ = outcome.engine;
            serviceLog()->info("Diarizer model ready");
        }
    }
    if (outcome.error)
        std::rethrow_exception(outcome.error);
}

QCoro::Task<std::vector<DiarizationService::SpeakerSegment>>
DiarizationService::diarize(MonoSamples samples, DiarizationEngine::Progress onProgress,
                            DiarizationEngine::Checkpoint checkpoint)
{
    if (!manager_)
        co_await prepare();
    if (!manager_)
        throw DiarizationError();
    // The worker gets its own shared_ptr, so the engine outlives this service if the service is
    // destroyed during the work.
    QFuture<Processed> work = QtConcurrent::run(processWith, manager_, std::move(samples), std::move(onProgress),
                                                std::move(checkpoint));
    const Processed processed = co_await work;
    if (processed.error)
        std::rethrow_exception(processed.error);
    co_return toSpeakerSegments(processed.segments);
}

std::vector<DiarizationService::SpeakerSegment>
DiarizationService::toSpeakerSegments(const std::vector<DiarizationEngine::Segment> &segments)
{
    std::vector<SpeakerSegment> result;
    result.reserve(segments.size());
    for (const auto &segment : segments) {
        const auto start = milliseconds(segment.start);
        const auto end = milliseconds(segment.end);
        // One bad time drops only its own segment, so the result can be shorter than the input.
        if (!start || !end) {
            serviceLog()->warn("Diarize: left out a segment of {} with unusable times", segment.speakerId);
            continue;
        }
        result.push_back({segment.speakerId, *start, *end});
    }
    return result;
}

} // namespace vesk

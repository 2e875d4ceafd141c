#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "Transcription/DiarizationEngine.h"

namespace vesk {

/// What the fake engines of one test share: how they behave, and what they were asked.
struct FakeDiarizationScript {
    std::vector<DiarizationEngine::Segment> segments;
    std::optional<std::string> prepareFailure;  ///< prepare() throws std::runtime_error with it
    std::optional<std::string> processFailure;  ///< process() throws std::runtime_error with it
    /// While false, prepare() waits, so that a test can have callers join a running preparation.
    std::atomic<bool> preparationMayEnd{true};
    /// Reported by process(), in order, before it answers.
    std::vector<std::pair<long long, long long>> progress;
    std::atomic<int> enginesMade{0};
    std::atomic<int> preparations{0};
    std::atomic<int> processed{0};
    std::atomic<std::size_t> lastSampleCount{0};
};

/// A diarization engine for tests that answers from a FakeDiarizationScript.
class FakeDiarizationEngine final : public DiarizationEngine {
public:
    explicit FakeDiarizationEngine(std::shared_ptr<FakeDiarizationScript> script) : script_(std::move(script))
    {
        ++script_->enginesMade;
    }

    /// A maker for DiarizationService.
    static DiarizationEngineFactory factory(std::shared_ptr<FakeDiarizationScript> script)
    {
        return [script] { return std::make_unique<FakeDiarizationEngine>(script); };
    }

    void prepare() override
    {
        ++script_->preparations;
        while (!script_->preparationMayEnd.load())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (script_->prepareFailure)
            throw std::runtime_error(*script_->prepareFailure);
    }

    std::vector<Segment> process(const std::vector<float> &samples, const Progress &onProgress,
                                 const Checkpoint & = {}) override
    {
        ++script_->processed;
        script_->lastSampleCount = samples.size();
        for (const auto &[done, total] : script_->progress)
            if (onProgress)
                onProgress(done, total);
        if (script_->processFailure)
            throw std::runtime_error(*script_->processFailure);
        return script_->segments;
    }

private:
    std::shared_ptr<FakeDiarizationScript> script_;
};

} // namespace vesk

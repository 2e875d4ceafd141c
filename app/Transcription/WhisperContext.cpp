#include "Transcription/WhisperContext.h"

#include <algorithm>
#include <filesystem>
#include <limits>
#include <mutex>
#include <string_view>
#include <thread>

#include <QtConcurrent/QtConcurrentRun>
#include <qcoro/qcorofuture.h>
#include <whisper.h>

#include "Log/Log.h"
#include "Transcription/SpeechRecognizer.h"
#include "Transcription/WhisperModelFile.h"

namespace vesk {

namespace {

/// What the library's callbacks reach through their user data, alive for one recognition.
struct Callbacks {
    const WhisperContext::ProgressCallback &onProgress;
    const WhisperContext::AbortCheck &shouldAbort;
    std::size_t total = 1;          ///< samples of the whole recording
    WhisperContext::Window window;  ///< the one the library works on
    bool stopped = false;           ///< `shouldAbort` answered true
};

std::shared_ptr<spdlog::logger> contextLog()
{
    static const auto log = vesk::log::logger("com.getvesk.transcription", "WhisperContext");
    return log;
}

void progressBridge(whisper_context *, whisper_state *, int progress, void *userData)
{
    auto *callbacks = static_cast<Callbacks *>(userData);
    if (!callbacks || !callbacks->onProgress)
        return;
    // The library counts past 100 when its decoder jumps beyond the end of the audio.
    const double inWindow = std::clamp(progress, 0, 100) / 100.0;
    const double done = double(callbacks->window.start)
                      + inWindow * double(callbacks->window.end - callbacks->window.start);
    callbacks->onProgress(std::clamp(int(done * 100.0 / double(callbacks->total)), 0, 100));
}

bool abortBridge(void *userData)
{
    auto *callbacks = static_cast<Callbacks *>(userData);
    if (!callbacks || !callbacks->shouldAbort || !callbacks->shouldAbort())
        return false;
    callbacks->stopped = true;
    return true;
}

/// Asked before each encoder pass, the longest unit of the library's work; the abort check
/// only comes after one. Without it a pause or cancel asked while the library computes the
/// recording's spectrum would wait through the first window's encoder pass.
bool encoderBeginBridge(whisper_context *, whisper_state *, void *userData)
{
    return !abortBridge(userData);
}

/// The library's own messages go to the log instead of the standard error, its chatter at
/// debug level.
void routeLibraryLog()
{
    static std::once_flag once;
    std::call_once(once, [] {
        static const auto log = vesk::log::logger("com.getvesk.transcription", "whisper.cpp");
        const auto forward = [](ggml_log_level level, const char *text, void *) {
            std::string_view line = text ? text : "";
            while (!line.empty() && (line.back() == '\n' || line.back() == ' '))
                line.remove_suffix(1);
            if (line.empty())
                return;
            if (level == GGML_LOG_LEVEL_ERROR)
                log->error("{}", line);
            else if (level == GGML_LOG_LEVEL_WARN)
                log->warn("{}", line);
            else
                log->debug("{}", line);
        };
        whisper_log_set(forward, nullptr);
        ggml_log_set(forward, nullptr);
    });
}

int processorCount()
{
    return int(std::max(1u, std::thread::hardware_concurrency()));
}

/// A window's samples as the library takes them: shorter than libraryMinimumSamples, padded
/// with silence to that length.
struct LibraryAudio {
    LibraryAudio(const std::vector<float> &samples, WhisperContext::Window window)
    {
        data = samples.data() + window.start;
        std::size_t length = window.end - window.start;
        if (length < WhisperContext::libraryMinimumSamples) {
            padded.assign(data, data + length);
            padded.resize(WhisperContext::libraryMinimumSamples, 0.0f);
            data = padded.data();
            length = padded.size();
        }
        count = int(length);
    }
    LibraryAudio(const LibraryAudio &) = delete;
    LibraryAudio &operator=(const LibraryAudio &) = delete;

    const float *data = nullptr;
    int count = 0;
    std::vector<float> padded;
};

/// Sets `params.language` to the language spoken in the recording's first languageSamples, as
/// the library finds it, with the abort check asked before the spectrum and again before the
/// encoder pass. Gives how it ended.
WhisperContext::Recognition::End detectLanguage(whisper_context *ctx, const std::vector<float> &samples,
                                                whisper_full_params &params, Callbacks &callbacks)
{
    using End = WhisperContext::Recognition::End;
    if (abortBridge(&callbacks))
        return End::stopped;
    // An English-only model has nothing to choose from.
    if (!whisper_is_multilingual(ctx)) {
        params.language = "en";
        return End::finished;
    }
    const LibraryAudio opening(samples, {0, std::min(samples.size(), WhisperContext::languageSamples)});
    if (const int status = whisper_pcm_to_mel(ctx, opening.data, opening.count, params.n_threads); status != 0) {
        contextLog()->error("Detecting the language failed: the library answered {}", status);
        return End::failed;
    }
    if (abortBridge(&callbacks))
        return End::stopped;
    const int id = whisper_lang_auto_detect(ctx, 0, params.n_threads, nullptr);
    if (id < 0) {
        contextLog()->error("Detecting the language failed: the library answered {}", id);
        return End::failed;
    }
    params.language = whisper_lang_str(id);
    return End::finished;
}

} // namespace

WhisperContext::WhisperContext()
{
    // One thread that lives as long as the context: its operations never overlap.
    worker_.setMaxThreadCount(1);
    worker_.setExpiryTimeout(-1);
}

WhisperContext::~WhisperContext()
{
    worker_.waitForDone();
    if (ctx_)
        whisper_free(ctx_);
}

QCoro::Task<std::shared_ptr<WhisperContext>> WhisperContext::create(std::string modelPath)
{
    routeLibraryLog();
    std::shared_ptr<WhisperContext> context(new WhisperContext);
    WhisperContext *raw = context.get();
    // Awaited through a named future: g++ 12 mishandles a temporary awaited in place.
    QFuture<void> loaded = QtConcurrent::run(&raw->worker_, [raw, path = std::move(modelPath)] {
        if (const std::optional<std::string> fault = whisperModelFileFault(path)) {
            contextLog()->error("Refusing the model file {}: {}", std::filesystem::path(path).filename().string(),
                                *fault);
            return;
        }
        whisper_context_params params = whisper_context_default_params();
        params.flash_attn = true;
        // The library is C++ and throws on some damaged files; that is a file it cannot load.
        try {
            raw->ctx_ = whisper_init_from_file_with_params(path.c_str(), params);
        } catch (const std::exception &error) {
            contextLog()->error("Loading the model failed: {}", error.what());
        }
    });
    co_await loaded;
    if (!context->ctx_)
        co_return std::shared_ptr<WhisperContext>();
    co_return context;
}

QCoro::Task<WhisperContext::Recognition>
WhisperContext::transcribeSegments(std::shared_ptr<const std::vector<float>> samples,
                                   std::optional<std::string> language, std::optional<std::string> initialPrompt,
                                   ProgressCallback onProgress, AbortCheck shouldAbort)
{
    QFuture<Recognition> recognised = QtConcurrent::run(&worker_, [&] {
        return recognise(*samples, language, initialPrompt, onProgress, shouldAbort);
    });
    co_return co_await recognised;
}

QCoro::Task<> WhisperContext::release()
{
    QFuture<void> released = QtConcurrent::run(&worker_, [this] {
        if (ctx_)
            whisper_free(std::exchange(ctx_, nullptr));
    });
    co_await released;
}

WhisperContext::Recognition WhisperContext::recognise(const std::vector<float> &samples,
                                                      const std::optional<std::string> &language,
                                                      const std::optional<std::string> &initialPrompt,
                                                      const ProgressCallback &onProgress, const AbortCheck &shouldAbort)
{
    Recognition result;
    if (!ctx_)
        return result;
    // The library recognises nothing in so little audio, and given none it would decode the
    // spectrum its previous call left behind.
    if (samples.size() < SpeechRecognizer::minimumSamples) {
        result.end = Recognition::End::finished;
        return result;
    }
    Callbacks callbacks{onProgress, shouldAbort};
    callbacks.total = samples.size();
    whisper_full_params params = recognitionParams(language, initialPrompt, processorCount());
    params.progress_callback = progressBridge;
    params.progress_callback_user_data = &callbacks;
    params.abort_callback = abortBridge;
    params.abort_callback_user_data = &callbacks;
    params.encoder_begin_callback = encoderBeginBridge;
    params.encoder_begin_callback_user_data = &callbacks;
    try {
        // Detected once, before the first window, and held for the whole recording: the
        // library would detect it inside its first call, before it asks any check.
        if (!language) {
            switch (detectLanguage(ctx_, samples, params, callbacks)) {
            case Recognition::End::finished:
                break;
            case Recognition::End::stopped:
                result.end = Recognition::End::stopped;
                return result;
            case Recognition::End::failed:
                return result;
            }
        }
        for (const Window &window : windows(samples)) {
            // Before the window's spectrum, which the library computes before it asks anything.
            if (abortBridge(&callbacks)) {
                result.end = Recognition::End::stopped;
                return result;
            }
            callbacks.window = window;
            const LibraryAudio audio(samples, window);
            const int status = whisper_full(ctx_, params, audio.data, audio.count);
            if (callbacks.stopped) {
                result.segments.clear();
                result.end = Recognition::End::stopped;
                return result;
            }
            if (status != 0) {
                contextLog()->error("Recognition failed: the library answered {}", status);
                result.segments.clear();
                return result;
            }
            // The library's times count from the window's start and may run past its end, and
            // past the end of the audio (the padding's too) when the window is the last: up to
            // the next window's audio, which that window gives its own segments for, or up to
            // the end of the audio, they do not. A segment left with no time of its own goes.
            const std::int64_t startMs = std::int64_t(window.start) * 1000 / 16000;
            const std::int64_t endMs = std::int64_t(window.end) * 1000 / 16000;
            const int segmentCount = whisper_full_n_segments(ctx_);
            for (int i = 0; i < segmentCount; ++i) {
                auto next = segment(whisper_full_get_segment_t0(ctx_, i), whisper_full_get_segment_t1(ctx_, i),
                                    whisper_full_get_segment_text(ctx_, i));
                if (!next)
                    continue;
                next->startMs += startMs;
                next->endMs = std::min(next->endMs + startMs, endMs);
                if (next->startMs < next->endMs)
                    result.segments.push_back(std::move(*next));
            }
        }
    } catch (const std::exception &error) {
        // Some models make the library throw (std::out_of_range among others).
        contextLog()->error("Recognition failed: {}", error.what());
        result.segments.clear();
        return result;
    }
    result.end = Recognition::End::finished;
    return result;
}

std::vector<WhisperContext::Window> WhisperContext::windows(const std::vector<float> &samples)
{
    // Cut points fall on whole blocks of 0.1 s from the start, so on 10 ms boundaries.
    constexpr std::size_t block = 1600;
    static_assert(windowSamples % block == 0 && cutSearchSamples % block == 0);
    std::vector<Window> result;
    std::size_t start = 0;
    while (samples.size() - start > windowSamples + cutSearchSamples) {
        const std::size_t searchFrom = start + windowSamples - cutSearchSamples;
        std::size_t cut = start + windowSamples;
        double quietest = std::numeric_limits<double>::infinity();
        for (std::size_t from = searchFrom; from + block <= start + windowSamples; from += block) {
            double energy = 0;
            for (std::size_t i = from; i < from + block; ++i)
                energy += double(samples[i]) * double(samples[i]);
            if (energy < quietest) {
                quietest = energy;
                cut = from + block / 2;
            }
        }
        result.push_back({start, cut});
        start = cut;
    }
    result.push_back({start, samples.size()});
    return result;
}

int WhisperContext::threadCount(int processors)
{
    return std::min(std::max(processors - 2, 1), 8);
}

whisper_full_params WhisperContext::recognitionParams(const std::optional<std::string> &language,
                                                      const std::optional<std::string> &initialPrompt,
                                                      int processors)
{
    whisper_full_params params = whisper_full_default_params(WHISPER_SAMPLING_GREEDY);
    params.n_threads = threadCount(processors);
    params.translate = false;
    params.no_context = true;
    params.single_segment = false;
    params.print_special = false;
    params.print_progress = false;
    params.print_realtime = false;
    params.print_timestamps = false;
    if (initialPrompt && !initialPrompt->empty())
        params.initial_prompt = initialPrompt->c_str();
    params.language = language ? language->c_str() : "auto";
    params.temperature = 0.2f;
    return params;
}

std::optional<TranscriptSegment> WhisperContext::segment(std::int64_t t0, std::int64_t t1, const char *text)
{
    static constexpr std::string_view whiteSpace = " \t\n\r\f\v";
    const std::string_view whole = text ? std::string_view(text) : std::string_view();
    const auto first = whole.find_first_not_of(whiteSpace);
    if (first == std::string_view::npos)
        return std::nullopt;
    const auto last = whole.find_last_not_of(whiteSpace);
    TranscriptSegment result;
    result.startMs = t0 * 10;
    result.endMs = t1 * 10;
    result.text = std::string(whole.substr(first, last - first + 1));
    return result;
}

} // namespace vesk

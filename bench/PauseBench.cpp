// A paused local job, phase by phase: how long after the pause is set the work holds, the
// longest stretch between two of the phase's pause checks (the worst case of that wait), the
// CPU the whole process spends while the job is held, and how long it takes to go on once the
// pause ends. The real decoder on 20 minutes of AAC, whisper.cpp (on 2 minutes) with a random
// model of the smallest real shape (the real models cannot be had here; a larger model only
// makes the stretches between checks longer in proportion to its layers' work), paused once
// while it decodes tokens and once as it starts (before it computes anything), the real diarizer (after a recogniser that answers at once). Each job is
// cancelled once its phase went on again. Then whisper.cpp alone, where one library pass is
// the longest wait, and, on a long recording of two voices (12 hours unless the first argument
// gives the hours), whisper.cpp with the empty model (which recognises nothing, so each of its
// passes is short and the stretches it spends without asking stand out: the spectrum) and the
// diarizer, each the whole way through. First of all, whisper.cpp alone on 3.5 minutes, with
// and without a language: when a cancel asked from the start ends it, and how long after its
// first check it asks the next.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <thread>

#include <QCoreApplication>
#include <QTimer>

#include "Database/DatabaseManager.h"
#include "Database/MediaRepository.h"
#include "Settings/AppSettings.h"
#include "Storage/StorageManager.h"
#include "Transcription/AudioFileProcessor.h"
#include "Transcription/CepstralDiarizer.h"
#include "Transcription/FakeSpeechRecognizer.h"
#include "Transcription/LocalFileTranscriber.h"
#include "Transcription/WhisperContext.h"
#include "Transcription/WhisperTranscriber.h"
#include "bench/BenchSupport.h"
#include "testing/AppEnvironment.h"
#include "testing/MediaFixtures.h"
#include "testing/TaskWait.h"
#include "testing/TemporaryFolder.h"
#include "testing/WhisperTestModels.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using Phase = vesk::TranscriptionStage::Phase;

double msBetween(Clock::time_point from, Clock::time_point to)
{
    return std::chrono::duration<double, std::milli>(to - from).count();
}

/// Minutes of a voice-like sound (pink noise shaped into syllables) as 48 kHz stereo AAC, in
/// `folder`.
fs::path minutesOfM4a(int minutes, const fs::path &folder)
{
    const fs::path file = folder / ("speech-" + std::to_string(minutes) + "-minutes.m4a");
    vesk::testing::runTool("ffmpeg", {"-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                                      "anoisesrc=d=" + std::to_string(60 * minutes) + ":c=pink:r=48000:a=0.3,"
                                      "volume='0.5+0.5*sin(2*PI*4*t)':eval=frame",
                                      "-ac", "2", "-c:a", "aac", "-b:a", "128k", file.string()});
    return file;
}

/// The job's pause check as a dictation drives it, with a watch on the worker threads that ask.
struct Watch {
    const Phase phase;
    const std::thread::id uiThread = std::this_thread::get_id();
    std::atomic<Phase> current{Phase::uploading};
    std::atomic<bool> paused{false};
    std::atomic<bool> cancelled{false};  ///< once the phase went on again: the rest is not measured
    std::mutex lock;
    std::optional<Clock::time_point> lastAsked;  ///< by a worker thread of the phase, not holding
    double longestGapMs = 0;
    Clock::time_point pausedAt, resumedAt;
    std::optional<Clock::time_point> heldAt, wentOnAt;

    vesk::JobCheck shouldPause()
    {
        return [this] {
            const bool held = paused.load();
            if (std::this_thread::get_id() == uiThread || current.load() != phase)
                return held;
            std::lock_guard guard(lock);
            const auto now = Clock::now();
            if (held && !heldAt)
                heldAt = now;
            if (!held && heldAt && !wentOnAt) {
                wentOnAt = now;
                cancelled = true;
            }
            if (!held) {
                if (lastAsked)
                    longestGapMs = std::max(longestGapMs, msBetween(*lastAsked, now));
                lastAsked = now;
            } else {
                lastAsked.reset();
            }
            return held;
        };
    }
};

void measurePhase(Phase phase, const char *name, const fs::path &file, vesk::SpeechRecognizer &whisper,
                  vesk::MediaRepository &repository, std::chrono::milliseconds pauseAfter)
{
    vesk::DiarizationService diarization;
    vesk::LocalFileTranscriber engine(whisper, diarization, repository);
    Watch watch{phase};
    bool pauseScheduled = false;
    std::optional<double> cpuWhileHeld;
    const vesk::StageCallback onStage = [&](vesk::TranscriptionStage stage) {
        const Phase now = stage.phase == Phase::preparingDiarization ? Phase::diarizing : stage.phase;
        watch.current = now;
        if (std::this_thread::get_id() != watch.uiThread || now != phase || pauseScheduled)
            return;
        pauseScheduled = true;
        QTimer::singleShot(pauseAfter, [&] {
            watch.pausedAt = Clock::now();
            watch.paused = true;
            // Held for three seconds, measured over the last two.
            QTimer::singleShot(1000, [&] {
                const double cpuBefore = bench::processCpuSeconds();
                const auto wallBefore = Clock::now();
                QTimer::singleShot(2000, [&, cpuBefore, wallBefore] {
                    cpuWhileHeld = (bench::processCpuSeconds() - cpuBefore) / (msBetween(wallBefore, Clock::now()) / 1000);
                    watch.resumedAt = Clock::now();
                    watch.paused = false;
                });
            });
        });
    };

    vesk::MediaItemRecord item;
    const vesk::Uuid id = vesk::Uuid::random();
    item.id = vesk::MediaRepository::key(id);
    item.kind = vesk::MediaKind::recording;
    item.createdAt = 1000;
    item.audioRelPath = "recordings/" + item.id + ".m4a";
    repository.insertMediaItem(item);
    const vesk::TranscriptionJob job{id, file, file.filename().string(), "en", false, vesk::TranscriptionEngine::local};
    const auto started = Clock::now();
    try {
        vesk::testing::waitForTask(engine.run(job, onStage, [&] { return watch.cancelled.load(); }, watch.shouldPause()));
    } catch (const vesk::TranscriptionError &) {
        // Cancelled once the phase went on again.
    }
    const double jobSeconds = msBetween(started, Clock::now()) / 1000;

    std::lock_guard guard(watch.lock);
    if (!watch.heldAt) {
        std::printf("%-12s  the phase ended before the pause came (job %.1f s)\n", name, jobSeconds);
        return;
    }
    std::printf("%-12s  held after %7.1f ms   longest gap between checks %7.1f ms   CPU while held %5.1f %%"
                "   went on after %6.1f ms   (job %.1f s)\n",
                name, msBetween(watch.pausedAt, *watch.heldAt), watch.longestGapMs, cpuWhileHeld.value_or(-1) * 100,
                watch.wentOnAt ? msBetween(watch.resumedAt, *watch.wentOnAt) : -1.0, jobSeconds);
}

/// The longest stretches between the checks of one piece of work, from its start to its end.
struct Gaps {
    const Clock::time_point started = Clock::now();
    std::optional<Clock::time_point> last;
    double first = 0, longest = 0;
    int checks = 0;

    void check()
    {
        const auto now = Clock::now();
        if (!last)
            first = msBetween(started, now);
        longest = std::max(longest, msBetween(last.value_or(started), now));
        last = now;
        ++checks;
    }
    void print(const char *name, const std::vector<float> &audio) const
    {
        const auto now = Clock::now();
        std::printf("%-12s  first check after %.1f ms, %d checks, longest gap between checks %.1f ms, last to the end"
                    " %.1f ms (%.1f h of two voices, %.1f s)\n",
                    name, first, checks, std::max(longest, msBetween(last.value_or(started), now)),
                    msBetween(last.value_or(started), now), double(audio.size()) / 16000 / 3600,
                    msBetween(started, now) / 1000);
    }
};

/// `hours` of two espeak-ng voices taking turns: one hour, repeated.
std::vector<float> hoursOfTwoVoices(int hours)
{
    const std::vector<float> hour = vesk::testing::hourOfTwoVoices();
    std::vector<float> audio;
    audio.reserve(hour.size() * std::size_t(hours));
    for (int i = 0; i < hours; ++i)
        audio.insert(audio.end(), hour.begin(), hour.end());
    return audio;
}

/// The diarizer alone on the long recording: the longest stretch between checks.
void measureLongDiarization(const std::vector<float> &audio)
{
    vesk::CepstralDiarizer diarizer;
    diarizer.prepare();
    Gaps gaps;
    diarizer.process(audio, {}, [&] { gaps.check(); });
    gaps.print("diarizing", audio);
}

/// whisper.cpp alone on the long recording with the empty model: when it first asks its abort
/// poll, and the longest stretch between two of its checks over its first two minutes of work
/// (then it is stopped: the stretches repeat window after window, and the whole recording
/// would take hours).
void measureLongRecognition(const fs::path &emptyModel, const std::vector<float> &audio)
{
    const auto context = vesk::testing::waitForTask(vesk::WhisperContext::create(emptyModel.string()));
    // The recording is shared, not copied: it is gigabytes.
    const std::shared_ptr<const std::vector<float>> samples(&audio, [](const std::vector<float> *) {});
    Gaps gaps;
    std::atomic<int> percent = 0;
    vesk::testing::waitForTask(context->transcribeSegments(
        samples, "en", std::nullopt, [&](int done) { percent = done; },
        [&] {
            gaps.check();
            return msBetween(gaps.started, Clock::now()) > 120'000;
        }));
    gaps.print("recognising", audio);
    std::printf("%-12s  stopped at %d %% of the recording\n", "", percent.load());
}

/// whisper.cpp alone on two minutes of the voice-like sound with the random model: when it
/// first asks its abort check (after the spectrum of the whole recording), the longest stretch
/// between two checks (the worst wait of a pause during recognition) and how many it asked.
void measureRecognitionChecks(const fs::path &model, const fs::path &file)
{
    const auto context = vesk::testing::waitForTask(vesk::WhisperContext::create(model.string()));
    const auto samples = std::make_shared<const std::vector<float>>(vesk::AudioFileProcessor::decode(file));
    std::optional<Clock::time_point> last;
    double first = 0, longest = 0;
    int checks = 0;
    const auto started = Clock::now();
    vesk::testing::waitForTask(context->transcribeSegments(samples, "en", std::nullopt, {}, [&] {
        const auto now = Clock::now();
        if (last)
            longest = std::max(longest, msBetween(*last, now));
        else
            first = msBetween(started, now);
        last = now;
        ++checks;
        return false;
    }));
    std::printf("%-12s  first check after %.1f ms, %d checks, longest gap between checks %.1f ms"
                " (%.0f s of audio, %.1f s)\n",
                "recognising", first, checks, longest, double(samples->size()) / 16000,
                msBetween(started, Clock::now()) / 1000);
}

/// whisper.cpp alone with the random model on the first 3.5 minutes of the voice-like sound,
/// with the language given and without one (to be detected), three times each: how long a
/// cancel answered at the first abort check takes to end the recognition, and the stretches
/// between its first four checks (how long a pause or cancel asked right after one of them
/// waits): without a language, the first is the language detection.
void measureFirstChecks(const fs::path &model, const fs::path &file)
{
    std::vector<float> audio = vesk::AudioFileProcessor::decode(file);
    audio.resize(std::min(audio.size(), std::size_t(210 * 16000)));
    const auto samples = std::make_shared<const std::vector<float>>(std::move(audio));
    const auto context = vesk::testing::waitForTask(vesk::WhisperContext::create(model.string()));
    for (const std::optional<std::string> &language : {std::optional<std::string>("en"), std::optional<std::string>()}) {
        for (int round = 0; round < 3; ++round) {
            const auto started = Clock::now();
            vesk::testing::waitForTask(
                context->transcribeSegments(samples, language, std::nullopt, {}, [] { return true; }));
            const double cancelled = msBetween(started, Clock::now());
            std::vector<Clock::time_point> checks;
            vesk::testing::waitForTask(context->transcribeSegments(samples, language, std::nullopt, {}, [&] {
                checks.push_back(Clock::now());
                return checks.size() == 4;
            }));
            std::printf("%-12s  %-4s cancel at the first check ended it after %7.1f ms; the next three checks"
                        " %7.1f, %7.1f and %7.1f ms after the one before (%.0f s of audio)\n",
                        "first check", language.value_or("auto").c_str(), cancelled, msBetween(checks[0], checks[1]),
                        msBetween(checks[1], checks[2]), msBetween(checks[2], checks[3]),
                        double(samples->size()) / 16000);
        }
    }
}

} // namespace

int main(int argc, char **argv)
{
    setvbuf(stdout, nullptr, _IONBF, 0);
    QCoreApplication app(argc, argv);
    vesk::testing::TemporaryFolder folder;
    vesk::testing::useAppSettingsIn(folder.path());
    const fs::path models = folder.path() / "models";
    fs::create_directories(models);
    vesk::testing::writeRandomWhisperModel(models / (std::string(vesk::WhisperTranscriber::defaultModelID) + ".bin"));
    vesk::AppSettings settings;
    vesk::WhisperTranscriber whisper(settings, models, QStringList{});
    vesk::StorageManager storage(folder.path() / "Vesk");
    vesk::DatabaseManager database(storage.databaseURL());
    vesk::MediaRepository repository(database.dbQueue());
    // Twenty minutes for the decoder and the speaker split; two for recognition, which with a
    // random model decodes as many tokens as a window allows.
    const fs::path file = minutesOfM4a(20, folder.path());
    const fs::path shortFile = minutesOfM4a(2, folder.path());

    std::printf("%u logical cores, %d recognition threads\n", std::thread::hardware_concurrency(),
                vesk::WhisperContext::threadCount(int(std::thread::hardware_concurrency())));
    measureFirstChecks(models / (std::string(vesk::WhisperTranscriber::defaultModelID) + ".bin"), file);
    measurePhase(Phase::uploading, "decoding", file, whisper, repository, std::chrono::milliseconds(300));
    measurePhase(Phase::transcribing, "recognising", shortFile, whisper, repository, std::chrono::milliseconds(2000));
    measurePhase(Phase::transcribing, "recog. start", shortFile, whisper, repository, std::chrono::milliseconds(0));
    // Recognition answers at once here, so that the speaker split starts without waiting.
    vesk::FakeSpeechRecognizer instant;
    measurePhase(Phase::diarizing, "diarizing", file, instant, repository, std::chrono::milliseconds(300));
    measureRecognitionChecks(models / (std::string(vesk::WhisperTranscriber::defaultModelID) + ".bin"), shortFile);

    const int hours = argc > 1 ? std::max(1, std::atoi(argv[1])) : 12;
    const std::vector<float> audio = hoursOfTwoVoices(hours);
    const fs::path emptyModel = models / "empty.bin";
    vesk::testing::writeEmptyWhisperModel(emptyModel);
    measureLongRecognition(emptyModel, audio);
    measureLongDiarization(audio);
    return 0;
}

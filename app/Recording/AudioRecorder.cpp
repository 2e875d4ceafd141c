/*
 * Runs one meeting recording at a time, from creating its file to closing it, with microphone and
 * system audio both fed into the mixer. The state and its signals belong to the object's thread;
 * the slow part of a start runs on a one-thread worker, which leaves its outcome under startLock_
 * and posts a step to collect it. Capture and mixer callbacks likewise post steps instead of
 * changing the state themselves. Generation numbers let a step that arrives late be recognised as
 * belonging to an earlier microphone or recording.
 */
#include "Recording/AudioRecorder.h"

#include <chrono>
#include <system_error>
#include <utility>

#include "Log/Log.h"
#include "Platform/Media/MediaError.h"
#include "Recording/MeetingFile.h"
#include "Settings/AppSettings.h"
#include "Storage/OwnerOnly.h"

namespace vesk {

// Wires the mixer's callbacks, which may run on capture threads, to the meters and to a posted
// stop, then applies the stored gain.
AudioRecorder::AudioRecorder(std::function<std::filesystem::path()> recordingsFolder,
                             std::unique_ptr<RecorderPlatform> platform, AppSettings &settings, QObject *parent)
    : QObject(parent)
    , recordingsFolder_(std::move(recordingsFolder))
    , platform_(std::move(platform))
    , settings_(settings)
    , log_(log::logger("com.getvesk.recording", "AudioRecorder"))
    , mixer_(
          RecordingMixer::Listener{
              [this](float level) {
                  meters_.mic = level;
                  postLevels();
              },
              [this](float level) {
                  meters_.system = level;
                  postLevels();
              },
              [this](const std::string &description) {
                  // The stop is posted so that it does not run inside the mixer's own callback. By
                  // the time it runs the recording may have ended, hence the check.
                  post([this, description] {
                      if (!isRecording_)
                          return;
                      stop();
                      setLastError(QStringLiteral("Recording stopped — write failed (disk full?): ")
                                   + QString::fromStdString(description));
                  });
              }},
          log_)
{
    // A stored gain of 0 or less falls back to the default.
    const float stored = settings_.micGain();
    micGain_ = stored > 0 ? stored : defaultMicGain;
    mixer_.setMicGain(micGain_);
    mixer_.setSystemGain(systemGain_);

    watchdog_ = platform_->makeTimer([this] { checkWatchdog(); });
    // With a single thread the jobs run one after another: the stop of an old system capture,
    // queued first, ends before the next start begins.
    worker_.setMaxThreadCount(1);
}

// The first wait lets a running start finish, so that the worker no longer touches the captures. A
// start whose outcome was not collected leaves isRecording_ false, so its captures and file are
// closed here directly. The second wait covers the system capture that stop() hands to the worker.
AudioRecorder::~AudioRecorder()
{
    worker_.waitForDone();
    if (isRecording_)
        stop();
    stopMicrophone();
    if (systemCapture_)
        systemCapture_->stop();
    mixer_.closeFile();
    worker_.waitForDone();
}

// Queued even when called on the object's own thread, so a step does not run inside its caller. Qt
// drops steps still pending when the object is destroyed.
void AudioRecorder::post(std::function<void()> step)
{
    QMetaObject::invokeMethod(this, std::move(step), Qt::QueuedConnection);
}

void AudioRecorder::setLevelsShown(bool shown)
{
    meters_.shown = shown;
    if (shown) {
        // The meters show the newest levels at once, not with the next buffer.
        setMicLevel(meters_.mic);
        setSystemLevel(meters_.system);
    }
}

// Called for the levels of both sources. It limits how often the meters are updated and keeps at
// most one update waiting; a level that is skipped here is still in meters_ for the next update to
// read.
void AudioRecorder::postLevels()
{
    if (!meters_.shown)
        return;
    const std::int64_t now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                 std::chrono::steady_clock::now().time_since_epoch())
                                 .count();
    // The exchange comes last because it claims the slot: when two capture threads get this far
    // together, only the one that turns the flag from false to true posts.
    if (meters_.posted || now - meters_.lastPostNs < levelIntervalNs || meters_.posted.exchange(true))
        return;
    meters_.lastPostNs = now;
    post([this] {
        // Cleared before the levels are read, so that a level arriving during the read can claim a
        // new update.
        meters_.posted = false;
        setMicLevel(meters_.mic);
        setSystemLevel(meters_.system);
    });
}

QString AudioRecorder::currentURLText() const
{
    return currentURL_ ? QString::fromStdString(currentURL_->string()) : QString();
}

void AudioRecorder::setMicGain(float gain)
{
    settings_.setMicGain(gain);
    mixer_.setMicGain(gain);
    // Only the signal is held back for an unchanged gain; the settings and the mixer receive it
    // regardless.
    if (gain == micGain_)
        return;
    micGain_ = gain;
    emit micGainChanged();
}

// Checks and resets on the calling thread, then returns while the worker sets things up. Success
// or failure shows later, through the properties that finishStart sets.
void AudioRecorder::start(const AudioInputDevice &device)
{
    if (isRecording_)
        return;
    if (isStarting_) {
        log_->info("start refused: a start is already running");
        return;
    }
    // A start given up by finishForExit may still be writing the capture members, so a second one
    // must wait until deliverStartOutcome has cleaned up after it.
    if (abandonedStartRunning_) {
        log_->info("start refused: an abandoned start has not ended yet");
        return;
    }
    setLastError(QString());
    log_->info("start requested: device={} uid={} id={} builtIn={}", device.name.toStdString(),
               device.uid.toStdString(), device.id, device.isBuiltIn);
    setIsStarting(true);
    lossWhileStarting_.reset();
    {
        std::lock_guard lock(startLock_);
        startOutcome_.reset();
        startingFile_.reset();
        startAbandoned_ = false;
    }
    // Raised before the job is queued, because startInternal reads it on the worker to mark its
    // system capture.
    ++recordingGeneration_;
    worker_.start([this, device] {
        StartOutcome outcome = startInternal(device);
        {
            std::lock_guard lock(startLock_);
            // Kept in a member instead of the posted step, so that finishForExit can collect it
            // without the event loop.
            startOutcome_ = std::move(outcome);
        }
        post([this] { deliverStartOutcome(); });
    });
}

// Reached from the posted step and from finishForExit. The exchange empties the slot, so whichever
// comes second finds nothing and returns.
void AudioRecorder::deliverStartOutcome()
{
    std::optional<StartOutcome> outcome;
    bool abandoned = false;
    {
        std::lock_guard lock(startLock_);
        outcome = std::exchange(startOutcome_, std::nullopt);
        abandoned = startAbandoned_;
    }
    if (!outcome)
        return;
    if (abandoned) {
        // Given up on while it ran: whatever it set up goes, its file included.
        cleanupFailedStart(outcome->file);
        abandonedStartRunning_ = false;
        return;
    }
    finishStart(*outcome);
}

// Each microphone gets its own number. A loss reported by one that has since been replaced carries
// an old number, and microphoneLost ignores it.
std::unique_ptr<MicCapture> AudioRecorder::makeMicCapture(const AudioInputDevice &device)
{
    const unsigned generation = ++micGeneration_;
    return platform_->makeMicCapture(
        device.id, [this](const platform::AudioPcmBuffer &buffer) { mixer_.processMic(buffer); },
        [this, generation](MicCapture::Loss loss) { post([this, generation, loss] { microphoneLost(generation, loss); }); });
}

// Runs on the worker. Standard exceptions end up as text in the outcome, and whatever was set up
// before a failure stays in the members for cleanupFailedStart to take down. The outcome names a
// file only once it has been created, so the cleanup does not remove one this start did not make.
AudioRecorder::StartOutcome AudioRecorder::startInternal(const AudioInputDevice &device)
{
    StartOutcome outcome;
    try {
        const std::filesystem::path folder = recordingsFolder_();
        std::error_code ignored;
        createOwnerOnlyFolders(folder, ignored);

        if (const auto problem = freeSpaceProblem(platform_->freeSpace(folder)))
            throw RecorderError::fileSetupFailed(*problem);

        const std::filesystem::path file = newMeetingFile(folder, platform_->now());
        std::unique_ptr<media::AudioFileWriter> writer;
        {
            // An abandoned start must not leave a file behind: it is created, or not, under
            // the lock that the abandonment takes.
            std::lock_guard lock(startLock_);
            if (startAbandoned_)
                throw RecorderError::fileSetupFailed("the start was abandoned");
            try {
                writer = platform_->createFile(file);
            } catch (const media::MediaError &error) {
                throw RecorderError::fileSetupFailed(error.what());
            }
            // Recorded under the lock so that finishForExit can find the file while this function
            // is still running.
            startingFile_ = file;
        }
        outcome.file = file;

        std::unique_ptr<EchoCanceller> echoCanceller;
        const AudioOutputRoute route = platform_->currentRoute();
        // An unknown route is treated like headphones: no canceller is made.
        if (route == AudioOutputRoute::speakers || route == AudioOutputRoute::external) {
            echoCanceller = platform_->makeEchoCanceller(mixSampleRate);
            log_->info("echo cancellation ON — output on speakers");
        } else {
            log_->info("echo cancellation off — output on headphones");
        }
        // The mixer must be ready before either capture starts, since their callbacks feed it
        // directly.
        mixer_.begin(std::move(writer), std::move(echoCanceller));

        try {
            auto microphone = makeMicCapture(device);
            microphone->start();
            // Stored only after start() succeeded; if it throws, the local object is destroyed and
            // micCapture_ stays empty.
            micCapture_ = std::move(microphone);
            micDevice_ = device;
        } catch (const std::exception &error) {
            throw RecorderError::engineSetupFailed(error.what());
        }

        const unsigned generation = recordingGeneration_;
        auto system = platform_->makeSystemCapture(
            double(mixSampleRate), 1, [this](const platform::AudioPcmBuffer &buffer) { mixer_.processSystem(buffer); },
            [this, generation](const SystemCaptureError &error) {
                post([this, generation, error] { systemCaptureFailed(generation, error); });
            });
        try {
            system->start();
        } catch (const std::exception &error) {
            log_->error("system audio start failed: {}", error.what());
            // The microphone is already running here. The rethrown error reaches the outer
            // handler, which puts it into the outcome.
            stopMicrophone();
            throw;
        }
        log_->info("system audio capture started");
        systemCapture_ = std::move(system);
    } catch (const std::exception &error) {
        outcome.error = error.what();
    }
    return outcome;
}

// Back on the object's thread, turns the outcome into visible state: either a running recording or
// an error with everything undone.
void AudioRecorder::finishStart(const StartOutcome &outcome)
{
    if (outcome.file)
        setCurrentURL(*outcome.file);
    if (outcome.error) {
        log_->error("start failed: {}", *outcome.error);
        cleanupFailedStart(outcome.file);
        // Set before isStarting falls, so that whoever reacts to that signal already finds the
        // reason.
        setLastError(QString::fromStdString(*outcome.error));
        setIsStarting(false);
        return;
    }
    platform_->preventDisplaySleep(QStringLiteral("Recording meeting audio"));
    setIsStarting(false);
    setIsRecording(true);
    watchdog_->start(watchdogDelay, false);
    // A microphone lost during the start was only noted, as there was no recording to act on yet.
    // It is handled now, after isStarting_ has fallen, or it would just be noted again.
    if (const auto loss = std::exchange(lossWhileStarting_, std::nullopt))
        microphoneLost(micGeneration_, *loss);
}

// During a start the loss is kept for finishStart. In a recording, a lost server ends it at once,
// while a lost device is replaced by the fallback if there is one; without a fallback, or without
// a function to ask for it, the recording stops.
void AudioRecorder::microphoneLost(unsigned generation, MicCapture::Loss loss)
{
    if (generation != micGeneration_)
        return;   // a microphone this recording no longer uses
    if (isStarting_) {
        lossWhileStarting_ = loss;
        return;
    }
    if (!isRecording_)
        return;
    if (loss == MicCapture::Loss::server) {
        stopWithError(QString::fromUtf8(serverLostMessage));
        return;
    }
    const AudioInputDevice lost = *micDevice_;
    log_->error("microphone lost: device={} uid={}", lost.name.toStdString(), lost.uid.toStdString());
    const std::optional<AudioInputDevice> fallback = microphoneFallback_ ? microphoneFallback_(lost) : std::nullopt;
    if (fallback)
        swapMicrophone(*fallback, QString::fromUtf8(microphoneSwitchedReason));
    else
        stopWithError(QString::fromUtf8(noFallbackMessage));
}

void AudioRecorder::systemCaptureFailed(unsigned generation, const SystemCaptureError &error)
{
    if (generation != recordingGeneration_ || !isRecording_)
        return;
    if (error.isServerLost()) {
        stopWithError(QString::fromUtf8(serverLostMessage));
        return;
    }
    // The message follows stop(), which may set an error of its own if the file cannot be
    // finished.
    stop();
    setLastError(QString::fromUtf8(error.what()));
}

// Blocks the caller for at most the timeout while a start is running, then ends a recording if
// there is one. A running start is undone, not completed.
void AudioRecorder::finishForExit(std::chrono::milliseconds timeout)
{
    if (isStarting_) {
        // The recording never began for the user: whatever the start sets up goes, its file
        // included, so that no empty recording reaches the library.
        {
            std::lock_guard lock(startLock_);
            // Once this is set under the lock, the file either already exists and is named in
            // startingFile_, or will not be created at all.
            startAbandoned_ = true;
        }
        log_->info("waiting up to {} ms for the start of the recording to undo it", timeout.count());
        if (worker_.waitForDone(int(timeout.count()))) {
            // The step posted by the worker cannot run while this thread is blocked, so the
            // outcome is collected here; the step later finds the slot empty.
            deliverStartOutcome();
            setIsStarting(false);
        } else {
            // The worker still owns the captures and the mixer setup, so only the file is removed
            // here. The rest is left to deliverStartOutcome, should the start end after all.
            std::optional<std::filesystem::path> file;
            {
                std::lock_guard lock(startLock_);
                file = startingFile_;
            }
            abandonedStartRunning_ = true;
            log_->error("start abandoned: it did not end within {} ms", timeout.count());
            if (file) {
                std::error_code error;
                if (!std::filesystem::remove(*file, error) && error)
                    log_->error("cannot remove {}: {}", file->string(), error.message());
            }
            setIsStarting(false);
        }
    }
    stop();
}

// Undoes a start that got any distance: captures that were never stored are skipped. The file is
// closed before it is removed.
void AudioRecorder::cleanupFailedStart(const std::optional<std::filesystem::path> &file)
{
    watchdog_->stop();
    stopMicrophone();
    finishFile();
    stopSystemCaptureInBackground();
    // Nothing was recorded into it: left behind, it would later be adopted as an empty recording.
    if (file) {
        std::error_code error;
        // remove() returns false without an error when the file is already gone, for example
        // removed by finishForExit, and that is not logged.
        if (!std::filesystem::remove(*file, error) && error)
            log_->error("cannot remove {}: {}", file->string(), error.message());
    }
}

// Harmless without a microphone, so callers need not check. It also runs on the worker, when the
// system capture fails to start.
void AudioRecorder::stopMicrophone()
{
    if (!micCapture_)
        return;
    micCapture_->stop();
    micCapture_.reset();
}

// Logs a failed close and returns its text: stop() shows it to the user, cleanupFailedStart
// ignores it.
std::optional<std::string> AudioRecorder::finishFile()
{
    auto failure = mixer_.closeFile();
    if (failure)
        log_->error("file close failed: {}", *failure);
    mixer_.dropConverters();
    return failure;
}

void AudioRecorder::stopSystemCaptureInBackground()
{
    if (!systemCapture_)
        return;
    // A captured unique_ptr would make the lambda uncopyable and so unfit for std::function. The
    // move also empties systemCapture_, which turns a second call into a no-op.
    std::shared_ptr<SystemAudioCapture> capture(std::move(systemCapture_));
    worker_.start([capture] { capture->stop(); });
}

// Only reports: a silent source does not end the recording. If both sources have delivered, the
// last error stays as it is.
void AudioRecorder::checkWatchdog()
{
    if (!isRecording_)
        return;
    const bool mic = mixer_.micEverFired();
    const bool system = mixer_.systemEverFired();
    log_->info("watchdog 3s: micEverFired={} systemEverFired={}", mic, system);
    if (!mic && !system)
        setLastError(QStringLiteral("No audio is being captured. Recording continues but the file may be empty."));
    else if (!mic)
        setLastError(QStringLiteral("Microphone is not delivering audio. Recording continues with system audio only."));
    else if (!system)
        setLastError(QStringLiteral("System audio is not being captured. Recording continues with the microphone "
                                    "only."));
}

// Ends the recording on the object's thread; without one it does nothing, so it can be called
// freely. The microphone stops before the file is closed.
void AudioRecorder::stop()
{
    if (!isRecording_)
        return;
    log_->info("stop: micEverFired={} systemEverFired={}", mixer_.micEverFired(), mixer_.systemEverFired());
    watchdog_->stop();
    platform_->allowDisplaySleep();
    stopMicrophone();
    const auto failure = finishFile();
    mixer_.clearMicQueue();
    setIsRecording(false);
    setMicLevel(0);
    setSystemLevel(0);
    // The system capture is stopped last and on the worker, so the mixer may still be given system
    // buffers after the file is closed.
    stopSystemCaptureInBackground();
    if (failure)
        setLastError(QStringLiteral("The recording file could not be finished: ") + QString::fromStdString(*failure));
}

// Sets the message after stop(), so it replaces an error about finishing the file.
void AudioRecorder::stopWithError(const QString &message)
{
    if (!isRecording_)
        return;
    log_->error("stopWithError: {}", message.toStdString());
    stop();
    setLastError(message);
}

// Changes the microphone while the file and the system capture carry on. The old one is stopped
// before the mixer is reset and the new one made. If the new one fails, micCapture_ stays empty
// and the recording goes on without a microphone.
void AudioRecorder::swapMicrophone(const AudioInputDevice &device, const std::optional<QString> &reason)
{
    if (!isRecording_)
        return;
    log_->info("swap mic → device={} uid={} id={} reason={}", device.name.toStdString(), device.uid.toStdString(),
               device.id, reason ? reason->toStdString() : std::string("manual"));
    stopMicrophone();
    mixer_.restartMicrophone();
    try {
        auto microphone = makeMicCapture(device);
        microphone->start();
        micCapture_ = std::move(microphone);
        micDevice_ = device;
    } catch (const std::exception &error) {
        log_->error("swap mic failed: {}", error.what());
        setLastError(QStringLiteral("Microphone unavailable after device change. Recording continues with system audio only."));
        return;
    }
    // A manual change gives no reason and leaves the last error untouched.
    if (reason)
        setLastError(*reason + QStringLiteral(" Switched to ") + device.name + QLatin1Char('.'));
}

void AudioRecorder::setIsRecording(bool value)
{
    if (value == isRecording_)
        return;
    isRecording_ = value;
    emit isRecordingChanged();
}

void AudioRecorder::setIsStarting(bool value)
{
    if (value == isStarting_)
        return;
    isStarting_ = value;
    emit isStartingChanged();
}

void AudioRecorder::setCurrentURL(const std::filesystem::path &file)
{
    if (currentURL_ == file)
        return;
    currentURL_ = file;
    emit currentURLChanged();
}

void AudioRecorder::setLastError(const QString &value)
{
    // Qt treats a null and an empty string as equal, so nullness is compared separately; start()
    // clears the error with a null string.
    if (value == lastError_ && value.isNull() == lastError_.isNull())
        return;
    lastError_ = value;
    emit lastErrorChanged();
}

// Stores the value and tells the caller whether to emit. With neither a start nor a recording
// active, 0.3 is refused but 0 is accepted, which lets stop() reset the meters after isRecording_
// has fallen.
bool AudioRecorder::updateLevel(float &level, float value) const
{
    // Buffers still in flight after a stop do not move the meters again.
    if ((!isRecording_ && !isStarting_ && value != 0) || value == level)
        return false;
    level = value;
    return true;
}

void AudioRecorder::setMicLevel(float value)
{
    if (updateLevel(micLevel_, value))
        emit micLevelChanged();
}

void AudioRecorder::setSystemLevel(float value)
{
    if (updateLevel(systemLevel_, value))
        emit systemLevelChanged();
}

} // namespace vesk

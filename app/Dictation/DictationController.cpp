#include "Dictation/DictationController.h"

#include <QCoro/QCoroThread>

#include "Cloud/AuthManager.h"
#include "Dictation/CanberraSoundPlayer.h"
#include "Dictation/DictationPlaceholder.h"
#include "Dictation/DictationStore.h"
#include "Dictation/DictationThread.h"
#include "Dictation/ThreadedFrontmostApplicationSource.h"
#include "Dictation/ThreadedHotkeyMonitor.h"
#include "Dictation/ThreadedTextInjector.h"
#include "Dictation/VocabularyStore.h"
#include "Dictation/WavFile.h"
#include "Dictation/X11FrontmostApplicationSource.h"
#include "Dictation/X11HotkeyMonitor.h"
#include "Dictation/X11TextInjector.h"
#include "Log/Log.h"
#include "Permissions/PermissionsManager.h"
#include "Recording/DeviceManager.h"
#include "Settings/AppSettings.h"
#include "Transcription/StreamSession.h"
#include "Transcription/TranscriberError.h"
#include "Transcription/TranscriptionCoordinator.h"
#include "Transcription/WhisperTranscriber.h"

namespace vesk {

namespace {

std::string textOrNil(const std::optional<QString> &text)
{
    return text ? text->toStdString() : std::string("nil");
}

/// `token` for a coroutine on `thread`: it resumes there, with the token or its failure.
QCoro::Task<std::optional<QString>> tokenOnThread(QCoro::Task<std::optional<QString>> token, QThread *thread)
{
    std::optional<QString> bearer;
    std::exception_ptr failure;
    try {
        bearer = co_await std::move(token);
    } catch (...) {
        failure = std::current_exception();
    }
    co_await QCoro::moveToThread(thread);
    if (failure)
        std::rethrow_exception(failure);
    co_return bearer;
}

void removeQuietly(const std::filesystem::path &file)
{
    std::error_code ignored;
    std::filesystem::remove(file, ignored);
}

} // namespace

DictationController::Platform DictationController::Platform::system()
{
    Platform platform;
    useX11Desktop(platform);
    platform.recorder = DictationRecorder::Platform::system();
    platform.sounds = std::make_unique<CanberraSoundPlayer>();
    platform.timers = eventLoopTimers();
    return platform;
}

void DictationController::Platform::useX11Desktop(Platform &platform)
{
    // Served apart from the UI thread: the window's work (and Qt's clipboard, which asks our
    // selection owner for its formats whenever it takes a selection) never holds a key event
    // or a selection request. The thread ends once the platform and the three are gone.
    const auto thread = std::make_shared<DictationThread>();
    platform.thread = thread;
    // The monitor tells the paste's own key strokes from other synthetic keys by this log.
    const auto pasteKeys = std::make_shared<SyntheticKeyLog>();
    platform.monitor = std::make_unique<ThreadedHotkeyMonitor>(
        thread, [pasteKeys] { return std::make_unique<X11HotkeyMonitor>(pasteKeys); });
    platform.injector = std::make_unique<ThreadedTextInjector>(
        thread, [pasteKeys] { return std::make_unique<X11TextInjector>(pasteKeys); });
    platform.frontmost = std::make_unique<ThreadedFrontmostApplicationSource>(
        thread, [] { return std::make_unique<X11FrontmostApplicationSource>(); });
}

DictationController::DictationController(Services services, Platform platform, QObject *parent)
    : QObject(parent)
    , services_(std::move(services))
    , platform_(std::move(platform))
    , log_(log::logger("com.getvesk.dictation", "DictationController"))
    , recorder_(std::make_unique<DictationRecorder>(platform_.recorder))
{
    HotkeyMonitor &monitor = *platform_.monitor;
    monitor.setHotkey(services_.settings.dictationHotkey());
    const QPointer<DictationController> self(this);
    monitor.onPress = [self] {
        if (self)
            self->handlePress();
    };
    monitor.onRelease = [self] {
        if (self)
            self->handleRelease();
    };
    // A stream on a dictation thread has its audio ended there as soon as the release is seen;
    // one on this thread has it ended by handleRelease(), after the recording's last chunks.
    if (platform_.thread)
        monitor.onReleaseSeen = [live = liveAudio_] { live->end(); };
    platform_.injector->onWithheld = [self](PasteWithheld reason) {
        if (!self)
            return;
        self->lastWithheldReason_ = reason;
        ++self->withheldPasteTick_;
        emit self->withheldPasteTickChanged();
    };
    adoptLeftovers();
    startMonitoring();
}

DictationController::~DictationController()
{
    // The monitor reports a held key as released while it goes; nothing may answer that now.
    platform_.monitor->onPress = nullptr;
    platform_.monitor->onRelease = nullptr;
    platform_.injector->onWithheld = nullptr;
    // The running stream pastes nothing more into the injector, which goes with the platform.
    if (run_)
        onStreamThread([&] { run_->session->cancel(); });
}

void DictationController::onStreamThread(const std::function<void()> &work)
{
    if (platform_.thread)
        platform_.thread->run(work);
    else
        work();
}

void DictationController::LiveAudio::set(const std::shared_ptr<StreamSession> &running)
{
    std::lock_guard guard(lock);
    session = running;
}

void DictationController::LiveAudio::end()
{
    std::shared_ptr<StreamSession> running;
    {
        std::lock_guard guard(lock);
        running = session.lock();
        session.reset();
    }
    if (running)
        running->endAudio();
}

void DictationController::setState(DictationState state)
{
    if (state_ == state)
        return;
    state_ = std::move(state);
    emit stateChanged();
}

void DictationController::adoptLeftovers()
{
    for (const std::filesystem::path &file : recorder_->takeLeftovers()) {
        // One that cannot be filed stays for the next start.
        if (!services_.store.adoptRecording(file))
            log_->error("leftover recording not filed: {}", file.filename().string());
    }
}

void DictationController::startMonitoring()
{
    DictationState outcome;
    if (!services_.auth.isAuthenticated()) {
        outcome = DictationState::error(QString::fromLatin1(signInMessage));
    } else if (services_.permissions.microphone() == PermissionStatus::granted
               && services_.permissions.accessibility() == PermissionStatus::granted) {
        const bool wasInstalled = platform_.monitor->isInstalled();
        if (platform_.monitor->install()) {
            if (!wasInstalled)
                log_->info("hotkey monitor installed: {}", info(platform_.monitor->hotkey()).displayName);
            outcome = {DictationStateKind::idle, {}};
        } else {
            outcome = DictationState::error(
                platform_.monitor->lastError().value_or(QString::fromLatin1(monitorFailedMessage)));
        }
    } else {
        outcome = {DictationStateKind::disabled, {}};
    }
    // A running dictation keeps showing until it ends (its overlay stays while its
    // microphone or its stream is open); then the outcome shows if it is news.
    if (run_) {
        if (outcome.kind == DictationStateKind::idle)
            monitoringAfterRun_.reset();
        else
            monitoringAfterRun_ = std::move(outcome);
        return;
    }
    setState(std::move(outcome));
}

void DictationController::applyHotkey(DictationHotkey hotkey)
{
    platform_.monitor->uninstall();
    platform_.monitor->setHotkey(hotkey);
    startMonitoring();
}

void DictationController::setPressesSuspended(bool suspended)
{
    pressesSuspended_ = suspended;
}

void DictationController::noteLimitReached()
{
    ++limitNoticeTick_;
    emit limitNoticeTickChanged();
    [](AuthManager &auth, QString address) -> QCoro::Task<> { co_await auth.refreshAccount(address); }(
        services_.auth, services_.settings.proxyBaseURL());
}

void DictationController::handlePress()
{
    // A running dictation is never cut off or overlapped by a press (a hotkey changed while
    // held, then pressed again before the text came), not even by a sign-out meanwhile: its
    // recording, stream, pastes and pause belong to it until its own end.
    if (run_) {
        log_->info("press ignored: the previous dictation has not ended");
        return;
    }
    if (pressesSuspended_) {
        log_->info("press ignored: the hotkey is being tested");
        return;
    }
    if (!services_.auth.isAuthenticated()) {
        setState(DictationState::error(QString::fromLatin1(signInMessage)));
        return;
    }
    if (state_.kind == DictationStateKind::error || state_.kind == DictationStateKind::limitReached)
        setState({DictationStateKind::idle, {}});
    if (state_.kind != DictationStateKind::idle)
        return;

    // The cached balance only: a press must not wait for the network.
    const std::optional<KindBalance> balance = services_.auth.dictationBalance();
    if (balance && balance->remainingSeconds && *balance->remainingSeconds <= 0) {
        log_->info("press blocked: dictation quota exhausted (cached)");
        setState({DictationStateKind::limitReached, {}});
        platform_.sounds->playError();
        noteLimitReached();
        return;
    }

    DeviceManager &devices = services_.deviceManager;
    const std::optional<AudioInputDevice> device = devices.deviceForCapture();
    if (!device) {
        setState(DictationState::error(QString::fromLatin1(noMicrophoneMessage)));
        return;
    }
    if (!devices.selectedDeviceUID().isEmpty() && !devices.selectedDevice())
        log_->info("selected mic unavailable — falling back to {}", device->name.toStdString());
    log_->info("press: device={} uid={} id={} builtIn={}", device->name.toStdString(), device->uid.toStdString(),
               device->id, device->isBuiltIn);

    const Target target = captureTargetApp();
    recorder_->setMicGain(services_.micGainProvider());
    try {
        recorder_->start(*device);
    } catch (const DictationRecorderError &error) {
        log_->error("press start failed: {}", error.what());
        setState(DictationState::error(error.description()));
        platform_.sounds->playError();
        return;
    }

    // The session lives where the streams live (and goes there, when the last of the
    // controller, the chunk callback and the transcription lets go of it). Its phrases are
    // pasted from there as they arrive, in order, and its end ends the paste stream there; a
    // session ends cancelled (endRun), so only the running dictation's phrases are pasted, all
    // before the end of its paste stream.
    QCoro::Task<std::optional<QString>> token = services_.auth.bearerToken();
    if (platform_.thread)
        token = tokenOnThread(std::move(token), platform_.thread->thread());
    const QString language = services_.transcriber.selectedLanguage();
    const QString address = services_.settings.proxyBaseURL();
    const QStringList keyterms = currentKeyterms(target);
    TextInjector *injector = platform_.injector.get();
    // The paste stream begins before any phrase can come.
    injector->beginStream();
    std::shared_ptr<StreamSession> session;
    onStreamThread([&] {
        session.reset(new StreamSession(platform_.timers), [](StreamSession *gone) { gone->deleteLater(); });
        session->setOnFinalSegment([injector](const QString &text) {
            if (const QString phrase = spaced(text); !phrase.isEmpty())
                injector->streamAppend(phrase);
        });
        // Where its phrases were pasted from, so that the user's clipboard comes back whatever
        // this thread is doing; a cancelled session's run ends the paste stream itself.
        session->setOnEnded([injector] { injector->endStream(); });
        session->connect(language, address, std::move(token), keyterms);
    });
    run_ = Run{++lastRunID_, session, target, false};
    monitoringAfterRun_.reset();
    recorder_->setOnAudioChunk([session](const QByteArray &chunk) { session->send(chunk); });
    liveAudio_->set(session);
    setState({DictationStateKind::recording, {}});
    services_.coordinator.beginDictation();
    platform_.sounds->playStart();
}

DictationController::Target DictationController::captureTargetApp()
{
    Target target;
    const std::optional<FrontmostApplication> frontmost = platform_.frontmost->frontmostApplication();
    if (frontmost && !frontmost->isThisApplication)
        target = {frontmost->bundleIdentifier, frontmost->localizedName};
    log_->info("press target: bundle={} name={}", textOrNil(target.bundleID), textOrNil(target.appName));
    return target;
}

QStringList DictationController::currentKeyterms(const Target &target) const
{
    QStringList terms;
    if (!target.bundleID)
        return terms;
    for (const auto &record : services_.vocabulary.keywords(target.bundleID->toStdString())) {
        if (terms.size() == maximumKeyterms)
            break;
        terms << QString::fromStdString(record.keyword);
    }
    return terms;
}

QString DictationController::spaced(const QString &text)
{
    const QString trimmed = text.trimmed();
    return trimmed.isEmpty() ? QString() : trimmed + QLatin1Char(' ');
}

double DictationController::audioDuration(const std::filesystem::path &file)
{
    const std::optional<WavFileInfo> info = readWavFileInfo(file);
    if (!info || info->sampleRate == 0)
        return 0;
    return double(info->frames) / double(info->sampleRate);
}

void DictationController::endRun(DictationState outcome)
{
    const Run run = std::move(*run_);
    run_.reset();
    liveAudio_->set(nullptr);
    // Together, where the phrases are pasted from: none comes between the two.
    onStreamThread([&] {
        run.session->cancel();
        platform_.injector->endStream();
    });
    services_.coordinator.endDictation();
    log_->info("dictation ended: run={}", run.id);
    if (outcome.kind == DictationStateKind::idle && monitoringAfterRun_)
        outcome = std::move(*monitoringAfterRun_);
    monitoringAfterRun_.reset();
    setState(std::move(outcome));
}

void DictationController::handleRelease()
{
    // The release of the held dictation only, whatever the state shows meanwhile.
    if (!run_ || run_->released)
        return;
    run_->released = true;
    const std::optional<std::filesystem::path> file = recorder_->stop();
    if (!file) {
        endRun({DictationStateKind::idle, {}});
        return;
    }
    setState({DictationStateKind::transcribing, {}});
    transcribe(QPointer<DictationController>(this), run_->id, run_->session, *file, run_->target);
}

void DictationController::save(const std::filesystem::path &file, const DictationTranscript &transcript,
                               const Target &target)
{
    if (!services_.store.save(file, transcript, target.bundleID, target.appName))
        removeQuietly(file);
}

void DictationController::saveWithPlaceholder(const std::filesystem::path &file, std::string_view text,
                                              const QString &language, double audioSeconds, const Target &target)
{
    DictationTranscript transcript;
    transcript.id = Uuid::random();
    transcript.createdAt = now();
    transcript.text = std::string(text);
    transcript.language = language.toStdString();
    transcript.audioDurationSeconds = audioSeconds;
    save(file, transcript, target);
}

QCoro::Task<QString> DictationController::finishStream(std::shared_ptr<StreamSession> session,
                                                      std::shared_ptr<DictationThread> thread)
{
    if (!thread)
        co_return co_await session->finish();
    QThread *home = QThread::currentThread();
    co_await QCoro::moveToThread(thread->thread());
    QString text;
    std::exception_ptr failure;
    try {
        text = co_await session->finish();
    } catch (...) {
        failure = std::current_exception();
    }
    co_await QCoro::moveToThread(home);
    if (failure)
        std::rethrow_exception(failure);
    co_return text;
}

QCoro::Task<> DictationController::transcribe(QPointer<DictationController> self, std::uint64_t runID,
                                               std::shared_ptr<StreamSession> session, std::filesystem::path file,
                                               Target target)
{
    const QString language = self->services_.transcriber.selectedLanguage();
    const double audioSeconds = audioDuration(file);
    const auto started = std::chrono::steady_clock::now();

    QString text;
    std::exception_ptr failure;
    try {
        // Bounded: the session gives up on a stream that does not end in time.
        text = co_await finishStream(session, self->platform_.thread);
    } catch (...) {
        failure = std::current_exception();
    }
    // Only the running dictation may end itself. Gone with the program, its recording stays in
    // the recorder's folder for the next start.
    if (!self || !self->isRunning(runID))
        co_return;
    DictationController &controller = *self;

    if (!failure) {
        DictationTranscript transcript;
        transcript.id = Uuid::random();
        transcript.createdAt = now();
        transcript.text = text.toStdString();
        transcript.language = language.toStdString();
        transcript.audioDurationSeconds = audioSeconds;
        transcript.transcriptionDurationSeconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        controller.save(file, transcript, target);
        if (controller.lastTranscription_ != text) {
            controller.lastTranscription_ = text;
            emit controller.lastTranscriptionChanged();
        }
        controller.platform_.sounds->playDone();
        controller.endRun({DictationStateKind::idle, {}});
        co_return;
    }

    controller.platform_.sounds->playError();
    // The user's audio is kept whatever went wrong with the text.
    try {
        std::rethrow_exception(failure);
    } catch (const TranscriberError &error) {
        if (error.kind() == TranscriberError::Kind::quotaExceeded) {
            controller.log_->info("transcribe failed: quota exceeded — saving audio for retry");
            controller.saveWithPlaceholder(file, quotaPlaceholderText, language, audioSeconds, target);
            controller.endRun({DictationStateKind::limitReached, {}});
            controller.noteLimitReached();
            co_return;
        }
        controller.log_->error("transcribe failed: {}", error.what());
        controller.saveWithPlaceholder(file, failurePlaceholderText, language, audioSeconds, target);
        controller.endRun(DictationState::error(error.description()));
    } catch (const std::exception &error) {
        controller.log_->error("transcribe failed: {}", error.what());
        controller.saveWithPlaceholder(file, failurePlaceholderText, language, audioSeconds, target);
        controller.endRun(DictationState::error(QString::fromStdString(error.what())));
    }
}

} // namespace vesk

#include "Core/AppCore.h"

#include <unistd.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDir>
#include <QLocale>
#include <QNetworkAccessManager>
#include <QPointer>
#include <QThreadPool>
#include <QTimer>

#include "Cloud/AuthManager.h"
#include "Cloud/SecretServiceStore.h"
#include "Cloud/VocabularyAnalyzer.h"
#include "Core/LogindSleepMonitor.h"
#include "Core/TerminationSignals.h"
#include "Dictation/DictationStore.h"
#include "Dictation/VocabularyStore.h"
#include "Files/RecordingsManager.h"
#include "Imports/ImportService.h"
#include "Imports/ImportsManager.h"
#include "Integration/CLIInstaller.h"
#include "LegacyLibrary/DataMigrator.h"
#include "Log/Log.h"
#include "Permissions/LinuxPermissionBackend.h"
#include "Permissions/PermissionsManager.h"
#include "Platform/Media/MediaDuration.h"
#include "Recording/AudioRecorder.h"
#include "Recording/DeviceManager.h"
#include "Recording/PulseAudioDeviceSystem.h"
#include "Recording/SystemRecorderPlatform.h"
#include "Settings/AppSettings.h"
#include "Transcription/TranscriptionCoordinator.h"
#include "Transcription/TranscriptionQueue.h"
#include "Transcription/WhisperTranscriber.h"
#include "Settings/AppVersion.h"
#include "Transcription/AnalysisService.h"
#include "Transcription/CloudTranscriber.h"
#include "Transcription/DiarizationService.h"
#include "Transcription/LocalFileTranscriber.h"
#include "Transcription/MeetingTranscriber.h"

namespace vesk {

AppCore::Platform AppCore::Platform::system()
{
    Platform platform;
    platform.permissionBackend = std::make_unique<LinuxPermissionBackend>();
    platform.sleepMonitor = std::make_unique<LogindSleepMonitor>(QDBusConnection::systemBus());
    platform.audioDevices = std::make_shared<PulseAudioDeviceSystem>();
    platform.secretStore = std::make_unique<SecretServiceStore>();
    platform.dictation = DictationController::Platform::system();
    return platform;
}

AppCore::AppCore(Platform platform, QObject *parent)
    : QObject(parent)
    , log_(log::logger("com.getvesk.app", "AppCore"))
{
    const std::filesystem::path databaseURL = storage_.databaseURL();
    try {
        database_ = std::make_unique<DatabaseManager>(databaseURL);
    } catch (const std::exception &error) {
        log_->error("Failed to open database at {}: {}", databaseURL.string(), error.what());
        shutDown(1);
    }
    repository_ = std::make_shared<MediaRepository>(database_->dbQueue());
    startLibraryModesTask();
    permissions_ = new PermissionsManager(std::move(platform.permissionBackend), this);
    settings_ = new AppSettings(this);
    devices_ = new DeviceManager(platform.audioDevices, *settings_, this);
    // The device list changes when the sound server comes back: its grants are read again.
    connect(devices_, &DeviceManager::devicesChanged, permissions_, &PermissionsManager::refresh);
    // Its stored choices come from the settings.
    whisper_ = new WhisperTranscriber(*settings_, storage_.root() / "whisper-models", QLocale::system().uiLanguages(),
                                      this);
    network_ = new QNetworkAccessManager(this);
    auth_ = new AuthManager(std::move(platform.secretStore), *settings_, *network_, AppVersion::current(),
                            cloud::requestTimeout, this);
    cloud_ = std::make_unique<CloudTranscriber>(*settings_, *auth_, *network_, AppVersion::current());
    recordings_ = new RecordingsManager(*repository_, storage_.root(), this);
    imports_ = new ImportsManager(*repository_, storage_.root(), this);
    transcriptionCoordinator_ = std::make_unique<TranscriptionCoordinator>();
    recorder_ = new AudioRecorder([this] { return storage_.recordingsFolder(); },
                                  std::make_unique<SystemRecorderPlatform>(platform.audioDevices), *settings_, this);
    recorder_->setMicrophoneFallback([this](const AudioInputDevice &lost) { return devices_->replacementFor(lost); });
    importService_ = std::make_unique<ImportService>(*repository_);
    dictationStore_ = new DictationStore(*repository_, storage_.root(), this);
    vocabularyAnalyzer_ = std::make_unique<VocabularyAnalyzer>(*settings_, *auth_, *network_);
    vocabulary_ = new VocabularyStore(*repository_, *vocabularyAnalyzer_, this);
    dictation_ = new DictationController(
        DictationController::Services{*whisper_, *settings_, *auth_, *devices_, *permissions_,
                                      *transcriptionCoordinator_, *dictationStore_, *vocabulary_, micGainProvider()},
        std::move(platform.dictation), this);
    diarization_ = std::make_unique<DiarizationService>();
    meetingTranscriber_ = std::make_shared<MeetingTranscriber>(*cloud_, *repository_);
    localTranscriber_ = std::make_shared<LocalFileTranscriber>(*whisper_, *diarization_, *repository_);
    transcriptionQueue_ =
        new TranscriptionQueue(meetingTranscriber_, localTranscriber_, *transcriptionCoordinator_, this);
    // A deleted item takes its transcription job along.
    connect(recordings_, &RecordingsManager::itemDeleting, transcriptionQueue_, &TranscriptionQueue::itemDeleted);
    connect(imports_, &ImportsManager::itemDeleting, transcriptionQueue_, &TranscriptionQueue::itemDeleted);
    analysisService_ = std::make_unique<AnalysisService>(*settings_, *auth_, *repository_, *network_);

    sleepMonitor_ = std::move(platform.sleepMonitor);
    installShutdownHandlers();
    connect(sleepMonitor_.get(), &SleepMonitor::aboutToSleep, this, &AppCore::systemWillSleep);

    startLeftoverUploadsTask();
    startLibraryImportTask();
    startModelAndResumeTask();
    armDictationObservers();
    startCommandLineToolTask();
}

AppCore::~AppCore() = default;

MicGainProvider AppCore::micGainProvider()
{
    return [this] { return recorder_->micGain(); };
}

void AppCore::startLibraryModesTask()
{
    // The walk goes through every file of the library, so it runs in the background, on copies
    // and shares of what it uses: the process may end at any point of it.
    QThreadPool::globalInstance()->start([storage = storage_, repository = repository_, log = log_] {
        try {
            if (repository->meta(libraryModesMetaKey))
                return;
            // After a start that could not change everything, only what it left is tried again.
            const std::optional<std::string> left = repository->meta(libraryModesLeftMetaKey);
            const ModeTightening result =
                left ? storage.tightenModes(storage.unfinishedFromText(*left)) : storage.tightenModes();
            log->info("Library made owner-only: {} files and folders changed, {} could not be", result.changed,
                      result.failed.size());
            for (const auto &file : result.linked)
                log->info("Library modes: {} left as it is: it has other names", file.lexically_relative(storage.root()).string());
            // Once done, a mode the user gives a file afterwards is theirs to keep.
            repository->setMeta(libraryModesLeftMetaKey, storage.unfinishedText(result.failed));
            if (result.failed.empty())
                repository->setMeta(libraryModesMetaKey, "completed");
        } catch (const std::exception &error) {
            log->error("Library modes failed: {}", error.what());
        }
    });
}

void AppCore::armDictationObservers()
{
    // Queued: several changes in a row are applied once each, after the change is complete.
    connect(settings_, &AppSettings::dictationHotkeyChanged, this,
            [this] { dictation_->applyHotkey(settings_->dictationHotkey()); }, Qt::QueuedConnection);
    connect(auth_, &AuthManager::isAuthenticatedChanged, this, [this] {
        const DictationStateKind state = dictation_->state().kind;
        if (state == DictationStateKind::error || state == DictationStateKind::disabled)
            dictation_->startMonitoring();
    }, Qt::QueuedConnection);
}

void AppCore::installShutdownHandlers()
{
    connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this, &AppCore::applicationWillTerminate);
    terminationSignals_ = new TerminationSignals(this);
    connect(terminationSignals_, &TerminationSignals::received, this, &AppCore::handleTerminationSignal);
}

void AppCore::handleTerminationSignal(int signalNumber)
{
    log_->info("received signal {}, flushing recorder", signalNumber);
    shutDown(0);
}

void AppCore::applicationWillTerminate()
{
    log_->info("applicationWillTerminate, flushing recorder");
    shutDown(0);
}

void AppCore::systemWillSleep()
{
    if (!recorder_->isRecording() && !recorder_->isStarting())
        return;
    log_->info("system will sleep, flushing recorder");
    finishRecording();
}

void AppCore::shutDown(int status)
{
    emit shuttingDown();
    finishRecording();
    // The process ends without unwinding the uploads under way; their staged copies of the
    // user's audio must not stay behind in the temporary directory.
    if (cloud_)
        cloud_->removeStagedUploads();
    // Nor the imports under way: their half-made copies would stay in the library unlisted.
    if (importService_)
        importService_->removeUnfinishedImports();
    // The library's log goes back into its file: the programs that open it next have none to
    // read through first.
    if (database_)
        database_->dbQueue()->close();
    log::flush();
    // Static destructors must not run while worker threads still use the library.
    ::_exit(status);
}

void AppCore::finishRecording()
{
    // Before the recorder exists (the database could not be opened) there is nothing to finish.
    // A recording that is still starting is waited for, so that its file is closed or removed,
    // never left half-written for the next launch to adopt.
    if (recorder_)
        recorder_->finishForExit(startWaitAtExit);
}

void AppCore::startLeftoverUploadsTask()
{
    QThreadPool::globalInstance()->start([] { CloudTranscriber::removeLeftoverUploads(); });
}

void AppCore::startLibraryImportTask()
{
    auto migrator = std::make_shared<DataMigrator>(storage_.recordingsFolder(), storage_.importsFolder(),
                                                   storage_.dictationsFolder(), storage_.notesFolder(), repository_,
                                                   media::mediaDurationMsOrZero);
    // Nothing waits for it: every other access to the library queues behind its transaction.
    // The folders of imports cut off by an earlier run are removed once the older library's
    // imports have rows, never before.
    QThreadPool::globalInstance()->start([migrator, log = log_, imports = storage_.importsFolder(), repository = repository_] {
        try {
            migrator->migrateIfNeeded();
        } catch (const std::exception &error) {
            log->error("Data migration failed: {}", error.what());
            return;
        }
        ImportService::removeAbandonedImports(imports, *repository);
    });
}

void AppCore::startModelAndResumeTask()
{
    QTimer::singleShot(0, this, [this] { runModelAndResumeTask(); });
}

QCoro::Task<> AppCore::runModelAndResumeTask()
{
    // The selected model is fetched first (on the first start the default one), whatever the
    // outcome: without a network the download fails and the cloud jobs still resume.
    QPointer<AppCore> self(this);
    const QString model = whisper_->selectedModelID();
    if (!whisper_->isDownloaded(model))
        co_await whisper_->download(model);
    if (self)
        resumePendingCloudJobs();
}

void AppCore::resumePendingCloudJobs()
{
    std::vector<ResumableJob> pending;
    try {
        pending = repository_->resumablePendingJobs();
    } catch (const std::exception &error) {
        log_->error("resume failed: {}", error.what());
    }
    // Called also with no jobs: the queue logs each job it resumes.
    transcriptionQueue_->resumePending(cloudJobsToResume(pending, storage_.root()));
}

void AppCore::startCommandLineToolTask()
{
    QTimer::singleShot(0, this, [] {
        const std::filesystem::path tool =
            std::filesystem::path(QCoreApplication::applicationDirPath().toStdString()) / "vesk-cli";
        CLIInstaller(tool, QDir::homePath().toStdString()).installIfNeeded();
    });
}

} // namespace vesk

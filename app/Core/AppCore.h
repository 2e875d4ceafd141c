#pragma once

#include <chrono>
#include <memory>

#include <QObject>
#include <qcoro/qcorotask.h>

#include "Cloud/SecretStore.h"
#include "Core/SleepMonitor.h"
#include "Database/DatabaseManager.h"
#include "Database/MediaRepository.h"
#include "Dictation/DictationController.h"
#include "Dictation/MicGainProvider.h"
#include "Permissions/PermissionBackend.h"
#include "Storage/StorageManager.h"

class QNetworkAccessManager;

namespace spdlog {
class logger;
}

namespace vesk {

class AnalysisService;
class AppSettings;
class AudioDeviceSystem;
class AuthManager;
class CloudTranscriber;
class AudioRecorder;
class DeviceManager;
class DictationStore;
class ImportService;
class ImportsManager;
class DiarizationService;
class LocalFileTranscriber;
class MeetingTranscriber;
class PermissionsManager;
class RecordingsManager;
class TerminationSignals;
class TranscriptionCoordinator;
class TranscriptionQueue;
class VocabularyAnalyzer;
class VocabularyStore;
class WhisperTranscriber;

/// The composition root: creates every long-lived service of the application in a fixed
/// order, wires them together, installs the shutdown and sleep handling and starts the
/// once-per-launch tasks. Lives on the UI thread for the whole process; the screens read the
/// services from it.
class AppCore : public QObject {
    Q_OBJECT

public:
    /// The platform layers the services stand on; system() gives the real desktop's.
    struct Platform {
        std::unique_ptr<PermissionBackend> permissionBackend;
        std::unique_ptr<SleepMonitor> sleepMonitor;
        /// The audio devices, shared by the device catalogue and the meeting recorder.
        std::shared_ptr<AudioDeviceSystem> audioDevices;
        /// Where the account's token is kept.
        std::unique_ptr<SecretStore> secretStore;
        /// The hotkey, microphone, pastes, cues and focused application of dictation.
        DictationController::Platform dictation;

        static Platform system();
    };

    /// Builds every service. When the library database cannot be opened it writes
    /// "Failed to open database at <path>: <error>" and shuts down with status 1.
    explicit AppCore(Platform platform, QObject *parent = nullptr);
    ~AppCore() override;

    StorageManager &storage() { return storage_; }
    DatabaseManager &database() { return *database_; }
    MediaRepository &repository() { return *repository_; }
    PermissionsManager &permissions() { return *permissions_; }
    AppSettings &settings() { return *settings_; }
    AuthManager &auth() { return *auth_; }
    CloudTranscriber &cloud() { return *cloud_; }
    DeviceManager &devices() { return *devices_; }
    RecordingsManager &recordings() { return *recordings_; }
    ImportsManager &imports() { return *imports_; }
    AudioRecorder &recorder() { return *recorder_; }
    ImportService &importService() { return *importService_; }
    VocabularyAnalyzer &vocabularyAnalyzer() { return *vocabularyAnalyzer_; }
    WhisperTranscriber &whisper() { return *whisper_; }
    TranscriptionCoordinator &transcriptionCoordinator() { return *transcriptionCoordinator_; }
    TranscriptionQueue &transcriptionQueue() { return *transcriptionQueue_; }
    /// The gain dictation records with: the meeting recorder's current one.
    MicGainProvider micGainProvider();
    AnalysisService &analysisService() { return *analysisService_; }
    DictationStore &dictationStore() { return *dictationStore_; }
    VocabularyStore &vocabulary() { return *vocabulary_; }
    DictationController &dictation() { return *dictation_; }

signals:
    /// The process is about to end: the last moment to save what the user typed but has not
    /// confirmed yet. Receivers run synchronously; nothing queued after it is delivered.
    void shuttingDown();

private:
    /// How long the end of the process or sleep waits for a recording that is still starting;
    /// well within the few seconds the session lets sleep wait.
    static constexpr std::chrono::seconds startWaitAtExit{2};
    static constexpr const char *libraryModesMetaKey = "library_modes_v1";
    /// What the last pass could not change, to try again at the next start.
    static constexpr const char *libraryModesLeftMetaKey = "library_modes_left";

    /// Makes what earlier versions left in the library with the umask's modes owner-only, in
    /// the background, once per library (meta value libraryModesMetaKey, set when a walk has
    /// changed every entry it had to; what could not be changed is kept in
    /// libraryModesLeftMetaKey and only that is tried again at the next start), and logs how
    /// many it changed and how many could not be, and each file left alone for its other names.
    void startLibraryModesTask();
    void installShutdownHandlers();
    void handleTerminationSignal(int signalNumber);
    void applicationWillTerminate();
    void systemWillSleep();
    /// The one way the application ends, taken by the termination signals, by quitting and
    /// when the library database cannot be opened: lets the screens save what was typed
    /// (shuttingDown), finishes the recording, removes the staged copies of uploads and the
    /// folders of imports under way, checkpoints and closes the library database, writes out
    /// the log and ends the process with `status`.
    [[noreturn]] void shutDown(int status);
    /// Stops a running recording so that its file is complete and playable, after waiting up
    /// to startWaitAtExit for one that is still starting; everything that ends the process or
    /// lets the machine sleep goes through here.
    void finishRecording();
    /// Removes the staged uploads that earlier runs left behind, in the background.
    void startLeftoverUploadsTask();
    void startLibraryImportTask();
    void startModelAndResumeTask();
    QCoro::Task<> runModelAndResumeTask();
    void resumePendingCloudJobs();
    void startCommandLineToolTask();
    /// Keeps dictation in step with the hotkey setting and the sign-in state.
    void armDictationObservers();

    std::shared_ptr<spdlog::logger> log_;
    StorageManager storage_;
    std::unique_ptr<DatabaseManager> database_;
    std::shared_ptr<MediaRepository> repository_;
    PermissionsManager *permissions_ = nullptr;
    AppSettings *settings_ = nullptr;
    WhisperTranscriber *whisper_ = nullptr;
    QNetworkAccessManager *network_ = nullptr;
    AuthManager *auth_ = nullptr;
    std::unique_ptr<CloudTranscriber> cloud_;
    DeviceManager *devices_ = nullptr;
    RecordingsManager *recordings_ = nullptr;
    ImportsManager *imports_ = nullptr;
    std::unique_ptr<TranscriptionCoordinator> transcriptionCoordinator_;
    AudioRecorder *recorder_ = nullptr;
    std::unique_ptr<ImportService> importService_;
    std::unique_ptr<VocabularyAnalyzer> vocabularyAnalyzer_;
    std::unique_ptr<DiarizationService> diarization_;
    std::shared_ptr<MeetingTranscriber> meetingTranscriber_;
    std::shared_ptr<LocalFileTranscriber> localTranscriber_;
    TranscriptionQueue *transcriptionQueue_ = nullptr;
    std::unique_ptr<AnalysisService> analysisService_;
    DictationStore *dictationStore_ = nullptr;
    VocabularyStore *vocabulary_ = nullptr;
    DictationController *dictation_ = nullptr;
    TerminationSignals *terminationSignals_ = nullptr;
    std::unique_ptr<SleepMonitor> sleepMonitor_;
};

} // namespace vesk

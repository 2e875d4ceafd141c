#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QUuid>

#include "Platform/Timer.h"
#include "Transcription/SpeechRecognizer.h"
#include "Transcription/TranscriptionError.h"

class QNetworkAccessManager;

namespace spdlog {
class logger;
}

namespace vesk {

class AppSettings;
class WhisperContext;

/// The local model manager: the catalogue of speech models and languages, where the model
/// files lie, the model and language the user chose, the languages the user prefers, and the
/// state of each model. Lives on the UI thread; every change of an observable field is
/// signalled only when the value really changed. The four choices are written to the settings
/// at every assignment, also of an unchanged value.
///
/// Model files come from the model hub, one plain transfer per model, written beside the
/// model's file and put in its place only once complete and passed by whisperModelFileFault();
/// a file that fails is a bad download and replaces nothing. It keeps at most one model in
/// memory (a WhisperContext), loads the selected one when a recognition or an activation needs
/// it (callers that come while a load runs join it), and unloads it 300 s after the last
/// recognition ended.
class WhisperTranscriber : public QObject, public SpeechRecognizer {
    Q_OBJECT
    Q_PROPERTY(QString selectedModelID READ selectedModelID WRITE setSelectedModelID NOTIFY selectedModelIDChanged)
    Q_PROPERTY(QString selectedLanguage READ selectedLanguage WRITE setSelectedLanguage NOTIFY selectedLanguageChanged)
    Q_PROPERTY(QString initialPrompt READ initialPrompt WRITE setInitialPrompt NOTIFY initialPromptChanged)

public:
    using TranscriptionError = vesk::TranscriptionError;

    /// One catalogue entry; its file is "<id>.bin" in the models folder.
    struct Model {
        QString id;
        QString displayName;
        qint64 approxSizeMB = 0;  ///< for display only
        /// The model's own download address; none for models of the model repository.
        std::optional<QUrl> customDownloadURL;

        friend bool operator==(const Model &, const Model &) = default;
    };

    struct Language {
        QString code;  ///< "auto" (detect the language) or what the recogniser takes
        QString displayName;

        friend bool operator==(const Language &, const Language &) = default;
    };

    enum class ActiveLoadState { idle, loading, ready };

    /// A model as its card shows it.
    struct ModelStatus {
        enum class Kind { downloading, selected, failed, notDownloaded, downloaded };
        Kind kind = Kind::notDownloaded;
        double fraction = 0;                               ///< downloading
        ActiveLoadState loadState = ActiveLoadState::idle; ///< selected
        QString error;                                     ///< failed

        static ModelStatus downloading(double fraction) { return {Kind::downloading, fraction, {}, {}}; }
        static ModelStatus selected(ActiveLoadState state) { return {Kind::selected, 0, state, {}}; }
        static ModelStatus failed(QString error) { return {Kind::failed, 0, {}, std::move(error)}; }
        static ModelStatus notDownloaded() { return {}; }
        static ModelStatus downloaded() { return {Kind::downloaded, 0, {}, {}}; }

        friend bool operator==(const ModelStatus &, const ModelStatus &) = default;
    };

    /// What decides a model's status, as the manager holds it at one moment.
    struct StatusInputs {
        QString selectedModelID;
        bool fileDownloaded = false;
        std::optional<QString> error;
        std::optional<double> downloadFraction;
        ActiveLoadState loadState = ActiveLoadState::idle;
    };

    static constexpr const char *defaultModelID = "ggml-large-v3-turbo-q5_0";
    /// A model file counts as present only above this size.
    static constexpr std::uintmax_t minimumModelFileBytes = 1'000'000;
    /// How long a loaded model stays in memory after the last recognition ended.
    static constexpr std::chrono::seconds idleUnloadDelay{300};
    /// How long a download may go without receiving anything.
    static constexpr std::chrono::seconds downloadStallTimeout{60};
    /// The model error of a model file the library cannot load.
    static constexpr const char *failedLoadText = "Failed to load model \u2014 tap Activate to retry";

    /// Reads the choices from `settings`. `modelsDirectory` is the storage root's
    /// "whisper-models" folder, created at its first use. `systemLanguages` are the user's
    /// languages, most preferred first (QLocale::uiLanguages()); they seed the preferred
    /// languages while none are stored.
    /// `timers` time the idle unload.
    WhisperTranscriber(AppSettings &settings, std::filesystem::path modelsDirectory, QStringList systemLanguages,
                       QObject *parent = nullptr, TimerFactory timers = eventLoopTimers());
    ~WhisperTranscriber() override;

    /// The three models, in the order the cards show them; their sizes and download addresses
    /// come from the settings.
    const std::vector<Model> &availableModels() const { return availableModels_; }
    /// "auto" (Auto-detect) first, then 68 languages by English name.
    static const std::vector<Language> &availableLanguages();

    QString selectedModelID() const { return selectedModelID_; }
    void setSelectedModelID(const QString &id);
    QString selectedLanguage() const { return selectedLanguage_; }
    void setSelectedLanguage(const QString &code);
    /// Only membership counts; never holds "auto".
    QSet<QString> preferredLanguageCodes() const { return preferredLanguageCodes_; }
    /// Stores the set without "auto", which is the menus' first entry, not a language.
    void setPreferredLanguageCodes(const QSet<QString> &codes);
    /// Handed to local recognition when it is not empty.
    QString initialPrompt() const { return initialPrompt_; }
    void setInitialPrompt(const QString &prompt);

    ActiveLoadState activeLoadState() const { return activeLoadState_; }
    /// The model whose context is loaded.
    std::optional<QString> loadedModelID() const { return loadedModelID_; }
    /// The completed fraction (0 to 1) of each model being downloaded.
    const std::map<QString, double> &downloadProgress() const { return downloadProgress_; }
    /// The last download or load failure of each model.
    const std::map<QString, QString> &modelErrors() const { return modelErrors_; }

    /// The whole catalogue while no language is preferred; otherwise Auto-detect followed by
    /// the preferred languages, in catalogue order.
    std::vector<Language> languagesForPicker() const;
    /// Takes `code` only when a catalogue language has exactly that code.
    void selectLanguage(const QString &code);

    ModelStatus status(const QString &modelID) const;
    /// The status rules: an error wins over a running download; then a model other than the
    /// selected one is downloaded or not; the selected one shows its load state once its file
    /// is there.
    static ModelStatus status(const QString &modelID, const StatusInputs &inputs);
    /// The model's file exists and is larger than 1,000,000 bytes. Touches the disk every time.
    /// False for an id that is not a plain file name (with a slash, or starting with a dot).
    bool isDownloaded(const QString &modelID) const;
    /// The address a model's file is fetched from.
    QUrl downloadURL(const Model &model) const;

    /// Fetches the model's file unless it is there or not in the catalogue; joins the running
    /// download of the same model. Returns when the download has ended, however it ended: a
    /// failure is in modelErrors ("Download failed: The file is not a model that can be
    /// loaded." for a file that is no model the recogniser takes, which is removed), progress in
    /// downloadProgress while it runs.
    QCoro::Task<> download(QString modelID);
    /// Stops the model's download, if one runs, and clears its error.
    void cancelDownload(const QString &modelID);
    /// Downloads the model if needed, makes it the selected one and loads it. A failed download
    /// changes neither the selection nor the loaded model.
    QCoro::Task<> activate(QString modelID);
    /// Removes the model's file and error, unless it is downloading. Deleting the selected model
    /// drops its context and keeps it selected.
    void deleteModel(const QString &modelID);

    /// Loads the selected model when its file is there and it is not loaded yet, or waits for
    /// the load that runs. Never fails: the outcome is in activeLoadState and modelErrors.
    QCoro::Task<> ensureActiveLoaded();
    /// Recognises with the selected model, loading it first when needed; "auto" leaves the
    /// language to the recogniser and a non-empty initialPrompt is handed on unchanged. Names
    /// the model whose context it took. Throws modelError (the model's recorded failure) or
    /// notReady when no model could be loaded, aborted when `shouldAbort` stopped it,
    /// recognitionFailed when the recogniser failed or threw. However it ends, the recognition
    /// is no longer counted afterwards, so that the idle unload is armed again.
    QCoro::Task<Recognition> transcribeSegments(MonoSamples samples, QString language, ProgressCallback onProgress,
                                                JobCheck shouldAbort) override;

signals:
    void selectedModelIDChanged();
    void selectedLanguageChanged();
    void preferredLanguageCodesChanged();
    void initialPromptChanged();
    void activeLoadStateChanged();
    void loadedModelIDChanged();
    void downloadProgressChanged();
    void modelErrorsChanged();
    /// A model file appeared or was removed (what status() reads from the disk).
    void modelFilesChanged();

private:
    /// One load of a model file, which later callers join.
    struct LoadAttempt;
    /// One running download, which later callers join.
    struct Download;
    /// Counts one recognition from its start to its end, however it ends.
    class CountedRecognition;

    const Model *catalogueModel(const QString &modelID) const;
    QCoro::Task<> runDownload(QString modelID, std::shared_ptr<Download> download);
    /// The transfer itself; gives the failure's description, or nothing on success or cancel.
    QCoro::Task<std::optional<QString>> executeDownload(QString modelID, std::shared_ptr<Download> download);
    void setDownloadProgress(const QString &modelID, std::optional<double> fraction);

    QCoro::Task<> runSingleLoad(QString modelID);
    QCoro::Task<> loadContext(QString modelID, std::filesystem::path file, std::shared_ptr<LoadAttempt> attempt);
    /// Drops the loaded context and releases it behind any recognition still running on it.
    QCoro::Task<> unloadContext();
    void scheduleIdleUnload();
    void cancelIdleUnload();
    /// Drops a load in flight: its context, when it comes, is released instead of installed.
    void cancelLoadInFlight();
    void installContext(std::shared_ptr<WhisperContext> context, const std::optional<QString> &modelID);
    void setActiveLoadState(ActiveLoadState state);
    void setModelError(const QString &modelID, const std::optional<QString> &error);

    void seedPreferredLanguages(const QStringList &systemLanguages);
    /// "<id>.bin" in the models folder; nothing for an id that is not a plain file name.
    std::optional<std::filesystem::path> modelFileURL(const QString &modelID) const;

    AppSettings &settings_;
    std::filesystem::path modelsDirectory_;
    mutable bool modelsDirectoryMade_ = false;
    std::vector<Model> availableModels_;
    QUrl modelRepositoryURL_;

    QString selectedModelID_;
    QString selectedLanguage_;
    QSet<QString> preferredLanguageCodes_;
    QString initialPrompt_;
    ActiveLoadState activeLoadState_ = ActiveLoadState::idle;
    std::optional<QString> loadedModelID_;
    std::map<QString, double> downloadProgress_;
    std::map<QString, QString> modelErrors_;

    std::map<QString, std::shared_ptr<Download>> inFlightDownloads_;
    QNetworkAccessManager *network_;

    std::shared_ptr<WhisperContext> whisperContext_;
    std::shared_ptr<LoadAttempt> inFlightLoad_;
    QUuid inFlightLoadID_;
    std::unique_ptr<Timer> idleUnloadTimer_;
    qint64 activeTranscriptionCount_ = 0;
    std::shared_ptr<spdlog::logger> log_;
};

} // namespace vesk

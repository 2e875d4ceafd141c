/*
 * Downloads, loads, switches and deletes speech model files, keeps the dictation choices in the
 * settings, and runs recognitions on the one loaded context. A download streams through a writer
 * into a temporary file, is checked, and only then becomes the model that activation or a
 * recognition can load. Downloads and loads are coroutines whose progress sits in shared records,
 * so later callers wait on a running one and a cancel sets a flag that the coroutine reads when it
 * resumes. After most waits a guarded pointer tells whether the manager still exists before its
 * members are touched. A count of running recognitions decides when the idle timer may free the
 * context.
 */
#include "Transcription/WhisperTranscriber.h"

#include <algorithm>
#include <system_error>
#include <utility>

#include <QLocale>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <qcoro/qcoronetworkreply.h>

#include "Log/Log.h"
#include "Settings/AppSettings.h"
#include "Storage/OwnerOnly.h"
#include "Transcription/ModelFileWriter.h"
#include "Transcription/SharedCompletion.h"
#include "Transcription/WhisperContext.h"
#include "Transcription/WhisperModelFile.h"

namespace vesk {

namespace {

// Builds the picker's list: the languages sorted by display name, with the "auto" entry put in
// front afterwards. languagesForPicker relies on that entry being first.
std::vector<WhisperTranscriber::Language> makeLanguageCatalogue()
{
    std::vector<WhisperTranscriber::Language> languages = {
        {"af", "Afrikaans"}, {"sq", "Albanian"},   {"ar", "Arabic"},     {"hy", "Armenian"},   {"az", "Azerbaijani"},
        {"be", "Belarusian"}, {"bn", "Bengali"},   {"bs", "Bosnian"},    {"bg", "Bulgarian"},  {"ca", "Catalan"},
        {"zh", "Chinese"},   {"hr", "Croatian"},   {"cs", "Czech"},      {"da", "Danish"},     {"nl", "Dutch"},
        {"en", "English"},   {"et", "Estonian"},   {"fi", "Finnish"},    {"fr", "French"},     {"gl", "Galician"},
        {"ka", "Georgian"},  {"de", "German"},     {"el", "Greek"},      {"gu", "Gujarati"},   {"he", "Hebrew"},
        {"hi", "Hindi"},     {"hu", "Hungarian"},  {"is", "Icelandic"},  {"id", "Indonesian"}, {"it", "Italian"},
        {"ja", "Japanese"},  {"kn", "Kannada"},    {"kk", "Kazakh"},     {"km", "Khmer"},      {"ko", "Korean"},
        {"lv", "Latvian"},   {"lt", "Lithuanian"}, {"mk", "Macedonian"}, {"ms", "Malay"},      {"ml", "Malayalam"},
        {"mr", "Marathi"},   {"mn", "Mongolian"},  {"my", "Myanmar"},    {"ne", "Nepali"},     {"no", "Norwegian"},
        {"fa", "Persian"},   {"pl", "Polish"},     {"pt", "Portuguese"}, {"pa", "Punjabi"},    {"ro", "Romanian"},
        {"ru", "Russian"},   {"sr", "Serbian"},    {"si", "Sinhala"},    {"sk", "Slovak"},     {"sl", "Slovenian"},
        {"es", "Spanish"},   {"sw", "Swahili"},    {"sv", "Swedish"},    {"tl", "Tagalog"},    {"ta", "Tamil"},
        {"te", "Telugu"},    {"th", "Thai"},       {"tr", "Turkish"},    {"uk", "Ukrainian"},  {"ur", "Urdu"},
        {"uz", "Uzbek"},     {"vi", "Vietnamese"}, {"cy", "Welsh"},
    };
    std::stable_sort(languages.begin(), languages.end(),
                     [](const auto &a, const auto &b) { return a.displayName < b.displayName; });
    // Inserted after the sort, which would otherwise place "Auto-detect" between "Arabic" and
    // "Azerbaijani".
    languages.insert(languages.begin(), {"auto", "Auto-detect"});
    return languages;
}

// True for "auto" as well, since the catalogue holds it; a caller that wants real languages only
// has to exclude it itself.
bool inLanguageCatalogue(const QString &code)
{
    const auto &languages = WhisperTranscriber::availableLanguages();
    return std::any_of(languages.begin(), languages.end(), [&](const auto &language) { return language.code == code; });
}

QSet<QString> toSet(const QStringList &codes)
{
    return QSet<QString>(codes.begin(), codes.end());
}

} // namespace

// The state of one transfer, shared by the coroutine that runs it, the map of running downloads
// and the callers waiting on it. The reply is a guarded pointer, because the coroutine disposes of
// it while others may still hold this record.
struct WhisperTranscriber::Download {
    SharedCompletion finished;
    QPointer<QNetworkReply> reply;
    // Set before the reply is aborted, so that the resumed coroutine ends quietly instead of
    // reporting the abort as a failure.
    bool cancelled = false;
};

// One load of a context. The load itself cannot be stopped, so a cancel only sets the flag, and
// loadContext then releases the finished context instead of installing it.
struct WhisperTranscriber::LoadAttempt {
    SharedCompletion finished;
    bool cancelled = false;
};

// Counts a recognition for as long as the object lives, so the count also falls when the
// recognition throws. With two running, the end of the first leaves the count at 1 and starts no
// timer; the end of the second brings it to 0 and the idle wait begins.
class WhisperTranscriber::CountedRecognition {
public:
    explicit CountedRecognition(WhisperTranscriber &manager) : manager_(&manager)
    {
        ++manager.activeTranscriptionCount_;
    }
    ~CountedRecognition()
    {
        // The coroutine holding this object can outlive the manager, and then there is nothing
        // left to count.
        if (!manager_)
            return;
        --manager_->activeTranscriptionCount_;
        manager_->scheduleIdleUnload();
    }
    // A copy would lower the count twice for one increment.
    CountedRecognition(const CountedRecognition &) = delete;
    CountedRecognition &operator=(const CountedRecognition &) = delete;

private:
    QPointer<WhisperTranscriber> manager_;
};

WhisperTranscriber::WhisperTranscriber(AppSettings &settings, std::filesystem::path modelsDirectory,
                                       QStringList systemLanguages, QObject *parent, TimerFactory timers)
    : QObject(parent)
    , settings_(settings)
    , modelsDirectory_(std::move(modelsDirectory))
    , modelRepositoryURL_(settings.whisperModelRepositoryURL())
    , network_(new QNetworkAccessManager(this))
    , log_(log::logger("com.getvesk.transcription", "WhisperTranscriber"))
{
    // The count is tested again when the timer fires, so a context in use is not unloaded. The
    // task returned by unloadContext is not awaited; it runs on by itself.
    idleUnloadTimer_ = timers([this] {
        if (activeTranscriptionCount_ != 0)
            return;
        log_->info("idle timeout reached \u2014 unloading whisper context");
        unloadContext();
    });
    // Models without an address of their own are fetched from the repository; the last one takes
    // its address from the settings.
    availableModels_ = {
        {"ggml-small", "Small", 244, std::nullopt},
        {"ggml-large-v3-turbo-q5_0", "Large v3 Turbo (Quantized)", 547, std::nullopt},
        {"ggml-large-v3-russian-q4_1", "Large v3 Russian \u2014 fine-tuned", 985, settings.fineTunedWhisperModelURL()},
    };
    for (Model &model : availableModels_)
        model.approxSizeMB = settings.whisperModelSizeMB(model.id, model.approxSizeMB);

    // With nothing stored this is an empty id, which matches no model and so leads to the default.
    // The fields here are set directly, not through the setters, so reading the settings neither
    // writes them back nor emits a signal.
    const QString storedModel = settings.storedWhisperModel().value_or(QString());
    const bool known = std::any_of(availableModels_.begin(), availableModels_.end(),
                                   [&](const Model &model) { return model.id == storedModel; });
    // An unknown stored id stays stored until the next choice.
    selectedModelID_ = known ? storedModel : QString::fromLatin1(defaultModelID);
    selectedLanguage_ = settings.storedDictationLanguage().value_or(QStringLiteral("auto"));
    initialPrompt_ = settings.storedWhisperInitialPrompt().value_or(QString());

    QStringList stored = settings.storedPreferredLanguageCodes();
    // "auto" is the picker's first entry, never a preferred language.
    stored.removeAll(QStringLiteral("auto"));
    if (!stored.isEmpty())
        preferredLanguageCodes_ = toSet(stored);
    else
        seedPreferredLanguages(systemLanguages);
}

// Walks a copy of the map, because an abort can resume a download's coroutine at once, and that
// coroutine erases its entry from the original.
WhisperTranscriber::~WhisperTranscriber()
{
    // Ends the transfers now, so that their temporary files go with them.
    for (const auto &[modelID, download] : std::map(inFlightDownloads_)) {
        download->cancelled = true;
        if (download->reply)
            download->reply->abort();
    }
}

const std::vector<WhisperTranscriber::Language> &WhisperTranscriber::availableLanguages()
{
    // Built on the first call and kept until the program ends, so references to the list and its
    // entries stay valid.
    static const std::vector<Language> languages = makeLanguageCatalogue();
    return languages;
}

// Turns the system's locale identifiers into catalogue codes, keeping their order for the
// settings. "en-US" and "en-GB" both give "en", which is taken once. If nothing matches, nothing
// is stored and the preferred set stays empty.
void WhisperTranscriber::seedPreferredLanguages(const QStringList &systemLanguages)
{
    QStringList taken;
    for (const QString &identifier : systemLanguages) {
        const QLocale::Language language = QLocale(identifier).language();
        // An identifier QLocale does not recognise becomes the C locale, which names no language a
        // user speaks.
        if (language == QLocale::AnyLanguage || language == QLocale::C)
            continue;
        const QString code = QLocale::languageToCode(language);
        if (code == QLatin1String("auto") || !inLanguageCatalogue(code) || taken.contains(code))
            continue;
        taken.append(code);
    }
    preferredLanguageCodes_ = toSet(taken);
    if (!taken.isEmpty())
        settings_.storePreferredLanguageCodes(taken);
}

// Only records the choice; activate is what unloads the old context and loads the new one. The
// field changes before the signal, so a slot that reads it sees the new id, and choosing the same
// id again emits nothing.
void WhisperTranscriber::setSelectedModelID(const QString &id)
{
    settings_.storeWhisperModel(id);
    if (std::exchange(selectedModelID_, id) != id)
        emit selectedModelIDChanged();
}

void WhisperTranscriber::setSelectedLanguage(const QString &code)
{
    settings_.storeDictationLanguage(code);
    if (std::exchange(selectedLanguage_, code) != code)
        emit selectedLanguageChanged();
}

void WhisperTranscriber::setPreferredLanguageCodes(const QSet<QString> &given)
{
    // As when read at start: a set of Auto-detect alone prefers nothing, so the menus list
    // every language, and Auto-detect once.
    QSet<QString> codes = given;
    codes.remove(QStringLiteral("auto"));
    // The set has no order, so the codes are stored in an arbitrary one; the picker takes its
    // order from the catalogue.
    settings_.storePreferredLanguageCodes(QStringList(codes.begin(), codes.end()));
    if (std::exchange(preferredLanguageCodes_, codes) != codes)
        emit preferredLanguageCodesChanged();
}

void WhisperTranscriber::setInitialPrompt(const QString &prompt)
{
    settings_.storeWhisperInitialPrompt(prompt);
    if (std::exchange(initialPrompt_, prompt) != prompt)
        emit initialPromptChanged();
}

// With no preferred languages the whole catalogue is offered. Otherwise Auto-detect comes first,
// followed by the preferred ones in catalogue order: a set of "fr" and "de" gives Auto-detect,
// French, German.
std::vector<WhisperTranscriber::Language> WhisperTranscriber::languagesForPicker() const
{
    const auto &all = availableLanguages();
    if (preferredLanguageCodes_.isEmpty())
        return all;
    std::vector<Language> languages{all.front()};
    // Starts at the second entry, since the first is already in the list.
    std::copy_if(all.begin() + 1, all.end(), std::back_inserter(languages),
                 [&](const Language &language) { return preferredLanguageCodes_.contains(language.code); });
    return languages;
}

// Ignores a code outside the catalogue, whereas setSelectedLanguage stores whatever it is given.
void WhisperTranscriber::selectLanguage(const QString &code)
{
    if (inLanguageCatalogue(code))
        setSelectedLanguage(code);
}

WhisperTranscriber::ModelStatus WhisperTranscriber::status(const QString &modelID) const
{
    StatusInputs inputs{selectedModelID_, false, std::nullopt, std::nullopt, activeLoadState_};
    if (const auto error = modelErrors_.find(modelID); error != modelErrors_.end())
        inputs.error = error->second;
    if (const auto progress = downloadProgress_.find(modelID); progress != downloadProgress_.end())
        inputs.downloadFraction = progress->second;
    // The disk is asked only when neither an error nor a running download already settles the
    // answer.
    if (!inputs.error && !inputs.downloadFraction)
        inputs.fileDownloaded = isDownloaded(modelID);
    return status(modelID, inputs);
}

// The first match wins: an error, then a running download, then the file, then the load state. A
// selected model whose file is missing therefore shows as not downloaded whatever the load state
// is, and a load state is shown for the selected model alone.
WhisperTranscriber::ModelStatus WhisperTranscriber::status(const QString &modelID, const StatusInputs &inputs)
{
    if (inputs.error)
        return ModelStatus::failed(*inputs.error);
    if (inputs.downloadFraction)
        return ModelStatus::downloading(*inputs.downloadFraction);
    if (modelID != inputs.selectedModelID)
        return inputs.fileDownloaded ? ModelStatus::downloaded() : ModelStatus::notDownloaded();
    if (!inputs.fileDownloaded)
        return ModelStatus::notDownloaded();
    return ModelStatus::selected(inputs.loadState);
}

// Takes the file's size as the sign of a model; a missing file, or one no larger than the minimum,
// counts as not downloaded.
bool WhisperTranscriber::isDownloaded(const QString &modelID) const
{
    const std::optional<std::filesystem::path> file = modelFileURL(modelID);
    if (!file)
        return false;
    std::error_code error;
    const std::uintmax_t size = std::filesystem::file_size(*file, error);
    // The error has to be tested too: on failure file_size gives the largest possible value, which
    // would pass the size test.
    return !error && size > minimumModelFileBytes;
}

// A model's own address wins. Otherwise the id is appended to the repository's, so "ggml-small"
// ends in "/resolve/main/ggml-small.bin".
QUrl WhisperTranscriber::downloadURL(const Model &model) const
{
    if (model.customDownloadURL)
        return *model.customDownloadURL;
    return QUrl(modelRepositoryURL_.toString() + QStringLiteral("/resolve/main/") + model.id + QStringLiteral(".bin"));
}

// The pointer leads into availableModels_ and holds only while that list is unchanged; an unknown
// id gives null.
const WhisperTranscriber::Model *WhisperTranscriber::catalogueModel(const QString &modelID) const
{
    const auto model = std::find_if(availableModels_.begin(), availableModels_.end(),
                                    [&](const Model &entry) { return entry.id == modelID; });
    return model == availableModels_.end() ? nullptr : &*model;
}

// Returns once the model's download has ended, however it ended: failures are left in modelErrors_
// and not thrown, so a caller has to check isDownloaded afterwards. A second call for the same
// model joins the running download.
QCoro::Task<> WhisperTranscriber::download(QString modelID)
{
    if (!catalogueModel(modelID) || isDownloaded(modelID))
        co_return;
    if (const auto running = inFlightDownloads_.find(modelID); running != inFlightDownloads_.end()) {
        // A copy keeps the record alive through the wait, as the map drops its entry before the
        // completion is signalled.
        const std::shared_ptr<Download> shared = running->second;
        co_await shared->finished;
        co_return;
    }
    // An old error would hide the progress, because the status puts errors first.
    setModelError(modelID, std::nullopt);
    setDownloadProgress(modelID, 0.0);
    auto started = std::make_shared<Download>();
    // Entered before the start: the coroutine runs at once up to its first wait and may even
    // finish there, for instance when the file cannot be opened. Entered later, a finished
    // download would stay in the map and block new ones.
    inFlightDownloads_[modelID] = started;
    runDownload(modelID, started);
    co_await started->finished;
}

// Wraps the transfer with its bookkeeping. The error is recorded before the progress is removed,
// so the status goes straight from downloading to failed.
QCoro::Task<> WhisperTranscriber::runDownload(QString modelID, std::shared_ptr<Download> download)
{
    QPointer<WhisperTranscriber> self(this);
    const std::optional<QString> failure = co_await executeDownload(modelID, download);
    if (self) {
        if (failure)
            setModelError(modelID, QStringLiteral("Download failed: ") + *failure);
        // Erases the entry only if it still belongs to this download.
        if (const auto entry = inFlightDownloads_.find(modelID);
            entry != inFlightDownloads_.end() && entry->second == download)
            inFlightDownloads_.erase(entry);
        setDownloadProgress(modelID, std::nullopt);
    }
    // Signalled last, so that waiters find the map and the error up to date, and signalled even if
    // the manager is gone, so that none of them waits forever.
    download->finished.complete();
}

// Gives the text of a failure, or nothing both for success and for a cancel. It streams the body
// to the writer, judges the answer once the reply has finished, and commits the file last.
QCoro::Task<std::optional<QString>> WhisperTranscriber::executeDownload(QString modelID,
                                                                       std::shared_ptr<Download> download)
{
    const Model *model = catalogueModel(modelID);
    const std::optional<std::filesystem::path> destination = modelFileURL(modelID);
    if (!model || !destination)
        co_return std::nullopt;

    // The body goes to a temporary file beside the model, which replaces the model's file only
    // once it is complete: a failed or cancelled download leaves an older file as it was. Up to
    // a gigabyte is written on the writer's thread, so the window stays responsive; the reply
    // reads no further ahead of the disk than the writer's backlog allows.
    ModelFileWriter file(*destination);
    if (const std::optional<QString> failure = file.open())
        co_return *failure;

    QNetworkRequest request(downloadURL(*model));
    // Limits the time without any data, not the length of the whole download, so a slow but steady
    // transfer goes on.
    request.setTransferTimeout(int(std::chrono::milliseconds(downloadStallTimeout).count()));
    QNetworkReply *reply = network_->get(request);
    // Once this buffer is full the reply stops taking data from the network. Together with the
    // writer's backlog, about twice maximumBacklog is held in memory.
    reply->setReadBufferSize(ModelFileWriter::maximumBacklog);
    download->reply = reply;
    qint64 received = 0;
    // Moves data from the reply to the writer while there is room. It runs both when data arrives
    // and when the writer has written some: with a full backlog it leaves data in the reply, and
    // only the writer's call picks that up again. With a quarter of the backlog in use, it reads
    // at most three quarters.
    const auto readAhead = [&file, &received, reply] {
        while (!file.failure() && file.backlog() < ModelFileWriter::maximumBacklog) {
            const QByteArray chunk = reply->read(ModelFileWriter::maximumBacklog - file.backlog());
            if (chunk.isEmpty())
                break;
            received += chunk.size();
            file.append(chunk);
        }
        // Once writing has failed, further data is useless; the abort finishes the reply and so
        // wakes the coroutine.
        if (file.failure() && reply->isRunning())
            reply->abort();
    };
    connect(reply, &QNetworkReply::readyRead, reply, readAhead);
    file.setOnWritten(readAhead);
    QPointer<WhisperTranscriber> self(this);
    // The size the final answer announced (after redirects); 0 while unknown.
    qint64 announced = 0;
    connect(reply, &QNetworkReply::downloadProgress, this, [this, modelID, &announced](qint64 done, qint64 total) {
        // The total is -1 while the size is unknown, which gives no fraction. With a known total,
        // 50 of 200 bytes give 0.25.
        if (total <= 0)
            return;
        announced = total;
        if (inFlightDownloads_.contains(modelID))
            setDownloadProgress(modelID, double(done) / double(total));
    });
    // A reply that has already finished would not signal it again, so it is not waited for.
    if (!reply->isFinished()) {
        auto watched = qCoro(reply);
        co_await watched.waitForFinished();
    }
    // The callbacks refer to this coroutine's local variables, so both are cut off before those
    // go, and before the remaining data is read here.
    reply->disconnect();
    file.setOnWritten({});
    // What the reply still holds arrived before it finished; it waited for the disk.
    const QByteArray rest = reply->readAll();
    received += rest.size();
    file.append(rest);
    // Deletion happens only when control returns to the event loop, so the reply can still be read
    // up to the next wait, at the commit.
    reply->deleteLater();

    // The order of these checks picks the true cause. A cancel and a failed write both abort the
    // reply, which then carries an error of its own, so they come before it. The HTTP status also
    // comes before the reply's error, so that a 404 is reported by its number.
    if (download->cancelled)
        co_return std::nullopt;
    if (const std::optional<QString> failure = file.failure())
        co_return *failure;
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (status.isValid() && (status.toInt() < 200 || status.toInt() > 299))
        co_return QStringLiteral("Bad server response (HTTP %1).").arg(status.toInt());
    if (reply->error() != QNetworkReply::NoError)
        co_return reply->errorString();
    if (!status.isValid())
        co_return QStringLiteral("Bad server response.");
    // Catches a body that ended early: 900 bytes received of 1,000 announced is a failure. Without
    // an announced size there is nothing to compare.
    if (announced > 0 && announced != received)
        co_return QStringLiteral("The download ended after %1 of %2 bytes.").arg(received).arg(announced);
    // A file the recogniser must not be given (anything can answer at a model's address) is a
    // bad download: it is refused before it replaces anything, so an older model stays.
    std::optional<std::string> fault;
    // Keeps two texts: the exact fault goes to the log, the general one to the user. The fault
    // variable lives in the coroutine's frame, so it outlasts the wait for the commit.
    const auto check = [&fault](const std::filesystem::path &finished) -> std::optional<QString> {
        fault = whisperModelFileFault(finished);
        if (fault)
            return QStringLiteral("The file is not a model that can be loaded.");
        return std::nullopt;
    };
    const std::optional<QString> failure = co_await file.commit(check);
    // The log and the signal below belong to the manager, which may have been destroyed during the
    // commit.
    if (!self)
        co_return std::nullopt;
    if (fault)
        log_->error("Download of {} refused: {}", modelID.toStdString(), *fault);
    if (failure)
        co_return *failure;
    emit modelFilesChanged();
    co_return std::nullopt;
}

// Also clears the model's error when no download is running, so it serves to dismiss an earlier
// failure.
void WhisperTranscriber::cancelDownload(const QString &modelID)
{
    if (const auto running = inFlightDownloads_.find(modelID); running != inFlightDownloads_.end()) {
        // Held by a copy, because the abort can resume the coroutine, which then erases the map's
        // entry.
        const std::shared_ptr<Download> download = running->second;
        download->cancelled = true;
        if (download->reply)
            download->reply->abort();
    }
    setModelError(modelID, std::nullopt);
}

// Makes a model the one in use: downloads it if needed, then selects and loads it. If the download
// fails or is cancelled, the earlier selection and its context stay as they were.
QCoro::Task<> WhisperTranscriber::activate(QString modelID)
{
    if (!catalogueModel(modelID))
        co_return;
    QPointer<WhisperTranscriber> self(this);
    if (!isDownloaded(modelID)) {
        co_await download(modelID);
        if (!self || !isDownloaded(modelID))
            co_return;
    }
    if (modelID == selectedModelID_) {
        co_await ensureActiveLoaded();
        co_return;
    }
    // The order matters. The running load is cancelled first, so that its context is not installed
    // and the new load does not wait for it; the old context is released before the new one is
    // loaded, so that this manager does not hold two large models at once.
    cancelLoadInFlight();
    setSelectedModelID(modelID);
    co_await unloadContext();
    if (self)
        co_await ensureActiveLoaded();
}

// Does nothing while the model is being downloaded. A deleted model that was selected stays
// selected, without a context, and its status becomes not downloaded.
void WhisperTranscriber::deleteModel(const QString &modelID)
{
    if (inFlightDownloads_.contains(modelID))
        return;
    if (const std::optional<std::filesystem::path> file = modelFileURL(modelID)) {
        std::error_code ignored;
        std::filesystem::remove(*file, ignored);
    }
    if (modelID == selectedModelID_) {
        // A recognition still running keeps its context until it ends.
        cancelLoadInFlight();
        cancelIdleUnload();
        installContext(nullptr, std::nullopt);
        setActiveLoadState(ActiveLoadState::idle);
    }
    setModelError(modelID, std::nullopt);
    emit modelFilesChanged();
}

// No fraction removes the entry. The signal is sent only for a real change, so repeated reports of
// the same value cause no updates.
void WhisperTranscriber::setDownloadProgress(const QString &modelID, std::optional<double> fraction)
{
    const auto existing = downloadProgress_.find(modelID);
    if (!fraction) {
        if (existing == downloadProgress_.end())
            return;
        downloadProgress_.erase(existing);
    } else {
        if (existing != downloadProgress_.end() && existing->second == *fraction)
            return;
        downloadProgress_[modelID] = *fraction;
    }
    emit downloadProgressChanged();
}

// Returns without an error when the model is not downloaded or the load fails; callers look at
// whisperContext_ afterwards.
QCoro::Task<> WhisperTranscriber::ensureActiveLoaded()
{
    const auto selectedIsLoaded = [this] {
        return whisperContext_ && activeLoadState_ == ActiveLoadState::ready && loadedModelID_ == selectedModelID_;
    };
    if (selectedIsLoaded() || !isDownloaded(selectedModelID_))
        co_return;
    QPointer<WhisperTranscriber> self(this);
    // Joins a load already running. If that one failed, was cancelled or was for another model, a
    // load of the current selection follows.
    if (const std::shared_ptr<LoadAttempt> running = inFlightLoad_) {
        co_await running->finished;
        if (!self || selectedIsLoaded())
            co_return;
    }
    co_await runSingleLoad(selectedModelID_);
}

QCoro::Task<> WhisperTranscriber::runSingleLoad(QString modelID)
{
    setActiveLoadState(ActiveLoadState::loading);
    setModelError(modelID, std::nullopt);
    const std::optional<std::filesystem::path> file = modelFileURL(modelID);
    // Marks this load as the current one. A cancel or a later load changes the stored id, and this
    // load then leaves the newer record alone when it ends.
    const QUuid token = QUuid::createUuid();
    auto attempt = std::make_shared<LoadAttempt>();
    inFlightLoadID_ = token;
    inFlightLoad_ = attempt;
    QPointer<WhisperTranscriber> self(this);
    co_await loadContext(modelID, file.value_or(std::filesystem::path()), attempt);
    attempt->finished.complete();
    if (self && inFlightLoadID_ == token) {
        inFlightLoad_.reset();
        inFlightLoadID_ = QUuid();
    }
}

// Installs the finished context only if it is still wanted; otherwise releases it.
QCoro::Task<> WhisperTranscriber::loadContext(QString modelID, std::filesystem::path file,
                                              std::shared_ptr<LoadAttempt> attempt)
{
    QPointer<WhisperTranscriber> self(this);
    // Runs to its end once started: a cancelled load is released afterwards.
    std::shared_ptr<WhisperContext> context = co_await WhisperContext::create(file.string());
    if (!self)
        co_return;
    if (!context) {
        // If another model has been chosen meanwhile, the load state belongs to that one and is
        // left alone.
        if (selectedModelID_ == modelID) {
            setActiveLoadState(ActiveLoadState::idle);
            setModelError(modelID, QString::fromUtf8(failedLoadText));
        }
        co_return;
    }
    // Both tests are needed: deleting the model during its load leaves the selection unchanged and
    // sets only the flag, while setSelectedModelID changes the selection and sets no flag.
    if (!attempt->cancelled && selectedModelID_ == modelID) {
        installContext(std::move(context), modelID);
        setActiveLoadState(ActiveLoadState::ready);
        co_return;
    }
    co_await context->release();
    if (self && selectedModelID_ == modelID)
        setActiveLoadState(ActiveLoadState::idle);
}

// Clears the fields before waiting for the release, so that a call arriving in between finds no
// context instead of one being released. No member is read after the wait, so the manager may go
// meanwhile.
QCoro::Task<> WhisperTranscriber::unloadContext()
{
    cancelIdleUnload();
    if (!whisperContext_)
        co_return;
    const std::shared_ptr<WhisperContext> context = whisperContext_;
    installContext(nullptr, std::nullopt);
    setActiveLoadState(ActiveLoadState::idle);
    co_await context->release();
}

void WhisperTranscriber::scheduleIdleUnload()
{
    if (!whisperContext_ || activeTranscriptionCount_ != 0)
        return;
    idleUnloadTimer_->start(idleUnloadDelay, false);
}

void WhisperTranscriber::cancelIdleUnload()
{
    idleUnloadTimer_->stop();
}

// The load itself runs on; forgetting its record lets the next load start without waiting for it.
void WhisperTranscriber::cancelLoadInFlight()
{
    if (inFlightLoad_)
        inFlightLoad_->cancelled = true;
    inFlightLoad_.reset();
    inFlightLoadID_ = QUuid();
}

// Loads the selected model if none is loaded, then recognises with the context held at that
// moment. Failures and stops leave as TranscriptionError.
QCoro::Task<SpeechRecognizer::Recognition> WhisperTranscriber::transcribeSegments(MonoSamples samples,
                                                                                 QString language,
                                                                                 ProgressCallback onProgress,
                                                                                 JobCheck shouldAbort)
{
    QPointer<WhisperTranscriber> self(this);
    // Otherwise the timer could free the context before this recognition is counted.
    cancelIdleUnload();
    if (!whisperContext_) {
        co_await ensureActiveLoaded();
        if (!self)
            throw TranscriptionError::notReady();
    }
    if (!whisperContext_) {
        // A load that failed left its reason here, which says more than "not ready".
        if (const auto error = modelErrors_.find(selectedModelID_); error != modelErrors_.end())
            throw TranscriptionError::modelError(error->second.toStdString());
        throw TranscriptionError::notReady();
    }
    // The model is named now: another one may be activated while this one recognises.
    const std::shared_ptr<WhisperContext> context = whisperContext_;
    const QString modelID = loadedModelID_.value_or(selectedModelID_);
    // Lives in the coroutine's frame until the recognition ends or throws. Nothing waits between
    // the check for a context and this line, so the context cannot be unloaded uncounted.
    const CountedRecognition counted(*this);
    std::optional<std::string> recognizerLanguage;
    if (language != QLatin1String("auto"))
        recognizerLanguage = language.toStdString();
    std::optional<std::string> prompt;
    if (!initialPrompt_.isEmpty())
        prompt = initialPrompt_.toStdString();

    // From here on only local values are used, so the result can be returned even if the manager
    // is destroyed during the recognition.
    const WhisperContext::Recognition recognised = co_await context->transcribeSegments(
        std::move(samples), std::move(recognizerLanguage), std::move(prompt), std::move(onProgress),
        std::move(shouldAbort));
    // Only a stop that was asked for is a cancel; anything else is a failed job.
    switch (recognised.end) {
    case WhisperContext::Recognition::End::finished:
        break;
    case WhisperContext::Recognition::End::stopped:
        throw TranscriptionError::aborted();
    case WhisperContext::Recognition::End::failed:
        throw TranscriptionError::recognitionFailed();
    }
    co_return Recognition{recognised.segments, modelID};
}

// Sets the context together with the id of its model; the load state is left to the caller. The
// old context loses only this reference, so a recognition that holds its own keeps it.
void WhisperTranscriber::installContext(std::shared_ptr<WhisperContext> context, const std::optional<QString> &modelID)
{
    whisperContext_ = std::move(context);
    if (std::exchange(loadedModelID_, modelID) != modelID)
        emit loadedModelIDChanged();
}

void WhisperTranscriber::setActiveLoadState(ActiveLoadState state)
{
    if (std::exchange(activeLoadState_, state) != state)
        emit activeLoadStateChanged();
}

// No error removes the entry; as with the progress, only a real change is signalled.
void WhisperTranscriber::setModelError(const QString &modelID, const std::optional<QString> &error)
{
    const auto existing = modelErrors_.find(modelID);
    if (!error) {
        if (existing == modelErrors_.end())
            return;
        modelErrors_.erase(existing);
    } else {
        if (existing != modelErrors_.end() && existing->second == *error)
            return;
        modelErrors_[modelID] = *error;
    }
    emit modelErrorsChanged();
}

// Gives the file's path, or nothing for an id that could lead elsewhere: "../x" is refused for its
// slash, ".x" for its leading dot. The first accepted id also creates the folder.
std::optional<std::filesystem::path> WhisperTranscriber::modelFileURL(const QString &modelID) const
{
    // An id names a file inside the models folder and nothing else: files found through it
    // are replaced and deleted.
    if (modelID.isEmpty() || modelID.contains(u'/') || modelID.startsWith(u'.'))
        return std::nullopt;
    if (!modelsDirectoryMade_) {
        // A folder that cannot be made shows later, as a failed download.
        std::error_code ignored;
        createOwnerOnlyFolders(modelsDirectory_, ignored);
        // Set even when the folder could not be made, so the attempt is made only once.
        modelsDirectoryMade_ = true;
    }
    return modelsDirectory_ / (modelID.toStdString() + ".bin");
}

} // namespace vesk

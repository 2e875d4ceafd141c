#include "UI/Recording/RecordingViewModel.h"

#include "Files/RecordingsManager.h"
#include "Models/Uuid.h"
#include "Platform/Formatters.h"
#include "Recording/AudioRecorder.h"
#include "Recording/DeviceManager.h"
#include "Storage/StorageManager.h"
#include "Transcription/TranscriptionQueue.h"
#include "UI/Controls/DesktopServices.h"
#include "UI/Recording/MicrophonePicker.h"
#include "UI/Recording/RecordingSession.h"

namespace vesk {

RecordingViewModel::RecordingViewModel(Services services, QObject *parent)
    : QObject(parent)
    , services_(std::move(services))
    , ticker_(services_.timers([this] { tick(); }))
{
    AudioRecorder &recorder = services_.recorder;
    connect(&recorder, &AudioRecorder::isRecordingChanged, this, &RecordingViewModel::recordingStateChanged);
    connect(&recorder, &AudioRecorder::micLevelChanged, this, &RecordingViewModel::micLevelChanged);
    connect(&recorder, &AudioRecorder::systemLevelChanged, this, &RecordingViewModel::systemLevelChanged);
    connect(&recorder, &AudioRecorder::lastErrorChanged, this, &RecordingViewModel::errorTextChanged);
    connect(&services_.devices, &DeviceManager::devicesChanged, this, &RecordingViewModel::devicesChanged);
    connect(&services_.devices, &DeviceManager::selectedDeviceUIDChanged, this, &RecordingViewModel::devicesChanged);
    connect(&services_.recordings, &RecordingsManager::recordingsChanged, this, &RecordingViewModel::listChanged);
    rows_.setRecordings(services_.recordings.recordings());
    // Coming back to the page during a recording shows its running time at once.
    if (isRecording())
        elapsed_ = services_.session.elapsedSeconds();
    followClock();
    recorder.setLevelsShown(shown_);
}

RecordingViewModel::~RecordingViewModel()
{
    services_.recorder.setLevelsShown(false);
}

void RecordingViewModel::listChanged()
{
    // The open sheet follows the listed version: a new title, a transcript, a deletion.
    if (detail_) {
        if (const auto current = recording(detail_->item().id))
            detail_->setItem(DetailItem::of(*current));
        else
            detail_->itemRemoved();
    }
    rows_.setRecordings(services_.recordings.recordings());
    emit recordingsChanged();
}

bool RecordingViewModel::isRecording() const
{
    return services_.recorder.isRecording();
}

QString RecordingViewModel::clockText() const
{
    return format::clock(elapsed_);
}

std::optional<AudioInputDevice> RecordingViewModel::captureDevice() const
{
    return services_.devices.deviceForCapture();
}

bool RecordingViewModel::recordButtonEnabled() const
{
    return isRecording() || captureDevice().has_value();
}

QString RecordingViewModel::recordSymbol() const
{
    return isRecording() ? QStringLiteral("stop.fill") : QStringLiteral("record.circle");
}

RecordingViewModel::Tint RecordingViewModel::recordSymbolTint() const
{
    if (isRecording())
        return Tint::White;
    return captureDevice() ? Tint::Red : Tint::Secondary;
}

QString RecordingViewModel::recordButtonHelp() const
{
    return captureDevice() ? QString() : QStringLiteral("Connect a microphone first");
}

QString RecordingViewModel::recordButtonName() const
{
    return isRecording() ? QStringLiteral("Stop recording") : QStringLiteral("Start recording");
}

float RecordingViewModel::micLevel() const
{
    return services_.recorder.micLevel();
}

float RecordingViewModel::systemLevel() const
{
    return services_.recorder.systemLevel();
}

QString RecordingViewModel::statusText() const
{
    if (isRecording())
        return QStringLiteral("Recording\u2026");
    if (selectedMicrophoneMissing())
        return QStringLiteral("Selected microphone unavailable \u2014 using default");
    return QStringLiteral("Ready");
}

bool RecordingViewModel::selectedMicrophoneMissing() const
{
    return MicrophonePicker(services_.devices).selectedMissing();
}

QVariantList RecordingViewModel::microphoneEntries() const
{
    return MicrophonePicker(services_.devices).entries();
}

int RecordingViewModel::microphoneIndex() const
{
    return MicrophonePicker(services_.devices).currentIndex();
}

QString RecordingViewModel::errorText() const
{
    return services_.recorder.lastError();
}

bool RecordingViewModel::hasRecordings() const
{
    return !services_.recordings.recordings().isEmpty();
}

QString RecordingViewModel::deleteAllMessage() const
{
    return QStringLiteral("%1 file(s) will be permanently removed.").arg(services_.recordings.recordings().size());
}

void RecordingViewModel::toggle()
{
    if (isRecording()) {
        services_.recorder.stop();
        setElapsed(0);
        return;
    }
    const auto device = captureDevice();
    if (!device)
        return;
    setElapsed(0);
    services_.recorder.start(*device);
}

void RecordingViewModel::recordingStateChanged()
{
    if (!isRecording())
        setElapsed(0);
    followClock();
    emit recorderStateChanged();
}

void RecordingViewModel::setShown(bool shown)
{
    if (shown == shown_)
        return;
    shown_ = shown;
    services_.recorder.setLevelsShown(shown);
    // Back on screen, the clock shows the running time at once, not a tick later.
    tick();
    followClock();
    emit shownChanged();
}

void RecordingViewModel::followClock()
{
    if (isRecording() && shown_) {
        if (!ticker_->isActive())
            ticker_->start(tickInterval, true);
    } else {
        ticker_->stop();
    }
}

void RecordingViewModel::tick()
{
    if (isRecording() && services_.session.startedAt())
        setElapsed(services_.session.elapsedSeconds());
}

void RecordingViewModel::setElapsed(double seconds)
{
    const QString before = clockText();
    elapsed_ = seconds;
    if (clockText() != before)
        emit clockTextChanged();
}

void RecordingViewModel::devicesChanged()
{
    // A microphone that goes away during a recording is the recorder's to replace or to stop
    // for; the page shows the outcome in the status and error lines.
    emit microphonesChanged();
    emit recorderStateChanged();
}

void RecordingViewModel::selectMicrophone(int index)
{
    MicrophonePicker(services_.devices).choose(index);
}

void RecordingViewModel::openRecordingsFolder()
{
    services_.desktop.openFolder(services_.recordings.storageRoot() / StorageManager::recordingsFolderName);
}

std::optional<Recording> RecordingViewModel::recording(const QString &id) const
{
    const auto parsed = Uuid::parse(id.toStdString());
    return parsed ? recording(*parsed) : std::nullopt;
}

std::optional<Recording> RecordingViewModel::recording(const Uuid &id) const
{
    for (const Recording &recording : services_.recordings.recordings())
        if (recording.id == id)
            return recording;
    return std::nullopt;
}

void RecordingViewModel::select(const QString &id)
{
    const auto found = recording(id);
    if (!found)
        return;
    rows_.setSelectedId(id);
    closeDetail();
    const Uuid itemId = found->id;
    detail_ = std::make_unique<ItemDetailViewModel>(
        ItemDetailViewModel::Services{services_.repository, services_.analysisService, services_.transcriptionQueue,
                                      services_.whisper, services_.auth, services_.desktop},
        DetailItem::of(*found), [this, itemId](const QString &language, TranscriptionEngine engine) {
            transcribe(itemId, language, engine);
        });
    connect(detail_.get(), &ItemDetailViewModel::closeRequested, this, &RecordingViewModel::closeDetail);
    emit detailChanged();
}

void RecordingViewModel::commitTypedInput()
{
    if (detail_)
        detail_->commitTitle();
}

void RecordingViewModel::closeDetail()
{
    if (!detail_)
        return;
    // The sheet's QML still holds the old screen until it hears of the change.
    ItemDetailViewModel *closing = detail_.release();
    emit detailChanged();
    closing->deleteLater();
}

void RecordingViewModel::transcribe(const Uuid &id, const QString &language, TranscriptionEngine engine)
{
    const auto current = recording(id);
    if (!current)
        return;
    TranscriptionQueue &queue = services_.transcriptionQueue;
    queue.clearError(id);
    queue.enqueue(TranscriptionJob{
        .id = id,
        .sourceURL = current->url,
        .displayName = current->url.filename().string(),
        .language = language.toStdString(),
        .multichannel = current->multichannel,
        .engine = engine,
    });
}

void RecordingViewModel::play(const QString &id)
{
    const auto found = recording(id);
    if (!found)
        return;
    player_.reset();
    player_ = std::make_unique<PlayerViewModel>(*found);
    connect(player_.get(), &PlayerViewModel::closeRequested, this, &RecordingViewModel::closePlayer);
    emit playerChanged();
}

void RecordingViewModel::closePlayer()
{
    if (!player_)
        return;
    // The sheet's QML still holds the old player until it hears of the change.
    PlayerViewModel *closing = player_.release();
    emit playerChanged();
    closing->deleteLater();
}

void RecordingViewModel::reveal(const QString &id)
{
    if (const auto found = recording(id); found && !found->url.empty())
        services_.desktop.revealFile(found->url);
}

QString RecordingViewModel::deleteOneMessage() const
{
    return pendingDelete_ ? format::mediumDateTime(pendingDelete_->dateTime()) : QString();
}

void RecordingViewModel::requestDelete(const QString &id)
{
    const auto found = recording(id);
    if (!found)
        return;
    pendingDelete_ = found;
    emit confirmationChanged();
}

void RecordingViewModel::confirmDelete()
{
    if (!pendingDelete_)
        return;
    const Recording doomed = *std::exchange(pendingDelete_, std::nullopt);
    emit confirmationChanged();
    if (services_.transcriptionQueue.state(doomed.id))
        services_.transcriptionQueue.cancel(doomed.id);
    services_.recordings.deleteRecording(doomed);
}

void RecordingViewModel::requestDeleteAll()
{
    if (!hasRecordings() || confirmingDeleteAll_)
        return;
    confirmingDeleteAll_ = true;
    emit confirmationChanged();
}

void RecordingViewModel::confirmDeleteAll()
{
    if (!confirmingDeleteAll_)
        return;
    confirmingDeleteAll_ = false;
    emit confirmationChanged();
    services_.recordings.deleteAll();
}

void RecordingViewModel::dismissConfirmation()
{
    if (!confirmingDeleteAll_ && !pendingDelete_)
        return;
    confirmingDeleteAll_ = false;
    pendingDelete_.reset();
    emit confirmationChanged();
}

} // namespace vesk

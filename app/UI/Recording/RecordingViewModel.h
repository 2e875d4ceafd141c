#pragma once

#include <chrono>
#include <memory>
#include <optional>

#include <QObject>
#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include "Files/Recording.h"
#include "Platform/Timer.h"
#include "Recording/AudioInputDevice.h"
#include "UI/Detail/ItemDetailViewModel.h"
#include "UI/Recording/PlayerViewModel.h"
#include "UI/Recording/RecordingListModel.h"

namespace vesk {

class AnalysisService;
class AudioRecorder;
class AuthManager;
class DesktopServices;
class DeviceManager;
class MediaRepository;
class RecordingSession;
class RecordingsManager;
class TranscriptionQueue;
class WhisperTranscriber;

/// The Recording page: the recorder panel (clock, record button, level meters, status,
/// microphone picker, the recorder's error) and the library panel (the recordings with play,
/// reveal and delete; a click opens the recording's detail sheet, from which it is transcribed). Made when the section is shown and dropped when another is, so its
/// own state (the highlighted row, the player) starts afresh each time; what must outlive it
/// (the start time, registering finished recordings) is the RecordingSession's.
///
/// A microphone lost during a recording is the recorder's to replace (its microphone fallback)
/// or to stop for; the page shows what happened in its error line.
class RecordingViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the main window")
    Q_PROPERTY(QString title READ title CONSTANT)
    Q_PROPERTY(bool isRecording READ isRecording NOTIFY recorderStateChanged)
    Q_PROPERTY(QString clockText READ clockText NOTIFY clockTextChanged)
    /// Whether the page is on screen. The clock and the recorder's levels rest while it is not
    /// (the window minimised or hidden), so that a recording wakes the window's thread for
    /// nothing.
    Q_PROPERTY(bool shown READ shown WRITE setShown NOTIFY shownChanged)
    Q_PROPERTY(bool recordButtonEnabled READ recordButtonEnabled NOTIFY recorderStateChanged)
    Q_PROPERTY(QString recordSymbol READ recordSymbol NOTIFY recorderStateChanged)
    Q_PROPERTY(Tint recordSymbolTint READ recordSymbolTint NOTIFY recorderStateChanged)
    Q_PROPERTY(QString recordButtonHelp READ recordButtonHelp NOTIFY recorderStateChanged)
    Q_PROPERTY(QString recordButtonName READ recordButtonName NOTIFY recorderStateChanged)
    Q_PROPERTY(float micLevel READ micLevel NOTIFY micLevelChanged)
    Q_PROPERTY(float systemLevel READ systemLevel NOTIFY systemLevelChanged)
    Q_PROPERTY(QString micLevelTitle READ micLevelTitle CONSTANT)
    Q_PROPERTY(QString systemLevelTitle READ systemLevelTitle CONSTANT)
    Q_PROPERTY(QString statusText READ statusText NOTIFY recorderStateChanged)
    Q_PROPERTY(QVariantList microphoneEntries READ microphoneEntries NOTIFY microphonesChanged)
    Q_PROPERTY(int microphoneIndex READ microphoneIndex NOTIFY microphonesChanged)
    Q_PROPERTY(QString microphoneHelp READ microphoneHelp CONSTANT)
    Q_PROPERTY(QString errorText READ errorText NOTIFY errorTextChanged)
    Q_PROPERTY(QString recordingsTitle READ recordingsTitle CONSTANT)
    Q_PROPERTY(QString emptyText READ emptyText CONSTANT)
    Q_PROPERTY(vesk::RecordingListModel *recordings READ recordings CONSTANT)
    Q_PROPERTY(bool hasRecordings READ hasRecordings NOTIFY recordingsChanged)
    Q_PROPERTY(QString deleteAllHelp READ deleteAllHelp CONSTANT)
    Q_PROPERTY(QString openFolderHelp READ openFolderHelp CONSTANT)
    Q_PROPERTY(QString deleteAllTitle READ deleteAllTitle CONSTANT)
    Q_PROPERTY(QString deleteAllMessage READ deleteAllMessage NOTIFY recordingsChanged)
    Q_PROPERTY(QString deleteAllConfirm READ deleteAllConfirm CONSTANT)
    Q_PROPERTY(QString playHelp READ playHelp CONSTANT)
    Q_PROPERTY(QString revealHelp READ revealHelp CONSTANT)
    Q_PROPERTY(QString deleteHelp READ deleteHelp CONSTANT)
    Q_PROPERTY(QString deleteOneTitle READ deleteOneTitle CONSTANT)
    Q_PROPERTY(QString deleteOneConfirm READ deleteOneConfirm CONSTANT)
    Q_PROPERTY(QString cancelTitle READ cancelTitle CONSTANT)
    Q_PROPERTY(vesk::PlayerViewModel *player READ player NOTIFY playerChanged)
    Q_PROPERTY(vesk::ItemDetailViewModel *detail READ detail NOTIFY detailChanged)
    Q_PROPERTY(bool confirmingDeleteAll READ confirmingDeleteAll NOTIFY confirmationChanged)
    Q_PROPERTY(bool confirmingDelete READ confirmingDelete NOTIFY confirmationChanged)
    Q_PROPERTY(QString deleteOneMessage READ deleteOneMessage NOTIFY confirmationChanged)

public:
    /// The colours of the record symbol, which the theme maps to its own.
    enum class Tint { White, Red, Secondary };
    Q_ENUM(Tint)

    static constexpr std::chrono::milliseconds tickInterval{100};

    struct Services {
        DeviceManager &devices;
        AudioRecorder &recorder;
        RecordingsManager &recordings;
        TranscriptionQueue &transcriptionQueue;
        RecordingSession &session;
        DesktopServices &desktop;
        TimerFactory timers;
        // Handed on to the detail sheet.
        MediaRepository &repository;
        AnalysisService &analysisService;
        WhisperTranscriber &whisper;
        AuthManager &auth;
    };

    explicit RecordingViewModel(Services services, QObject *parent = nullptr);
    ~RecordingViewModel() override;

    QString title() const { return QStringLiteral("Recording"); }
    bool isRecording() const;
    QString clockText() const;
    bool shown() const { return shown_; }
    void setShown(bool shown);
    bool recordButtonEnabled() const;
    QString recordSymbol() const;
    Tint recordSymbolTint() const;
    QString recordButtonHelp() const;
    QString recordButtonName() const;
    float micLevel() const;
    float systemLevel() const;
    QString micLevelTitle() const { return QStringLiteral("Mic"); }
    QString systemLevelTitle() const { return QStringLiteral("System"); }
    QString statusText() const;
    /// Each entry: "text" and "uid" (null for "No input devices").
    QVariantList microphoneEntries() const;
    /// The entry of the chosen microphone; -1 when none is chosen.
    int microphoneIndex() const;
    QString microphoneHelp() const { return QStringLiteral("Microphone \u2014 changes apply to the next recording"); }
    QString errorText() const;
    QString recordingsTitle() const { return QStringLiteral("Recordings"); }
    QString emptyText() const { return QStringLiteral("No recordings yet"); }
    /// The list's rows, kept in step with the library.
    RecordingListModel *recordings() { return &rows_; }
    bool hasRecordings() const;
    QString deleteAllHelp() const { return QStringLiteral("Delete all recordings"); }
    QString openFolderHelp() const { return QStringLiteral("Open recordings folder in Files"); }
    QString deleteAllTitle() const { return QStringLiteral("Delete all recordings?"); }
    QString deleteAllMessage() const;
    QString deleteAllConfirm() const { return QStringLiteral("Delete All"); }
    QString playHelp() const { return QStringLiteral("Play"); }
    QString revealHelp() const { return QStringLiteral("Reveal in Files"); }
    QString deleteHelp() const { return QStringLiteral("Delete"); }
    /// A row's buttons as a screen reader names them: the action and the row's recording.
    Q_INVOKABLE QString playName(const QString &name) const { return QStringLiteral("Play recording ") + name; }
    Q_INVOKABLE QString revealName(const QString &name) const
    {
        return QStringLiteral("Reveal recording ") + name + QStringLiteral(" in Files");
    }
    Q_INVOKABLE QString deleteName(const QString &name) const { return QStringLiteral("Delete recording ") + name; }
    QString deleteOneTitle() const { return QStringLiteral("Delete this recording?"); }
    QString deleteOneConfirm() const { return QStringLiteral("Delete"); }
    QString cancelTitle() const { return QStringLiteral("Cancel"); }
    PlayerViewModel *player() const { return player_.get(); }
    /// The detail sheet of the recording last clicked, while it is open.
    ItemDetailViewModel *detail() const { return detail_.get(); }
    bool confirmingDeleteAll() const { return confirmingDeleteAll_; }
    bool confirmingDelete() const { return pendingDelete_.has_value(); }
    /// The date of the recording whose deletion waits for confirmation.
    QString deleteOneMessage() const;

    /// The chosen microphone is remembered but not attached.
    bool selectedMicrophoneMissing() const;

    /// The record button: stops a running recording, else starts one on the capture device.
    Q_INVOKABLE void toggle();
    /// Chooses the microphone of a picker entry; the entry without a uid does nothing.
    Q_INVOKABLE void selectMicrophone(int index);
    Q_INVOKABLE void openRecordingsFolder();
    /// A click on a row marks it and opens its detail sheet; the mark stays when the sheet
    /// closes.
    Q_INVOKABLE void select(const QString &id);
    Q_INVOKABLE void closeDetail();
    /// The detail sheet's "Transcribe": the recording's failed job is cleared and a job for its
    /// file queued. A recording that is no longer listed (deleted) gets none.
    void transcribe(const Uuid &id, const QString &language, TranscriptionEngine engine);
    Q_INVOKABLE void play(const QString &id);
    Q_INVOKABLE void closePlayer();
    Q_INVOKABLE void reveal(const QString &id);
    /// A row's trash button: asks "Delete this recording?".
    Q_INVOKABLE void requestDelete(const QString &id);
    /// "Delete": the recording's transcription job is cancelled first, then the recording goes.
    Q_INVOKABLE void confirmDelete();
    /// The header's trash button: asks "Delete all recordings?".
    Q_INVOKABLE void requestDeleteAll();
    /// "Delete All": transcription jobs are left to the recordings store.
    Q_INVOKABLE void confirmDeleteAll();
    /// The open confirmation closed without its action ("Cancel", Escape).
    Q_INVOKABLE void dismissConfirmation();

public slots:
    /// Quitting: a title being typed in the detail sheet is kept as Return would keep it.
    void commitTypedInput();

signals:
    void recorderStateChanged();
    void clockTextChanged();
    void shownChanged();
    void micLevelChanged();
    void systemLevelChanged();
    void microphonesChanged();
    void errorTextChanged();
    void recordingsChanged();
    void playerChanged();
    void detailChanged();
    void confirmationChanged();

private:
    void recordingStateChanged();
    void devicesChanged();
    void listChanged();
    void tick();
    void followClock();
    void setElapsed(double seconds);
    std::optional<Recording> recording(const QString &id) const;
    std::optional<Recording> recording(const Uuid &id) const;
    std::optional<AudioInputDevice> captureDevice() const;

    Services services_;
    std::unique_ptr<Timer> ticker_;
    double elapsed_ = 0;
    bool shown_ = true;
    RecordingListModel rows_;
    std::unique_ptr<PlayerViewModel> player_;
    std::unique_ptr<ItemDetailViewModel> detail_;
    bool confirmingDeleteAll_ = false;
    std::optional<Recording> pendingDelete_;
};

} // namespace vesk

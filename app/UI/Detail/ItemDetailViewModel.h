#pragma once

#include <functional>
#include <memory>
#include <optional>

#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <QCoro/QCoroTask>

#include "Models/Transcript.h"
#include "Transcription/TranscriptionQueue.h"
#include "UI/Controls/AudioPlayer.h"
#include "UI/Detail/DetailItem.h"
#include "UI/Detail/TranscribeDialogViewModel.h"
#include "UI/Detail/TranscriptViewModel.h"

namespace vesk {

class AnalysisService;
class AuthManager;
class DesktopServices;
class MediaRepository;
class WhisperTranscriber;

/// The detail sheet of one recording or import: its name (renamed in place), a caption, the
/// player, the item's place in the transcription queue with a cancel button, the transcription
/// dialog, the meeting notes and the transcript, and "Copy All". The page that presents it
/// hands it the current version of the item whenever its list changes and builds the job when
/// the dialog asks for a transcription.
///
/// When the item's job ends with a new transcript while the sheet is shown, the sheet loads it
/// and asks for new notes; a job that was cancelled or failed asks for none. Notes requests
/// run one after the other: a request made while one runs waits for it and then goes with the
/// latest transcript, so stored notes always follow the newest request and a late answer never
/// replaces a newer one. A request outlives the sheet (the notes service stores its result).
class ItemDetailViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the page that shows the item")
    Q_PROPERTY(QString titleText READ titleText NOTIFY itemChanged)
    Q_PROPERTY(QString titleHelp READ titleHelp CONSTANT)
    Q_PROPERTY(bool editingTitle READ editingTitle NOTIFY editingTitleChanged)
    Q_PROPERTY(QString titleDraft READ titleDraft WRITE setTitleDraft NOTIFY titleDraftChanged)
    Q_PROPERTY(QString titlePlaceholder READ titlePlaceholder NOTIFY itemChanged)
    Q_PROPERTY(QString caption READ caption NOTIFY itemChanged)
    Q_PROPERTY(bool captionElidesInMiddle READ captionElidesInMiddle CONSTANT)
    Q_PROPERTY(QString closeName READ closeName CONSTANT)
    Q_PROPERTY(vesk::AudioPlayer *player READ player CONSTANT)
    Q_PROPERTY(QueueKind queueKind READ queueKind NOTIFY queueChanged)
    Q_PROPERTY(QString queuedText READ queuedText CONSTANT)
    Q_PROPERTY(QString stageText READ stageText NOTIFY queueChanged)
    Q_PROPERTY(QString percentText READ percentText NOTIFY queueChanged)
    Q_PROPERTY(double progress READ progress NOTIFY queueChanged)
    Q_PROPERTY(QString queueErrorText READ queueErrorText NOTIFY queueChanged)
    Q_PROPERTY(QString cancelHelp READ cancelHelp CONSTANT)
    Q_PROPERTY(QString transcribeTitle READ transcribeTitle NOTIFY itemChanged)
    Q_PROPERTY(bool transcribeEnabled READ transcribeEnabled NOTIFY itemChanged)
    Q_PROPERTY(QString removedText READ removedText NOTIFY itemChanged)
    Q_PROPERTY(bool showsCopyAll READ showsCopyAll NOTIFY analysisChanged)
    Q_PROPERTY(QString copyAllTitle READ copyAllTitle CONSTANT)
    Q_PROPERTY(QString copyAllHelp READ copyAllHelp CONSTANT)
    Q_PROPERTY(bool hasTranscript READ hasLoadedTranscript NOTIFY transcriptChanged)
    Q_PROPERTY(vesk::TranscriptViewModel *transcript READ transcript CONSTANT)
    Q_PROPERTY(QString summaryTitle READ summaryTitle CONSTANT)
    Q_PROPERTY(AnalysisKind analysisKind READ analysisKind NOTIFY analysisChanged)
    Q_PROPERTY(QString summaryMarkdown READ summaryMarkdown NOTIFY analysisChanged)
    Q_PROPERTY(QString analysisError READ analysisError NOTIFY analysisChanged)
    Q_PROPERTY(QString createSummaryTitle READ createSummaryTitle CONSTANT)
    Q_PROPERTY(QString generatingText READ generatingText CONSTANT)
    Q_PROPERTY(QString retryTitle READ retryTitle CONSTANT)
    Q_PROPERTY(vesk::TranscribeDialogViewModel *transcribeDialog READ transcribeDialog NOTIFY transcribeDialogChanged)

public:
    /// The item's entry in the transcription queue.
    enum class QueueKind { None, Queued, Running, Failed };
    Q_ENUM(QueueKind)
    /// Where the meeting notes stand.
    enum class AnalysisKind { Error, Idle, Generating, Done };
    Q_ENUM(AnalysisKind)

    struct Services {
        MediaRepository &repository;
        AnalysisService &analysis;
        TranscriptionQueue &transcriptionQueue;
        WhisperTranscriber &whisper;
        AuthManager &auth;
        DesktopServices &desktop;
    };

    /// Loads the transcript and the notes and hands the item's file to the player, which does
    /// not start. `onTranscribe` gets the language and the engine the dialog was confirmed with.
    ItemDetailViewModel(Services services, DetailItem item, TranscribeDialogViewModel::Callback onTranscribe,
                        QObject *parent = nullptr);
    ~ItemDetailViewModel() override;

    /// The page's current version of the item. A version that differs reloads the transcript
    /// and the notes and starts the player over, paused.
    void setItem(const DetailItem &item);
    /// The item left the page's list (deleted elsewhere): the sheet keeps showing it but can no
    /// longer queue a job for it.
    void itemRemoved();
    const DetailItem &item() const { return item_; }

    QString titleText() const { return item_.displayName; }
    QString titleHelp() const { return QStringLiteral("Double-click to rename"); }
    bool editingTitle() const { return editingTitle_; }
    QString titleDraft() const { return titleDraft_; }
    void setTitleDraft(const QString &draft);
    QString titlePlaceholder() const { return item_.titlePlaceholder; }
    QString caption() const { return item_.caption; }
    /// An import's caption starts with its file name, cut in the middle when long.
    bool captionElidesInMiddle() const { return item_.kind == DetailItem::Kind::import; }
    QString closeName() const { return QStringLiteral("Close"); }
    AudioPlayer *player() { return &player_; }

    QueueKind queueKind() const;
    QString queuedText() const { return QStringLiteral("Queued\u2026"); }
    /// The running stage's text.
    QString stageText() const;
    /// The running stage's progress, truncated: "50%".
    QString percentText() const;
    double progress() const;
    QString queueErrorText() const;
    QString cancelHelp() const { return QStringLiteral("Cancel"); }
    QString transcribeTitle() const;
    bool transcribeEnabled() const { return !removed_; }
    QString removedText() const;
    bool showsCopyAll() const;
    QString copyAllTitle() const { return QStringLiteral("Copy All"); }
    QString copyAllHelp() const { return QStringLiteral("Copy summary and transcript to clipboard"); }
    bool hasLoadedTranscript() const { return transcript_.has_value(); }
    TranscriptViewModel *transcript() { return &transcriptModel_; }
    QString summaryTitle() const { return QStringLiteral("Summary"); }
    AnalysisKind analysisKind() const { return analysisKind_; }
    QString summaryMarkdown() const { return summaryMarkdown_; }
    QString analysisError() const { return analysisError_; }
    QString createSummaryTitle() const { return QStringLiteral("Create summary"); }
    QString generatingText() const { return QStringLiteral("Generating\u2026"); }
    QString retryTitle() const { return QStringLiteral("Retry"); }
    TranscribeDialogViewModel *transcribeDialog() const { return dialog_.get(); }
    /// "Uploading…", "Transcribing…", "Downloading speaker model…", "Identifying speakers…".
    static QString stageText(TranscriptionStage::Phase phase);
    /// The language the dialog starts with; the last one chosen during this sheet.
    QString selectedLanguage() const { return selectedLanguage_; }

    /// A double click on the title: the field starts with the title (empty when there is none).
    Q_INVOKABLE void startRenaming();
    /// Return or the loss of focus: stores an edited title; an unchanged one writes nothing.
    Q_INVOKABLE void commitTitle();
    /// The cancel button of a waiting or running job.
    Q_INVOKABLE void cancelJob();
    /// "Transcribe…": opens the dialog.
    Q_INVOKABLE void requestTranscribe();
    /// The dialog closed (cancelled, confirmed or Escape).
    Q_INVOKABLE void closeTranscribeDialog();
    /// "Create summary" or "Retry": asks for notes of the loaded transcript.
    Q_INVOKABLE void generateNotes();
    /// Puts the notes and, when there is one, "## Transcript" and the transcript with its
    /// times on the clipboard.
    Q_INVOKABLE void copyAll();
    /// The close button.
    Q_INVOKABLE void close();

signals:
    void itemChanged();
    void editingTitleChanged();
    void titleDraftChanged();
    void queueChanged();
    void transcriptChanged();
    void analysisChanged();
    void transcribeDialogChanged();
    void closeRequested();

private:
    /// The notes requests of this sheet, shared with the request that runs.
    struct NotesRequests {
        bool running = false;
        /// The transcript of a request made while one ran.
        std::optional<Transcript> next;
    };

    void reload();
    void queueStatesChanged();
    void setAnalysis(AnalysisKind kind, QString markdown, QString error);
    void notesEnded(std::optional<QString> markdown, QString error);
    void refreshDialogChoices();
    static QCoro::Task<> requestNotes(QPointer<ItemDetailViewModel> screen, std::shared_ptr<NotesRequests> requests,
                                      AnalysisService &analysis, Transcript transcript, Uuid id);

    Services services_;
    DetailItem item_;
    TranscribeDialogViewModel::Callback onTranscribe_;
    bool removed_ = false;
    AudioPlayer player_;
    TranscriptViewModel transcriptModel_;
    std::optional<Transcript> transcript_;
    QString summaryMarkdown_;
    AnalysisKind analysisKind_ = AnalysisKind::Idle;
    QString analysisError_;
    std::shared_ptr<NotesRequests> notes_ = std::make_shared<NotesRequests>();
    QString selectedLanguage_ = QStringLiteral("auto");
    std::unique_ptr<TranscribeDialogViewModel> dialog_;
    QString titleDraft_;
    bool editingTitle_ = false;
    /// The item's queue entry as last seen.
    std::optional<TranscriptionQueue::State> queueState_;
    /// The transcript the item had when its job was queued: the job made a new one only when
    /// the transcript differs once the job has gone.
    std::optional<Transcript> transcriptBeforeJob_;
};

} // namespace vesk

/*
 * Keeps the state of one item's detail sheet and turns the sheet's actions into calls on the
 * queue, the repository and the notes service. Stored data comes in through reload, which runs at
 * the start, when the list entry changes and when the item's queue entry goes. A finished job is
 * recognised by comparing the transcript before and after it, and a new one starts a request for
 * notes. Such requests run one at a time in a coroutine that may outlive the sheet, sharing a
 * small record of what is running and what comes next.
 */
#include "UI/Detail/ItemDetailViewModel.h"

#include "Cloud/AuthManager.h"
#include "Database/MediaRepository.h"
#include "Log/Log.h"
#include "Platform/Formatters.h"
#include "Transcription/AnalysisService.h"
#include "Transcription/WhisperTranscriber.h"
#include "UI/Controls/DesktopServices.h"

namespace vesk {

using Phase = TranscriptionStage::Phase;
using StateKind = TranscriptionQueue::State::Kind;

ItemDetailViewModel::ItemDetailViewModel(Services services, DetailItem item,
                                         TranscribeDialogViewModel::Callback onTranscribe, QObject *parent)
    : QObject(parent),
      services_(services),
      item_(std::move(item)),
      onTranscribe_(std::move(onTranscribe)),
      transcriptModel_(services_.desktop)
{
    connect(&services_.transcriptionQueue, &TranscriptionQueue::statesChanged, this,
            &ItemDetailViewModel::queueStatesChanged);
    WhisperTranscriber &whisper = services_.whisper;
    connect(&whisper, &WhisperTranscriber::modelFilesChanged, this, &ItemDetailViewModel::refreshDialogChoices);
    connect(&whisper, &WhisperTranscriber::selectedModelIDChanged, this, &ItemDetailViewModel::refreshDialogChoices);
    connect(&whisper, &WhisperTranscriber::preferredLanguageCodesChanged, this,
            &ItemDetailViewModel::refreshDialogChoices);
    connect(&services_.auth, &AuthManager::isAuthenticatedChanged, this, &ItemDetailViewModel::refreshDialogChoices);
    connect(&services_.auth, &AuthManager::fileBalanceChanged, this, &ItemDetailViewModel::refreshDialogChoices);

    // The state is read here so that the first statesChanged is compared with what the queue
    // really holds.
    queueState_ = services_.transcriptionQueue.state(item_.id);
    reload();
    // A job may already be listed when the sheet opens. The transcript just loaded is then the one
    // to compare with when it ends, so this has to follow reload.
    if (queueState_)
        transcriptBeforeJob_ = transcript_;
    player_.setFile(item_.file);
}

// The player stops and lets go of the file as it goes.
ItemDetailViewModel::~ItemDetailViewModel() = default;

// An equal entry is ignored, so repeated list updates cause no reload. The item is replaced before
// reload, which looks everything up by its id.
void ItemDetailViewModel::setItem(const DetailItem &item)
{
    if (item == item_)
        return;
    item_ = item;
    emit itemChanged();
    reload();
    // A new source stops playback: the player starts over, paused.
    player_.setFile(item_.file);
    if (dialog_)
        refreshDialogChoices();
}

// Final for this view model: from here on no dialog opens, and a confirmation from one that is
// closing is dropped.
void ItemDetailViewModel::itemRemoved()
{
    if (removed_)
        return;
    removed_ = true;
    closeTranscribeDialog();
    emit itemChanged();
}

// Reads transcript and notes again from the repository. A read that throws counts as nothing
// stored. While the title is being edited the draft is left alone, so a reload does not overwrite
// what is being typed.
void ItemDetailViewModel::reload()
{
    if (!editingTitle_)
        setTitleDraft(item_.title.value_or(QString()));

    MediaRepository &repository = services_.repository;
    try {
        transcript_ = repository.loadTranscript(item_.id);
    } catch (const std::exception &) {
        transcript_.reset();
    }
    transcriptModel_.setTranscript(transcript_.value_or(Transcript{}));
    emit transcriptChanged();

    std::optional<std::string> markdown;
    try {
        markdown = repository.loadAnalysisMarkdown(item_.id);
    } catch (const std::exception &) {
        markdown.reset();
    }
    // A request under way keeps "Generating…": its answer is about to replace what is stored.
    const AnalysisKind kind = notes_->running ? AnalysisKind::Generating
                              : markdown     ? AnalysisKind::Done
                                             : AnalysisKind::Idle;
    // The empty error means that a reload also ends an error state: the sheet goes back to Done if
    // notes are stored and to Idle if not.
    setAnalysis(kind, markdown ? QString::fromStdString(*markdown) : QString(), {});
}

// Sets the three values together and signals once, after all of them are in place; nothing is
// signalled if none differs.
void ItemDetailViewModel::setAnalysis(AnalysisKind kind, QString markdown, QString error)
{
    if (kind == analysisKind_ && markdown == summaryMarkdown_ && error == analysisError_)
        return;
    analysisKind_ = kind;
    summaryMarkdown_ = std::move(markdown);
    analysisError_ = std::move(error);
    emit analysisChanged();
}

// Follows the item's queue entry. When it appears, the current transcript is remembered; when it
// changes, say from queued to running, the new state is signalled; when it goes, the stored
// transcript decides what happened. With 600 segments before and 601 after, notes are requested;
// after a cancelled job the two are equal and nothing more is done.
void ItemDetailViewModel::queueStatesChanged()
{
    const std::optional<TranscriptionQueue::State> state = services_.transcriptionQueue.state(item_.id);
    if (state == queueState_)
        return;
    const bool hadEntry = queueState_.has_value();
    queueState_ = state;
    emit queueChanged();
    if (state && !hadEntry)
        transcriptBeforeJob_ = transcript_;
    if (state || !hadEntry)
        return;
    // The job has gone: it saved a new transcript, or it was cancelled (or its error cleared)
    // and the old one stays, which needs no new notes.
    reload();
    const bool newTranscript = transcript_ && transcript_ != transcriptBeforeJob_;
    transcriptBeforeJob_.reset();
    if (newTranscript)
        generateNotes();
}

ItemDetailViewModel::QueueKind ItemDetailViewModel::queueKind() const
{
    if (!queueState_)
        return QueueKind::None;
    switch (queueState_->kind) {
    case StateKind::queued:
        return QueueKind::Queued;
    case StateKind::running:
        return QueueKind::Running;
    case StateKind::error:
        return QueueKind::Failed;
    }
    return QueueKind::None;
}

// Running implies that queueState_ has a value, so it can be dereferenced; the getters below rely
// on the same rule.
QString ItemDetailViewModel::stageText() const
{
    return queueKind() == QueueKind::Running ? stageText(queueState_->stage.phase) : QString();
}

QString ItemDetailViewModel::stageText(Phase phase)
{
    switch (phase) {
    case Phase::uploading:
        return QStringLiteral("Uploading\u2026");
    case Phase::transcribing:
        return QStringLiteral("Transcribing\u2026");
    case Phase::preparingDiarization:
        return QStringLiteral("Downloading speaker model\u2026");
    case Phase::diarizing:
        return QStringLiteral("Identifying speakers\u2026");
    }
    return {};
}

QString ItemDetailViewModel::percentText() const
{
    return queueKind() == QueueKind::Running ? format::percent(queueState_->stage.progress) : QString();
}

double ItemDetailViewModel::progress() const
{
    return queueKind() == QueueKind::Running ? queueState_->stage.progress : 0.0;
}

QString ItemDetailViewModel::queueErrorText() const
{
    return queueKind() == QueueKind::Failed ? QString::fromStdString(queueState_->error) : QString();
}

// Goes by the list entry, not the loaded transcript, so the label changes with setItem.
QString ItemDetailViewModel::transcribeTitle() const
{
    return item_.hasTranscript ? QStringLiteral("Re-transcribe\u2026") : QStringLiteral("Transcribe\u2026");
}

QString ItemDetailViewModel::removedText() const
{
    if (!removed_)
        return {};
    return item_.kind == DetailItem::Kind::recording ? QStringLiteral("This recording has been deleted.")
                                                     : QStringLiteral("This import has been deleted.");
}

// Hidden while a job waits or runs. A failed job does not hide it, as the earlier transcript and
// notes are still there.
bool ItemDetailViewModel::showsCopyAll() const
{
    const QueueKind queue = queueKind();
    return analysisKind_ == AnalysisKind::Done && (queue == QueueKind::None || queue == QueueKind::Failed);
}

void ItemDetailViewModel::setTitleDraft(const QString &draft)
{
    if (draft == titleDraft_)
        return;
    titleDraft_ = draft;
    emit titleDraftChanged();
}

// Calling this during a rename puts the stored title back into the draft.
void ItemDetailViewModel::startRenaming()
{
    setTitleDraft(item_.title.value_or(QString()));
    if (editingTitle_)
        return;
    editingTitle_ = true;
    emit editingTitleChanged();
}

void ItemDetailViewModel::commitTitle()
{
    if (!editingTitle_)
        return;
    // Editing ends before the title is compared or written, so a second commit, even from a
    // handler of this signal, returns at once.
    editingTitle_ = false;
    emit editingTitleChanged();
    // No title and an empty draft count as the same, so leaving an untitled item's field empty
    // writes nothing.
    if (titleDraft_ == item_.title.value_or(QString()))
        return;
    try {
        services_.repository.setTitle(titleDraft_.toStdString(), item_.id);
    } catch (const std::exception &error) {
        // The old title shows again; the list brings any change that did happen.
        log::logger("com.getvesk.app", "ItemDetailViewModel")->error("rename failed: {}", error.what());
    }
}

void ItemDetailViewModel::cancelJob()
{
    services_.transcriptionQueue.cancel(item_.id);
}

void ItemDetailViewModel::requestTranscribe()
{
    if (removed_ || dialog_)
        return;
    // The callbacks can be called after this object is gone, so they hold a guarded pointer and
    // check it.
    const QPointer<ItemDetailViewModel> self(this);
    // The language chosen in the dialog is kept in selectedLanguage_ and is the starting choice
    // when the dialog is opened again.
    dialog_ = std::make_unique<TranscribeDialogViewModel>(TranscribeDialogViewModel::Inputs{
        .title = item_.transcribeDialogTitle(),
        .hasTranscript = item_.hasTranscript,
        .choices = TranscribeChoices::current(services_.whisper, services_.auth),
        .language = selectedLanguage_,
        .onLanguage = [self](const QString &language) {
            if (self)
                self->selectedLanguage_ = language;
        },
        .onTranscribe = [self](const QString &language, TranscriptionEngine engine) {
            if (self && !self->removed_ && self->onTranscribe_)
                self->onTranscribe_(language, engine);
        },
    });
    connect(dialog_.get(), &TranscribeDialogViewModel::closeRequested, this,
            &ItemDetailViewModel::closeTranscribeDialog);
    emit transcribeDialogChanged();
}

void ItemDetailViewModel::closeTranscribeDialog()
{
    if (!dialog_)
        return;
    // The dialog's QML still holds it until it hears of the change, and the dialog may be the
    // sender of the close request.
    TranscribeDialogViewModel *closing = dialog_.release();
    // dialog_ is already null here, so whoever reads it on this signal finds no dialog, while the
    // object itself lives until control is back in the event loop.
    emit transcribeDialogChanged();
    closing->deleteLater();
}

void ItemDetailViewModel::refreshDialogChoices()
{
    if (dialog_)
        dialog_->setChoices(TranscribeChoices::current(services_.whisper, services_.auth));
}

// Starts a request for notes or, with one under way, leaves the transcript for it to pick up. The
// slot holds just the latest: calls for A, B and C during A's request send A and then C. The old
// summary stays while the new one is made.
void ItemDetailViewModel::generateNotes()
{
    if (!transcript_)
        return;
    setAnalysis(AnalysisKind::Generating, summaryMarkdown_, {});
    if (notes_->running) {
        notes_->next = *transcript_;
        return;
    }
    // Set before the call, because the coroutine starts running at once and may clear the flag
    // before it returns.
    notes_->running = true;
    requestNotes(this, notes_, services_.analysis, *transcript_, item_.id);
}

// Static, with its own copies of the transcript and the id and a share in the requests, so closing
// the sheet does not pull anything from under it. The analysis service is held by reference and
// has to outlive the request.
QCoro::Task<> ItemDetailViewModel::requestNotes(QPointer<ItemDetailViewModel> screen,
                                                std::shared_ptr<NotesRequests> requests, AnalysisService &analysis,
                                                Transcript transcript, Uuid id)
{
    for (;;) {
        std::optional<QString> markdown;
        QString error;
        try {
            markdown = co_await analysis.analyze(transcript, id, std::nullopt);
        } catch (const std::exception &failure) {
            error = QString::fromUtf8(failure.what());
        }
        // A request made meanwhile goes next; what this one brought is already out of date.
        if (requests->next) {
            transcript = std::move(*requests->next);
            // Moving out of an optional leaves it holding a value. Without the reset the loop
            // would take the emptied transcript for another request.
            requests->next.reset();
            continue;
        }
        // Cleared before the screen is told, so that a request made in response starts afresh
        // instead of waiting for a loop that has ended.
        requests->running = false;
        if (screen)
            screen->notesEnded(std::move(markdown), std::move(error));
        co_return;
    }
}

// A failure keeps the summary that was there and shows the error with it.
void ItemDetailViewModel::notesEnded(std::optional<QString> markdown, QString error)
{
    if (markdown)
        setAnalysis(AnalysisKind::Done, std::move(*markdown), {});
    else
        setAnalysis(AnalysisKind::Error, summaryMarkdown_, std::move(error));
}

// Copies the notes, followed by the transcript with its times under a heading of its own if there
// is one.
void ItemDetailViewModel::copyAll()
{
    QString text = summaryMarkdown_;
    if (transcript_)
        text += QStringLiteral("\n\n## Transcript\n\n") + QString::fromStdString(transcript_->timestampedText());
    services_.desktop.copyText(text);
}

void ItemDetailViewModel::close()
{
    emit closeRequested();
}

} // namespace vesk

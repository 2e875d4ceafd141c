/*
 * Turns the store's entries into the history page's rows, count, audio player and delete
 * confirmation. Store changes, searches, toggled rows and re-transcriptions starting or ending
 * lead to refresh(), which rebuilds the rows and then fits the player to them. Actions get an id
 * as text and look the entry up anew, so an unknown id does nothing. A re-transcription runs as a
 * detached coroutine, linked to the view model only by a shared cancel flag and a QPointer.
 */
#include "UI/Dictation/DictationHistoryViewModel.h"

#include <atomic>

#include <QPointer>

#include <QCoro/QCoroTask>

#include "Dictation/DictationStore.h"
#include "Transcription/CloudTranscriber.h"
#include "Transcription/WhisperTranscriber.h"
#include "UI/Controls/DesktopServices.h"

namespace vesk {

namespace {

/// Transcribes the dictation's audio again and stores the result in its place, unless the run
/// was cancelled meanwhile. Holds only the long-lived services, so that it ends its work after
/// the page is gone. Never throws: a failure leaves the dictation as it was.
QCoro::Task<> transcribeAgain(DictationStore &store, CloudTranscriber &cloud, DictationEntry entry, QString language,
                              std::shared_ptr<std::atomic<bool>> cancelled, std::chrono::milliseconds pollInterval)
{
    // The steady clock ignores changes of the system time; the measured span includes the waits
    // between polls.
    const auto started = std::chrono::steady_clock::now();
    QString text;
    try {
        // Shares ownership of the flag, which stays valid after the view model has dropped its own
        // reference.
        std::function<bool()> shouldCancel = [cancelled] { return cancelled->load(); };
        QCoro::Task<QString> transcription =
            cloud.transcribe(entry.audioURL(), language, std::move(shouldCancel), pollInterval);
        text = co_await std::move(transcription);
    } catch (...) {
        co_return;
    }
    // A cancellation can come after the transcriber last asked; without this check the finished
    // text would still replace the old one.
    if (cancelled->load())
        co_return;
    // Starts from the old transcript so that fields not set here, such as the audio duration, are
    // kept.
    DictationTranscript transcript = entry.transcript;
    transcript.text = text.toStdString();
    transcript.language = language.toStdString();
    transcript.transcriptionDurationSeconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    store.updateTranscript(entry, transcript);
}

} // namespace

DictationHistoryViewModel::DictationHistoryViewModel(Services services, QObject *parent)
    : QObject(parent)
    , services_(services)
{
    // The signal reports only later changes, so the first rows need the direct call below.
    connect(&services_.store, &DictationStore::entriesChanged, this, &DictationHistoryViewModel::refresh);
    refresh();
}

// Leaves the cancel flags unset. The running coroutines share them, so they go on and still store
// their texts.
DictationHistoryViewModel::~DictationHistoryViewModel() = default;

QString DictationHistoryViewModel::countText() const
{
    // Counts the whole history, whatever the search: with 12 dictations and 2 matches it stays
    // "12".
    const qsizetype count = services_.store.entries().size();
    if (count <= listLimit)
        return QString::number(count);
    return QString::number(listLimit) + QStringLiteral(" of ") + QString::number(count);
}

void DictationHistoryViewModel::setQuery(const QString &query)
{
    // Setting the same text again would rebuild the rows and signal for nothing.
    if (query == query_)
        return;
    query_ = query;
    emit queryChanged();
    refresh();
}

bool DictationHistoryViewModel::showsEmptyHistory() const
{
    return services_.store.entries().isEmpty();
}

bool DictationHistoryViewModel::showsNoMatches() const
{
    // Looks at the rows of the last refresh(), which signals contentChanged only after replacing
    // them.
    return !showsEmptyHistory() && rows_.rows().empty();
}

std::vector<DictationEntry> DictationHistoryViewModel::visibleEntries() const
{
    // The limit comes first: a search never reaches beyond the newest dictations.
    const QList<DictationEntry> &entries = services_.store.entries();
    // A query of spaces alone becomes empty and lists everything; query_ itself keeps the spaces
    // as typed.
    const QString needle = query_.trimmed();
    std::vector<DictationEntry> visible;
    for (qsizetype i = 0; i < std::min<qsizetype>(entries.size(), listLimit); ++i) {
        const DictationEntry &entry = entries[i];
        if (needle.isEmpty() || QString::fromStdString(entry.text()).contains(needle, Qt::CaseInsensitive))
            visible.push_back(entry);
    }
    return visible;
}

bool DictationHistoryViewModel::isRetranscribing(const QString &id) const
{
    const std::optional<Uuid> uuid = Uuid::parse(id.toStdString());
    return uuid && retranscribing_.contains(*uuid);
}

// Rows and player are both up to date before contentChanged, so a listener reads matching state.
void DictationHistoryViewModel::refresh()
{
    const std::vector<DictationEntry> visible = visibleEntries();
    std::vector<DictationRowState> rows;
    rows.reserve(visible.size());
    for (const DictationEntry &entry : visible)
        rows.push_back({entry, expandedID_ == entry.id(), retranscribing_.contains(entry.id())});
    rows_.setRows(std::move(rows));
    updatePlayer(visible);
    emit contentChanged();
}

void DictationHistoryViewModel::updatePlayer(const std::vector<DictationEntry> &visible)
{
    // The player belongs to the expanded row while that row is on screen; coming back, the
    // row starts again from the beginning with a fresh player.
    const auto shown = std::find_if(visible.begin(), visible.end(),
                                    [this](const DictationEntry &entry) { return expandedID_ == entry.id(); });
    // Rows are also rebuilt for a busy flag or a new dictation; keeping the same player lets its
    // playback go on.
    if (shown != visible.end() && player_ && playerID_ == shown->id())
        return;
    if (player_) {
        player_->pause();
        player_->setFile({});
    }
    // Kept until the function returns, so that listeners of playerChanged can let go of the old
    // player before it is destroyed.
    std::unique_ptr<AudioPlayer> old = std::move(player_);
    playerID_.reset();
    if (shown != visible.end()) {
        player_ = std::make_unique<AudioPlayer>();
        player_->setFile(shown->audioURL());
        playerID_ = shown->id();
    }
    if (old || player_)
        emit playerChanged();
}

// Searches the whole history, not just the listed rows, and returns a copy that later store
// changes don't touch.
std::optional<DictationEntry> DictationHistoryViewModel::entry(const QString &id) const
{
    const std::optional<Uuid> uuid = Uuid::parse(id.toStdString());
    if (!uuid)
        return std::nullopt;
    for (const DictationEntry &entry : services_.store.entries()) {
        if (entry.id() == *uuid)
            return entry;
    }
    return std::nullopt;
}

void DictationHistoryViewModel::toggle(const QString &id)
{
    const std::optional<DictationEntry> found = entry(id);
    if (!found)
        return;
    // With row A expanded, toggling A clears the id, while toggling B replaces it, so at most one
    // row is open.
    if (expandedID_ == found->id())
        expandedID_.reset();
    else
        expandedID_ = found->id();
    refresh();
}

void DictationHistoryViewModel::copy(const QString &id)
{
    if (const std::optional<DictationEntry> found = entry(id))
        services_.desktop.copyText(QString::fromStdString(found->text()));
}

void DictationHistoryViewModel::reveal(const QString &id)
{
    if (const std::optional<DictationEntry> found = entry(id))
        services_.desktop.revealFile(found->audioURL());
}

void DictationHistoryViewModel::retranscribe(const QString &id)
{
    const std::optional<DictationEntry> found = entry(id);
    if (!found || retranscribing_.contains(found->id()))
        return;
    const Uuid uuid = found->id();
    auto cancelled = std::make_shared<std::atomic<bool>>(false);
    // Registered before the work starts: a QCoro task runs at once up to its first suspension, and
    // a run that fails right there must find its entry to remove.
    retranscribing_.emplace(uuid, cancelled);
    refresh();
    // What the coroutine needs comes in as parameters, which are copied into its frame; captures
    // would die with the temporary lambda. The returned task is dropped, and the coroutine runs on
    // by itself.
    [](QPointer<DictationHistoryViewModel> self, QCoro::Task<> work, Uuid uuid,
       std::shared_ptr<std::atomic<bool>> run) -> QCoro::Task<> {
        co_await std::move(work);
        // Only the busy state of this run: a cancelled run's may already belong to a new one.
        if (!self)
            co_return;
        // After a cancel and a new start, the map holds the second run's flag under the same id.
        // The first run then finds a different pointer and leaves the new busy state alone.
        const auto running = self->retranscribing_.find(uuid);
        if (running == self->retranscribing_.end() || running->second != run)
            co_return;
        self->retranscribing_.erase(running);
        self->refresh();
    }(this,
      transcribeAgain(services_.store, services_.cloud, *found, services_.transcriber.selectedLanguage(), cancelled,
                      services_.pollInterval),
      uuid, cancelled);
}

void DictationHistoryViewModel::cancelRetranscription(const QString &id)
{
    const std::optional<Uuid> uuid = Uuid::parse(id.toStdString());
    if (uuid && stopRetranscription(*uuid))
        refresh();
}

bool DictationHistoryViewModel::stopRetranscription(const Uuid &id)
{
    const auto running = retranscribing_.find(id);
    if (running == retranscribing_.end())
        return false;
    // Set before the erase, as the map may hold the last reference once the run has ended. The
    // rows still show the old state until the caller refreshes.
    running->second->store(true);
    retranscribing_.erase(running);
    return true;
}

void DictationHistoryViewModel::requestDelete(const QString &id)
{
    const std::optional<DictationEntry> found = entry(id);
    if (!found)
        return;
    // Keeps a copy of the entry; nothing is removed before confirmDelete().
    pendingDelete_ = found;
    emit confirmationChanged();
}

void DictationHistoryViewModel::confirmDelete()
{
    if (!pendingDelete_)
        return;
    // Copied first, because the reset below empties pendingDelete_.
    const DictationEntry doomed = *pendingDelete_;
    pendingDelete_.reset();
    emit confirmationChanged();
    // A run for a dictation that is gone has nowhere to put its text.
    stopRetranscription(doomed.id());
    // Collapsing first makes refresh() release the player's file before the store removes the
    // dictation.
    if (expandedID_ == doomed.id()) {
        expandedID_.reset();
        refresh();
    }
    services_.store.remove(doomed);
}

void DictationHistoryViewModel::dismissConfirmation()
{
    // After confirmDelete() nothing is pending, so a dialog that then reports its closing causes
    // no second signal.
    if (!pendingDelete_)
        return;
    pendingDelete_.reset();
    emit confirmationChanged();
}

} // namespace vesk

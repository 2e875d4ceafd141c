/*
 * Drives the imports page: it turns QML's requests, which carry ids as text or URLs, into calls on
 * the imports list, the queue, the import session and the desktop. Changes come back as signals
 * from those services, and the page then refreshes its rows or announces new values. It keeps only
 * the state of the page itself: the open sheet, the open chooser, the drop highlight and a
 * deletion awaiting an answer. Running imports and their failures stay in the session, so they
 * outlast the page.
 */
#include "UI/Imports/ImportsViewModel.h"

#include <algorithm>

#include <QDir>
#include <QFile>
#include <QMimeDatabase>

#include "Imports/ImportService.h"
#include "Imports/ImportsManager.h"
#include "Transcription/TranscriptionQueue.h"
#include "UI/Controls/DesktopServices.h"
#include "UI/Imports/ImportNotifications.h"
#include "UI/Imports/ImportSession.h"

namespace vesk {

ImportsViewModel::ImportsViewModel(Services services, QObject *parent)
    : QObject(parent)
    , services_(services)
{
    connect(&services_.imports, &ImportsManager::itemsChanged, this, &ImportsViewModel::listChanged);
    connect(&services_.transcriptionQueue, &TranscriptionQueue::statesChanged, this,
            [this] { rows_.setQueueStates(services_.transcriptionQueue.states()); });
    connect(&services_.session, &ImportSession::failuresChanged, this, &ImportsViewModel::importErrorChanged);
    connect(&services_.notifications, &ImportNotifications::openImportPanel, this, &ImportsViewModel::chooseFile);
    // Signals report later changes only, so a page opened on a filled list has to load the present
    // state itself.
    rows_.setImports(services_.imports.items());
    rows_.setQueueStates(services_.transcriptionQueue.states());
}

ImportsViewModel::~ImportsViewModel() = default;

void ImportsViewModel::listChanged()
{
    // The open sheet follows the listed version: a new title, a transcript, a deletion.
    if (detail_) {
        if (const auto current = listed(detail_->item().id))
            detail_->setItem(DetailItem::of(*current));
        else
            detail_->itemRemoved();
    }
    rows_.setImports(services_.imports.items());
    emit importsChanged();
}

std::optional<ImportedItem> ImportsViewModel::listed(const QString &id) const
{
    // Text that is no valid id ends like an unknown id, in nullopt, so callers need a single
    // check.
    const std::optional<Uuid> parsed = Uuid::parse(id.toStdString());
    return parsed ? listed(*parsed) : std::nullopt;
}

std::optional<ImportedItem> ImportsViewModel::listed(const Uuid &id) const
{
    // Returns a copy, which stays valid when the list changes while the caller still works with
    // it.
    for (const ImportedItem &item : services_.imports.items())
        if (item.id == id)
            return item;
    return std::nullopt;
}

bool ImportsViewModel::hasImports() const
{
    return !services_.imports.items().isEmpty();
}

void ImportsViewModel::setDropTargeted(bool targeted)
{
    if (targeted == dropTargeted_)
        return;
    dropTargeted_ = targeted;
    emit dropTargetedChanged();
}

QStringList ImportsViewModel::nameFilters()
{
    const QMimeDatabase database;
    QStringList everyGlob;
    QStringList typeFilters;
    QStringList seenTypes;
    // Every extension adds its glob, but each MIME type adds one filter only: two extensions of
    // the same type give two globs and one entry. Extensions the database does not know still
    // count in the combined filter.
    const auto addType = [&](const char *extension) {
        everyGlob << QStringLiteral("*.") + QLatin1String(extension);
        const QMimeType type =
            database.mimeTypeForFile(QStringLiteral("file.") + QLatin1String(extension), QMimeDatabase::MatchExtension);
        if (!type.isValid() || type.isDefault() || seenTypes.contains(type.name()))
            return;
        seenTypes << type.name();
        typeFilters << type.filterString();
    };
    std::for_each(ImportService::supportedVideo.begin(), ImportService::supportedVideo.end(), addType);
    std::for_each(ImportService::supportedAudio.begin(), ImportService::supportedAudio.end(), addType);
    // Any other audio or video file can be chosen too; the import says why it cannot be taken.
    for (const QMimeType &type : database.allMimeTypes()) {
        if (!type.name().startsWith(QLatin1String("audio/")) && !type.name().startsWith(QLatin1String("video/")))
            continue;
        // Several types can share a glob, and the supported extensions are in the list already.
        for (const QString &glob : type.globPatterns())
            if (!everyGlob.contains(glob))
                everyGlob << glob;
    }
    // The combined filter comes first, ahead of the ones for single types.
    return QStringList{QStringLiteral("Audio and video files (") + everyGlob.join(QLatin1Char(' ')) +
                       QLatin1Char(')')} +
           typeFilters;
}

QUrl ImportsViewModel::chooserFolder() const
{
    return QUrl::fromLocalFile(QDir::homePath());
}

bool ImportsViewModel::showsImportError() const
{
    return !services_.session.failures().isEmpty();
}

QString ImportsViewModel::importErrorMessage() const
{
    const QList<ImportSession::Failure> &failures = services_.session.failures();
    // One failure is shown by its message alone. Several need the file names to tell them apart,
    // one line each, such as "a.mkv: message".
    if (failures.size() == 1)
        return failures.first().message;
    QStringList lines;
    for (const ImportSession::Failure &failure : failures)
        lines << failure.fileName + QStringLiteral(": ") + failure.message;
    return lines.join(QLatin1Char('\n'));
}

QString ImportsViewModel::deleteAllMessage() const
{
    return QStringLiteral("%1 item(s) will be permanently removed.").arg(services_.imports.items().size());
}

QString ImportsViewModel::deleteOneMessage() const
{
    return pendingDelete_ ? pendingDelete_->originalFilename : QString();
}

void ImportsViewModel::chooseFile()
{
    if (choosingFiles_)
        return;
    choosingFiles_ = true;
    emit choosingFilesChanged();
}

void ImportsViewModel::fileChooserClosed()
{
    if (!choosingFiles_)
        return;
    choosingFiles_ = false;
    emit choosingFilesChanged();
}

void ImportsViewModel::filesChosen(const QList<QUrl> &urls)
{
    // Clears the flag before the import starts; left set, it would make chooseFile ignore later
    // requests.
    fileChooserClosed();
    importUrls(urls);
}

bool ImportsViewModel::drop(const QList<QUrl> &urls)
{
    // The drag is over whether or not the drop is taken, so the highlight goes first.
    setDropTargeted(false);
    QList<QUrl> files;
    for (const QUrl &url : urls)
        if (url.isLocalFile())
            files << url;
    // A mixed drop is accepted for its local files. Only one without any is refused.
    if (files.isEmpty())
        return false;
    importUrls(files);
    return true;
}

void ImportsViewModel::importUrls(const QList<QUrl> &urls)
{
    std::vector<std::filesystem::path> files;
    // encodeName gives the bytes the file system uses, so names outside ASCII reach the same file.
    for (const QUrl &url : urls)
        if (url.isLocalFile())
            files.emplace_back(QFile::encodeName(url.toLocalFile()).toStdString());
    services_.session.importFiles(files);
}

void ImportsViewModel::openImportsFolder()
{
    services_.desktop.openFolder(services_.imports.importsFolder());
}

void ImportsViewModel::select(const QString &id)
{
    const auto item = listed(id);
    if (!item)
        return;
    rows_.setSelectedId(id);
    closeDetail();
    // The sheet's callback keeps the id and not the item, which could be outdated by then;
    // transcribe looks it up again.
    const Uuid itemId = item->id;
    detail_ = std::make_unique<ItemDetailViewModel>(
        ItemDetailViewModel::Services{services_.repository, services_.analysisService, services_.transcriptionQueue,
                                      services_.whisper, services_.auth, services_.desktop},
        DetailItem::of(*item),
        [this, itemId](const QString &language, TranscriptionEngine engine) { transcribe(itemId, language, engine); });
    connect(detail_.get(), &ItemDetailViewModel::closeRequested, this, &ImportsViewModel::closeDetail);
    emit detailChanged();
}

void ImportsViewModel::commitTypedInput()
{
    if (detail_)
        detail_->commitTitle();
}

void ImportsViewModel::closeDetail()
{
    if (!detail_)
        return;
    // The sheet's QML still holds the old screen until it hears of the change.
    ItemDetailViewModel *closing = detail_.release();
    // detail_ is already null here, so whoever reads it on this signal finds no sheet, and a
    // second close does nothing.
    emit detailChanged();
    // Deletion waits for the event loop also because the sheet's own closeRequested signal may be
    // what led here.
    closing->deleteLater();
}

void ImportsViewModel::reveal(const QString &id)
{
    if (const auto item = listed(id); item && !item->originalURL.empty())
        services_.desktop.revealFile(item->originalURL);
}

void ImportsViewModel::requestDelete(const QString &id)
{
    const auto item = listed(id);
    if (!item)
        return;
    // A copy is kept, so the question can still name the import if the list changes before the
    // answer.
    pendingDelete_ = item;
    emit confirmationChanged();
}

void ImportsViewModel::confirmDelete()
{
    if (!pendingDelete_)
        return;
    // The pending item is emptied before the signal, so listeners see the question closed and a
    // second confirmation does nothing.
    const ImportedItem doomed = *std::exchange(pendingDelete_, std::nullopt);
    emit confirmationChanged();
    // The job is cancelled before the import it works on is deleted.
    if (services_.transcriptionQueue.state(doomed.id))
        services_.transcriptionQueue.cancel(doomed.id);
    services_.imports.deleteItem(doomed);
}

void ImportsViewModel::requestDeleteAll()
{
    // An empty list raises no question.
    if (!hasImports() || confirmingDeleteAll_)
        return;
    confirmingDeleteAll_ = true;
    emit confirmationChanged();
}

void ImportsViewModel::confirmDeleteAll()
{
    if (!confirmingDeleteAll_)
        return;
    confirmingDeleteAll_ = false;
    emit confirmationChanged();
    // Each import's job goes with it (ImportsManager::itemDeleting).
    services_.imports.deleteAll();
}

void ImportsViewModel::dismissConfirmation()
{
    // Serves both questions, as either may be open, and sends one signal for the two.
    if (!confirmingDeleteAll_ && !pendingDelete_)
        return;
    confirmingDeleteAll_ = false;
    pendingDelete_.reset();
    emit confirmationChanged();
}

void ImportsViewModel::dismissImportError()
{
    services_.session.dismissFailures();
}

void ImportsViewModel::transcribe(const Uuid &id, const QString &language, TranscriptionEngine engine)
{
    // A sheet left open on an import deleted meanwhile must not queue work for a gone file.
    const auto item = listed(id);
    if (!item)
        return;
    TranscriptionQueue &queue = services_.transcriptionQueue;
    // An error from an earlier run is cleared first, so the row shows the new job and not the old
    // failure.
    queue.clearError(item->id);
    TranscriptionJob job;
    job.id = item->id;
    job.sourceURL = item->originalURL;
    job.displayName = item->originalFilename.toStdString();
    job.language = language.toStdString();
    job.multichannel = false;
    job.engine = engine;
    queue.enqueue(job);
}

} // namespace vesk

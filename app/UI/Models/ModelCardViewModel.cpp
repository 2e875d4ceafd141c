/*
 * Turns one model's status into what its card shows and which buttons it offers. The manager's
 * changed signal leads to refresh(), which keeps a copy of the status; every getter reads that
 * copy, so they agree with each other between two signals. The buttons' methods check the same
 * copy before they pass a request to the manager, and its result comes back only through the next
 * signal. Deleting takes two steps, with the confirmation flag held here.
 */
#include "UI/Models/ModelCardViewModel.h"

#include <algorithm>
#include <cmath>

#include "Platform/Formatters.h"
#include "UI/Models/ModelManager.h"

namespace vesk {

// The first status is read through model_ and manager_, so both must stay declared before status_.
ModelCardViewModel::ModelCardViewModel(WhisperTranscriber::Model model, ModelManager &manager, QObject *parent)
    : QObject(parent)
    , model_(std::move(model))
    , manager_(manager)
    , status_(currentStatus())
{
    connect(&manager_, &ModelManager::changed, this, &ModelCardViewModel::refresh);
}

WhisperTranscriber::ModelStatus ModelCardViewModel::currentStatus() const
{
    // An infinite fraction would otherwise pass the test for a finished download in badgeText()
    // and show "Finalizing…" at the start.
    WhisperTranscriber::ModelStatus status = manager_.status(model_.id);
    // A download whose size is not known yet has done nothing that can be shown.
    if (status.kind == Kind::downloading && !std::isfinite(status.fraction))
        status.fraction = 0;
    return status;
}

void ModelCardViewModel::refresh()
{
    WhisperTranscriber::ModelStatus status = currentStatus();
    // The changed signal does not say which model it concerns, so every card gets here; those
    // whose status is the same stay quiet.
    if (status == status_)
        return;
    status_ = std::move(status);
    emit statusChanged();
}

QString ModelCardViewModel::sizeText() const
{
    return QString::number(model_.approxSizeMB) + QStringLiteral(" MB");
}

bool ModelCardViewModel::selected() const
{
    return is(Kind::selected);
}

// Only the selected model has a face other than the badge: idle gives the text, loading the
// spinner, and ready the badge again.
ModelCardViewModel::Face ModelCardViewModel::face() const
{
    if (!is(Kind::selected))
        return Face::Badge;
    switch (status_.loadState) {
    case WhisperTranscriber::ActiveLoadState::idle:
        return Face::Text;
    case WhisperTranscriber::ActiveLoadState::loading:
        return Face::Loading;
    case WhisperTranscriber::ActiveLoadState::ready:
        return Face::Badge;
    }
    return Face::Badge;
}

QString ModelCardViewModel::badgeSymbol() const
{
    switch (status_.kind) {
    case Kind::downloading:
        return QStringLiteral("arrow.down.circle.fill");
    case Kind::selected:
        // Empty while the selected model is idle or loading, since statusText() then speaks for
        // it.
        return face() == Face::Badge ? QStringLiteral("checkmark.circle.fill") : QString();
    case Kind::failed:
        return QStringLiteral("exclamationmark.triangle.fill");
    case Kind::downloaded:
        return QStringLiteral("checkmark.circle");
    case Kind::notDownloaded:
        return QStringLiteral("icloud.and.arrow.down");
    }
    return {};
}

ModelCardViewModel::Tint ModelCardViewModel::badgeTint() const
{
    switch (status_.kind) {
    case Kind::downloading:
        return Tint::Orange;
    case Kind::selected:
        return Tint::Green;
    case Kind::failed:
        return Tint::Red;
    case Kind::downloaded:
        return Tint::Blue;
    case Kind::notDownloaded:
        return Tint::Secondary;
    }
    return Tint::Secondary;
}

QString ModelCardViewModel::badgeText() const
{
    switch (status_.kind) {
    case Kind::downloading:
        // The last bytes are in; the file is being put in place.
        if (status_.fraction >= 1)
            return QStringLiteral("Finalizing\u2026");
        // Reached only below 1: a fraction of 0.5 is shown as a percentage, 1.0 as "Finalizing…"
        // above.
        return QStringLiteral("Downloading ") + format::percent(status_.fraction);
    case Kind::selected:
        return face() == Face::Badge ? QStringLiteral("Active \u00b7 Ready") : QString();
    case Kind::failed:
        return QStringLiteral("Error");
    case Kind::downloaded:
        return QStringLiteral("Downloaded");
    case Kind::notDownloaded:
        return QStringLiteral("Not downloaded");
    }
    return {};
}

bool ModelCardViewModel::badgeBold() const
{
    return is(Kind::selected);
}

bool ModelCardViewModel::showsProgress() const
{
    return is(Kind::downloading);
}

double ModelCardViewModel::progress() const
{
    if (!is(Kind::downloading))
        return 0;
    // Keeps the bar within its range: 1.2 gives 1 and -0.1 gives 0.
    return std::clamp(status_.fraction, 0.0, 1.0);
}

QString ModelCardViewModel::statusText() const
{
    switch (face()) {
    case Face::Text:
        return QStringLiteral("Active model");
    case Face::Loading:
        return QStringLiteral("Loading\u2026");
    case Face::Badge:
        break;
    }
    // Empty for the badge, so of badgeText() and statusText() exactly one has words for each known
    // status.
    return {};
}

QString ModelCardViewModel::errorText() const
{
    return is(Kind::failed) ? status_.error : QString();
}

bool ModelCardViewModel::showsCancel() const
{
    return is(Kind::downloading);
}

bool ModelCardViewModel::showsDownload() const
{
    return is(Kind::notDownloaded);
}

bool ModelCardViewModel::showsActivate() const
{
    return is(Kind::downloaded);
}

bool ModelCardViewModel::showsRetry() const
{
    return is(Kind::failed);
}

bool ModelCardViewModel::showsDeleteMenu() const
{
    // A failed model is included because its file may be on disk, as retry() also allows for.
    // While downloading, the card offers cancel instead.
    return is(Kind::downloaded) || is(Kind::selected) || is(Kind::failed);
}

QString ModelCardViewModel::deleteTitle() const
{
    return QStringLiteral("Delete ") + model_.displayName + QLatin1Char('?');
}

QString ModelCardViewModel::deleteMessage() const
{
    return QStringLiteral("Frees %1 MB. You can re-download anytime.").arg(model_.approxSizeMB);
}

// Callable from QML whatever buttons are visible, so the status is checked again here; cancel()
// and activate() do the same.
void ModelCardViewModel::download()
{
    if (showsDownload())
        manager_.download(model_.id);
}

void ModelCardViewModel::cancel()
{
    if (showsCancel())
        manager_.cancelDownload(model_.id);
}

void ModelCardViewModel::activate()
{
    if (showsActivate())
        manager_.activate(model_.id);
}

// Calls the manager directly, since the card's own download() and activate() turn away a failed
// status.
void ModelCardViewModel::retry()
{
    if (!showsRetry())
        return;
    // A download would return at once for a file that is there and leave the failure in
    // place; a new load clears it.
    if (manager_.isDownloaded(model_.id))
        manager_.activate(model_.id);
    else
        manager_.download(model_.id);
}

void ModelCardViewModel::requestDelete()
{
    // A second request while the question is open does nothing, so the signal marks real changes
    // only.
    if (!showsDeleteMenu() || confirmingDelete_)
        return;
    confirmingDelete_ = true;
    emit confirmationChanged();
}

void ModelCardViewModel::confirmDelete()
{
    if (!confirmingDelete_)
        return;
    // The flag is cleared and announced before the delete, so the question is already closed when
    // the manager reports a change. A repeated confirmation finds the flag down and deletes
    // nothing.
    confirmingDelete_ = false;
    emit confirmationChanged();
    manager_.deleteModel(model_.id);
}

// Closes the question without asking anything of the manager; without an open question it emits
// nothing.
void ModelCardViewModel::dismissConfirmation()
{
    if (!confirmingDelete_)
        return;
    confirmingDelete_ = false;
    emit confirmationChanged();
}

} // namespace vesk

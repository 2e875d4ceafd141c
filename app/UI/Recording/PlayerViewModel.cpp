/*
 * Plays one recording from construction until the view model is destroyed, and supplies its date
 * and its duration and size as text. Finishing only pauses playback and emits a close request; the
 * destructor is what clears the player's file.
 */
#include "UI/Recording/PlayerViewModel.h"

#include "Platform/Formatters.h"

namespace vesk {

PlayerViewModel::PlayerViewModel(const Recording &recording, QObject *parent)
    : QObject(parent)
    , recording_(recording)
{
    player_.setFile(recording_.url);
    player_.play();
}

PlayerViewModel::~PlayerViewModel()
{
    player_.pause();
    player_.setFile({});
}

QString PlayerViewModel::dateText() const
{
    return format::mediumDateTime(recording_.dateTime());
}

QString PlayerViewModel::detailText() const
{
    return durationAndSizeText(recording_);
}

void PlayerViewModel::done()
{
    player_.pause();
    emit closeRequested();
}

QString durationAndSizeText(const Recording &recording)
{
    return recording.formattedDuration() + QStringLiteral(" \u00B7 ") + format::fileSize(recording.size);
}

} // namespace vesk

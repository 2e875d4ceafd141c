/*
 * Drives a QMediaPlayer and answers the QML properties from its current state, so no copy of that
 * state can go stale. The constructor passes the player's own signals on as the property
 * notifications; a call such as play() or seek() therefore reaches the screen only once the player
 * reports a change.
 */
#include "UI/Controls/AudioPlayer.h"

#include <QUrl>

#include "Platform/Formatters.h"

namespace vesk {

AudioPlayer::AudioPlayer(QObject *parent)
    : QObject(parent)
{
    player_.setAudioOutput(&output_);
    connect(&player_, &QMediaPlayer::playbackStateChanged, this, &AudioPlayer::playingChanged);
    connect(&player_, &QMediaPlayer::sourceChanged, this, &AudioPlayer::mediaChanged);
    connect(&player_, &QMediaPlayer::positionChanged, this, &AudioPlayer::positionChanged);
    connect(&player_, &QMediaPlayer::durationChanged, this, &AudioPlayer::durationChanged);
}

bool AudioPlayer::playing() const
{
    return player_.playbackState() == QMediaPlayer::PlayingState;
}

bool AudioPlayer::hasMedia() const
{
    return !player_.source().isEmpty();
}

QString AudioPlayer::positionText() const
{
    return format::durationMs(player_.position());
}

QString AudioPlayer::durationText() const
{
    return format::durationMs(player_.duration());
}

QString AudioPlayer::playPauseName() const
{
    return playing() ? QStringLiteral("Pause") : QStringLiteral("Play");
}

QString AudioPlayer::playPauseSymbol() const
{
    return playing() ? QStringLiteral("pause.fill") : QStringLiteral("play.fill");
}

void AudioPlayer::setFile(const std::filesystem::path &file)
{
    file_ = file;
    // An empty path becomes an empty QUrl, which makes hasMedia() false and play() do nothing.
    player_.setSource(file.empty() ? QUrl() : QUrl::fromLocalFile(QString::fromStdString(file.string())));
}

void AudioPlayer::play()
{
    if (hasMedia())
        player_.play();
}

void AudioPlayer::pause()
{
    player_.pause();
}

void AudioPlayer::togglePlaying()
{
    playing() ? pause() : play();
}

void AudioPlayer::seek(qint64 position)
{
    // Without a known duration the only position is 0. With 10000 ms, 12000 becomes 10000 and -5
    // becomes 0.
    const qint64 end = player_.duration();
    player_.setPosition(std::clamp<qint64>(position, 0, end > 0 ? end : 0));
}

} // namespace vesk

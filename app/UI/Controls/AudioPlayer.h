#pragma once

#include <filesystem>

#include <QAudioOutput>
#include <QMediaPlayer>
#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace vesk {

/// The one audio player of the screens (QMediaPlayer with the default audio output), as the
/// AudioPlayerControls QML control shows and drives it: play and pause, the position and
/// its seeking, the times. A file that is missing or cannot be played leaves it without
/// playback; nothing is reported. Lives on the UI thread.
class AudioPlayer : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Owned by a view model")
    Q_PROPERTY(bool playing READ playing NOTIFY playingChanged)
    Q_PROPERTY(bool hasMedia READ hasMedia NOTIFY mediaChanged)
    Q_PROPERTY(qint64 position READ position NOTIFY positionChanged)
    Q_PROPERTY(qint64 duration READ duration NOTIFY durationChanged)
    Q_PROPERTY(QString positionText READ positionText NOTIFY positionChanged)
    Q_PROPERTY(QString durationText READ durationText NOTIFY durationChanged)
    Q_PROPERTY(QString playPauseName READ playPauseName NOTIFY playingChanged)
    Q_PROPERTY(QString playPauseSymbol READ playPauseSymbol NOTIFY playingChanged)

public:
    explicit AudioPlayer(QObject *parent = nullptr);

    bool playing() const;
    bool hasMedia() const;
    /// Milliseconds.
    qint64 position() const { return player_.position(); }
    qint64 duration() const { return player_.duration(); }
    QString positionText() const;
    QString durationText() const;
    QString playPauseName() const;
    QString playPauseSymbol() const;

    /// Loads a file from its start; an empty path lets go of the current one.
    void setFile(const std::filesystem::path &file);
    std::filesystem::path file() const { return file_; }

    Q_INVOKABLE void play();
    Q_INVOKABLE void pause();
    Q_INVOKABLE void togglePlaying();
    /// Milliseconds from the start, clamped to the media.
    Q_INVOKABLE void seek(qint64 position);

signals:
    void playingChanged();
    void mediaChanged();
    void positionChanged();
    void durationChanged();

private:
    QMediaPlayer player_;
    QAudioOutput output_;
    std::filesystem::path file_;
};

} // namespace vesk

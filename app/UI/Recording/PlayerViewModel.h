#pragma once

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include "Files/Recording.h"
#include "UI/Controls/AudioPlayer.h"

namespace vesk {

/// The player sheet of one recording: its date, length and size above the player controls
/// and "Done". Playback starts when the sheet is made and stops, letting go of the file, when
/// it goes; nothing of it is kept for the next time.
class PlayerViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the page that shows the player")
    Q_PROPERTY(QString dateText READ dateText CONSTANT)
    Q_PROPERTY(QString detailText READ detailText CONSTANT)
    Q_PROPERTY(QString doneTitle READ doneTitle CONSTANT)
    Q_PROPERTY(vesk::AudioPlayer *player READ player CONSTANT)

public:
    explicit PlayerViewModel(const Recording &recording, QObject *parent = nullptr);
    ~PlayerViewModel() override;

    /// The recording's date even when it has a title.
    QString dateText() const;
    /// Length and size: "12:03 · 2.4 MB".
    QString detailText() const;
    QString doneTitle() const { return QStringLiteral("Done"); }
    AudioPlayer *player() { return &player_; }
    const Recording &recording() const { return recording_; }

    /// "Done", Return or Escape: pauses, then asks the page to close the sheet.
    Q_INVOKABLE void done();

signals:
    void closeRequested();

private:
    Recording recording_;
    AudioPlayer player_;
};

/// "<duration> · <size>", the caption line of recordings in lists and sheets.
QString durationAndSizeText(const Recording &recording);

} // namespace vesk

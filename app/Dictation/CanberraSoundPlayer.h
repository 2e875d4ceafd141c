#pragma once

#include <memory>

#include <QByteArray>
#include <QTemporaryFile>

#include "Dictation/DictationSoundPlayer.h"

struct ca_context;

namespace vesk {

/// Plays the cues through libcanberra, the desktop's event-sound service: start and done are
/// sounds of the desktop's sound theme ("message-new-instant" and "complete" of the
/// freedesktop theme), the error cue is the synthesised tone, written once to a private file
/// on its first use. Playback does not block.
class CanberraSoundPlayer final : public DictationSoundPlayer {
public:
    static constexpr const char *startSound = "message-new-instant";
    static constexpr const char *doneSound = "complete";

    /// `startEvent` and `doneEvent` are sound-theme event names.
    explicit CanberraSoundPlayer(QByteArray startEvent = startSound, QByteArray doneEvent = doneSound);
    ~CanberraSoundPlayer() override;

    void playStart() override;
    void playDone() override;
    void playError() override;

private:
    ca_context *context();
    void playEvent(const QByteArray &event);

    QByteArray startEvent_;
    QByteArray doneEvent_;
    ca_context *context_ = nullptr;
    bool contextFailed_ = false;
    std::unique_ptr<QTemporaryFile> errorTone_;
};

} // namespace vesk

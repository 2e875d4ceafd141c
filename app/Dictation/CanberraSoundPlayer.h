#pragma once

#include <QByteArray>

#include "Dictation/DictationSoundPlayer.h"

struct ca_context;

namespace vesk {

/// Plays the cues through libcanberra, the desktop's event-sound service: start and done are
/// sounds of the desktop's sound theme ("message-new-instant" and "complete" of the
/// freedesktop theme), the error cue is the synthesised tone, written once on its first use to
/// a file in memory that no folder names. Playback does not block.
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
    /// The tone's file in memory; -1 until it is written.
    int errorTone_ = -1;
};

} // namespace vesk

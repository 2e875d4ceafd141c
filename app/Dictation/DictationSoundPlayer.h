#pragma once

namespace vesk {

/// The audible cues of dictation: start when recording begins, done when a dictation has been
/// stored, error when a press is refused or a dictation fails. A cue that cannot be played
/// stays silent; nothing is reported. Called on the UI thread.
class DictationSoundPlayer {
public:
    virtual ~DictationSoundPlayer() = default;

    virtual void playStart() = 0;
    virtual void playDone() = 0;
    virtual void playError() = 0;
};

} // namespace vesk

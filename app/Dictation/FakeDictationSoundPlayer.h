#pragma once

#include <QStringList>

#include "Dictation/DictationSoundPlayer.h"

namespace vesk {

/// Records the cues played, in order: "start", "done", "error".
class FakeDictationSoundPlayer final : public DictationSoundPlayer {
public:
    QStringList played;

    void playStart() override { played << QStringLiteral("start"); }
    void playDone() override { played << QStringLiteral("done"); }
    void playError() override { played << QStringLiteral("error"); }
};

} // namespace vesk

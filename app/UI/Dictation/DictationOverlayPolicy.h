#pragma once

#include <optional>

#include "Dictation/DictationState.h"

namespace vesk {

/// What the main window asks of the dictation overlay: show it, and hide it after a delay in
/// seconds (0: at once). Neither means leave it as it is.
struct OverlayReaction {
    bool show = false;
    std::optional<double> hideAfterSeconds;

    friend bool operator==(const OverlayReaction &, const OverlayReaction &) = default;
};

/// The reaction to a change of the dictation state (the state shown at first display is no change).
OverlayReaction overlayReactionToState(DictationStateKind newState);
/// The reaction to a hotkey press or a result that the dictation quota blocked.
OverlayReaction overlayReactionToLimitNotice();

} // namespace vesk

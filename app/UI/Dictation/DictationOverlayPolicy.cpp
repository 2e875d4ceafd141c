/*
 * Decides when the overlay appears and goes: work in progress keeps it up, rest hides it at once,
 * an error shows it for two seconds, and a limit notice for five.
 */
#include "UI/Dictation/DictationOverlayPolicy.h"

namespace vesk {

OverlayReaction overlayReactionToState(DictationStateKind newState)
{
    switch (newState) {
    case DictationStateKind::disabled:
    case DictationStateKind::idle:
        return {false, 0.0};
    case DictationStateKind::recording:
    case DictationStateKind::transcribing:
        return {true, std::nullopt};
    case DictationStateKind::limitReached:
        return {false, std::nullopt}; // the limit notice shows it
    case DictationStateKind::error:
        return {true, 2.0};
    }
    return {};
}

OverlayReaction overlayReactionToLimitNotice()
{
    return {true, 5.0};
}

} // namespace vesk

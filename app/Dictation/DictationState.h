#pragma once

#include <QString>

namespace vesk {

/// The states of dictation, in the order the controller declares them.
enum class DictationStateKind { error, disabled, idle, recording, transcribing, limitReached };

/// The state of dictation with the message shown for `error` (empty otherwise).
struct DictationState {
    DictationStateKind kind = DictationStateKind::disabled;
    QString message;

    static DictationState error(QString message) { return {DictationStateKind::error, std::move(message)}; }

    friend bool operator==(const DictationState &, const DictationState &) = default;
};

} // namespace vesk

#pragma once

#include <functional>

#include <QString>

namespace vesk {

/// Why a phrase was not pasted.
enum class PasteWithheld {
    /// The keyboard focus had moved from the application the stream began in to another one.
    focusMoved,
    /// Modifier keys held down would have made the paste another key stroke.
    modifiersHeld,
};

/// Types dictated text into the application that has the keyboard focus by pasting it. One
/// paste stream spans one dictation: the clipboard is saved when it begins and written back
/// after it ends. Its calls come one at a time: the dictation controller makes them where its
/// live streams live (`DictationController::Platform::thread`), the phrases as they arrive.
class TextInjector {
public:
    virtual ~TextInjector() = default;

    /// Saves the clipboard for the end of the stream. The phrases of an earlier stream that
    /// were not pasted yet are dropped.
    virtual void beginStream() = 0;
    /// Pastes `text`; ignored outside a stream and when empty.
    virtual void streamAppend(const QString &text) = 0;
    /// Ends the stream; the saved clipboard comes back once the pastes are done. Ignored
    /// outside a stream.
    virtual void endStream() = 0;

    /// Runs for each phrase that was not pasted, with the reason.
    std::function<void(PasteWithheld)> onWithheld;
};

} // namespace vesk

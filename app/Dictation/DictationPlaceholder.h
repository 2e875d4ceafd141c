#pragma once

#include <string_view>

namespace vesk {

/// The texts stored in place of a transcript when a dictation's audio was kept but not
/// transcribed; Re-transcribe replaces them. They are no words of the user's.
inline constexpr std::string_view quotaPlaceholderText =
    "[Dictation limit reached — audio saved. Top up and use Re-transcribe.]";
inline constexpr std::string_view failurePlaceholderText = "[Transcription failed — audio saved. Use Re-transcribe.]";

inline bool isDictationPlaceholder(std::string_view text)
{
    return text == quotaPlaceholderText || text == failurePlaceholderText;
}

} // namespace vesk

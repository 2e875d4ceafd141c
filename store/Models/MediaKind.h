#pragma once

#include <optional>
#include <string_view>

namespace vesk {

/// The kind of a library item, stored as its text.
enum class MediaKind { recording, import, dictation };

constexpr std::string_view toString(MediaKind kind)
{
    switch (kind) {
    case MediaKind::recording:
        return "recording";
    case MediaKind::import:
        return "import";
    case MediaKind::dictation:
        return "dictation";
    }
    return "";
}

/// Case-sensitive: only the three stored texts are accepted.
constexpr std::optional<MediaKind> mediaKindFromString(std::string_view text)
{
    for (MediaKind kind : {MediaKind::recording, MediaKind::import, MediaKind::dictation}) {
        if (toString(kind) == text)
            return kind;
    }
    return std::nullopt;
}

} // namespace vesk

#pragma once

#include <optional>

#include <QString>

namespace vesk {

/// The application that has the keyboard focus, as dictation names its target.
struct FrontmostApplication {
    /// The application's identifier (its window class on X11); absent when it has none.
    std::optional<QString> bundleIdentifier;
    /// The name people know it by; absent when there is none.
    std::optional<QString> localizedName;
    /// True when it is this program itself.
    bool isThisApplication = false;

    bool operator==(const FrontmostApplication &) const = default;
};

/// Tells which application has the keyboard focus. Called on the thread it was made on.
class FrontmostApplicationSource {
public:
    virtual ~FrontmostApplicationSource() = default;

    /// Nothing when no application has the focus.
    virtual std::optional<FrontmostApplication> frontmostApplication() = 0;
};

} // namespace vesk

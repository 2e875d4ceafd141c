#pragma once

namespace vesk::testing {

/// Whether the programs of this build measure memory as users run them. Under AddressSanitizer
/// freed memory waits in quarantine and every allocation carries guard zones, so a peak or a
/// resident size says nothing about the code: a test checks such a figure only when this holds
/// and runs its behaviour either way. (Every target of a build gets the same sanitizer flags,
/// the programs a test starts too.)
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool memoryFiguresHold = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool memoryFiguresHold = false;
#else
inline constexpr bool memoryFiguresHold = true;
#endif
#else
inline constexpr bool memoryFiguresHold = true;
#endif

} // namespace vesk::testing

#pragma once

#include <string>
#include <string_view>

namespace vesk::companion {

/// Text that a user or an agent typed, as an error message repeats it: control characters
/// (NUL, line breaks, escapes, DEL) are written as "\xNN", so that the message is never cut
/// short or broken up and shows what was typed; everything else stays as it is.
std::string typedText(std::string_view typed);

} // namespace vesk::companion

#pragma once

#include "companion/ProgramTexts.h"

namespace vesk::mcp {

/// How the server words the library errors it shares with the command-line tool.
inline const companion::ProgramTexts &serverTexts()
{
    static const companion::ProgramTexts texts{"Open Vesk at least once to create it.", "…"};
    return texts;
}

} // namespace vesk::mcp

#pragma once

#include <string>

namespace vesk::companion {

/// The texts in which the two companion programs differ where they share code.
struct ProgramTexts {
    /// Follows "Vesk database not found at <path>. " when the library file does not exist.
    std::string databaseMissingAdvice;
    /// Follows the fifth id when a prefix matches six items or more.
    std::string ambiguityEllipsis;
};

} // namespace vesk::companion

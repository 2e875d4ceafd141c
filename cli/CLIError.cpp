#include "CLIError.h"

namespace vesk::cli {

const companion::ProgramTexts &programTexts()
{
    static const companion::ProgramTexts texts{
        .databaseMissingAdvice = "Has Vesk been launched at least once?",
        .ambiguityEllipsis = "...",
    };
    return texts;
}

ExitStatus exitStatus(const companion::LibraryError &error)
{
    switch (error.which()) {
    case companion::LibraryError::Case::databaseMissing:
        return ExitStatus::databaseMissing;
    case companion::LibraryError::Case::notFound:
        return ExitStatus::failure;
    case companion::LibraryError::Case::ambiguousPrefix:
        return ExitStatus::ambiguousPrefix;
    }
    return ExitStatus::failure;
}

} // namespace vesk::cli

/*
 * Turns a library error into what the command line shows: the message goes to standard error and
 * the error's case picks the exit status.
 */
#include "cli/CLIError.h"

#include "cli/Output.h"

namespace vesk::cli {
namespace {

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
    // The switch has no default, so a compiler can warn about a new case; until one is mapped it
    // ends here as a general failure.
    return ExitStatus::failure;
}

} // namespace

const companion::ProgramTexts &programTexts()
{
    // Built on the first call and kept until exit, so callers may hold the reference.
    static const companion::ProgramTexts texts{
        .databaseMissingAdvice = "Has Vesk been launched at least once?",
        .ambiguityEllipsis = "...",
    };
    return texts;
}

ExitStatus reportLibraryError(const companion::LibraryError &error, bool json)
{
    Output::writeError(error.what(), json, "error");
    return exitStatus(error);
}

} // namespace vesk::cli

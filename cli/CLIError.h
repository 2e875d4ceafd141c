#pragma once

#include "cli/ExitStatus.h"
#include "companion/LibraryError.h"
#include "companion/ProgramTexts.h"

namespace vesk::cli {

/// The tool's failures to reach the library or one item of it are the companion's errors,
/// worded with these texts.
const companion::ProgramTexts &programTexts();

/// Writes the error on standard error, as JSON with the code "error" when `json` is set, and
/// gives its exit status.
ExitStatus reportLibraryError(const companion::LibraryError &error, bool json);

} // namespace vesk::cli

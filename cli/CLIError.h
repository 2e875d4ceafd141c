#pragma once

#include "ExitStatus.h"
#include "LibraryError.h"
#include "ProgramTexts.h"

namespace vesk::cli {

/// The tool's failures to reach the library or one item of it are the companion's errors,
/// worded with these texts.
const companion::ProgramTexts &programTexts();

ExitStatus exitStatus(const companion::LibraryError &error);

} // namespace vesk::cli

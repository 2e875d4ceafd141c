#pragma once

namespace vesk {

/// Sends the application's log to standard error and, where the systemd journal runs, to
/// the journal as well. Called once, first thing in the program.
void installAppLogSinks();

} // namespace vesk

#pragma once

#include <filesystem>

#include <QProcessEnvironment>

namespace vesk::testing {

/// The environment of a vesk-app run in a folder of its own: home, data, configuration and
/// runtime folders inside it, Qt offscreen, and no display, session bus, system bus or model hub
/// to reach.
QProcessEnvironment isolatedAppEnvironment(const std::filesystem::path &folder);

/// For a test that uses the application's classes in its own process: the application's names,
/// with QStandardPaths in test mode, so that its settings go to the test location and never to
/// the user's.
void useAppTestSettings();

/// The same names, with the settings file of this process in `folder`, for tests whose
/// settings must not be shared with any other test program.
void useAppSettingsIn(const std::filesystem::path &folder);

} // namespace vesk::testing

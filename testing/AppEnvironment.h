#pragma once

#include <filesystem>

#include <QProcessEnvironment>

namespace vesk::testing {

/// The environment of a vesk-app run in a folder of its own: home, data, configuration and
/// runtime folders inside it, Qt offscreen, and no display, session bus or system bus to reach.
QProcessEnvironment isolatedAppEnvironment(const std::filesystem::path &folder);

} // namespace vesk::testing

#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace vesk::testing {

/// Plays mono 48 kHz float samples into a sink of the test server and returns when they
/// have been played. Throws std::runtime_error.
void playToSink(const std::string &sink, const std::vector<float> &samples);

/// Runs pactl with the arguments and returns what it printed. Throws on a non-zero exit.
std::string pactl(const std::string &arguments);

/// The pid of the server that pulse-test-server.sh started in `folder`. Throws
/// std::runtime_error when there is none.
int testServerPid(const std::filesystem::path &folder);

/// Loads a module into the test server and unloads it again when destroyed.
class LoadedModule {
public:
    LoadedModule(const std::string &name, const std::string &arguments);
    ~LoadedModule();
    LoadedModule(const LoadedModule &) = delete;
    LoadedModule &operator=(const LoadedModule &) = delete;
    void unload();

private:
    std::string id_;
};

} // namespace vesk::testing

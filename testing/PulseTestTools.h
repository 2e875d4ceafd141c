#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace vesk::testing {

/// Plays mono 48 kHz float samples into a sink of the test server and returns when they
/// have been played. `bufferMs` is the player's target buffer: short for a sound that must
/// be heard at once, long for one that must not break up on a busy machine. Throws
/// std::runtime_error.
void playToSink(const std::string &sink, const std::vector<float> &samples, unsigned bufferMs = 20);

/// Plays into a sink on a thread of its own, with a long buffer so that a busy machine
/// does not break the sound up; a sink or server that goes away ends it quietly. The
/// destructor waits until it has ended.
class BackgroundPlayer {
public:
    BackgroundPlayer(std::string sink, std::vector<float> samples);
    ~BackgroundPlayer();
    BackgroundPlayer(const BackgroundPlayer &) = delete;
    BackgroundPlayer &operator=(const BackgroundPlayer &) = delete;

private:
    std::thread thread_;
};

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

#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <sys/types.h>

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

/// A PulseAudio server of the test's own in `folder` (pulse-test-server.sh, which CTest names
/// in VESK_PULSE_TEST_SERVER), so that stopping it leaves the shared one alone. While it lives
/// the process's clients find it through PULSE_SERVER; the destructor wakes it if it was
/// frozen, ends it by its pid and puts PULSE_SERVER back. Throws std::runtime_error.
class OwnPulseServer {
public:
    explicit OwnPulseServer(std::filesystem::path folder);
    ~OwnPulseServer();
    OwnPulseServer(const OwnPulseServer &) = delete;
    OwnPulseServer &operator=(const OwnPulseServer &) = delete;

    /// Stops the server's process: its socket still takes connections, and nothing answers.
    void freeze();
    void thaw();

private:
    void run(const std::string &action) const;

    std::filesystem::path folder_;
    std::string script_;
    pid_t pid_ = -1;
    std::optional<std::string> previousAddress_;
};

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

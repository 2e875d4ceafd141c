#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <thread>

namespace vesk::testing {

/// A sound server socket in front of the process's PulseAudio server (the one PULSE_SERVER
/// names when it is made): every request and answer passes through, except the server's
/// answers to event subscriptions, which it passes on, turns into a refusal ("Access denied")
/// or holds back, as a server that forbids them or has just stopped answering would. While it
/// lives the process's clients find it through PULSE_SERVER; the destructor puts the old
/// address back. A relay cannot hand on the server's shared memory, so its connections ask
/// for none and their audio travels over the socket. Throws std::runtime_error.
class SoundServerRelay {
public:
    enum class Subscriptions { answered, refused, unanswered };

    SoundServerRelay(const std::filesystem::path &folder, Subscriptions subscriptions);
    ~SoundServerRelay();
    SoundServerRelay(const SoundServerRelay &) = delete;
    SoundServerRelay &operator=(const SoundServerRelay &) = delete;

private:
    void relay();

    Subscriptions subscriptions_;
    std::filesystem::path path_;
    std::string serverPath_;
    std::optional<std::string> previousAddress_;
    int listener_ = -1;
    int wake_ = -1;
    std::thread thread_;
};

} // namespace vesk::testing

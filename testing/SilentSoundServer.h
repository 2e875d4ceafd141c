#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace vesk::testing {

/// A sound server socket that takes every connection and never answers, as a hung or stopped
/// server does: clients connect (the connections wait in its queue) and then hear nothing.
/// Name it to the client library with `PULSE_SERVER=address()`.
class SilentSoundServer {
public:
    explicit SilentSoundServer(const std::filesystem::path &folder) : path_(folder / "silent-native")
    {
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        if (path_.string().size() >= sizeof address.sun_path)
            throw std::runtime_error("socket path too long: " + path_.string());
        path_.string().copy(address.sun_path, sizeof address.sun_path - 1);
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0
            || ::listen(fd_, 64) != 0)
            throw std::runtime_error("cannot listen on " + path_.string());
    }
    ~SilentSoundServer()
    {
        ::close(fd_);
        std::error_code ignored;
        std::filesystem::remove(path_, ignored);
    }
    SilentSoundServer(const SilentSoundServer &) = delete;
    SilentSoundServer &operator=(const SilentSoundServer &) = delete;

    std::string address() const { return "unix:" + path_.string(); }

private:
    std::filesystem::path path_;
    int fd_ = -1;
};

} // namespace vesk::testing

/*
 * Relays the PulseAudio native protocol between local clients and the real server, one frame at a
 * time, on a single thread. The constructor listens on a socket of its own, starts that thread and
 * only then points PULSE_SERVER at the socket. For each client the thread opens a connection to
 * the server, and pass carries bytes both ways, remembering the tags of subscribe requests so that
 * it can recognise their answers. The destructor wakes the thread through an eventfd and joins it
 * before closing what it polls.
 */
#include "testing/SoundServerRelay.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <list>
#include <set>
#include <stdexcept>
#include <vector>

#include <arpa/inet.h>
#include <poll.h>
#include <pulse/def.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace vesk::testing {

namespace {

// The native protocol's framing: every frame is a descriptor of five big-endian words
// (payload length, channel, two offset words, flags) and its payload. Requests and answers go
// on channel 0xffffffff as tag structures that open with the command and its tag, each a
// 'L' and a big-endian word.
constexpr std::size_t descriptorSize = 20;
constexpr std::uint32_t packetChannel = 0xffffffff;
constexpr std::uint32_t commandError = 0;
constexpr std::uint32_t commandReply = 2;
constexpr std::uint32_t commandAuth = 8;
constexpr std::uint32_t commandSubscribe = 35;
// In the version word of the client's greeting: it can take shared memory, of either kind.
constexpr std::uint32_t sharedMemoryFlags = 0xc0000000;

// Copies the word out because it may be unaligned: a packet's first number starts at byte 21. The
// caller makes sure that four bytes follow `at`.
std::uint32_t wordAt(const std::vector<char> &bytes, std::size_t at)
{
    std::uint32_t word;
    std::memcpy(&word, bytes.data() + at, sizeof word);
    return ntohl(word);
}

void putWord(std::vector<char> &bytes, std::size_t at, std::uint32_t value)
{
    const std::uint32_t word = htonl(value);
    std::memcpy(bytes.data() + at, &word, sizeof word);
}

/// The n-th number of a packet's tag structure, when it is there.
std::optional<std::uint32_t> packetNumber(const std::vector<char> &frame, std::size_t n)
{
    // Each number takes five bytes, so number 2 has its 'L' at 20 + 2 * 5 = 30 and its word at 31.
    // This holds only while every earlier entry is a number too.
    const std::size_t at = descriptorSize + n * 5;
    if (wordAt(frame, 4) != packetChannel || frame.size() < at + 5 || frame[at] != 'L')
        return std::nullopt;
    return wordAt(frame, at + 1);
}

// Builds a control frame holding only numbers; the offset and flag words stay zero. Three numbers
// make a payload of 15 bytes and a frame of 35.
std::vector<char> packet(std::initializer_list<std::uint32_t> numbers)
{
    std::vector<char> frame(descriptorSize + numbers.size() * 5);
    putWord(frame, 0, std::uint32_t(numbers.size() * 5));
    putWord(frame, 4, packetChannel);
    std::size_t at = descriptorSize;
    for (const std::uint32_t number : numbers) {
        frame[at] = 'L';
        putWord(frame, at + 1, number);
        at += 5;
    }
    return frame;
}

bool sendAll(int fd, const std::vector<char> &bytes)
{
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        // A send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a closed peer
        // into an error instead of a SIGPIPE that would end the test process.
        const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        sent += std::size_t(n);
    }
    return true;
}

/// One client's connection and the relay's own to the server.
struct Link {
    Link(int client, int server) : client(client), server(server) {}
    ~Link()
    {
        ::close(client);
        ::close(server);
    }
    // The link owns both descriptors, so a copy would close them twice.
    Link(const Link &) = delete;
    Link &operator=(const Link &) = delete;

    int client;
    int server;
    std::vector<char> fromClient;
    std::vector<char> fromServer;
    // Tags of subscribe requests still waiting for the server's answer.
    std::set<std::uint32_t> subscriptionTags;
};

/// Takes the complete frames off the front of `bytes`.
std::vector<std::vector<char>> completeFrames(std::vector<char> &bytes)
{
    std::vector<std::vector<char>> frames;
    std::size_t at = 0;
    while (bytes.size() - at >= descriptorSize) {
        std::vector<char> descriptor(bytes.begin() + long(at), bytes.begin() + long(at + descriptorSize));
        const std::size_t size = descriptorSize + wordAt(descriptor, 0);
        // An incomplete frame stays in `bytes` for the next read. With 50 bytes and a first
        // payload of 15, one frame of 35 is taken and 15 bytes remain.
        if (bytes.size() - at < size)
            break;
        frames.emplace_back(bytes.begin() + long(at), bytes.begin() + long(at + size));
        at += size;
    }
    bytes.erase(bytes.begin(), bytes.begin() + long(at));
    return frames;
}

/// Reads what came from the client (`upward`) or the server and passes its complete frames to
/// the other side, changing them on the way. Returns false once either side has closed.
bool pass(Link &link, bool upward, SoundServerRelay::Subscriptions subscriptions)
{
    using Subscriptions = SoundServerRelay::Subscriptions;
    char chunk[65536];
    const ssize_t n = ::recv(upward ? link.client : link.server, chunk, sizeof chunk, 0);
    if (n <= 0)
        return false;
    std::vector<char> &pending = upward ? link.fromClient : link.fromServer;
    pending.insert(pending.end(), chunk, chunk + n);
    for (std::vector<char> &frame : completeFrames(pending)) {
        // Frames on other channels, such as audio, give no command or tag; an empty optional
        // equals no command, so they pass unchanged.
        const auto command = packetNumber(frame, 0);
        const auto tag = packetNumber(frame, 1);
        // Number 2 is the version word, at byte 20 + 11 = 31. Only the two top bits are cleared:
        // 0xc0000023 would become 0x23. The frame keeps its length.
        if (upward && command == commandAuth && packetNumber(frame, 2))
            putWord(frame, descriptorSize + 11, *packetNumber(frame, 2) & ~sharedMemoryFlags);
        if (upward && command == commandSubscribe && tag)
            link.subscriptionTags.insert(*tag);
        // The erase comes last in the condition, so only a server's answer with a remembered tag
        // uses that tag up. The request itself has already gone to the server.
        if (!upward && (command == commandReply || command == commandError) && tag
            && link.subscriptionTags.erase(*tag) != 0) {
            if (subscriptions == Subscriptions::unanswered)
                continue;
            // Keeps the client's tag, by which it matches the answer to its request, and replaces
            // whatever the server said.
            if (subscriptions == Subscriptions::refused)
                frame = packet({commandError, *tag, PA_ERR_ACCESS});
        }
        if (!sendAll(upward ? link.server : link.client, frame))
            return false;
    }
    return true;
}

int connectTo(const std::string &path)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // An equal length is refused as well, which leaves room for the terminating zero.
    if (path.size() >= sizeof address.sun_path)
        return -1;
    path.copy(address.sun_path, sizeof address.sun_path - 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

} // namespace

SoundServerRelay::SoundServerRelay(const std::filesystem::path &folder, Subscriptions subscriptions)
    : subscriptions_(subscriptions), path_(folder / "relay-native")
{
    const char *address = std::getenv("PULSE_SERVER");
    if (address == nullptr || std::strncmp(address, "unix:", 5) != 0)
        throw std::runtime_error("the relay needs PULSE_SERVER=unix:<path>");
    // Both copies are taken before setenv below replaces the variable; serverPath_ keeps the relay
    // connecting to the real server and not to itself.
    previousAddress_ = address;
    serverPath_ = address + 5;

    sockaddr_un local{};
    local.sun_family = AF_UNIX;
    if (path_.string().size() >= sizeof local.sun_path)
        throw std::runtime_error("socket path too long: " + path_.string());
    path_.string().copy(local.sun_path, sizeof local.sun_path - 1);
    listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    wake_ = ::eventfd(0, EFD_CLOEXEC);
    // The destructor does not run when a constructor throws, so the descriptors are closed here;
    // closing -1 merely fails.
    if (listener_ < 0 || wake_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr *>(&local), sizeof local) != 0
        || ::listen(listener_, 16) != 0) {
        ::close(listener_);
        ::close(wake_);
        throw std::runtime_error("cannot listen on " + path_.string());
    }
    // Started once everything that relay reads has been set.
    thread_ = std::thread([this] { relay(); });
    setenv("PULSE_SERVER", ("unix:" + path_.string()).c_str(), 1);
}

SoundServerRelay::~SoundServerRelay()
{
    setenv("PULSE_SERVER", previousAddress_->c_str(), 1);
    // An eventfd takes writes of eight bytes; a non-zero value makes it readable and so ends the
    // poll.
    const std::uint64_t one = 1;
    (void)!::write(wake_, &one, sizeof one);
    // The thread still polls both descriptors until it returns, so they are closed after the join.
    thread_.join();
    ::close(listener_);
    ::close(wake_);
    std::error_code ignored;
    std::filesystem::remove(path_, ignored);
}

void SoundServerRelay::relay()
{
    std::list<Link> links;
    for (;;) {
        // Rebuilt each round because links come and go: entry 0 is the wake-up, entry 1 the
        // listener, and link k has its client at 2 + 2k and its server at 3 + 2k.
        std::vector<pollfd> watched{{wake_, POLLIN, 0}, {listener_, POLLIN, 0}};
        for (const Link &link : links) {
            watched.push_back({link.client, POLLIN, 0});
            watched.push_back({link.server, POLLIN, 0});
        }
        if (::poll(watched.data(), watched.size(), -1) < 0)
            continue;
        // Returning destroys `links`, which closes every connection.
        if (watched[0].revents != 0)
            return;
        std::size_t at = 2;
        // `at` advances for an erased link too, since `watched` still holds the entries of the
        // round's start.
        for (auto link = links.begin(); link != links.end(); at += 2) {
            // Any event leads to a read, including a hang-up, where recv then reports the end and
            // the link is dropped.
            const bool open = (watched[at].revents == 0 || pass(*link, true, subscriptions_))
                              && (watched[at + 1].revents == 0 || pass(*link, false, subscriptions_));
            link = open ? std::next(link) : links.erase(link);
        }
        // New links are added after the loop above, as they have no entries in this round's
        // `watched`.
        if (watched[1].revents & POLLIN) {
            const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            // If the server cannot be reached, the client is closed below and sees a lost
            // connection instead of waiting for answers.
            const int server = client >= 0 ? connectTo(serverPath_) : -1;
            if (server >= 0)
                links.emplace_back(client, server);
            else if (client >= 0)
                ::close(client);
        }
    }
}

} // namespace vesk::testing

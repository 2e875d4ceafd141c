/*
 * Drives a PulseAudio server for tests: plays samples, runs pactl, and starts, freezes and stops a
 * server of its own. OwnPulseServer points PULSE_SERVER at its socket, and playToSink() and
 * pactl() follow that variable. Modules and players meant for that server should therefore be
 * created after it and gone before it.
 */
#include "testing/PulseTestTools.h"

#include <array>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <stdexcept>

#include <pulse/error.h>
#include <pulse/sample.h>
#include <pulse/timeval.h>
#include <pulse/simple.h>

#include "testing/Subprocess.h"
#include "testing/TestEnvironment.h"

namespace vesk::testing {

void playToSink(const std::string &sink, const std::vector<float> &samples, unsigned bufferMs)
{
    pa_sample_spec sampleFormat{};
    sampleFormat.format = PA_SAMPLE_FLOAT32LE;
    sampleFormat.rate = 48000;
    sampleFormat.channels = 1;
    pa_buffer_attr attr{};
    // The value -1 leaves a setting to the server. Only the target length is fixed: 250 ms of 48
    // kHz mono floats is 48000 bytes.
    attr.maxlength = static_cast<std::uint32_t>(-1);
    attr.tlength = static_cast<std::uint32_t>(pa_usec_to_bytes(bufferMs * PA_USEC_PER_MSEC, &sampleFormat));
    attr.prebuf = static_cast<std::uint32_t>(-1);
    attr.minreq = static_cast<std::uint32_t>(-1);
    int error = 0;
    pa_simple *player = pa_simple_new(nullptr, "Vesk test player", PA_STREAM_PLAYBACK, sink.c_str(), "tone", &sampleFormat,
                                      nullptr, &attr, &error);
    if (player == nullptr)
        throw std::runtime_error(std::string("cannot play: ") + pa_strerror(error));
    // Draining waits until the samples have been played. It is skipped after a failed write, so
    // `error` keeps the first failure.
    const bool written = pa_simple_write(player, samples.data(), samples.size() * sizeof(float), &error) == 0
                         && pa_simple_drain(player, &error) == 0;
    pa_simple_free(player);
    if (!written)
        throw std::runtime_error(std::string("cannot play: ") + pa_strerror(error));
}

BackgroundPlayer::BackgroundPlayer(std::string sink, std::vector<float> samples)
    : thread_([sink = std::move(sink), samples = std::move(samples)] {
          // An exception leaving the thread would end the whole program, so a failed playback
          // passes silently.
          try {
              playToSink(sink, samples, 250);
          } catch (const std::runtime_error &) {
          }
      })
{
}

BackgroundPlayer::~BackgroundPlayer()
{
    // Blocks until the playback has ended; nothing cuts it short.
    thread_.join();
}

std::string pactl(const std::string &arguments)
{
    // The text goes through a shell, so its quoting rules apply to the arguments. Joining standard
    // error to the output puts pactl's complaint into the exception.
    const std::string command = "pactl " + arguments + " 2>&1";
    FILE *pipe = popen(command.c_str(), "r");
    if (pipe == nullptr)
        throw std::runtime_error("cannot run pactl");
    std::string output;
    std::array<char, 256> chunk{};
    while (fgets(chunk.data(), chunk.size(), pipe) != nullptr)
        output += chunk.data();
    if (pclose(pipe) != 0)
        throw std::runtime_error(command + " failed: " + output);
    return output;
}

int testServerPid(const std::filesystem::path &folder)
{
    std::ifstream file(folder / "pid");
    int pid = 0;
    // Zero and negative numbers are refused because kill() would take them for groups of
    // processes.
    if (!(file >> pid) || pid <= 0)
        throw std::runtime_error("no test server in " + folder.string());
    return pid;
}

OwnPulseServer::OwnPulseServer(std::filesystem::path folder)
    : folder_(std::move(folder)), script_(environmentPath("VESK_PULSE_TEST_SERVER"))
{
    run("start");
    try {
        pid_ = testServerPid(folder_);
    } catch (...) {
        // The destructor does not run for a constructor that throws.
        run("stop");
        throw;
    }
    // An unset variable stays apart from an empty one, so the destructor can restore either state.
    if (const char *address = std::getenv("PULSE_SERVER"))
        previousAddress_ = address;
    setenv("PULSE_SERVER", ("unix:" + (folder_ / "run/pulse/native").string()).c_str(), 1);
}

// The server is woken first, because a frozen one could not act on an ordinary request to stop.
OwnPulseServer::~OwnPulseServer()
{
    ::kill(pid_, SIGCONT);
    try {
        run("stop");
    } catch (const std::exception &) {
    }
    if (previousAddress_)
        setenv("PULSE_SERVER", previousAddress_->c_str(), 1);
    else
        unsetenv("PULSE_SERVER");
}

void OwnPulseServer::freeze()
{
    if (::kill(pid_, SIGSTOP) != 0)
        throw std::runtime_error("cannot stop the test server");
}

void OwnPulseServer::thaw()
{
    if (::kill(pid_, SIGCONT) != 0)
        throw std::runtime_error("cannot wake the test server");
}

void OwnPulseServer::run(const std::string &action) const
{
    const ProcessResult result = runProcess(script_, {action, folder_.string()});
    if (result.exitStatus != 0)
        throw std::runtime_error("pulse-test-server.sh " + action + " failed: " + result.standardError);
}

LoadedModule::LoadedModule(const std::string &name, const std::string &arguments)
{
    // pactl prints the new module's index with a newline: "23\n" is kept as "23".
    id_ = pactl("load-module " + name + " " + arguments);
    while (!id_.empty() && (id_.back() == '\n' || id_.back() == ' '))
        id_.pop_back();
}

LoadedModule::~LoadedModule()
{
    try {
        unload();
    } catch (const std::exception &) {
    }
}

void LoadedModule::unload()
{
    if (!id_.empty()) {
        // The id is cleared before the call, so after a failed unload the destructor does not try
        // again.
        const std::string id = id_;
        id_.clear();
        pactl("unload-module " + id);
    }
}

} // namespace vesk::testing

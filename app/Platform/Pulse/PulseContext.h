#pragma once

#include <chrono>
#include <functional>
#include <stdexcept>
#include <string>

#include <pulse/pulseaudio.h>

namespace vesk::platform {

/// A failure of the PulseAudio client library, with PulseAudio's own text.
class PulseError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/// One connection to the PulseAudio server with its own event thread (a threaded main
/// loop). Every callback of streams and operations made on this context runs on that one
/// thread. Calls into libpulse from other threads must hold the Lock.
///
/// No wait on the server lasts longer than answerTimeout: a server that takes the connection
/// and never answers (hung, or stopped) fails the connection, the operation or the stream
/// instead of holding the caller. A server that leaves an operation unanswered is taken for
/// hung: the connection is given up, so that every later call fails at once instead of
/// waiting out the time again; the owner hears of it as of any broken connection and
/// connects anew with a new PulseContext.
class PulseContext {
public:
    static constexpr std::chrono::milliseconds answerTimeout{3000};
    /// The error of a connection, an operation or a stream that got no answer in time.
    static constexpr const char *noAnswer = "the sound server did not answer";

    /// Connects without autospawning a server; the event thread gets `threadName` when one
    /// is given. Throws PulseError, also when the server does not answer in time.
    explicit PulseContext(const std::string &clientName, const std::string &threadName = {});
    ~PulseContext();
    PulseContext(const PulseContext &) = delete;
    PulseContext &operator=(const PulseContext &) = delete;

    pa_threaded_mainloop *mainloop() const { return mainloop_; }
    pa_context *context() const { return context_; }

    /// The text of the context's last error; noAnswer once an operation went unanswered.
    std::string lastError() const;

    /// Holds the main loop's lock for its lifetime (not on the event thread).
    class Lock {
    public:
        explicit Lock(const PulseContext &pulse) : mainloop_(pulse.mainloop_) { pa_threaded_mainloop_lock(mainloop_); }
        ~Lock() { pa_threaded_mainloop_unlock(mainloop_); }
        Lock(const Lock &) = delete;
        Lock &operator=(const Lock &) = delete;

    private:
        pa_threaded_mainloop *mainloop_;
    };

    /// Waits, with the Lock held, until the operation is done, the connection breaks or the
    /// server has not answered for answerTimeout, then releases the operation. Unanswered, the
    /// operation is cancelled and the connection ended (onDisconnected is called on this
    /// thread). Callbacks must call signal(). Returns false when the operation could not be
    /// started, the connection broke or no answer came.
    bool await(pa_operation *operation);

    /// Asks the server for the events of `mask` (they go to the callback given with
    /// pa_context_set_subscribe_callback) and waits for its answer as await() does, with the
    /// Lock held. Returns false when the server refused (lastError() says why), did not answer
    /// or the connection broke.
    bool subscribe(pa_subscription_mask_t mask);

    /// Waits, with the Lock held, until `done()` holds, for at most answerTimeout; `done` is
    /// checked at every signal(). Returns whether it holds.
    bool waitUntil(const std::function<bool()> &done) const;

    /// Wakes a thread that waits in await() or waitUntil(); for callbacks.
    void signal() const { pa_threaded_mainloop_signal(mainloop_, 0); }

    bool connected() const;

    /// `onDisconnected` is called once, with the Lock held, when the connection breaks: on the
    /// event thread when the server stopped or went away, on the waiting thread when await()
    /// gave up on it. Set it with the Lock held.
    void setOnDisconnected(std::function<void()> onDisconnected) { onDisconnected_ = std::move(onDisconnected); }

private:
    static void onState(pa_context *context, void *userdata);

    pa_threaded_mainloop *mainloop_ = nullptr;
    pa_context *context_ = nullptr;
    bool ready_ = false;
    bool unanswered_ = false;
    std::function<void()> onDisconnected_;
};

} // namespace vesk::platform

/*
 * Records what the default output plays, by capturing the monitor source of the default sink, and
 * moves to another monitor when the default changes. start() finds the first monitor, subscribes
 * to the server's events, opens the stream and then starts the follower thread. Events and a
 * stream's end arrive on the event thread, which only sets flags under followLock_ and wakes the
 * follower; the follower asks the server again and replaces the stream. stop() ends the follower
 * before it takes down the stream and the connection.
 */
#include "Recording/PulseSystemAudioCapture.h"

#include <cmath>
#include <optional>
#include <utility>

#include "Log/Log.h"
#include "Platform/Pulse/PulseContext.h"
#include "Platform/Pulse/PulseRecordStream.h"

namespace vesk {

using platform::PulseContext;

namespace {

struct MonitorQuery {
    PulseContext *pulse;
    std::string defaultSink;
    std::string monitor;
};

// Answered by a single call without an end marker, so it signals each time, also when info is
// null; defaultSink then stays empty.
void onServer(pa_context *, const pa_server_info *info, void *userdata)
{
    auto *query = static_cast<MonitorQuery *>(userdata);
    if (info != nullptr && info->default_sink_name != nullptr)
        query->defaultSink = info->default_sink_name;
    query->pulse->signal();
}

void onSink(pa_context *, const pa_sink_info *info, int eol, void *userdata)
{
    auto *query = static_cast<MonitorQuery *>(userdata);
    if (eol != 0) {
        query->pulse->signal();
        return;
    }
    if (info->monitor_source_name != nullptr)
        query->monitor = info->monitor_source_name;
}

} // namespace

PulseSystemAudioCapture::PulseSystemAudioCapture(double sampleRate, std::uint32_t channels,
                                                 std::chrono::milliseconds fragment, OnBuffer onBuffer,
                                                 OnError onError)
    : sampleRate_(sampleRate), channels_(channels), fragment_(fragment), onBuffer_(std::move(onBuffer)), onError_(std::move(onError)),
      log_(log::logger("com.getvesk.recording", "SystemAudioCapture"))
{
}

PulseSystemAudioCapture::~PulseSystemAudioCapture()
{
    stop();
}

// To be called with the context's lock held, and not on the event thread, whose callbacks end the
// waits. Asks two questions in turn: the name of the default sink, then that sink's monitor. The
// result is empty when there is no default sink or it vanished between the two.
std::string PulseSystemAudioCapture::defaultMonitor()
{
    MonitorQuery query{pulse_.get(), {}, {}};
    pulse_->await(pa_context_get_server_info(pulse_->context(), onServer, &query));
    if (!query.defaultSink.empty())
        pulse_->await(pa_context_get_sink_info_by_name(pulse_->context(), query.defaultSink.c_str(), onSink, &query));
    return query.monitor;
}

void PulseSystemAudioCapture::capture(const std::string &monitor)
{
    // The old stream ends before the new one opens, so that two never deliver at once. monitor_ is
    // noted even when empty: as long as there is no output, later looks compare equal and leave
    // things alone.
    stream_.reset();
    monitor_ = monitor;
    if (monitor.empty())
        return;
    // Rounded once and used for both the stream and the buffers' format, so that they agree:
    // 44099.6 becomes 44100 in both.
    const auto rate = static_cast<std::uint32_t>(std::lround(sampleRate_));
    const platform::AudioFormat format{double(rate), channels_, true};
    stream_ = std::make_unique<platform::PulseRecordStream>(
        *pulse_, monitor, rate, channels_, fragment_,
        [this, format](const float *samples, std::uint32_t frames) {
            onBuffer_(platform::AudioPcmBuffer::copied(format, samples, frames));
        },
        [this](const std::string &) {
            // A broken connection fails every stream after it has said so itself; otherwise
            // the output went away, and the follower logs where the capture goes.
            if (!pulse_->connected())
                return;
            {
                std::lock_guard lock(followLock_);
                streamEnded_ = true;
            }
            recheck();
        });
}

void PulseSystemAudioCapture::start()
{
    // The finite check comes first because NaN would pass each of the range comparisons.
    if (!std::isfinite(sampleRate_) || sampleRate_ < 1 || sampleRate_ > PA_RATE_MAX || channels_ < 1
        || channels_ > PA_CHANNELS_MAX)
        throw SystemCaptureError("Invalid sample format");

    try {
        pulse_ = std::make_unique<PulseContext>("Vesk system audio", "system-audio-capture");
    } catch (const platform::PulseError &error) {
        throw SystemCaptureError(error.what());
    }
    std::string monitor;
    // Carried out of the block below, since stop() takes the context's lock itself and destroys
    // the context that the lock refers to.
    std::optional<std::string> failure;
    {
        PulseContext::Lock lock(*pulse_);
        monitor = defaultMonitor();
        pa_context_set_subscribe_callback(pulse_->context(), onEvent, this);
        // Without the server's events the capture could not follow the output; a server that
        // left a question unanswered has already been given up, and fails here too.
        const auto outputEvents = static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SINK | PA_SUBSCRIPTION_MASK_SERVER);
        if (pulse_->subscribe(outputEvents))
            pulse_->setOnDisconnected([this] {
                log_->error("connection to the sound server lost");
                onError_(SystemCaptureError::serverLost(pulse_->lastError()));
            });
        else
            failure = pulse_->lastError();
    }
    if (failure) {
        stop();
        throw SystemCaptureError(*failure);
    }
    // Having no output is an error only at the start; once running, the follower waits for one to
    // appear.
    if (monitor.empty()) {
        stop();
        throw SystemCaptureError::noOutputDevice();
    }
    try {
        capture(monitor);
    } catch (const platform::PulseError &error) {
        stop();
        throw SystemCaptureError(error.what());
    }
    log_->info("capturing {} at {} Hz, {} channel(s)", monitor, std::lround(sampleRate_), channels_);
    // Started last, so that capture() and monitor_ are used by one thread at a time. An event that
    // came earlier has left recheck_ set, and the first wait returns at once.
    follower_ = std::thread([this] { follow(); });
}

void PulseSystemAudioCapture::follow()
{
    for (;;) {
        bool streamEnded = false;
        {
            std::unique_lock lock(followLock_);
            // Several events that arrive before the follower wakes are answered by one look at the
            // server.
            followWake_.wait(lock, [this] { return recheck_ || stopping_; });
            if (stopping_)
                return;
            recheck_ = false;
            // Needed besides the name: a sink that was removed and came back under the same name
            // has the same monitor, but its old stream is dead and must be replaced.
            streamEnded = std::exchange(streamEnded_, false);
        }
        std::string monitor;
        {
            PulseContext::Lock lock(*pulse_);
            monitor = defaultMonitor();
            // The disconnect callback reports this loss, so the thread just ends; stop() still
            // joins it.
            if (!pulse_->connected())
                return;
        }
        if (monitor == monitor_ && !streamEnded)
            continue;
        try {
            capture(monitor);
            if (monitor.empty())
                log_->info("no output device: system audio waits for one");
            else
                log_->info("system audio follows the default output: capturing {}", monitor);
        } catch (const platform::PulseError &error) {
            // Gone again already: the event that took it brings the next look.
            log_->error("cannot capture {}: {}", monitor, error.what());
            // capture() had noted the name before it failed. Left in place, it would make the next
            // look take this monitor for one already being captured and skip it.
            monitor_.clear();
        }
    }
}

void PulseSystemAudioCapture::recheck()
{
    {
        // Set under the lock, so the follower cannot miss it between testing its condition and
        // going to sleep.
        std::lock_guard lock(followLock_);
        recheck_ = true;
    }
    followWake_.notify_one();
}

void PulseSystemAudioCapture::onEvent(pa_context *, pa_subscription_event_type_t type, uint32_t, void *userdata)
{
    // The type packs what changed and how into one value. A removed sink gives SINK and REMOVE and
    // causes a look; a volume change gives SINK and CHANGE and is ignored, while any SERVER event,
    // such as a new default sink, counts.
    const auto facility = type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
    const auto kind = type & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
    if (facility == PA_SUBSCRIPTION_EVENT_SERVER
        || (facility == PA_SUBSCRIPTION_EVENT_SINK && kind != PA_SUBSCRIPTION_EVENT_CHANGE))
        static_cast<PulseSystemAudioCapture *>(userdata)->recheck();
}

void PulseSystemAudioCapture::stop()
{
    {
        std::lock_guard lock(followLock_);
        stopping_ = true;
    }
    followWake_.notify_one();
    // Joined without holding the context's lock, which the follower may need to finish its look.
    // It is not joinable when start() failed before launching it.
    if (follower_.joinable())
        follower_.join();
    // Detaches the callbacks under the lock, so that no event reaches this object during the
    // teardown. pulse_ is null if nothing was started or stop() ran before.
    if (pulse_) {
        PulseContext::Lock lock(*pulse_);
        pa_context_set_subscribe_callback(pulse_->context(), nullptr, nullptr);
        pulse_->setOnDisconnected(nullptr);
    }
    stream_.reset();
    pulse_.reset();
}

} // namespace vesk

/*
 * Answers questions about input devices and the default output from a PulseAudio connection that a
 * background thread opens and replaces after a loss. A query takes contextLock_, then the
 * connection's own lock, starts a request and waits until its callback has filled a struct on the
 * caller's stack and signalled. Without a connection the queries return empty results at once.
 * reconnectLock_ guards only the flags that pass between the disconnect callback, the reconnecting
 * thread, the constructor and the destructor. The listener is kept across connections and
 * subscribed again on a new one.
 */
#include "Recording/PulseAudioDeviceSystem.h"

#include <string>

#include "Log/Log.h"
#include "Platform/Pulse/PulseContext.h"

namespace vesk {

using platform::PulseContext;

struct PulseAudioDeviceSystem::ServerInfo {
    std::string defaultSink;
    std::string defaultSource;
};

namespace {

// A missing key gives an empty string, since pa_proplist_gets() returns null for it and a
// std::string cannot be built from null.
std::string property(const pa_proplist *properties, const char *key)
{
    const char *value = pa_proplist_gets(properties, key);
    return value != nullptr ? value : std::string();
}

bool isBuiltIn(const pa_proplist *properties)
{
    const std::string bus = property(properties, PA_PROP_DEVICE_BUS);
    return bus == "pci" || bus == "isa" || bus == "platform" || property(properties, PA_PROP_DEVICE_FORM_FACTOR) == "internal";
}

const char *portTypeName(std::uint32_t type)
{
    switch (type) {
    case PA_DEVICE_PORT_TYPE_SPEAKER:
        return "speaker";
    case PA_DEVICE_PORT_TYPE_HEADPHONES:
        return "headphones";
    case PA_DEVICE_PORT_TYPE_HEADSET:
        return "headset";
    case PA_DEVICE_PORT_TYPE_HDMI:
        return "hdmi";
    case PA_DEVICE_PORT_TYPE_SPDIF:
        return "spdif";
    case PA_DEVICE_PORT_TYPE_LINE:
        return "line";
    case PA_DEVICE_PORT_TYPE_USB:
        return "usb";
    case PA_DEVICE_PORT_TYPE_BLUETOOTH:
        return "bluetooth";
    default:
        return "";
    }
}

// What onSource() gets as userdata: the connection to signal and the list to fill. It lives on the
// stack of inputDevices() while that waits.
struct SourceList {
    PulseContext *pulse;
    std::vector<AudioInputDevice> devices;
};

void onSource(pa_context *, const pa_source_info *info, int eol, void *userdata)
{
    auto *list = static_cast<SourceList *>(userdata);
    // PulseAudio calls this once per source and then once more with eol set, at the end or on an
    // error. That last call carries no source, so info must not be read, and only then may the
    // waiting query wake.
    if (eol != 0) {
        list->pulse->signal();
        return;
    }
    // A sink's monitor is also a source, but it carries what the speakers play and is no
    // microphone.
    if (info->monitor_of_sink != PA_INVALID_INDEX || info->sample_spec.channels == 0)
        return;
    AudioInputDevice device;
    device.id = info->index;
    device.uid = QString::fromUtf8(info->name);
    device.name = info->description != nullptr && info->description[0] != '\0' ? QString::fromUtf8(info->description)
                                                                                : QStringLiteral("Unknown");
    device.isBuiltIn = isBuiltIn(info->proplist);
    list->devices.push_back(std::move(device));
}

struct ServerQuery {
    PulseContext *pulse;
    std::optional<std::pair<std::string, std::string>> names;
};

void onServer(pa_context *, const pa_server_info *info, void *userdata)
{
    auto *query = static_cast<ServerQuery *>(userdata);
    // A failed query comes with a null info; names then stays unset, which serverInfo() reports as
    // no answer.
    if (info != nullptr)
        query->names.emplace(info->default_sink_name != nullptr ? info->default_sink_name : "",
                             info->default_source_name != nullptr ? info->default_source_name : "");
    query->pulse->signal();
}

struct SinkQuery {
    PulseContext *pulse;
    std::optional<OutputDeviceInfo> device;
};

void onSink(pa_context *, const pa_sink_info *info, int eol, void *userdata)
{
    auto *query = static_cast<SinkQuery *>(userdata);
    if (eol != 0) {
        query->pulse->signal();
        return;
    }
    OutputDeviceInfo device;
    device.driver = info->driver != nullptr ? info->driver : "";
    device.bus = property(info->proplist, PA_PROP_DEVICE_BUS);
    device.formFactor = property(info->proplist, PA_PROP_DEVICE_FORM_FACTOR);
    // A sink without ports has no active one; the port fields then keep their initial values.
    if (info->active_port != nullptr) {
        device.portName = info->active_port->name != nullptr ? info->active_port->name : "";
        device.portType = portTypeName(info->active_port->type);
    }
    query->device = std::move(device);
}

} // namespace

PulseAudioDeviceSystem::PulseAudioDeviceSystem()
    : log_(log::logger("com.getvesk.recording", "PulseAudioDeviceSystem"))
{
    reconnector_ = std::thread([this] { reconnect(); });
    std::unique_lock lock(reconnectLock_);
    // Waits for the first attempt, successful or not, but no longer than firstConnectionWait, so a
    // slow server cannot hold up the caller. Queries made before the connection is there return
    // nothing.
    reconnectWake_.wait_for(lock, firstConnectionWait, [this] { return firstAttemptDone_; });
}

PulseAudioDeviceSystem::~PulseAudioDeviceSystem()
{
    {
        std::lock_guard lock(reconnectLock_);
        stopping_ = true;
    }
    // The thread is joined before contextLock_ is taken, because it takes that lock itself and
    // joining with the lock held could wait forever. The callbacks are then detached under the
    // connection's lock, as they point to this object.
    reconnectWake_.notify_all();
    reconnector_.join();
    std::lock_guard guard(contextLock_);
    if (pulse_) {
        PulseContext::Lock lock(*pulse_);
        pa_context_set_subscribe_callback(pulse_->context(), nullptr, nullptr);
        pulse_->setOnDisconnected(nullptr);
        listener_ = nullptr;
    }
}

// The caller holds contextLock_. The old connection is declared before the lock on the new one, so
// it is destroyed last, after that lock is released.
void PulseAudioDeviceSystem::install(std::unique_ptr<PulseContext> fresh)
{
    std::unique_ptr<PulseContext> old = std::exchange(pulse_, std::move(fresh));
    PulseContext::Lock lock(*pulse_);
    // A subscription belongs to one connection, so the new one starts without any.
    subscribed_ = false;
    pulse_->setOnDisconnected([this] {
        log_->error("connection to the sound server lost; listing no devices until it is back");
        {
            std::lock_guard wake(reconnectLock_);
            // Only asks for a new connection; reconnect() makes it on its own thread, since this
            // callback belongs to the connection that is to be replaced.
            disconnected_ = true;
        }
        reconnectWake_.notify_all();
        if (listener_)
            listener_();
    });
    if (listener_)
        subscribe();
}

// Runs on the background thread until stopping_ is set. Each round waits for a loss, pauses,
// connects without a lock, installs the result and tells the listener. A failed attempt sets
// disconnected_ again, which leads straight into the next round.
void PulseAudioDeviceSystem::reconnect()
{
    bool first = true;
    for (;;) {
        {
            std::unique_lock lock(reconnectLock_);
            reconnectWake_.wait(lock, [this] { return disconnected_ || stopping_; });
            // Every attempt but the very first is preceded by the pause. The wait returns true
            // only when the object is being destroyed; running out of time returns false and goes
            // on to connect.
            if (!first && reconnectWake_.wait_for(lock, reconnectInterval, [this] { return stopping_; }))
                return;
            if (stopping_)
                return;
            // A loss from here on, even one while the new connection subscribes, asks for
            // another attempt.
            disconnected_ = false;
        }
        // Connecting may take up to the server's answer time: no lock is held meanwhile, so
        // the queries answer at once (empty) instead of waiting for it.
        std::unique_ptr<PulseContext> fresh;
        try {
            fresh = std::make_unique<PulseContext>("Vesk devices");
        } catch (const platform::PulseError &error) {
            // Only the first attempt logs its failure, so a long outage does not fill the log with
            // one line per interval.
            if (first)
                log_->error("cannot reach the sound server: {}", error.what());
        }
        const bool connected = fresh != nullptr;
        if (connected) {
            std::lock_guard guard(contextLock_);
            install(std::move(fresh));
        }
        {
            std::lock_guard lock(reconnectLock_);
            if (!connected)
                disconnected_ = true;
            // Set after a failure too, or the constructor would wait its full time for a server
            // that is not running.
            firstAttemptDone_ = true;
        }
        reconnectWake_.notify_all();
        if (!connected) {
            first = false;
            continue;
        }
        // True after an earlier connection or an earlier failed attempt.
        const bool again = !first;
        first = false;
        std::lock_guard guard(contextLock_);
        PulseContext::Lock lock(*pulse_);
        // A subscription left unanswered has given the new connection up already, and told
        // the listener so.
        if (!pulse_->connected())
            continue;
        if (again)
            log_->info("connected to the sound server again");
        // The devices may have changed during the outage, so the listener hears of the return as
        // of a change. It runs with both locks held here, and queries from other threads wait
        // until it returns.
        if (listener_)
            listener_();
    }
}

std::vector<AudioInputDevice> PulseAudioDeviceSystem::inputDevices()
{
    std::lock_guard guard(contextLock_);
    if (!pulse_)
        return {};
    PulseContext::Lock lock(*pulse_);
    SourceList list{pulse_.get(), {}};
    if (!pulse_->await(pa_context_get_source_info_list(pulse_->context(), onSource, &list)))
        return {};
    return std::move(list.devices);
}

// Takes no lock itself: the callers hold contextLock_ and the connection's lock. A default the
// server does not name comes back as an empty string.
std::optional<PulseAudioDeviceSystem::ServerInfo> PulseAudioDeviceSystem::serverInfo()
{
    if (!pulse_)
        return std::nullopt;
    ServerQuery query{pulse_.get(), std::nullopt};
    if (!pulse_->await(pa_context_get_server_info(pulse_->context(), onServer, &query)) || !query.names)
        return std::nullopt;
    return ServerInfo{query.names->first, query.names->second};
}

std::optional<QString> PulseAudioDeviceSystem::defaultInputDeviceUid()
{
    std::lock_guard guard(contextLock_);
    if (!pulse_)
        return std::nullopt;
    PulseContext::Lock lock(*pulse_);
    const auto server = serverInfo();
    if (!server || server->defaultSource.empty())
        return std::nullopt;
    return QString::fromStdString(server->defaultSource);
}

std::optional<OutputDeviceInfo> PulseAudioDeviceSystem::defaultOutputDevice()
{
    std::lock_guard guard(contextLock_);
    if (!pulse_)
        return std::nullopt;
    PulseContext::Lock lock(*pulse_);
    const auto server = serverInfo();
    if (!server || server->defaultSink.empty())
        return std::nullopt;
    // The second request needs the name from the first. If the sink disappears in between, no
    // device is filled in and the result is empty.
    SinkQuery query{pulse_.get(), std::nullopt};
    if (!pulse_->await(pa_context_get_sink_info_by_name(pulse_->context(), server->defaultSink.c_str(), onSink, &query)))
        return std::nullopt;
    return query.device;
}

bool PulseAudioDeviceSystem::setDeviceListListener(std::function<void()> listener)
{
    std::lock_guard guard(contextLock_);
    if (!pulse_) {
        // Nobody calls it before the server is there; install() subscribes it then.
        listener_ = std::move(listener);
        return true;
    }
    PulseContext::Lock lock(*pulse_);
    // The listener is kept whatever the subscription's fate: one left unanswered gives the
    // connection up and install() subscribes it on the next; after a refusal it hears only of
    // the server's loss and return.
    const bool watching = subscribed_ || !listener || subscribe();
    listener_ = std::move(listener);
    // Also true when the listener was cleared, since nothing needs watching then. An existing
    // subscription stays, and onEvent() ignores its events while there is no listener.
    return watching;
}

// Needs a connection and its lock held. The callback is set first, so no event is missed once the
// subscription is active. Only sources are watched: a change of the default device or of a sink
// alone raises no event here.
bool PulseAudioDeviceSystem::subscribe()
{
    pa_context_set_subscribe_callback(pulse_->context(), onEvent, this);
    subscribed_ = pulse_->subscribe(PA_SUBSCRIPTION_MASK_SOURCE);
    if (!subscribed_)
        log_->error("cannot watch the input devices: {}", pulse_->lastError());
    return subscribed_;
}

void PulseAudioDeviceSystem::onEvent(pa_context *, pa_subscription_event_type_t type, uint32_t, void *userdata)
{
    auto *self = static_cast<PulseAudioDeviceSystem *>(userdata);
    // The type packs what changed and how into one number. A removed source is 0x21, and the mask
    // keeps 0x01, the source part, so added, changed and removed sources all reach the listener.
    if ((type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK) == PA_SUBSCRIPTION_EVENT_SOURCE && self->listener_)
        self->listener_();
}

} // namespace vesk

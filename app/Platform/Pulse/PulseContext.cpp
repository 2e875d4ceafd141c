/*
 * Connects to the PulseAudio server and turns its asynchronous replies into waits with a time
 * limit. Callbacks on the event thread call signal(), which wakes waitUntil() to test its
 * condition again; await() builds on that for operations, and subscribe() on await(). The main
 * loop's lock guards the shared state, and a wait releases it so that the event thread can run. An
 * operation that times out ends the connection, which reaches the owner through onState().
 */
#include "Platform/Pulse/PulseContext.h"

namespace vesk::platform {

void PulseContext::onState(pa_context *context, void *userdata)
{
    auto *self = static_cast<PulseContext *>(userdata);
    const pa_context_state_t state = pa_context_get_state(context);
    if (state == PA_CONTEXT_READY) {
        self->ready_ = true;
    } else if (self->ready_ && !PA_CONTEXT_IS_GOOD(state)) {
        // Cleared before the callback, so the later state changes of the same loss report nothing.
        // A connection that never became ready is not reported here; the constructor throws
        // instead.
        self->ready_ = false;
        if (self->onDisconnected_)
            self->onDisconnected_();
    }
    self->signal();
}

PulseContext::PulseContext(const std::string &clientName, const std::string &threadName)
{
    mainloop_ = pa_threaded_mainloop_new();
    if (mainloop_ == nullptr)
        throw PulseError("cannot create the PulseAudio main loop");
    if (!threadName.empty())
        pa_threaded_mainloop_set_name(mainloop_, threadName.c_str());
    context_ = pa_context_new(pa_threaded_mainloop_get_api(mainloop_), clientName.c_str());
    if (context_ == nullptr) {
        pa_threaded_mainloop_free(mainloop_);
        throw PulseError("cannot create the PulseAudio context");
    }
    // Set before connecting, because the wait below depends on onState() to signal each state
    // change.
    pa_context_set_state_callback(context_, onState, this);

    std::string failure;
    if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
        failure = lastError();
    } else if (pa_threaded_mainloop_start(mainloop_) < 0) {
        failure = "cannot start the PulseAudio main loop";
    } else {
        // This lock ends with its block: stopping the main loop joins the event thread, which must
        // not be done with the lock held.
        Lock lock(*this);
        const bool settled = waitUntil([this] {
            const pa_context_state_t state = pa_context_get_state(context_);
            return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
        });
        if (!settled)
            failure = noAnswer;
        else if (pa_context_get_state(context_) != PA_CONTEXT_READY)
            failure = lastError();
    }
    if (!failure.empty()) {
        pa_threaded_mainloop_stop(mainloop_);
        // Detached first, so that the disconnect does not call back into an object whose
        // construction failed.
        pa_context_set_state_callback(context_, nullptr, nullptr);
        pa_context_disconnect(context_);
        pa_context_unref(context_);
        pa_threaded_mainloop_free(mainloop_);
        throw PulseError(failure);
    }
}

PulseContext::~PulseContext()
{
    {
        // The inner block releases the lock before the stop, which waits for the event thread to
        // finish.
        Lock lock(*this);
        pa_context_set_state_callback(context_, nullptr, nullptr);
        pa_context_disconnect(context_);
    }
    pa_threaded_mainloop_stop(mainloop_);
    pa_context_unref(context_);
    pa_threaded_mainloop_free(mainloop_);
}

std::string PulseContext::lastError() const
{
    return unanswered_ ? noAnswer : pa_strerror(pa_context_errno(context_));
}

bool PulseContext::connected() const
{
    return pa_context_get_state(context_) == PA_CONTEXT_READY;
}

bool PulseContext::await(pa_operation *operation)
{
    // libpulse returns null when it cannot start a request, as on a context that is no longer
    // connected, so such calls fail without waiting.
    if (operation == nullptr)
        return false;
    const bool settled = waitUntil([this, operation] {
        return pa_operation_get_state(operation) != PA_OPERATION_RUNNING || !connected();
    });
    if (!settled) {
        pa_operation_cancel(operation);
        // The next request would wait just as long: the connection goes, and its state
        // callback tells the owner, as when the server goes away.
        unanswered_ = true;
        pa_context_disconnect(context_);
    }
    const bool ok = settled && pa_operation_get_state(operation) == PA_OPERATION_DONE;
    pa_operation_unref(operation);
    return ok;
}

bool PulseContext::subscribe(pa_subscription_mask_t mask)
{
    struct Answer {
        const PulseContext *pulse;
        bool agreed = false;
    } answer{this};
    const pa_context_success_cb_t onAnswer = [](pa_context *, int success, void *userdata) {
        auto *answer = static_cast<Answer *>(userdata);
        answer->agreed = success != 0;
        answer->pulse->signal();
    };
    // await() must run first: the callback fills in the answer during the wait. The answer can
    // live on the stack because an unanswered operation is cancelled before await() returns.
    return await(pa_context_subscribe(context_, mask, onAnswer, &answer)) && answer.agreed;
}

bool PulseContext::waitUntil(const std::function<bool()> &done) const
{
    if (done())
        return true;
    struct Alarm {
        pa_threaded_mainloop *mainloop;
        bool rang = false;
    } alarm{mainloop_};
    pa_mainloop_api *api = pa_threaded_mainloop_get_api(mainloop_);
    timeval when{};
    pa_timeval_add(pa_gettimeofday(&when), pa_usec_t(answerTimeout.count()) * PA_USEC_PER_MSEC);
    // The wait itself has no timeout, so this timer on the event thread wakes it when the time is
    // up.
    pa_time_event *event = api->time_new(
        api, &when,
        [](pa_mainloop_api *, pa_time_event *, const timeval *, void *userdata) {
            auto *alarm = static_cast<Alarm *>(userdata);
            alarm->rang = true;
            pa_threaded_mainloop_signal(alarm->mainloop, 0);
        },
        &alarm);
    bool held = done();
    while (!held && !alarm.rang) {
        pa_threaded_mainloop_wait(mainloop_);
        // Tested before the alarm is looked at again, so a condition met just as the time runs out
        // still counts.
        held = done();
    }
    // Freed before returning, since its callback points at the alarm on this stack frame.
    api->time_free(event);
    return held;
}

} // namespace vesk::platform

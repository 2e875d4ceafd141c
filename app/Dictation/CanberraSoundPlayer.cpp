/*
 * Turns the three cues into libcanberra calls that share one context, created on the first cue.
 * Start and done name a sound-theme event, while the error cue passes the path of an open
 * descriptor. If the context or the tone cannot be had, the cue is silently skipped.
 */
#include "Dictation/CanberraSoundPlayer.h"

#include <sys/mman.h>
#include <unistd.h>

#include <string>

#include <canberra.h>

#include "Dictation/DictationTone.h"

namespace vesk {

namespace {

constexpr std::uint32_t cueID = 1;

} // namespace

CanberraSoundPlayer::CanberraSoundPlayer(QByteArray startEvent, QByteArray doneEvent)
    : startEvent_(std::move(startEvent))
    , doneEvent_(std::move(doneEvent))
{
}

CanberraSoundPlayer::~CanberraSoundPlayer()
{
    // The context goes before the descriptor, because a cue may still refer to the tone through
    // its path.
    if (context_)
        ca_context_destroy(context_);
    if (errorTone_ >= 0)
        ::close(errorTone_);
}

void CanberraSoundPlayer::playStart()
{
    playEvent(startEvent_);
}

void CanberraSoundPlayer::playDone()
{
    playEvent(doneEvent_);
}

void CanberraSoundPlayer::playError()
{
    // A failed write leaves errorTone_ at -1, so the next error cue tries again.
    if (errorTone_ < 0) {
        // A file in memory, named in no folder: nothing is left behind however the program ends.
        const int tone = memfd_create("vesk-error-tone.wav", MFD_CLOEXEC);
        const QByteArray wav = errorToneWAV();
        if (tone >= 0 && ::write(tone, wav.constData(), std::size_t(wav.size())) == wav.size())
            errorTone_ = tone;
        else if (tone >= 0)
            ::close(tone);
    }
    ca_context *ca = context();
    if (!ca || errorTone_ < 0)
        return;
    // libcanberra takes a file name, and this path leads to the tone only while the descriptor
    // stays open.
    const std::string path = "/proc/self/fd/" + std::to_string(errorTone_);
    ca_context_play(ca, cueID, CA_PROP_MEDIA_FILENAME, path.c_str(), CA_PROP_EVENT_DESCRIPTION, "Dictation failed",
                    nullptr);
}

ca_context *CanberraSoundPlayer::context()
{
    // One failed creation is remembered, and later cues do not retry it.
    if (context_ || contextFailed_)
        return context_;
    if (ca_context_create(&context_) != CA_SUCCESS) {
        context_ = nullptr;
        contextFailed_ = true;
        return nullptr;
    }
    ca_context_change_props(context_, CA_PROP_APPLICATION_NAME, "Vesk", CA_PROP_APPLICATION_ID, "com.getvesk.Vesk",
                            nullptr);
    return context_;
}

void CanberraSoundPlayer::playEvent(const QByteArray &event)
{
    if (ca_context *ca = context())
        ca_context_play(ca, cueID, CA_PROP_EVENT_ID, event.constData(), nullptr);
}

} // namespace vesk

#include "Dictation/CanberraSoundPlayer.h"

#include <QDir>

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
    if (context_)
        ca_context_destroy(context_);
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
    if (!errorTone_) {
        auto file = std::make_unique<QTemporaryFile>(QDir::tempPath() + QStringLiteral("/vesk-error-tone-XXXXXX.wav"));
        const QByteArray wav = errorToneWAV();
        if (file->open() && file->write(wav) == wav.size() && file->flush())
            errorTone_ = std::move(file);
    }
    ca_context *ca = context();
    if (!ca || !errorTone_)
        return;
    ca_context_play(ca, cueID, CA_PROP_MEDIA_FILENAME, errorTone_->fileName().toUtf8().constData(),
                    CA_PROP_EVENT_DESCRIPTION, "Dictation failed", nullptr);
}

ca_context *CanberraSoundPlayer::context()
{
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

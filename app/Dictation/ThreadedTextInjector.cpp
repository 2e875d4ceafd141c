/*
 * Forwards the calls of a paste stream to an injector on the dictation thread and brings its
 * refusals back as queued calls. Construction and destruction wait for that thread; the stream
 * calls are only posted.
 */
#include "Dictation/ThreadedTextInjector.h"

namespace vesk {

ThreadedTextInjector::ThreadedTextInjector(std::shared_ptr<DictationThread> thread, const Factory &make,
                                           QObject *parent)
    : QObject(parent)
    , thread_(std::move(thread))
{
    thread_->run([&] {
        paste_ = make();
        paste_->onWithheld = [this](PasteWithheld reason) {
            QMetaObject::invokeMethod(
                this, [this, reason] {
                    // Tested on delivery, so a handler set or removed after the refusal was queued
                    // still counts.
                    if (onWithheld)
                        onWithheld(reason);
                },
                Qt::QueuedConnection);
        };
    });
}

ThreadedTextInjector::~ThreadedTextInjector()
{
    // Once this returns nothing on the thread posts to this object any more.
    thread_->run([this] {
        paste_->onWithheld = nullptr;
        paste_.reset();
    });
}

void ThreadedTextInjector::beginStream()
{
    // The raw pointer stays valid: the destructor's reset runs behind the calls already posted.
    thread_->post([paste = paste_.get()] { paste->beginStream(); });
}

void ThreadedTextInjector::streamAppend(const QString &text)
{
    thread_->post([paste = paste_.get(), text] { paste->streamAppend(text); });
}

void ThreadedTextInjector::endStream()
{
    thread_->post([paste = paste_.get()] { paste->endStream(); });
}

} // namespace vesk

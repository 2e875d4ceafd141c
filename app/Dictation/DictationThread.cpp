/*
 * Starts a thread with an event loop and runs work there through an object living on it.
 */
#include "Dictation/DictationThread.h"

namespace vesk {

DictationThread::DictationThread()
    : context_(std::make_unique<QObject>())
{
    thread_.setObjectName(QStringLiteral("dictation"));
    context_->moveToThread(&thread_);
    thread_.start();
}

DictationThread::~DictationThread()
{
    thread_.quit();
    thread_.wait();
}

void DictationThread::runBlocking(const std::function<void()> &work)
{
    // A blocking queued call from the thread to itself would deadlock.
    if (QThread::currentThread() == &thread_) {
        work();
        return;
    }
    QMetaObject::invokeMethod(context_.get(), work, Qt::BlockingQueuedConnection);
}

} // namespace vesk

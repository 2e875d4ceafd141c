/*
 * Makes, asks and destroys the wrapped source through blocking runs on the dictation thread, so
 * that the source is touched on no other.
 */
#include "Dictation/ThreadedFrontmostApplicationSource.h"

namespace vesk {

ThreadedFrontmostApplicationSource::ThreadedFrontmostApplicationSource(std::shared_ptr<DictationThread> thread,
                                                                       const Factory &make)
    : thread_(std::move(thread))
{
    source_ = thread_->run([&] { return make(); });
}

ThreadedFrontmostApplicationSource::~ThreadedFrontmostApplicationSource()
{
    thread_->run([this] { source_.reset(); });
}

std::optional<FrontmostApplication> ThreadedFrontmostApplicationSource::frontmostApplication()
{
    // The answer is handed back as run()'s result, so no lock is needed.
    return thread_->run([this] { return source_->frontmostApplication(); });
}

} // namespace vesk

#pragma once

#include <functional>
#include <memory>

#include "Dictation/DictationThread.h"
#include "Dictation/FrontmostApplication.h"

namespace vesk {

/// The focused application asked from the UI thread, looked up on the dictation thread
/// by a source made there (`X11FrontmostApplicationSource`), whose connection is read there.
/// The caller waits for the answer: a few round trips to the X server.
class ThreadedFrontmostApplicationSource final : public FrontmostApplicationSource {
public:
    using Factory = std::function<std::unique_ptr<FrontmostApplicationSource>()>;

    ThreadedFrontmostApplicationSource(std::shared_ptr<DictationThread> thread, const Factory &make);
    /// Destroys the source on its thread.
    ~ThreadedFrontmostApplicationSource() override;

    std::optional<FrontmostApplication> frontmostApplication() override;

private:
    std::shared_ptr<DictationThread> thread_;
    /// Lives on the thread: touched there only.
    std::unique_ptr<FrontmostApplicationSource> source_;
};

} // namespace vesk

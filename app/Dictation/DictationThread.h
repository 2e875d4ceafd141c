#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <type_traits>

#include <QObject>
#include <QThread>

namespace vesk {

/// The thread the time-critical side of dictation lives on, apart from the UI thread: the X11
/// connections (the hotkey monitor, the paste with its selection owner, the focused-application
/// source) are made there and served by its event loop, and so is the live stream of the
/// running dictation. So nothing the window does (a layout, a dialog, Qt's own clipboard asking
/// our selection owner for its formats) holds a key event, a selection request, or the way from
/// the hotkey's release to the pasted text.
///
/// The objects made here are made, used and destroyed on this thread only, each the one owner
/// of its connection; they talk to the UI thread by queued calls. Nothing on this thread ever
/// waits for the UI thread, so the UI thread may wait for it (`run`). The thread ends with
/// this object, after every object made on it is gone.
class DictationThread {
public:
    DictationThread();
    ~DictationThread();

    DictationThread(const DictationThread &) = delete;
    DictationThread &operator=(const DictationThread &) = delete;

    /// Runs `work` on the thread and returns its result; the caller waits for it. Work posted
    /// before (`post`) runs first. On the thread itself it runs at once.
    template <class Work>
    auto run(Work &&work) -> std::invoke_result_t<Work &>
    {
        using Result = std::invoke_result_t<Work &>;
        if constexpr (std::is_void_v<Result>) {
            runBlocking([&] { work(); });
        } else {
            std::optional<Result> result;
            runBlocking([&] { result.emplace(work()); });
            return std::move(*result);
        }
    }

    /// Runs `work` on the thread later, in the order of posting; the caller does not wait. Any
    /// thread may post.
    template <class Work>
    void post(Work &&work)
    {
        QMetaObject::invokeMethod(context_.get(), std::forward<Work>(work), Qt::QueuedConnection);
    }

    QThread *thread() { return &thread_; }

private:
    void runBlocking(const std::function<void()> &work);

    QThread thread_;
    /// Lives on the thread: the receiver of the posted work, which keeps its order.
    std::unique_ptr<QObject> context_;
};

} // namespace vesk

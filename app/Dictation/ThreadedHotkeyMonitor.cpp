#include "Dictation/ThreadedHotkeyMonitor.h"

namespace vesk {

ThreadedHotkeyMonitor::ThreadedHotkeyMonitor(std::shared_ptr<DictationThread> thread, const Factory &make,
                                             QObject *parent)
    : HotkeyMonitor(parent)
    , thread_(std::move(thread))
{
    watcher_ = thread_->run([&] { return make(); });
}

ThreadedHotkeyMonitor::~ThreadedHotkeyMonitor()
{
    // Once this returns nothing on the thread posts to this object any more.
    thread_->run([this] {
        watcher_->onPress = nullptr;
        watcher_->onRelease = nullptr;
        watcher_.reset();
    });
}

bool ThreadedHotkeyMonitor::install()
{
    if (isInstalled())
        return true;
    const std::uint64_t installation = ++installation_;
    const DictationHotkey key = hotkey();
    struct Outcome {
        bool installed;
        std::optional<QString> error;
    };
    const Outcome outcome = thread_->run([&] {
        HotkeyMonitor &watcher = *watcher_;
        watcher.setHotkey(key);
        watcher.onPress = [this, installation] {
            QMetaObject::invokeMethod(this, [this, installation] { edge(installation, true); }, Qt::QueuedConnection);
        };
        // The release is acted on here at once; the UI thread hears of it when it is free.
        watcher.onRelease = [this, installation, seen = onReleaseSeen] {
            if (seen)
                seen();
            QMetaObject::invokeMethod(this, [this, installation] { edge(installation, false); }, Qt::QueuedConnection);
        };
        const bool installed = watcher.install();
        return Outcome{installed, watcher.lastError()};
    });
    setLastError(outcome.error);
    setInstalled(outcome.installed);
    return outcome.installed;
}

void ThreadedHotkeyMonitor::uninstall()
{
    if (!isInstalled())
        return;
    // The edges of this installation still on their way here are dropped.
    ++installation_;
    thread_->run([this] {
        watcher_->onPress = nullptr;
        watcher_->onRelease = nullptr;
        watcher_->uninstall();
    });
    setInstalled(false);
    releaseIfPressed();
}

void ThreadedHotkeyMonitor::hotkeyChanged()
{
    const DictationHotkey key = hotkey();
    thread_->run([this, key] { watcher_->setHotkey(key); });
}

void ThreadedHotkeyMonitor::edge(std::uint64_t installation, bool down)
{
    if (installation != installation_ || !isInstalled())
        return;
    handleFlagsChanged(true, down ? info(hotkey()).flagMaskRaw : 0, true);
}

} // namespace vesk

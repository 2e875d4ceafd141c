#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "Dictation/DictationThread.h"
#include "Dictation/HotkeyMonitor.h"

namespace vesk {

/// A hotkey monitor for the UI thread whose key events are read on the dictation thread:
/// a monitor made there (`X11HotkeyMonitor`) watches the key, and its presses and releases
/// come here as queued calls, but `onReleaseSeen`, which runs on that thread as soon as the
/// release is read. install() and uninstall() wait for the thread, which never waits for this
/// one. An edge reported by an installation that has been taken down since is dropped.
class ThreadedHotkeyMonitor final : public HotkeyMonitor {
    Q_OBJECT

public:
    using Factory = std::function<std::unique_ptr<HotkeyMonitor>()>;

    /// Makes the watching monitor with `make` on `thread`.
    ThreadedHotkeyMonitor(std::shared_ptr<DictationThread> thread, const Factory &make, QObject *parent = nullptr);
    /// Destroys the watching monitor on its thread, without reporting a held key.
    ~ThreadedHotkeyMonitor() override;

    bool install() override;
    void uninstall() override;

protected:
    void hotkeyChanged() override;

private:
    void edge(std::uint64_t installation, bool down);

    std::shared_ptr<DictationThread> thread_;
    /// Lives on the thread: touched there only.
    std::unique_ptr<HotkeyMonitor> watcher_;
    std::uint64_t installation_ = 0;
};

} // namespace vesk

#pragma once

#include "Dictation/HotkeyMonitor.h"

namespace vesk {

/// A hotkey monitor driven by the test: while installed, `press()` and `release()` act as the
/// watched key;
/// `installSucceeds` and `installError` decide what `install()` does.
class FakeHotkeyMonitor final : public HotkeyMonitor {
public:
    bool installSucceeds = true;
    QString installError = eventTapError;
    int installCalls = 0;

    bool install() override
    {
        ++installCalls;
        if (isInstalled())
            return true;
        if (!installSucceeds) {
            setLastError(installError);
            return false;
        }
        setInstalled(true);
        setLastError(std::nullopt);
        return true;
    }

    void uninstall() override
    {
        if (!isInstalled())
            return;
        setInstalled(false);
        releaseIfPressed();
    }

    void press()
    {
        if (isInstalled())
            handleFlagsChanged(true, info(hotkey()).flagMaskRaw);
    }
    void release()
    {
        if (isInstalled())
            handleFlagsChanged(true, 0);
    }
};

} // namespace vesk

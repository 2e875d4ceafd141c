#pragma once

#include <utility>

#include <QStringList>

#include "Dictation/TextInjector.h"

namespace vesk {

/// Records the stream as a list of calls: "begin", "append <text>", "end"; an end outside a
/// stream is ignored, as the interface allows it to come twice.
class FakeTextInjector final : public TextInjector {
public:
    QStringList calls;

    void beginStream() override
    {
        calls << QStringLiteral("begin");
        streaming_ = true;
    }
    void streamAppend(const QString &text) override { calls << QStringLiteral("append ") + text; }
    void endStream() override
    {
        if (std::exchange(streaming_, false))
            calls << QStringLiteral("end");
    }

    /// As when the focus had moved away, or keys were held, before a paste.
    void withhold(PasteWithheld reason = PasteWithheld::focusMoved)
    {
        if (onWithheld)
            onWithheld(reason);
    }

private:
    bool streaming_ = false;
};

} // namespace vesk

#pragma once

#include <QStringList>

#include "Dictation/TextInjector.h"

namespace vesk {

/// Records the stream as a list of calls: "begin", "append <text>", "end".
class FakeTextInjector final : public TextInjector {
public:
    QStringList calls;

    void beginStream() override { calls << QStringLiteral("begin"); }
    void streamAppend(const QString &text) override { calls << QStringLiteral("append ") + text; }
    void endStream() override { calls << QStringLiteral("end"); }

    /// As when the focus had moved away, or keys were held, before a paste.
    void withhold(PasteWithheld reason = PasteWithheld::focusMoved)
    {
        if (onWithheld)
            onWithheld(reason);
    }
};

} // namespace vesk

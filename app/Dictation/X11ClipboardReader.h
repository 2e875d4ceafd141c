#pragma once

#include <chrono>
#include <cstddef>

#include <QByteArray>
#include <QString>

#include "Dictation/SelectionContent.h"

namespace vesk {

/// Reads every form of a selection's content (CLIPBOARD, PRIMARY) from its owner, through a
/// connection of its own, bounded in time and size: a form larger than `maximumBytes` is left out; an
/// owner that does not hand over a form within `formTimeout` is taken as hung, and nothing is
/// read at all. Blocks: run it away from the UI thread.
struct ClipboardReadLimits {
    std::chrono::milliseconds formTimeout{500};
    std::size_t maximumBytes = 8 * 1024 * 1024;
};

struct ClipboardReadResult {
    SelectionContent content;
    /// What was left out and why, or why nothing was read, for the log; empty when all was read.
    QString note;
};

ClipboardReadResult readSelection(const QByteArray &selection, const ClipboardReadLimits &limits = {});

} // namespace vesk

#pragma once

#include <chrono>
#include <cstddef>

#include <QByteArray>
#include <QString>

#include "Dictation/SelectionContent.h"

namespace vesk {

/// Reads every form of a selection's content (CLIPBOARD, PRIMARY) from its owner, through a
/// connection of its own, bounded in time and size: a form larger than `maximumBytes` is left
/// out; so is a form that the owner does not hand over within `formTimeout`, and what is left
/// at `deadline` (one deadline shared by the readings of several selections); a reading that
/// begins past it reads nothing. Owners
/// make some forms only when asked (an image an editor encodes), so the bounds are generous:
/// read while the user speaks. Every form read is kept. Blocks: run it away from the UI thread.
struct ClipboardReadLimits {
    std::chrono::milliseconds formTimeout{2000};
    std::size_t maximumBytes = 8 * 1024 * 1024;
};

struct ClipboardReadResult {
    SelectionContent content;
    /// Whether a client owned the selection: one whose forms could not be read is no empty
    /// selection.
    bool owned = false;
    /// What was left out and why, or why nothing was read, for the log; empty when all was read.
    QString note;
};

ClipboardReadResult readSelection(
    const QByteArray &selection, const ClipboardReadLimits &limits = {},
    std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max());

} // namespace vesk

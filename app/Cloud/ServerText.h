#pragma once

#include <QString>

namespace vesk::cloud {

/// A text of the service as it may be shown on one line or written to the log: every control
/// character (C0, DEL, C1) and every line or paragraph separator becomes a space, so that a
/// server can neither forge log lines nor stretch a label over many lines. The length stays.
QString withoutControlCharacters(QString text);

} // namespace vesk::cloud

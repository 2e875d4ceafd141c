#pragma once

#include <QString>

namespace vesk::cloud {

/// A text of the service as it may be shown on one line or written to the log: every control
/// character (C0, DEL, C1) and every line or paragraph separator becomes a space, so that a
/// server can neither forge log lines nor stretch a label over many lines. The length stays.
QString withoutControlCharacters(QString text);

/// A text that came from the service or the network, as an error line shows it: without
/// control characters, and at most 300 characters long, the last of them an ellipsis where it
/// was cut (a surrogate pair is never split).
QString shownServerText(QString text);

} // namespace vesk::cloud

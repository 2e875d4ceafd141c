/*
 * Composes the message once, at construction, so that what() can hand out a pointer into a stored
 * string.
 */
#include "Dictation/DictationRecorderError.h"

namespace vesk {

// what_ is built from description(), which reads kind_ and detail_, so the header must keep
// declaring what_ after both.
DictationRecorderError::DictationRecorderError(Kind kind, QString detail)
    : kind_(kind)
    , detail_(std::move(detail))
    , what_(description().toStdString())
{
}

QString DictationRecorderError::description() const
{
    switch (kind_) {
    case Kind::engineSetupFailed:
        return QStringLiteral("Audio engine error: ") + detail_;
    case Kind::fileSetupFailed:
        return QStringLiteral("Failed to create file: ") + detail_;
    }
    return detail_;
}

} // namespace vesk

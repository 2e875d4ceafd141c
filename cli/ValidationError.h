#pragma once

#include <stdexcept>
#include <string>

#include "companion/TypedText.h"

namespace vesk::cli {

/// A bad option value that the command line parser cannot see: a usage error, status 2.
class ValidationError : public std::runtime_error {
public:
    static ValidationError badSince(const std::string &value)
    {
        return ValidationError("Invalid --since value '" + companion::typedText(value) +
                               "'. Use formats like 24h, 7d, 2w.");
    }
    static ValidationError badKind(const std::string &value)
    {
        return ValidationError("Invalid --kind value '" + companion::typedText(value) +
                               "'. Use one of: recording, dictation, import.");
    }

private:
    explicit ValidationError(const std::string &message) : std::runtime_error(message) {}
};

} // namespace vesk::cli

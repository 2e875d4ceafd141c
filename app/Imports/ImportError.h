#pragma once

#include <exception>
#include <string>

namespace vesk {

/// Why a media file could not be imported; what() is the text the imports screen shows.
class ImportError : public std::exception {
public:
    enum class Kind { knownUnsupported, unsupported, copyFailed, writeMetaFailed, sourceMissing, probeDurationFailed };

    /// A type that is known not to work; the text suggests a conversion. `ext` in lower case, no dot.
    static ImportError knownUnsupported(const std::string &ext);
    static ImportError unsupported(const std::string &ext);
    /// `cause` is the description of the failure underneath.
    static ImportError copyFailed(const std::string &cause);
    static ImportError writeMetaFailed(const std::string &cause);
    static ImportError sourceMissing();
    static ImportError probeDurationFailed();

    Kind kind() const { return kind_; }
    const char *what() const noexcept override { return description_.c_str(); }

private:
    ImportError(Kind kind, std::string description) : kind_(kind), description_(std::move(description)) {}

    Kind kind_;
    std::string description_;
};

} // namespace vesk

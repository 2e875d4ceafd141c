#pragma once

#include <exception>
#include <string>

#include <QString>

namespace vesk {

/// Why a dictation recording could not start; description() is the text the user sees.
class DictationRecorderError : public std::exception {
public:
    enum class Kind { engineSetupFailed, fileSetupFailed };

    DictationRecorderError(Kind kind, QString detail);
    static DictationRecorderError engine(QString detail) { return {Kind::engineSetupFailed, std::move(detail)}; }
    static DictationRecorderError file(QString detail) { return {Kind::fileSetupFailed, std::move(detail)}; }

    Kind kind() const { return kind_; }
    const QString &detail() const { return detail_; }
    /// "Audio engine error: " or "Failed to create file: ", then the detail.
    QString description() const;
    const char *what() const noexcept override { return what_.c_str(); }

private:
    Kind kind_;
    QString detail_;
    std::string what_;
};

} // namespace vesk

#pragma once

#include <filesystem>
#include <optional>

#include <QString>

#include "Models/Uuid.h"

namespace vesk {

struct ImportedItem;
struct Recording;

/// A recording or an import as its detail screen shows it, taken from the page's list entry.
/// The two kinds differ only in these texts and in the file played.
struct DetailItem {
    enum class Kind { recording, import };

    Kind kind = Kind::recording;
    Uuid id;
    std::optional<QString> title;
    bool hasTranscript = false;
    QString displayName;
    /// Shown in the empty title field: the recording's date, the import's file name.
    QString titlePlaceholder;
    /// Date, length and size of a recording; file name, length and import time of an import.
    QString caption;
    std::filesystem::path file;

    static DetailItem of(const Recording &recording);
    static DetailItem of(const ImportedItem &item);

    /// "Transcribe recording", "Re-transcribe import" …
    QString transcribeDialogTitle() const;

    friend bool operator==(const DetailItem &, const DetailItem &) = default;
};

} // namespace vesk

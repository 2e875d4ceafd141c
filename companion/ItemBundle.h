#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Database/Database.h"

namespace vesk::companion {

struct ItemRow {
    std::string id;
    std::string kind;
    double created_at = 0;
    std::optional<std::string> title;
    std::int64_t duration_ms = 0;
    std::optional<std::string> original_filename;
};

struct TranscriptInfo {
    std::string model;
    std::string language;
    std::string plain_text;
};

struct SegmentInfo {
    std::int64_t start_ms = 0;
    std::int64_t end_ms = 0;
    std::string text;
    std::optional<std::int64_t> speaker;
};

/// One library item read whole: its row, transcript, segments in order and notes.
struct ItemBundle {
    ItemRow row;
    std::optional<TranscriptInfo> transcript;
    std::vector<SegmentInfo> segments;
    std::optional<std::string> analysisMarkdown; ///< none without an analysis row or its markdown
};

/// Reads the item with the resolved `id` inside the caller's read (the same read that resolved
/// it). Throws the database layer's error, also when the item is gone.
ItemBundle readItem(db::Connection &connection, const std::string &id);

/// The Markdown document of the item: front matter, transcript and notes.
std::string renderMarkdown(const ItemBundle &bundle);

} // namespace vesk::companion

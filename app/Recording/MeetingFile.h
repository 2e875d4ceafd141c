#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include <QDateTime>
#include <QString>

namespace vesk {

/// "Meeting-yyyy-MM-dd-HHmmss.m4a" for the local date and time of a recording's start.
QString meetingFileName(const QDateTime &start);

/// The file for a recording started at `start` in `folder`: the meeting file name, or, when a
/// file of that name exists (two starts within one second), the name with "-2", "-3", …
/// before the extension, so that no earlier recording is overwritten.
std::filesystem::path newMeetingFile(const std::filesystem::path &folder, const QDateTime &start);

/// The reason a recording cannot start with `freeBytes` available: from 1 to 99,999,999
/// bytes, "Less than 100 MB free on disk (N MB available)."; nothing for 0 (unknown), an
/// unreadable amount or enough space.
std::optional<std::string> freeSpaceProblem(std::optional<std::uintmax_t> freeBytes);

} // namespace vesk

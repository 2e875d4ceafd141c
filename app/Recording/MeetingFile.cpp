/*
 * Names a recording after its start time, finds a path not yet taken and words the refusal when
 * disk space is short. No file is created here, so the caller must create it before asking again
 * for the same second.
 */
#include "Recording/MeetingFile.h"

#include <system_error>

namespace vesk {

QString meetingFileName(const QDateTime &start)
{
    // QDateTime::toString with a format uses the C locale: ASCII digits everywhere.
    return QStringLiteral("Meeting-") + start.toLocalTime().toString(QStringLiteral("yyyy-MM-dd-HHmmss"))
         + QStringLiteral(".m4a");
}

std::filesystem::path newMeetingFile(const std::filesystem::path &folder, const QDateTime &start)
{
    const std::string name = meetingFileName(start).toStdString();
    // Without the four characters of ".m4a", so the suffix goes before the extension.
    const std::string stem = name.substr(0, name.size() - 4);
    std::filesystem::path file = folder / name;
    std::error_code error;
    for (int suffix = 2; std::filesystem::exists(file, error); ++suffix)
        file = folder / (stem + "-" + std::to_string(suffix) + ".m4a");
    return file;
}

std::optional<std::string> freeSpaceProblem(std::optional<std::uintmax_t> freeBytes)
{
    if (!freeBytes || *freeBytes == 0 || *freeBytes >= 100'000'000)
        return std::nullopt;
    // Whole megabytes, rounded down: 999,999 bytes reads as 0 MB.
    return "Less than 100 MB free on disk (" + std::to_string(*freeBytes / 1'000'000) + " MB available).";
}

} // namespace vesk

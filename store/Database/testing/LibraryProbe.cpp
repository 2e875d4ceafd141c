// The library as the application leaves it and opens it, for the tests of programs that open
// it side by side:
//   vesk-library-probe leave-log FILE   creates the library at FILE the way the application
//       does, writes items with transcripts until its write-ahead log holds about a thousand
//       frames, and ends without closing it, as an application that is killed does: the log
//       and its index stay behind.
//   vesk-library-probe open FILE        opens the library the way the application starts and
//       reads it once: status 0, or 1 with the error on standard error.
#include <cstdio>
#include <filesystem>
#include <string>
#include <unistd.h>

#include "Database/DatabaseManager.h"
#include "Database/Records.h"

namespace {

constexpr std::uintmax_t pageSize = 4096;
constexpr std::uintmax_t frameHeader = 24;
constexpr std::uintmax_t logHeader = 32;
/// Short of the thousand pages at which SQLite folds the log back into the database by itself.
constexpr std::uintmax_t framesToLeave = 900;

std::uintmax_t logFrames(const std::filesystem::path &file)
{
    std::error_code error;
    const auto size = std::filesystem::file_size(file.string() + "-wal", error);
    return error || size < logHeader ? 0 : (size - logHeader) / (pageSize + frameHeader);
}

std::string itemId(int number)
{
    char id[37];
    std::snprintf(id, sizeof id, "00000000-0000-4000-8000-%012d", number);
    return id;
}

void fill(vesk::db::Database &database, const std::filesystem::path &file)
{
    const std::string text(2000, 'x');
    for (int number = 0; logFrames(file) < framesToLeave; ++number) {
        database.write([&](vesk::db::Connection &connection) {
            vesk::MediaItemRecord item;
            item.id = itemId(number);
            item.kind = vesk::MediaKind::recording;
            item.createdAt = 1'780'000'000 + number;
            item.audioRelPath = "recordings/" + item.id + ".m4a";
            vesk::insert(connection, item);
            vesk::TranscriptRecord transcript;
            transcript.mediaItemId = item.id;
            transcript.model = "base";
            transcript.language = "en";
            transcript.plainText = "budget review " + text;
            vesk::insert(connection, transcript);
            vesk::SegmentRecord segment;
            segment.mediaItemId = item.id;
            segment.startMs = 0;
            segment.endMs = 1500;
            segment.text = transcript.plainText;
            vesk::insert(connection, segment);
            connection.prepare("INSERT INTO segment_fts(rowid, text) VALUES (?, ?)")
                .bindAll(*segment.id, segment.text)
                .run();
        });
    }
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s leave-log|open FILE\n", argv[0]);
        return 2;
    }
    const std::string mode = argv[1];
    const std::filesystem::path file = argv[2];
    try {
        vesk::DatabaseManager manager(file);
        if (mode == "leave-log") {
            fill(*manager.dbQueue(), file);
            std::fflush(nullptr);
            ::_exit(0);
        }
        manager.dbQueue()->read([](vesk::db::Connection &connection) {
            connection.prepare("SELECT count(*) FROM media_item").run();
        });
    } catch (const std::exception &error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
    // As the application ends: without closing what it opened.
    std::fflush(nullptr);
    ::_exit(0);
}

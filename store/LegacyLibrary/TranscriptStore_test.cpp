/*
 * Exercises sidecar reading with real files in temporary folders and, for the small types, with
 * text in memory. The tests of failing loads install a MemorySink to see what was logged; sinks
 * are shared by every logger of the process, so each of these tests takes its own out again. The
 * last test covers the import metadata, whose keys go through the same conversion.
 */
#include "LegacyLibrary/TranscriptStore.h"

#include <sys/resource.h>

#include <fstream>

#include <gtest/gtest.h>

#include "LegacyLibrary/ImportMeta.h"
#include "LegacyLibrary/SnakeCaseKeys.h"
#include "Log/Log.h"
#include "Models/BoundedJson.h"
#include "Models/JsonFields.h"
#include "testing/MemoryFigures.h"
#include "testing/TemporaryFolder.h"

namespace vesk {
namespace {

using namespace TranscriptStore;

const char *transcriptJson = R"({"model": "base", "language": "en", "duration_ms": 5000,
    "created_at": "2025-01-31T15:05:09+01:00",
    "segments": [{"start_ms": 0, "end_ms": 900, "text": "Hello", "speaker": 1},
                 {"start_ms": 900, "end_ms": 2000, "text": "again", "speaker": null, "channel": 0}]})";

TEST(TranscriptStore, LoadsASnakeCaseTranscript)
{
    testing::TemporaryFolder folder;
    std::ofstream(folder.path() / "a.json") << transcriptJson;

    const auto transcript = load(folder.path() / "a.json");
    ASSERT_TRUE(transcript);
    // 15:05:09+01:00 is the same instant as 14:05:09Z. A null speaker becomes nullopt, and channel
    // 0 stays distinct from the first segment's missing channel.
    EXPECT_EQ(*transcript, (Transcript{"base", "en", 5000, *parseIso8601("2025-01-31T14:05:09Z"),
                                       {{0, 900, "Hello", 1}, {900, 2000, "again", std::nullopt, std::nullopt, 0}}}));
}

TEST(TranscriptStore, AMissingFileIsQuietAndABrokenOneIsLogged)
{
    testing::TemporaryFolder folder;
    auto sink = std::make_shared<log::MemorySink>();
    log::addSink(sink);
    std::string fractional = transcriptJson;
    // The 14 characters replaced are the time and its offset. The new text names the same instant
    // a quarter of a second later, so the fraction is what makes the date fail.
    fractional.replace(fractional.find("15:05:09+01:00"), 14, "14:05:09.250Z");
    std::ofstream(folder.path() / "b.json") << fractional;

    EXPECT_FALSE(load(folder.path() / "missing.json"));
    // Checked between the two loads, so that the single entry counted below can only come from the
    // broken file.
    EXPECT_TRUE(sink->entries().empty());
    EXPECT_FALSE(load(folder.path() / "b.json"));
    // Removed before the ASSERT below, which leaves the test at once on failure and would
    // otherwise keep the sink installed for later tests.
    log::removeSink(sink);

    const auto entries = sink->entries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].logger, "com.getvesk.transcription/TranscriptStore");
    EXPECT_EQ(entries[0].level, spdlog::level::err);
    EXPECT_EQ(entries[0].message, "Failed to decode transcript at " + (folder.path() / "b.json").string() +
                                      ": \"createdAt\" is not an ISO 8601 date: 2025-01-31T14:05:09.250Z");
}

TEST(TranscriptStore, ASidecarNestedAMillionLevelsDeepIsLoggedAsBroken)
{
    testing::TemporaryFolder folder;
    auto sink = std::make_shared<log::MemorySink>();
    log::addSink(sink);
    std::string nested = transcriptJson;
    // The 12 characters are the whole speaker member of the first segment. The brackets balance,
    // so it is the depth and not the syntax that is put to the test.
    nested.replace(nested.find("\"speaker\": 1"), 12,
                   "\"extra\": " + std::string(1'000'000, '[') + std::string(1'000'000, ']'));
    std::ofstream(folder.path() / "deep.json") << nested;

    EXPECT_FALSE(load(folder.path() / "deep.json"));
    log::removeSink(sink);
    const auto entries = sink->entries();
    ASSERT_EQ(entries.size(), 1u);
    // rfind from position 0 can match only at the start, so this tests the prefix and leaves the
    // reason open.
    EXPECT_EQ(entries[0].message.rfind("Failed to decode transcript at " + (folder.path() / "deep.json").string(), 0),
              0u);
}

TEST(TranscriptStore, ASidecarOfHalfAGigabyteIsRefusedWithoutBeingRead)
{
    testing::TemporaryFolder folder;
    const auto file = folder.path() / "huge.json";
    std::ofstream(file) << transcriptJson;
    // Growing the file fills it with zero bytes, which are not valid JSON either; the check of the
    // message below tells the refusal by size from a syntax error.
    std::filesystem::resize_file(file, std::uintmax_t(512) * 1024 * 1024);
    auto sink = std::make_shared<log::MemorySink>();
    log::addSink(sink);
    rusage before{};
    getrusage(RUSAGE_SELF, &before);

    EXPECT_FALSE(load(file));

    rusage after{};
    getrusage(RUSAGE_SELF, &after);
    log::removeSink(sink);
    const auto entries = sink->entries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_NE(entries[0].message.find("longer than " + std::to_string(maxJsonBytes) + " bytes"), std::string::npos)
        << entries[0].message;
    // ru_maxrss is a high-water mark that never falls, so the difference is how far load raised
    // the peak. The bound of 256 MiB is half the file's size: holding the whole file would
    // overshoot it, unless the process had already peaked high before.
    if (testing::memoryFiguresHold) // peak resident size, in KiB
        EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 256 * 1024);
}

TEST(TranscriptStore, ReadsRecordingFactsAndPendingJobs)
{
    EXPECT_TRUE(decode<RecordingMeta>(R"({"multichannel": true})").multichannel);
    EXPECT_THROW(decode<RecordingMeta>("{}"), DecodingError);

    const auto started = *parseIso8601("2025-01-31T14:05:09Z");
    // Keys without underscores pass the conversion unchanged, so the second text reaches the
    // decoder with "jobID" where the first brings "jobId".
    for (const char *json : {R"({"job_id": "j1", "started_at": "2025-01-31T14:05:09Z"})",
                             R"({"jobID": "j1", "startedAt": "2025-01-31T14:05:09Z"})"}) {
        const auto pending = decode<PendingTranscription>(json);
        EXPECT_EQ(pending.jobID, "j1") << json;
        EXPECT_EQ(pending.startedAt, started) << json;
    }
    EXPECT_THROW(decode<PendingTranscription>(R"({"started_at": "2025-01-31T14:05:09Z"})"), DecodingError);
}

TEST(ImportMeta, NeedsEveryKeyAndAPathInsideItsFolder)
{
    auto meta = [](const std::string &relativePath, bool withDuration = true) {
        // Built with snake-case keys and dumped to text, so that the key conversion runs as it
        // does for a sidecar's contents.
        nlohmann::json json = {{"id", "6F9619FF-8B86-4011-B42D-00C04FC964FF"},
                               {"original_filename", "Talk.mp3"},
                               {"original_relative_path", relativePath},
                               {"imported_at", "2025-01-31T14:05:09Z"}};
        if (withDuration)
            json["duration_ms"] = 61000;
        return parseWithSnakeCaseKeys(json.dump()).get<ImportMeta>();
    };
    const auto good = meta("media/Talk.mp3");
    EXPECT_EQ(good.id.lowercase(), "6f9619ff-8b86-4011-b42d-00c04fc964ff");
    EXPECT_EQ(good.originalRelativePath, "media/Talk.mp3");
    EXPECT_EQ(good.durationMs, 61000);

    EXPECT_THROW(meta("Talk.mp3", false), DecodingError);
    // "media/../../Talk.mp3" starts inside the folder, but its two ".." components climb to the
    // folder's parent.
    for (const char *refused : {"", "/etc/passwd", "../other/Talk.mp3", "media/../../Talk.mp3", ".."})
        EXPECT_THROW(meta(refused), DecodingError) << refused;
}

} // namespace
} // namespace vesk

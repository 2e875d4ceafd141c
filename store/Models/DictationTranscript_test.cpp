/*
 * Checks how a dictation is compared, displayed, located on disk and carried through JSON. The
 * cases share one builder that fixes the id, creation time and language, so that a test varies
 * only the text and length. The time test sets locale and time zone through a scoped guard, since
 * the formatting takes both from the process environment.
 */
#include "Models/DictationTranscript.h"

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <optional>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "Models/JsonFields.h"

namespace vesk {
namespace {

// 1738332309 is 2025-01-31T14:05:09Z, the same moment and id that the JSON test spells out, so the
// two can be compared whole.
DictationTranscript dictation(std::string text, double seconds)
{
    return {*Uuid::parse("6f1c2a9e-0b7d-4c1e-9a55-1d2e3f405162"), fromSecondsSince1970(1738332309), std::move(text),
            "en", seconds, 0.4};
}

} // namespace

TEST(DictationEntry, FormatsItsAudioLengthAsMinutesAndSeconds)
{
    const std::vector<std::pair<double, const char *>> cases = {
        {0, "0:00"},    {59.9, "0:59"},   {60, "1:00"},        {61, "1:01"},
        {3599, "59:59"}, {3600, "60:00"}, {-3, "0:00"},        {std::nan(""), "0:00"},
    };
    // The extra parentheses keep the macro from splitting its argument at the comma inside the
    // braces.
    for (const auto &[seconds, text] : cases)
        EXPECT_EQ((DictationEntry{"/x", dictation("t", seconds)}.formattedAudioDuration()), text) << seconds;
}

TEST(DictationEntry, EqualityFollowsIdAndTextOnly)
{
    // a and b differ in folder and length, a and c only in text.
    const DictationEntry a{"/one", dictation("hello", 1)};
    const DictationEntry b{"/two", dictation("hello", 9)};
    const DictationEntry c{"/one", dictation("hello again", 1)};
    EXPECT_EQ(a, b);
    EXPECT_NE(a, c);
}

TEST(DictationEntry, NamesItsFilesInsideItsFolder)
{
    const DictationEntry entry{"/library/dictations/ABC", dictation("t", 1)};
    EXPECT_EQ(entry.audioURL(), "/library/dictations/ABC/audio.wav");
    EXPECT_EQ(entry.transcriptURL(), "/library/dictations/ABC/transcript.json");
    EXPECT_EQ(entry.id(), entry.transcript.id);
}

/// Sets an environment variable for the life of the object.
class ScopedEnvironment {
public:
    ScopedEnvironment(const char *name, const char *value)
        : name_(name)
    {
        // The old value is copied because setenv may invalidate the pointer getenv returned.
        if (const char *previous = std::getenv(name))
            previous_ = previous;
        setenv(name, value, 1);
        // localtime_r need not reread TZ by itself, so tzset makes the change take effect.
        tzset();
    }
    ~ScopedEnvironment()
    {
        // A variable that was unset before is removed again, not left empty.
        if (previous_)
            setenv(name_, previous_->c_str(), 1);
        else
            unsetenv(name_);
        tzset();
    }

private:
    const char *name_;
    std::optional<std::string> previous_;
};

TEST(DictationEntry, FormatsItsTimeAsShortDateAndTimeInTheUsersZone)
{
    // LC_ALL outranks LC_TIME, so the C locale's month/day/year form holds whatever the user's
    // settings are.
    const ScopedEnvironment locale("LC_ALL", "C");
    const ScopedEnvironment zone("TZ", "UTC-1"); // one hour east of UTC
    // -0.5 floors to 23:59:59 UTC on 31 December 1969, which is 00:59:59 one hour east.
    const std::vector<std::pair<double, const char *>> cases = {
        {1738332309.9, "01/31/25 15:05"},
        {-0.5, "01/01/70 00:59"},
        // Library files may hold any number: outside the calendar the nearest end of it.
        {std::nan(""), "01/01/70 01:00"},
        {-1e300, "01/01/01 01:00"},
        {-std::numeric_limits<double>::infinity(), "01/01/01 01:00"},
    };
    for (const auto &[seconds, text] : cases) {
        auto entry = DictationEntry{"/x", dictation("t", 1)};
        entry.transcript.createdAt = fromSecondsSince1970(seconds);
        EXPECT_EQ(entry.formattedCreatedAt(), text) << seconds;
    }
}

TEST(DictationTranscript, JsonNeedsAllSixKeysAsNamed)
{
    const auto json = R"({"id":"6F1C2A9E-0B7D-4C1E-9A55-1D2E3F405162","createdAt":"2025-01-31T14:05:09Z",
        "text":"hello","language":"en","audioDurationSeconds":1.5,"transcriptionDurationSeconds":0.4})"_json;
    EXPECT_EQ(json.get<DictationTranscript>(), dictation("hello", 1.5));
    EXPECT_EQ(nlohmann::json(dictation("hello", 1.5)).get<DictationTranscript>(), dictation("hello", 1.5));

    auto renamed = json;
    // The value is kept under the wrong name, so only the naming can cause the throw.
    renamed["created_at"] = renamed["createdAt"];
    renamed.erase("createdAt");
    EXPECT_THROW(renamed.get<DictationTranscript>(), DecodingError);
    for (const char *key : {"id", "text", "language", "audioDurationSeconds", "transcriptionDurationSeconds"}) {
        auto missing = json;
        missing.erase(key);
        EXPECT_THROW(missing.get<DictationTranscript>(), DecodingError) << key;
    }
    auto badId = json;
    badId["id"] = "not-a-uuid";
    EXPECT_THROW(badId.get<DictationTranscript>(), DecodingError);
}

} // namespace vesk

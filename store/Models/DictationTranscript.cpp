/*
 * Turns dictation results into JSON and back, and formats their length and creation time for
 * display. Reading goes through the strict field readers, so the first missing or mistyped key
 * throws and ends it. The two display methods work from the stored transcript at each call and
 * keep nothing.
 */
#include "Models/DictationTranscript.h"

#include <clocale>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <locale.h>

#include "Models/JsonFields.h"

namespace vesk {

void to_json(nlohmann::json &json, const DictationTranscript &dictation)
{
    json = {{"id", dictation.id.uppercase()},
            {"createdAt", iso8601(dictation.createdAt)},
            {"text", dictation.text},
            {"language", dictation.language},
            {"audioDurationSeconds", dictation.audioDurationSeconds},
            {"transcriptionDurationSeconds", dictation.transcriptionDurationSeconds}};
}

void from_json(const nlohmann::json &json, DictationTranscript &dictation)
{
    using namespace json_fields;
    // Fields are assigned one by one, so a throw leaves the earlier ones already overwritten.
    dictation.id = requiredUuid(json, "id");
    dictation.createdAt = requiredDate(json, "createdAt");
    dictation.text = requiredString(json, "text");
    dictation.language = requiredString(json, "language");
    dictation.audioDurationSeconds = requiredNumber(json, "audioDurationSeconds");
    dictation.transcriptionDurationSeconds = requiredNumber(json, "transcriptionDurationSeconds");
}

std::string formatMinutesSeconds(double seconds)
{
    long long whole = 0;
    // Casting NaN or a double beyond 64 bits is undefined, so both are settled before the cast;
    // 59.9 then truncates to 59 and prints 0:59.
    if (std::isnan(seconds) || seconds <= 0)
        whole = 0;
    else if (seconds >= 9223372036854775807.0)
        whole = 9223372036854775807LL;
    else
        whole = static_cast<long long>(seconds);
    char text[48];
    std::snprintf(text, sizeof text, "%lld:%02lld", whole / 60, whole % 60);
    return text;
}

std::string DictationEntry::formattedAudioDuration() const
{
    return formatMinutesSeconds(transcript.audioDurationSeconds);
}

std::string DictationEntry::formattedCreatedAt() const
{
    // Floor, not truncation, keeps times before 1970 in their own minute: -0.5 becomes -1, the
    // last second of 1969 in UTC.
    const auto time = std::time_t(std::floor(withinCalendarYears(secondsSince1970(transcript.createdAt))));
    std::tm local{};
    localtime_r(&time, &local);

    locale_t userLocale = newlocale(LC_TIME_MASK, "", locale_t(0));
    // newlocale returns null when the environment names a locale that is not installed.
    if (!userLocale)
        userLocale = newlocale(LC_TIME_MASK, "C", locale_t(0));
    char text[128] = {};
    strftime_l(text, sizeof text, "%x %H:%M", &local, userLocale);
    freelocale(userLocale);
    return text;
}

} // namespace vesk

#pragma once

#include <filesystem>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "Models/Timestamp.h"
#include "Models/Uuid.h"

namespace vesk {

/// The result of one finished dictation. Its id is also the id of its library item.
struct DictationTranscript {
    Uuid id;
    Timestamp createdAt;
    std::string text;
    std::string language;
    double audioDurationSeconds = 0;
    double transcriptionDurationSeconds = 0;

    friend bool operator==(const DictationTranscript &, const DictationTranscript &) = default;
};

/// All six keys are required, named as the fields; "createdAt" is ISO 8601 text.
/// Reading throws DecodingError (Models/JsonFields.h).
void to_json(nlohmann::json &json, const DictationTranscript &dictation);
void from_json(const nlohmann::json &json, DictationTranscript &dictation);

/// A dictation of the history: its result and the folder that holds its audio.
struct DictationEntry {
    std::filesystem::path folder;
    DictationTranscript transcript;

    const Uuid &id() const { return transcript.id; }
    std::filesystem::path audioURL() const { return folder / "audio.wav"; }
    std::filesystem::path transcriptURL() const { return folder / "transcript.json"; }
    Timestamp createdAt() const { return transcript.createdAt; }
    const std::string &text() const { return transcript.text; }
    /// Short date and time in the user's locale (LC_TIME) and time zone.
    std::string formattedCreatedAt() const;
    /// "m:ss" of the audio length; minutes are never carried into hours.
    std::string formattedAudioDuration() const;

    /// Entries are equal when their dictation id and text are: a re-transcribed dictation
    /// differs from its former self, a moved one does not.
    friend bool operator==(const DictationEntry &a, const DictationEntry &b)
    {
        return a.transcript.id == b.transcript.id && a.transcript.text == b.transcript.text;
    }
};

/// "%d:%02d" of whole seconds; negative and non-finite durations read 0:00, durations beyond
/// the 64-bit range are capped there.
std::string formatMinutesSeconds(double seconds);

} // namespace vesk

#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace vesk::testing {

/// Runs a command-line tool found on PATH (ffmpeg, sox, espeak-ng) and returns its standard
/// output; throws std::runtime_error with its standard error when it fails.
std::string runTool(const std::string &name, const std::vector<std::string> &arguments);

/// Writes a 32-bit float WAV file; `samples` are interleaved when `channels` > 1.
void writeFloatWav(const std::filesystem::path &path, const std::vector<float> &samples, int rate, int channels = 1);

/// One turn of a spoken fixture: an espeak-ng voice (with its variant, "en-us+m3") at a
/// pitch (0 to 99) saying `text`.
struct SpokenTurn {
    std::string voice;
    int pitch = 50;
    std::string text;
};

/// A stretch of the fixture's audio in which one speaker talks; times in seconds.
struct ReferenceTurn {
    std::string speaker;
    double start = 0;
    double end = 0;
};

struct SpeechFixture {
    std::vector<float> samples;  ///< 16 kHz mono, peak below 1
    std::vector<ReferenceTurn> turns;
};

/// Nine plain meeting sentences, each about three seconds when spoken, for spoken turns.
const std::vector<std::string> &meetingSentences();

/// Speaks the turns one after another with espeak-ng, resamples each to 16 kHz mono with
/// sox, cuts the synthesiser's leading and trailing silence and joins the turns with
/// `gapSeconds` of silence between them. A speaker is named after its voice and pitch, so
/// one voice at two pitches counts as two speakers. The turns' times are where their speech
/// really lies in the result.
SpeechFixture speakTurns(const std::vector<SpokenTurn> &turns, double gapSeconds,
                         const std::filesystem::path &workFolder);

/// One hour of two espeak-ng voices taking turns (one minute of turns, repeated), 16 kHz mono:
/// long work for the diarizer, made in a temporary folder.
std::vector<float> hourOfTwoVoices();

} // namespace vesk::testing

#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "testing/MediaFixtures.h"

namespace vesk::testing {

/// An espeak-ng voice: its name with a variant ("en-us+m3"), its pitch (0 to 99) and its
/// speed in words a minute.
struct Voice {
    std::string name;
    int pitch = 50;
    int speed = 175;

    /// "en-us+m3/p40/s170": the speaker's name in reference turns.
    std::string label() const;
};

/// Two disjoint sets of voices: the diarizer's settings are chosen on the first; the second
/// tells how well they carry over to voices they were not chosen on.
const std::vector<Voice> &tuningVoices();
const std::vector<Voice> &heldOutVoices();

/// One turn of a planned conversation.
struct PlannedTurn {
    int speaker = 0;        ///< index into Conversation::voices
    std::string text;
    /// Seconds from the end of the turn before to the start of this one; negative when it
    /// starts before the turn before has ended.
    double gapSeconds = 0;
};

/// A conversation fixed by its seed: who takes part, how loud each is, and its turns of
/// about 1 to 10 s with pauses of up to 1 s (some turns start within 0.2 s of the last).
struct Conversation {
    std::string name;
    std::vector<Voice> voices;
    std::vector<double> gainsDb;  ///< each voice's loudness against the first, within ±6 dB
    std::vector<PlannedTurn> turns;
};

/// `speakers` different voices out of `pool` (1 to its size); the same seed gives the same
/// conversation.
Conversation planConversation(const std::string &name, const std::vector<Voice> &pool, int speakers,
                              unsigned seed);

/// The conversations vesk-diarize-eval scores: number `index` of `speakers` voices out of the
/// tuning or the held-out voices; of one speaker, voice `index` alone.
Conversation evaluationConversation(bool heldOut, int speakers, std::size_t index);

/// How the conversation reaches the diarizer.
enum class Channel {
    clean,
    noisy,   ///< steady pink noise 30 dB below the speech throughout
    aac,     ///< through 64 kb/s AAC at 48 kHz and back
};
const char *channelName(Channel channel);

/// The conversation as 16 kHz mono samples with its reference turns. Every spoken turn is
/// kept in `cacheFolder` (made owner-only if missing), so that a second rendering of the same
/// turns runs no synthesiser; turns longer than 10 s are cut there.
SpeechFixture renderConversation(const Conversation &conversation, Channel channel,
                                 const std::filesystem::path &cacheFolder);

} // namespace vesk::testing

namespace vesk::testing {

/// `seconds` of 16 kHz mono made of short phrases (0.3 to 1.5 s, pauses of 0.4 to 1 s) of two
/// made-up voices (buzzes of different pitch and colour) in random order: a quick stand-in for
/// hours of speech in many short pieces.
std::vector<float> shortPhrases(double seconds, unsigned seed);

} // namespace vesk::testing

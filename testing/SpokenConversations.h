#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "testing/MediaFixtures.h"

namespace vesk::testing {

/// Where a voice comes from. The voices of one family share their maker's way of speaking
/// (one synthesiser, or recordings of the same people), so settings chosen on some of them
/// would carry over to the others for that reason alone: the evaluation keeps whole families
/// apart, never single voices.
enum class Family {
    espeakNg,  ///< espeak-ng's formant voices and their variants
    flite,     ///< flite's voices, made from recordings of four people
    festival,  ///< Debian's festival voices, diphone and HTS, made from recordings of other people
    mbrola,    ///< MBROLA's diphone voices, recordings of yet other people, spoken through espeak-ng
    pico,      ///< SVOX Pico's six voices, one recorded speaker for each language
    sam,       ///< SAM's formant voices: the Software Automatic Mouth's presets of its four settings
};
const char *familyName(Family family);

/// The families the diarizer's settings are chosen on, and the ones kept apart from that
/// choice to tell how well the settings carry over to voices they never met.
const std::vector<Family> &tuningFamilies();
const std::vector<Family> &heldOutFamilies();

/// A voice of a family: the synthesiser's name for it ("en-us+m3", "slt", "ked_diphone",
/// "mb-de2-en", "en-GB", "little-robot"),
/// for espeak-ng its pitch (0 to 99) and speed in words a minute, and for any family a shift
/// of its pitch (with its formants, as a smaller or bigger head would sound), a change of its
/// speed made afterwards (pitch kept) and a shift of its formants alone (pitch kept: a vocal
/// tract that much shorter, or longer when negative).
struct Voice {
    Family family = Family::espeakNg;
    std::string name;
    int pitch = 50;
    int speed = 175;
    int semitones = 0;
    double tempo = 1.0;
    int formantCents = 0;

    /// "en-us+m3/p40/s170", "flite:slt/+5st/x1.40", "flite:awb/f+68c": the speaker's name in
    /// reference turns.
    std::string label() const;
    /// About how many words the voice says in a minute.
    double wordsPerMinute() const;
};

/// A family's voices for conversations, each a different speaker at an ordinary pitch and
/// speed.
const std::vector<Voice> &conversationVoices(Family family);
/// A family's voices alone: each conversation voice, then some at unusual pitch and speed,
/// which must still be one speaker each.
std::vector<Voice> loneVoices(Family family);

/// One turn of a planned conversation.
struct PlannedTurn {
    int speaker = 0;        ///< index into Conversation::voices
    std::string text;
    /// Seconds from the end of the turn before to the start of this one; negative when it
    /// starts before the turn before has ended.
    double gapSeconds = 0;
    /// This turn's pitch moved up (or down) by so many cents, formants kept, as a speaker's
    /// pitch moves from one sentence to the next; still the same speaker.
    int cents = 0;
    /// The formants moved with the pitch (sox's pitch bend, as a smaller or bigger head would sound).
    bool formantsToo = false;
    /// The pitch moved by the synthesiser's own pitch setting as it speaks, not afterwards
    /// (espeak-ng's voices, flite's slt, awb and kal16, festival's ked_diphone; speaking
    /// another voice so is an error).
    bool bySynthesiser = false;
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

/// How many conversations of `speakers` voices vesk-diarize-eval scores for the family: one
/// for each lone voice, ten of each larger size the family has voices for, none otherwise.
std::size_t evaluationConversationCount(Family family, int speakers);
/// Number `index` of those: `speakers` of the family's conversation voices, or of one
/// speaker, lone voice `index`.
Conversation evaluationConversation(Family family, int speakers, std::size_t index);

/// Conversations of a kind that meetings hold and the ones above rarely do, each of one family's
/// voices.
enum class Pattern {
    minority3,     ///< one speaker heard for 3 % of the speech, in 3 to 5 turns, beside one or two others
    minority5,     ///< the same at 5 %
    minority8,     ///< the same at 8 %
    intonation,    ///< a lone high voice whose pitch moves up to 3 semitones up or down, 2 or more from turn to turn
    similarVoices, ///< two low voices of one build: formants 4 % apart, pitch 0 to 5 semitones apart
    pitchBends,    ///< intonation's conversations with the formants moved as well (sox's pitch)
    /// intonation's conversations with each turn's pitch set by the synthesiser itself, of the
    /// voices whose synthesiser has a setting for it (espeak-ng's and flite's, festival's
    /// ked_diphone)
    nativeIntonation,
};
const std::vector<Pattern> &patterns();
const char *patternName(Pattern pattern);
/// How many speakers a conversation of the pattern has, in all.
int patternSpeakers(Pattern pattern, std::size_t index);
/// How many conversations of the pattern vesk-diarize-eval scores for the family.
std::size_t patternConversationCount(Family family, Pattern pattern);
/// Number `index` of those. A minority speaker's share is of the spoken time, so the turns are
/// spoken (into `cacheFolder`, as renderConversation does) while they are planned.
Conversation patternConversation(Family family, Pattern pattern, std::size_t index,
                                 const std::filesystem::path &cacheFolder);

/// How the conversation reaches the diarizer.
enum class Channel {
    clean,
    noisy,   ///< steady pink noise 30 dB below the speech throughout
    aac,     ///< through 64 kb/s AAC at 48 kHz and back
};
const char *channelName(Channel channel);

/// The conversation as 16 kHz mono samples with its reference turns. Every spoken turn is
/// kept in `cacheFolder` (made owner-only if missing), so that a second rendering of the same
/// turns runs no synthesiser; turns longer than 10 s are cut there. SAM's voices speak through
/// the node script that the environment's VESK_SAM_VOICE names (testing/sam-voice/say.mjs).
SpeechFixture renderConversation(const Conversation &conversation, Channel channel,
                                 const std::filesystem::path &cacheFolder);

} // namespace vesk::testing

namespace vesk::testing {

/// `seconds` of 16 kHz mono made of short phrases (0.3 to 1.5 s, pauses of 0.4 to 1 s) of two
/// made-up voices (buzzes of different pitch and colour) in random order: a quick stand-in for
/// hours of speech in many short pieces.
std::vector<float> shortPhrases(double seconds, unsigned seed);

} // namespace vesk::testing

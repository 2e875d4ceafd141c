#include "testing/SpokenConversations.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <numeric>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <unistd.h>

#include "testing/TestEnvironment.h"

namespace vesk::testing {

namespace {

namespace fs = std::filesystem;
constexpr int rate = 16000;
constexpr double longestTurnSeconds = 10.0;
/// A lone voice's turns; a conversation of more voices has six for each and two more.
constexpr int loneTurns = 6;
/// The turns of the intonation patterns' lone voice: more than loneTurns, so that its pitch
/// moves often.
constexpr std::size_t intonationTurns = 10;

/// The words the turns are cut from: plain meeting talk.
const std::vector<std::string> &words()
{
    static const std::vector<std::string> list = [] {
        const std::string text =
            "thanks everyone for joining today we have a lot to cover so let us start with the numbers from last "
            "quarter sales went up in the north but the south stayed flat and we think the new pricing is part of "
            "the reason the marketing team wants to try a smaller campaign in two cities before we spend the whole "
            "budget I would like to hear what the support people think because they talk to the customers every "
            "day the biggest complaint is still the time it takes to set up an account and the second one is the "
            "monthly report which many people cannot find we could move the report to the front page and send a "
            "short email when it is ready the engineers say that is about two weeks of work if nothing else comes "
            "up there is also the question of the office move the landlord wants an answer by the end of the month "
            "and the new place is bigger but further from the station some of us would rather work from home two "
            "days a week so maybe we do not need as many desks as we think let us ask everyone in a short survey "
            "and decide at the next meeting one more thing the hiring plan we have three open roles and only one "
            "offer so far the recruiter thinks the salary range is too low for the senior role and I tend to agree "
            "finally please update your tickets before friday so the board report shows where we really are";
        std::vector<std::string> result;
        std::istringstream in(text);
        for (std::string word; in >> word;)
            result.push_back(word);
        return result;
    }();
    return list;
}

std::uint64_t fnv1a(const std::string &text)
{
    std::uint64_t hash = 14695981039346656037ull;
    for (const unsigned char c : text)
        hash = (hash ^ c) * 1099511628211ull;
    return hash;
}

std::string hex(std::uint64_t value)
{
    std::ostringstream out;
    out << std::hex << value;
    return out.str();
}

std::vector<float> readFloats(const fs::path &path)
{
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in)
        throw std::runtime_error("cannot read " + path.string());
    std::vector<float> samples(std::size_t(in.tellg()) / sizeof(float));
    in.seekg(0);
    in.read(reinterpret_cast<char *>(samples.data()), std::streamsize(samples.size() * sizeof(float)));
    return samples;
}

void writeFloats(const fs::path &path, const std::vector<float> &samples)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char *>(samples.data()), std::streamsize(samples.size() * sizeof(float)));
    if (!out)
        throw std::runtime_error("cannot write " + path.string());
}

/// A name for a scratch file that no other thread or process picks at the same time.
fs::path scratch(const fs::path &folder, const std::string &stem, const std::string &extension)
{
    std::ostringstream name;
    name << stem << '-' << ::getpid() << '-' << std::this_thread::get_id() << extension;
    return folder / name.str();
}

/// SAM's presets of its four settings (0 to 255; a higher speed is slower, a higher pitch
/// lower), each a voice of the family under its name.
struct SamPreset {
    const char *name;
    int speed, pitch, mouth, throat;
};
constexpr SamPreset samPresets[] = {
    {"sam", 72, 64, 128, 128},
    {"elf", 72, 64, 160, 110},
    {"little-robot", 92, 60, 190, 190},
    {"stuffy-guy", 82, 72, 105, 110},
    {"little-old-lady", 82, 32, 145, 145},
    {"extra-terrestrial", 100, 64, 200, 150},
};

const SamPreset &samPreset(const std::string &name)
{
    for (const SamPreset &preset : samPresets)
        if (name == preset.name)
            return preset;
    throw std::invalid_argument("SAM has no voice \"" + name + "\"");
}

/// The middle pitch (Hz) of espeak-ng's en-us+f1 at pitch settings 0, 10, … 90 and 99; the
/// other voices move by about the same ratios.
constexpr std::array<double, 11> espeakMiddlePitch{121, 127, 138, 151, 167, 181, 201, 222, 245, 275, 308};

/// The log of the middle pitch at an espeak-ng pitch setting, between the measured ones.
double espeakLogPitch(int setting)
{
    const std::size_t below = std::min<std::size_t>(std::size_t(setting) / 10, 9);
    const double from = double(below) * 10, to = below == 9 ? 99.0 : from + 10;
    const double along = (setting - from) / (to - from);
    return (1 - along) * std::log(espeakMiddlePitch[below]) + along * std::log(espeakMiddlePitch[below + 1]);
}

/// The espeak-ng pitch setting whose middle pitch lies nearest `cents` from that of `setting`.
int espeakSettingMoved(int setting, int cents)
{
    const double target = espeakLogPitch(setting) + cents / 1200.0 * std::log(2.0);
    int best = 0;
    for (int candidate = 1; candidate <= 99; ++candidate)
        if (std::fabs(espeakLogPitch(candidate) - target) < std::fabs(espeakLogPitch(best) - target))
            best = candidate;
    return best;
}

/// The middle pitch (Hz) that a flite or festival voice speaks at unless told otherwise, as its
/// intonation's target mean sets it; 0 for a voice whose synthesiser has no such setting
/// (festival's voices but the diphone voice ked_diphone keep theirs whatever it is set to).
double defaultMiddlePitch(const Voice &voice)
{
    static const std::vector<std::pair<std::string, double>> pitches{
        {"slt", 178}, {"awb", 133}, {"kal16", 86}, {"ked_diphone", 105},
    };
    if (voice.family != Family::flite && voice.family != Family::festival)
        return 0;
    for (const auto &[name, hz] : pitches)
        if (name == voice.name)
            return hz;
    return 0;
}

/// Runs the voice's synthesiser on the text, writing a WAV file; `cents` moves the pitch by the
/// synthesiser's own setting.
void synthesise(const Voice &voice, const std::string &text, const fs::path &wav, const fs::path &cacheFolder,
                int cents)
{
    if (cents != 0 && voice.family != Family::espeakNg && defaultMiddlePitch(voice) == 0)
        throw std::invalid_argument(voice.label() + " has no setting of its pitch");
    const std::string middleHz = std::to_string(defaultMiddlePitch(voice) * std::pow(2.0, cents / 1200.0));
    switch (voice.family) {
    case Family::espeakNg:
        runTool("espeak-ng", {"-v", voice.name, "-p", std::to_string(cents == 0 ? voice.pitch : espeakSettingMoved(voice.pitch, cents)),
                              "-s", std::to_string(voice.speed), "-w", wav.string(), text});
        return;
    case Family::flite: {
        std::vector<std::string> arguments{"-voice", voice.name};
        if (cents != 0)
            arguments.insert(arguments.end(), {"--setf", "int_f0_target_mean=" + middleHz});
        arguments.insert(arguments.end(), {"-t", text, "-o", wav.string()});
        runTool("flite", arguments);
        return;
    }
    case Family::festival: {
        // The voice's name comes from the tables below, never from outside.
        const fs::path script = scratch(cacheFolder, "turn", ".txt");
        std::ofstream(script) << text << '\n';
        std::vector<std::string> arguments{"-eval", "(voice_" + voice.name + ")"};
        if (cents != 0)
            arguments.insert(arguments.end(),
                             {"-eval", "(set! int_lr_params (cons (list 'target_f0_mean " + middleHz + ") int_lr_params))"});
        arguments.insert(arguments.end(), {"-o", wav.string(), script.string()});
        runTool("text2wave", arguments);
        fs::remove(script);
        return;
    }
    case Family::mbrola:
        runTool("espeak-ng", {"-v", voice.name, "-w", wav.string(), text});
        return;
    case Family::pico:
        runTool("pico2wave", {"-l", voice.name, "-w", wav.string(), text});
        return;
    case Family::sam: {
        const SamPreset &preset = samPreset(voice.name);
        runTool("node", {environmentPath("VESK_SAM_VOICE"), "--speed", std::to_string(preset.speed), "--pitch",
                         std::to_string(preset.pitch), "--mouth", std::to_string(preset.mouth), "--throat",
                         std::to_string(preset.throat), "--", wav.string(), text});
        return;
    }
    }
}

/// One turn spoken by one voice (moved by `cents`, formants too or not, by the synthesiser or
/// afterwards, see PlannedTurn), without the synthesiser's silence before and after, at most ten
/// seconds, from the cache when it was spoken before.
std::vector<float> speak(const Voice &voice, const std::string &text, const fs::path &cacheFolder, int cents = 0,
                         bool formantsToo = false, bool bySynthesiser = false)
{
    const std::string key = voice.label() + "|" + text
                          + (cents != 0 ? "|" + std::to_string(cents) + (bySynthesiser ? "c/s" : formantsToo ? "c" : "c/f")
                                        : "");
    const fs::path cached = cacheFolder / (hex(fnv1a(key)) + ".f32");
    if (fs::exists(cached))
        return readFloats(cached);

    const fs::path wav = scratch(cacheFolder, "turn", ".wav");
    const fs::path raw = scratch(cacheFolder, "turn", ".f32");
    synthesise(voice, text, wav, cacheFolder, bySynthesiser ? cents : 0);
    const int after = bySynthesiser ? 0 : cents;
    std::vector<std::string> sox{wav.string(), "-r", std::to_string(rate), "-c", "1", "-t", "f32", raw.string()};
    // sox moves pitch and formants together; the pitch alone moves with Rubber Band (through
    // ffmpeg), formants kept, and the formants alone by moving both and then the pitch back.
    if (const int shift = 100 * voice.semitones + voice.formantCents + (formantsToo ? after : 0); shift != 0)
        sox.insert(sox.end(), {"pitch", std::to_string(shift)});
    if (voice.tempo != 1.0)
        sox.insert(sox.end(), {"tempo", "-s", std::to_string(voice.tempo)});
    runTool("sox", sox);
    if (const int pitchAlone = (formantsToo ? 0 : after) - voice.formantCents; pitchAlone != 0) {
        const fs::path moved = scratch(cacheFolder, "moved", ".f32");
        runTool("ffmpeg", {"-nostdin", "-loglevel", "error", "-y", "-f", "f32le", "-ar", std::to_string(rate), "-ac",
                           "1", "-i", raw.string(), "-af",
                           "rubberband=pitch=" + std::to_string(std::pow(2.0, pitchAlone / 1200.0)) + ":formant=preserved",
                           "-f", "f32le", moved.string()});
        fs::rename(moved, raw);
    }
    std::vector<float> speech = readFloats(raw);
    fs::remove(wav);
    fs::remove(raw);

    std::size_t first = 0, last = speech.size();
    while (first < last && std::fabs(speech[first]) < 1e-3f)
        ++first;
    while (last > first && std::fabs(speech[last - 1]) < 1e-3f)
        --last;
    if (first == last)
        throw std::runtime_error(std::string(familyName(voice.family)) + " said nothing in " + voice.label());
    last = std::min(last, first + std::size_t(longestTurnSeconds * rate));
    speech = std::vector<float>(speech.begin() + std::ptrdiff_t(first), speech.begin() + std::ptrdiff_t(last));

    // Written under a private name and renamed, so that a reader never sees half a file.
    const fs::path partial = scratch(cacheFolder, hex(fnv1a(key)), ".partial");
    writeFloats(partial, speech);
    fs::rename(partial, cached);
    return speech;
}

double rms(const std::vector<float> &samples)
{
    double sum = 0;
    for (const float s : samples)
        sum += double(s) * s;
    return samples.empty() ? 0 : std::sqrt(sum / double(samples.size()));
}

/// Steady pink noise (Paul Kellet's filter over white noise), unit RMS.
std::vector<float> pinkNoise(std::size_t count, unsigned seed)
{
    std::mt19937 random(seed);
    std::normal_distribution<double> white(0.0, 1.0);
    std::vector<float> noise(count);
    double b0 = 0, b1 = 0, b2 = 0, b3 = 0, b4 = 0, b5 = 0, b6 = 0;
    for (float &sample : noise) {
        const double w = white(random);
        b0 = 0.99886 * b0 + w * 0.0555179;
        b1 = 0.99332 * b1 + w * 0.0750759;
        b2 = 0.96900 * b2 + w * 0.1538520;
        b3 = 0.86650 * b3 + w * 0.3104856;
        b4 = 0.55000 * b4 + w * 0.5329522;
        b5 = -0.7616 * b5 - w * 0.0168980;
        sample = float(b0 + b1 + b2 + b3 + b4 + b5 + b6 + w * 0.5362);
        b6 = w * 0.115926;
    }
    const double level = rms(noise);
    for (float &sample : noise)
        sample = float(sample / level);
    return noise;
}

std::vector<float> throughAac(const std::vector<float> &samples, const fs::path &cacheFolder)
{
    const fs::path wav = scratch(cacheFolder, "mix", ".wav");
    const fs::path m4a = scratch(cacheFolder, "mix", ".m4a");
    const fs::path raw = scratch(cacheFolder, "mix", ".f32");
    writeFloatWav(wav, samples, rate);
    runTool("ffmpeg", {"-nostdin", "-loglevel", "error", "-y", "-i", wav.string(), "-ar", "48000", "-c:a", "aac",
                       "-b:a", "64k", m4a.string()});
    runTool("ffmpeg", {"-nostdin", "-loglevel", "error", "-y", "-i", m4a.string(), "-ac", "1", "-ar",
                       std::to_string(rate), "-f", "f32le", raw.string()});
    std::vector<float> decoded = readFloats(raw);
    for (const fs::path &file : {wav, m4a, raw})
        fs::remove(file);
    decoded.resize(samples.size());
    return decoded;
}

} // namespace

const char *familyName(Family family)
{
    switch (family) {
    case Family::espeakNg: return "espeak-ng";
    case Family::flite: return "flite";
    case Family::festival: return "festival";
    case Family::mbrola: return "mbrola";
    case Family::pico: return "pico";
    case Family::sam: return "sam";
    }
    return "";
}

const std::vector<Family> &tuningFamilies()
{
    static const std::vector<Family> families{Family::espeakNg, Family::flite, Family::festival};
    return families;
}

const std::vector<Family> &heldOutFamilies()
{
    static const std::vector<Family> families{Family::mbrola, Family::pico, Family::sam};
    return families;
}

std::string Voice::label() const
{
    std::string label = family == Family::espeakNg
                          ? name + "/p" + std::to_string(pitch) + "/s" + std::to_string(speed)
                          : std::string(familyName(family)) + ":" + name;
    if (semitones != 0)
        label += (semitones > 0 ? "/+" : "/") + std::to_string(semitones) + "st";
    if (tempo != 1.0) {
        char factor[16];
        std::snprintf(factor, sizeof factor, "/x%.2f", tempo);
        label += factor;
    }
    if (formantCents != 0)
        label += (formantCents > 0 ? "/f+" : "/f") + std::to_string(formantCents) + "c";
    return label;
}

double Voice::wordsPerMinute() const
{
    return (family == Family::espeakNg ? double(speed) : 165.0) * tempo;
}

const std::vector<Voice> &conversationVoices(Family family)
{
    using enum Family;
    static const std::vector<Voice> espeak{
        {espeakNg, "en-us+m3", 40, 170},          {espeakNg, "en-us+f4", 70, 175},
        {espeakNg, "en-gb-x-rp+m1", 55, 165},     {espeakNg, "en-gb-scotland+m5", 35, 180},
        {espeakNg, "en-029+f2", 60, 160},         {espeakNg, "de+m2", 45, 185},
        {espeakNg, "fr-fr+f3", 75, 170},          {espeakNg, "en-gb+Andy", 50, 190},
        {espeakNg, "es+m7", 30, 160},             {espeakNg, "en-us-nyc+Annie", 65, 180},
        {espeakNg, "nl+m4", 48, 150},             {espeakNg, "sv+f5", 80, 175},
        {espeakNg, "en-gb-x-gbclan+m2", 42, 175}, {espeakNg, "en-us+f1", 68, 185},
        {espeakNg, "en-gb-x-gbcwmd+m6", 38, 160}, {espeakNg, "en-us+Michael", 52, 170},
        {espeakNg, "it+m1", 44, 180},             {espeakNg, "pt+f4", 62, 170},
        {espeakNg, "pl+m3", 58, 155},             {espeakNg, "en-029+Alex", 36, 190},
        {espeakNg, "fi+f5", 78, 160},             {espeakNg, "en-us+klatt", 47, 175},
        {espeakNg, "cs+linda", 66, 185},
    };
    // flite's 8 kHz "kal" is left out: the 16 kHz one is the same voice.
    static const std::vector<Voice> fliteVoices{
        {flite, "kal16"}, {flite, "awb"}, {flite, "rms"}, {flite, "slt"},
    };
    // Debian's festival voices but "kal" and "slt", whose speakers flite's voices share. The
    // voices of other languages read the English text by their own rules: a foreign accent.
    static const std::vector<Voice> festivalVoices{
        {festival, "ked_diphone"},    {festival, "upc_ca_ona_hts"},     {festival, "czech_dita"},
        {festival, "czech_krb"},      {festival, "czech_machac"},       {festival, "czech_ph"},
        {festival, "msu_ru_nsh_clunits"}, {festival, "suo_fi_lj_diphone"}, {festival, "hy_fi_mv_diphone"},
        {festival, "lp_diphone"},     {festival, "pc_diphone"},
    };
    // MBROLA's voices that read English: its English ones and the others' English variants,
    // which keep their speaker's voice and bring an accent.
    static const std::vector<Voice> mbrolaVoices{
        {mbrola, "mb-us1"},    {mbrola, "mb-us2"},    {mbrola, "mb-us3"},    {mbrola, "mb-en1"},
        {mbrola, "mb-af1-en"}, {mbrola, "mb-de1-en"}, {mbrola, "mb-de2-en"}, {mbrola, "mb-de4-en"},
        {mbrola, "mb-de5-en"}, {mbrola, "mb-de6-en"}, {mbrola, "mb-fr1-en"}, {mbrola, "mb-fr4-en"},
        {mbrola, "mb-gr2-en"}, {mbrola, "mb-hu1-en"}, {mbrola, "mb-nl2-en"}, {mbrola, "mb-pl1-en"},
        {mbrola, "mb-ro1-en"}, {mbrola, "mb-sw1-en"}, {mbrola, "mb-sw2-en"},
    };
    static const std::vector<Voice> picoVoices{
        {pico, "en-US"}, {pico, "en-GB"}, {pico, "de-DE"}, {pico, "es-ES"}, {pico, "fr-FR"}, {pico, "it-IT"},
    };
    static const std::vector<Voice> samVoices = [] {
        std::vector<Voice> voices;
        for (const SamPreset &preset : samPresets)
            voices.push_back({sam, preset.name});
        return voices;
    }();
    switch (family) {
    case espeakNg: return espeak;
    case flite: return fliteVoices;
    case festival: return festivalVoices;
    case mbrola: return mbrolaVoices;
    case pico: return picoVoices;
    case sam: return samVoices;
    }
    return espeak;
}

std::vector<Voice> loneVoices(Family family)
{
    std::vector<Voice> voices = conversationVoices(family);
    // Three of the family's voices again, at the ends of what a person could sound like: far
    // lower and slower, far higher and faster, high and slow.
    const std::size_t count = voices.size();
    for (std::size_t i = 0; i < 3; ++i) {
        Voice voice = voices[(i * 5 + 1) % count];
        if (family == Family::espeakNg) {
            voice.pitch = i == 1 ? 99 : i == 2 ? 90 : 2;
            voice.speed = i == 1 ? 300 : 110;
        } else {
            voice.semitones = i == 0 ? -6 : 6;
            voice.tempo = i == 1 ? 1.5 : 0.7;
        }
        voices.push_back(voice);
    }
    return voices;
}

const char *channelName(Channel channel)
{
    switch (channel) {
    case Channel::clean: return "clean";
    case Channel::noisy: return "noise -30 dB";
    case Channel::aac: return "AAC 64 kb/s";
    }
    return "";
}

namespace {

/// About `seconds` of words for the voice, from a random place in the text.
std::string turnText(const Voice &voice, double seconds, std::mt19937 &random)
{
    const auto count = std::max<std::size_t>(2, std::size_t(std::lround(seconds * voice.wordsPerMinute() / 60.0 * 0.85)));
    const std::size_t start = std::uniform_int_distribution<std::size_t>(0, words().size() - count - 1)(random);
    std::string text;
    for (std::size_t w = start; w < start + count; ++w)
        text += (text.empty() ? "" : " ") + words()[w];
    return text;
}

/// The pause before a turn: some turns start within 0.2 s of the last, before or after its end.
double gapBefore(std::mt19937 &random)
{
    const auto uniform = [&](double low, double high) { return std::uniform_real_distribution<double>(low, high)(random); };
    const double kind = uniform(0, 1);
    return kind < 0.15 ? -uniform(0.0, 0.2) : kind < 0.3 ? uniform(0.0, 0.2) : uniform(0.2, 1.0);
}

} // namespace

Conversation planConversation(const std::string &name, const std::vector<Voice> &pool, int speakers, unsigned seed)
{
    if (speakers < 1 || std::size_t(speakers) > pool.size())
        throw std::invalid_argument("a conversation needs 1 to " + std::to_string(pool.size()) + " speakers");
    std::mt19937 random(seed);
    const auto uniform = [&](double low, double high) { return std::uniform_real_distribution<double>(low, high)(random); };
    const auto below = [&](std::size_t count) { return std::uniform_int_distribution<std::size_t>(0, count - 1)(random); };

    Conversation conversation;
    conversation.name = name;
    std::vector<std::size_t> order(pool.size());
    std::iota(order.begin(), order.end(), 0);
    std::shuffle(order.begin(), order.end(), random);
    for (int k = 0; k < speakers; ++k) {
        conversation.voices.push_back(pool[order[std::size_t(k)]]);
        conversation.gainsDb.push_back(k == 0 ? 0.0 : uniform(-6.0, 6.0));
    }

    const int turnCount = speakers == 1 ? loneTurns : loneTurns * speakers + 2;
    int speaker = int(below(std::size_t(speakers)));
    for (int t = 0; t < turnCount; ++t) {
        if (t > 0 && speakers > 1) {
            // Everyone speaks early on; after that anyone but the one who just spoke.
            int next = t < speakers ? -1 : int(below(std::size_t(speakers - 1)));
            if (next < 0) {
                for (int k = 0; k < speakers && next < 0; ++k) {
                    bool spoke = false;
                    for (const PlannedTurn &turn : conversation.turns)
                        spoke = spoke || turn.speaker == k;
                    if (!spoke)
                        next = k;
                }
            } else if (next >= speaker) {
                ++next;
            }
            speaker = next;
        }
        PlannedTurn turn;
        turn.speaker = speaker;
        turn.text = turnText(conversation.voices[std::size_t(speaker)], uniform(1.0, longestTurnSeconds), random);
        turn.gapSeconds = gapBefore(random);
        conversation.turns.push_back(std::move(turn));
    }
    return conversation;
}

std::size_t evaluationConversationCount(Family family, int speakers)
{
    if (speakers == 1)
        return loneVoices(family).size();
    return std::size_t(speakers) <= conversationVoices(family).size() ? 10 : 0;
}

Conversation evaluationConversation(Family family, int speakers, std::size_t index)
{
    const std::string name = std::string(familyName(family)) + "-" + std::to_string(speakers) + "-" + std::to_string(index);
    const auto seed = unsigned(100000 * int(family) + 1000 * speakers + int(index));
    return speakers == 1 ? planConversation(name, {loneVoices(family).at(index)}, 1, seed)
                         : planConversation(name, conversationVoices(family), speakers, seed);
}

namespace {

/// A family's high voices: its women's voices as they are and two of the others 5 semitones
/// higher, formants too (a child's voice, or a woman's).
std::vector<Voice> highVoices(Family family)
{
    static const std::vector<std::string> women{
        // espeak-ng's female variants
        "+f", "Annie", "linda",
        // flite, festival, MBROLA
        "slt", "upc_ca_ona_hts", "czech_dita", "mb-us1", "mb-de1-en", "mb-fr4-en",
        // all of SVOX Pico's, and SAM's highest
        "en-US", "en-GB", "de-DE", "es-ES", "fr-FR", "it-IT", "little-old-lady", "elf",
    };
    std::vector<Voice> high, raised;
    for (const Voice &voice : conversationVoices(family)) {
        const bool woman = std::any_of(women.begin(), women.end(), [&](const std::string &part) {
            return voice.name.find(part) != std::string::npos;
        });
        if (woman) {
            high.push_back(voice);
        } else if (raised.size() < 2) {
            raised.push_back(voice);
            raised.back().semitones = 5;
        }
    }
    high.insert(high.end(), raised.begin(), raised.end());
    return high;
}

/// A family's low voices: its men's voices (or for a family of women's voices, two of them
/// 5 semitones lower).
std::vector<Voice> lowVoices(Family family)
{
    using enum Family;
    static const std::vector<std::string> men{
        "en-us+m3", "en-gb-x-rp+m1", "de+m2", "es+m7", "nl+m4", "en-gb-x-gbcwmd+m6", "it+m1", "pl+m3",
        "kal16", "awb", "rms", "ked_diphone", "czech_machac", "msu_ru_nsh_clunits", "pc_diphone",
        "mb-us2", "mb-us3", "mb-en1", "mb-de2-en", "sam", "stuffy-guy",
    };
    std::vector<Voice> low;
    for (const Voice &voice : conversationVoices(family))
        if (std::find(men.begin(), men.end(), voice.name) != men.end())
            low.push_back(voice);
    if (low.empty())
        for (std::size_t i = 0; i < 2 && i < conversationVoices(family).size(); ++i) {
            low.push_back(conversationVoices(family)[i]);
            low.back().semitones = -5;
        }
    return low;
}

/// Which of the family's high voices have a setting of their pitch in their synthesiser.
std::vector<std::size_t> nativeVoices(Family family)
{
    const std::vector<Voice> high = highVoices(family);
    std::vector<std::size_t> indices;
    for (std::size_t i = 0; i < high.size(); ++i)
        if (family == Family::espeakNg || defaultMiddlePitch(high[i]) != 0)
            indices.push_back(i);
    return indices;
}

double minorityShare(Pattern pattern)
{
    return pattern == Pattern::minority3 ? 0.03 : pattern == Pattern::minority5 ? 0.05 : 0.08;
}

/// The minority speaker is the last voice. Its turns and those of the others come from
/// random streams of their own, so that the conversations of one index at 3, 5 and 8 % share
/// their turns and differ only in how many of the others' turns they hold.
Conversation minorityConversation(Family family, Pattern pattern, std::size_t index, const fs::path &cacheFolder)
{
    const double share = minorityShare(pattern);
    const unsigned seed = unsigned(100000 * int(family) + 90000 + int(index));
    std::mt19937 random(seed), majorityWords(seed + 1000), pauses(seed + 2000);
    const auto uniform = [](std::mt19937 &source, double low, double high) {
        return std::uniform_real_distribution<double>(low, high)(source);
    };
    const int others = 1 + int(index % 2);
    const int minorityTurns = 3 + 2 * int(index / 2 % 2);

    Conversation conversation;
    conversation.name = std::string(familyName(family)) + "-" + patternName(pattern) + "-" + std::to_string(index);
    std::vector<Voice> pool = conversationVoices(family);
    std::shuffle(pool.begin(), pool.end(), random);
    for (int k = 0; k <= others; ++k) {
        conversation.voices.push_back(pool[std::size_t(k)]);
        conversation.gainsDb.push_back(k == 0 ? 0.0 : uniform(random, -6.0, 6.0));
    }
    const auto seconds = [&](const PlannedTurn &turn) {
        return double(speak(conversation.voices[std::size_t(turn.speaker)], turn.text, cacheFolder).size()) / rate;
    };

    std::vector<PlannedTurn> minority;
    double minoritySeconds = 0;
    for (int t = 0; t < minorityTurns; ++t) {
        PlannedTurn turn;
        turn.speaker = others;
        turn.text = turnText(conversation.voices.back(), uniform(random, 2.5, 5.0), random);
        minoritySeconds += seconds(turn);
        minority.push_back(std::move(turn));
    }
    // The others speak, taking turns, until the minority's share is reached.
    const double othersSeconds = minoritySeconds * (1 - share) / share;
    std::vector<PlannedTurn> majority;
    for (double spoken = 0; spoken < othersSeconds;) {
        PlannedTurn turn;
        turn.speaker = int(majority.size() % std::size_t(others));
        turn.text = turnText(conversation.voices[std::size_t(turn.speaker)], uniform(majorityWords, 3.0, longestTurnSeconds),
                             majorityWords);
        const double length = seconds(turn);
        if (spoken + length / 2 > othersSeconds && !majority.empty())
            break;
        spoken += length;
        majority.push_back(std::move(turn));
    }
    // The minority's turns spread over the conversation, never first.
    std::size_t next = 0;
    for (std::size_t m = 0; m < majority.size(); ++m) {
        conversation.turns.push_back(majority[m]);
        while (next < minority.size() && (m + 1) * (minority.size() + 1) >= (next + 1) * majority.size())
            conversation.turns.push_back(minority[next++]);
    }
    while (next < minority.size())
        conversation.turns.push_back(minority[next++]);
    for (PlannedTurn &turn : conversation.turns)
        turn.gapSeconds = gapBefore(pauses);
    return conversation;
}

} // namespace

const std::vector<Pattern> &patterns()
{
    using enum Pattern;
    static const std::vector<Pattern> all{minority3, minority5,  minority8,       intonation,
                                          pitchBends, similarVoices, nativeIntonation};
    return all;
}

const char *patternName(Pattern pattern)
{
    switch (pattern) {
    case Pattern::minority3: return "minority 3 %";
    case Pattern::minority5: return "minority 5 %";
    case Pattern::minority8: return "minority 8 %";
    case Pattern::intonation: return "intonation";
    case Pattern::pitchBends: return "pitch bends";
    case Pattern::similarVoices: return "similar voices";
    case Pattern::nativeIntonation: return "native intonation";
    }
    return "";
}

int patternSpeakers(Pattern pattern, std::size_t index)
{
    switch (pattern) {
    case Pattern::intonation:
    case Pattern::pitchBends:
    case Pattern::nativeIntonation: return 1;
    case Pattern::similarVoices: return 2;
    default: return 2 + int(index % 2);
    }
}

std::size_t patternConversationCount(Family family, Pattern pattern)
{
    switch (pattern) {
    case Pattern::intonation:
    case Pattern::pitchBends: return highVoices(family).size();
    case Pattern::nativeIntonation: return nativeVoices(family).size();
    case Pattern::similarVoices: return family == Family::espeakNg ? 10 : 6;
    default: return 4;
    }
}

Conversation patternConversation(Family family, Pattern pattern, std::size_t index, const fs::path &cacheFolder)
{
    const std::string name = std::string(familyName(family)) + "-" + patternName(pattern) + "-" + std::to_string(index);
    const bool intonationLike = pattern == Pattern::intonation || pattern == Pattern::pitchBends
                             || pattern == Pattern::nativeIntonation;
    const Pattern turnsOf = intonationLike ? Pattern::intonation : pattern;
    // The intonation patterns' conversations of one voice share their turns.
    const std::size_t voiceIndex = pattern == Pattern::nativeIntonation ? nativeVoices(family).at(index) : index;
    const auto seed = unsigned(100000 * int(family) + 80000 + 1000 * int(turnsOf) + int(voiceIndex));
    switch (pattern) {
    case Pattern::intonation:
    case Pattern::pitchBends:
    case Pattern::nativeIntonation: {
        Conversation conversation = planConversation(name, {highVoices(family).at(voiceIndex)}, 1, seed);
        const PlannedTurn last = conversation.turns.back();
        conversation.turns.resize(intonationTurns, last);
        std::mt19937 random(seed);
        int before = 0;
        for (PlannedTurn &turn : conversation.turns) {
            // Each turn 3 semitones at most above or below the voice, 2 or more from the last.
            do
                turn.cents = std::uniform_int_distribution<int>(-300, 300)(random);
            while (std::abs(turn.cents - before) < 200);
            before = turn.cents;
            turn.formantsToo = pattern == Pattern::pitchBends;
            turn.bySynthesiser = pattern == Pattern::nativeIntonation;
        }
        // The turns added above repeat the last one's words: they get new ones.
        for (auto t = std::size_t(loneTurns); t < conversation.turns.size(); ++t)
            conversation.turns[t].text = turnText(conversation.voices.front(), std::uniform_real_distribution<double>(1.0, longestTurnSeconds)(random), random);
        return conversation;
    }
    case Pattern::similarVoices: {
        if (family == Family::espeakNg && index == 0) {
            // Two of the family's voices that sound alike.
            const std::vector<Voice> &pool = conversationVoices(family);
            std::vector<Voice> pair;
            for (const Voice &voice : pool)
                if (voice.name == "en-gb-scotland+m5" || voice.name == "fr-fr+f3")
                    pair.push_back(voice);
            return planConversation(name, pair, 2, seed);
        }
        // One low voice and another of it with formants 4 % higher (68 cents) and its pitch
        // 0, 3 or 5 semitones higher.
        const std::vector<Voice> low = lowVoices(family);
        const Voice base = low.at(index % low.size());
        Voice other = base;
        const int semitones = std::array{0, 3, 5}[index % 3];
        other.semitones += semitones;
        other.formantCents = 68 - 100 * semitones;
        return planConversation(name, {base, other}, 2, seed);
    }
    default:
        return minorityConversation(family, pattern, index, cacheFolder);
    }
}

SpeechFixture renderConversation(const Conversation &conversation, Channel channel, const fs::path &cacheFolder)
{
    if (!fs::exists(cacheFolder)) {
        fs::create_directories(cacheFolder);
        fs::permissions(cacheFolder, fs::perms::owner_all);
    }
    constexpr double speechRms = 0.05;  // about -26 dBFS
    SpeechFixture fixture;
    std::size_t end = 0;
    for (std::size_t t = 0; t < conversation.turns.size(); ++t) {
        const PlannedTurn &turn = conversation.turns[t];
        std::vector<float> speech = speak(conversation.voices[std::size_t(turn.speaker)], turn.text, cacheFolder,
                                          turn.cents, turn.formantsToo, turn.bySynthesiser);
        const double gain = speechRms / std::max(rms(speech), 1e-9)
                          * std::pow(10.0, conversation.gainsDb[std::size_t(turn.speaker)] / 20.0);
        const auto gap = std::ptrdiff_t(std::lround(turn.gapSeconds * rate));
        const std::size_t start = t == 0 ? 0 : std::size_t(std::max<std::ptrdiff_t>(0, std::ptrdiff_t(end) + gap));
        fixture.samples.resize(std::max(fixture.samples.size(), start + speech.size()), 0.0f);
        for (std::size_t i = 0; i < speech.size(); ++i)
            fixture.samples[start + i] += float(speech[i] * gain);
        end = start + speech.size();
        fixture.turns.push_back({conversation.voices[std::size_t(turn.speaker)].label(), double(start) / rate,
                                 double(end) / rate});
    }
    // Half a second of quiet on both sides, as a recording has.
    const std::size_t margin = rate / 2;
    fixture.samples.insert(fixture.samples.begin(), margin, 0.0f);
    fixture.samples.resize(fixture.samples.size() + margin, 0.0f);
    for (ReferenceTurn &turn : fixture.turns) {
        turn.start += 0.5;
        turn.end += 0.5;
    }

    if (channel == Channel::noisy) {
        const std::vector<float> noise = pinkNoise(fixture.samples.size(), unsigned(fnv1a(conversation.name)));
        const float level = float(speechRms * std::pow(10.0, -30.0 / 20.0));
        for (std::size_t i = 0; i < noise.size(); ++i)
            fixture.samples[i] += level * noise[i];
    }
    float peak = 0;
    for (const float sample : fixture.samples)
        peak = std::max(peak, std::fabs(sample));
    if (peak > 0.9f)
        for (float &sample : fixture.samples)
            sample *= 0.9f / peak;
    if (channel == Channel::aac)
        fixture.samples = throughAac(fixture.samples, cacheFolder);
    return fixture;
}

} // namespace vesk::testing

namespace vesk::testing {

std::vector<float> shortPhrases(double seconds, unsigned seed)
{
    // Two seconds of each voice, made once: harmonics of its pitch with its own tilt.
    std::vector<std::vector<float>> voices;
    for (const auto &[pitch, tilt] : {std::pair{110.0, 0.9}, std::pair{230.0, 0.6}}) {
        std::vector<float> voice(2 * rate);
        for (std::size_t i = 0; i < voice.size(); ++i) {
            const double t = double(i) / rate;
            const double f0 = pitch;
            double sum = 0, amplitude = 1;
            for (int h = 1; h * pitch < 7000; ++h, amplitude *= tilt)
                sum += amplitude * std::sin(2 * M_PI * f0 * h * t);
            voice[i] = float(0.1 * sum);
        }
        voices.push_back(std::move(voice));
    }
    std::mt19937 random(seed);
    const auto uniform = [&](double low, double high) { return std::uniform_real_distribution<double>(low, high)(random); };
    const auto total = std::size_t(seconds * rate);
    std::vector<float> samples;
    samples.reserve(total);
    while (samples.size() < total) {
        const std::vector<float> &voice = voices[random() % 2];
        const auto length = std::size_t(uniform(0.3, 1.5) * rate);
        const std::size_t offset = random() % (voice.size() - length);
        for (std::size_t i = 0; i < length && samples.size() < total; ++i) {
            const double fade = std::min({1.0, double(i) / 160, double(length - i) / 160});
            samples.push_back(float(fade * voice[offset + i]));
        }
        samples.resize(std::min(total, samples.size() + std::size_t(uniform(0.4, 1.0) * rate)), 0.0f);
    }
    return samples;
}

} // namespace vesk::testing

/*
 * Makes speech and WAV fixtures by running command-line tools and working on the raw samples they
 * leave. speakTurns() sends each turn through espeak-ng and sox into files in the work folder,
 * reads the floats back, trims them and appends them to one buffer, taking the turn times from the
 * buffer's length. hourOfTwoVoices() repeats one such result. A missing or failing tool ends in
 * std::runtime_error.
 */
#include "testing/MediaFixtures.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <unistd.h>

#include "testing/Subprocess.h"
#include "testing/TemporaryFolder.h"

namespace vesk::testing {

namespace {

std::filesystem::path findTool(const std::string &name)
{
    const char *path = std::getenv("PATH");
    std::stringstream folders(path ? path : "/usr/bin:/bin");
    std::string folder;
    while (std::getline(folders, folder, ':')) {
        const std::filesystem::path candidate = std::filesystem::path(folder) / name;
        // Empty PATH entries are skipped, and the first folder with an executable of that name
        // wins.
        if (!folder.empty() && ::access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    throw std::runtime_error(name + " is not installed (scripts/setup installs it)");
}

template <typename T>
void put(std::ofstream &out, T value)
{
    // The bytes go out in the host's order, so the little-endian WAV fields rely on a
    // little-endian machine.
    out.write(reinterpret_cast<const char *>(&value), sizeof value);
}

std::vector<float> readRawFloats(const std::filesystem::path &path)
{
    // Opening at the end makes tellg() the file size; 64000 bytes become 16000 samples. The seek
    // back to the start must come before the read.
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in)
        throw std::runtime_error("cannot read " + path.string());
    std::vector<float> samples(static_cast<std::size_t>(in.tellg()) / sizeof(float));
    in.seekg(0);
    in.read(reinterpret_cast<char *>(samples.data()), std::streamsize(samples.size() * sizeof(float)));
    return samples;
}

} // namespace

std::string runTool(const std::string &name, const std::vector<std::string> &arguments)
{
    const ProcessResult result = runProcess(findTool(name), arguments);
    if (result.exitStatus != 0)
        throw std::runtime_error(name + " failed (" + std::to_string(result.exitStatus) + "): " + result.standardError);
    return result.standardOutput;
}

void writeFloatWav(const std::filesystem::path &path, const std::vector<float> &samples, int rate, int channels)
{
    std::ofstream out(path, std::ios::binary);
    const auto dataBytes = static_cast<std::uint32_t>(samples.size() * sizeof(float));
    out.write("RIFF", 4);
    // The RIFF size leaves out its own first 8 bytes: a 44-byte header gives 36 plus the data. Two
    // samples make 8 data bytes and a size of 44.
    put<std::uint32_t>(out, 36 + dataBytes);
    out.write("WAVEfmt ", 8);
    put<std::uint32_t>(out, 16);
    put<std::uint16_t>(out, 3);  // IEEE float
    put<std::uint16_t>(out, static_cast<std::uint16_t>(channels));
    put<std::uint32_t>(out, static_cast<std::uint32_t>(rate));
    // Bytes per second, then bytes per frame: 16000 Hz mono gives 64000 and 4.
    put<std::uint32_t>(out, static_cast<std::uint32_t>(rate * channels * 4));
    put<std::uint16_t>(out, static_cast<std::uint16_t>(channels * 4));
    put<std::uint16_t>(out, 32);
    out.write("data", 4);
    put<std::uint32_t>(out, dataBytes);
    out.write(reinterpret_cast<const char *>(samples.data()), dataBytes);
    if (!out)
        throw std::runtime_error("cannot write " + path.string());
}

const std::vector<std::string> &meetingSentences()
{
    static const std::vector<std::string> lines{
        "The quarterly numbers look better than we expected this time",
        "I think we should move the launch to the second week of March",
        "Can you send me the slides before the meeting tomorrow morning",
        "We still need someone to review the budget for the new office",
        "That sounds good to me but let us check with the design team first",
        "The customer asked for a demo of the reporting features next week",
        "Our server costs went down after we moved the database last month",
        "Please remember to update the tickets before the end of the day",
        "I will call the supplier and ask about the delivery dates again",
    };
    return lines;
}

SpeechFixture speakTurns(const std::vector<SpokenTurn> &turns, double gapSeconds,
                         const std::filesystem::path &workFolder)
{
    constexpr int rate = 16000;
    // Half a second at 16 kHz is 8000 zero samples.
    const auto gap = static_cast<std::size_t>(std::lround(gapSeconds * rate));
    SpeechFixture fixture;
    for (std::size_t i = 0; i < turns.size(); ++i) {
        const SpokenTurn &turn = turns[i];
        const auto spoken = workFolder / ("turn" + std::to_string(i) + ".wav");
        const auto raw = workFolder / ("turn" + std::to_string(i) + ".f32");
        // The files are named by turn index, so a second call with the same folder writes over
        // those of the first.
        runTool("espeak-ng", {"-v", turn.voice, "-p", std::to_string(turn.pitch), "-w", spoken.string(), turn.text});
        runTool("sox", {spoken.string(), "-r", std::to_string(rate), "-c", "1", "-t", "f32", raw.string()});
        const std::vector<float> speech = readRawFloats(raw);

        // Only the ends are trimmed: the scans stop at the first sample of at least 0.001 from
        // either side, so pauses inside the speech stay.
        std::size_t first = 0;
        std::size_t last = speech.size();
        while (first < last && std::fabs(speech[first]) < 1e-3f)
            ++first;
        while (last > first && std::fabs(speech[last - 1]) < 1e-3f)
            --last;
        // The scans meet when no sample reached the threshold; an empty turn would have no real
        // place in the reference times.
        if (first == last)
            throw std::runtime_error("espeak-ng said nothing for turn " + std::to_string(i));

        // The gap goes in before the start time is taken, so it belongs to neither turn, and the
        // first turn starts at 0.
        if (!fixture.samples.empty())
            fixture.samples.insert(fixture.samples.end(), gap, 0.0f);
        const double start = double(fixture.samples.size()) / rate;
        fixture.samples.insert(fixture.samples.end(), speech.begin() + std::ptrdiff_t(first),
                               speech.begin() + std::ptrdiff_t(last));
        // A voice "en-us+m3" at pitch 40 becomes the speaker "en-us+m3/40".
        fixture.turns.push_back({turn.voice + "/" + std::to_string(turn.pitch), start,
                                 double(fixture.samples.size()) / rate});
    }
    // One factor for the whole fixture keeps the turns' relative loudness: a peak of 1.2 scales
    // everything by 0.75. A peak of 0.9 or less is left alone.
    float peak = 0;
    for (const float sample : fixture.samples)
        peak = std::max(peak, std::fabs(sample));
    if (peak > 0.9f)
        for (float &sample : fixture.samples)
            sample *= 0.9f / peak;
    return fixture;
}

std::vector<float> hourOfTwoVoices()
{
    TemporaryFolder folder;
    const auto &lines = meetingSentences();
    std::vector<SpokenTurn> turns;
    // Even turns take the first voice and odd ones the second. The nine sentences wrap, so turn 9
    // repeats the first sentence in the other voice.
    for (std::size_t i = 0; turns.size() < 16; ++i)
        turns.push_back({i % 2 ? "en-us+f4" : "en-us+m3", i % 2 ? 70 : 40, lines[i % lines.size()]});
    const std::vector<float> minute = speakTurns(turns, 0.5, folder.path()).samples;
    std::vector<float> hour;
    hour.reserve(3600 * 16000);
    // Only whole copies are added, so the result holds at most 57,600,000 samples and may end a
    // little short of the hour. No gap is put between copies.
    while (hour.size() + minute.size() <= 3600 * 16000)
        hour.insert(hour.end(), minute.begin(), minute.end());
    return hour;
}

} // namespace vesk::testing

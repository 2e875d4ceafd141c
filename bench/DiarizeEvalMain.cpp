// vesk-diarize-eval: how well the diarizer finds who spoke when in conversations of synthetic
// voices, made at run time from fixed seeds: 1 to 4 speakers, clean, with noise and through
// AAC. The voices come in families (espeak-ng, flite, festival, MBROLA, SVOX Pico, SAM); the
// diarizer's settings are chosen on the tuning families only, and the held-out families tell
// how well they carry over to voices they never met (their synthesisers come with
// `scripts/setup --held-out-voices`). So that no one tunes on them by accident, the held-out families are
// scored and printed only when asked for with --held-out. Prints one table row per family,
// channel and number of speakers, then the totals of each set; then the patterns that meetings
// hold and those conversations rarely do (a speaker heard for 3, 5 or 8 % of the speech, a
// lone high voice whose pitch moves from turn to turn, moved afterwards or by the synthesiser
// itself, two low voices of one build), one row per family and pattern over the three channels,
// then the totals of each set. --details prints a line for each conversation, and for one whose
// turns' pitch was moved, each such turn's planned move and the middle pitch it came out at.
//
//   vesk-diarize-eval [--jobs N] [--cache FOLDER] [--held-out] [--family NAME]
//                     [--plain | --patterns | --pattern NAME] [--details]
//
// --plain scores only the conversations, --patterns only the patterns, --pattern one of them
// ("minority 5 %", "intonation", …).
//
// The spoken turns are kept in the cache folder (by default beside the program), so that only
// the first run waits for the synthesisers. SAM's script is found in the build tree.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Transcription/CepstralDiarizer.h"
#include "Transcription/SpeechFeatures.h"
#include "bench/BenchSupport.h"
#include "testing/DiarizationScore.h"
#include "testing/SpokenConversations.h"

namespace {

namespace fs = std::filesystem;
using namespace vesk::testing;

struct Job {
    Family family = Family::espeakNg;
    Channel channel = Channel::clean;
    int speakers = 0;
    /// A pattern's conversation is planned when it runs: planning speaks its turns.
    std::optional<Pattern> pattern;
    std::size_t index = 0;
    Conversation conversation;
    // Filled in by the run.
    double errorRate = 0;
    std::size_t found = 0;
    double seconds = 0;
    double leastShare = 0;  ///< of the speech, the least-heard speaker's
    /// With --details, the middle pitch (Hz) of each turn whose pitch was moved, 0 where unvoiced.
    std::vector<float> turnPitches;
    std::string failure;
};

/// Channel by channel, so that the jobs running at the same time are of different
/// conversations and the later channels find every turn spoken already.
std::vector<Job> plan(const std::vector<Family> &families, bool plain, bool withPatterns, const std::string &onlyPattern)
{
    std::vector<Job> jobs;
    for (const Channel channel : {Channel::clean, Channel::noisy, Channel::aac})
        for (const Family family : families) {
            for (int speakers = 1; speakers <= 4 && plain; ++speakers)
                for (std::size_t i = 0; i < evaluationConversationCount(family, speakers); ++i)
                    jobs.push_back({family, channel, speakers, {}, i, evaluationConversation(family, speakers, i)});
            for (const Pattern pattern : patterns())
                for (std::size_t i = 0; i < patternConversationCount(family, pattern) && withPatterns
                                        && (onlyPattern.empty() || onlyPattern == patternName(pattern));
                     ++i)
                    jobs.push_back({family, channel, patternSpeakers(pattern, i), pattern, i, {}});
        }
    return jobs;
}

/// The median pitch of the voiced frames of [start, end) seconds, in Hz; 0 when none is voiced.
float middlePitch(const std::vector<float> &samples, double start, double end)
{
    vesk::SpeechFeatures::Analyzer analyzer;
    std::vector<float> pitches;
    float cepstrum[vesk::SpeechFeatures::coefficients];
    const auto last = std::min(samples.size(), std::size_t(end * 16000));
    for (auto at = std::size_t(start * 16000); at + vesk::SpeechFeatures::frameLength <= last;
         at += vesk::SpeechFeatures::frameShift) {
        analyzer.cepstrum(samples.data() + at, cepstrum);
        if (const float pitch = analyzer.pitch(); pitch > 0)
            pitches.push_back(pitch);
    }
    if (pitches.empty())
        return 0;
    std::nth_element(pitches.begin(), pitches.begin() + std::ptrdiff_t(pitches.size() / 2), pitches.end());
    return pitches[pitches.size() / 2];
}

void run(Job &job, const fs::path &cache, bool details)
{
    if (job.pattern)
        job.conversation = patternConversation(job.family, *job.pattern, job.index, cache);
    const SpeechFixture fixture = renderConversation(job.conversation, job.channel, cache);
    for (std::size_t t = 0; details && t < fixture.turns.size(); ++t)
        if (job.conversation.turns[t].cents != 0)
            job.turnPitches.push_back(middlePitch(fixture.samples, fixture.turns[t].start, fixture.turns[t].end));
    vesk::CepstralDiarizer diarizer;
    diarizer.prepare();
    std::vector<ReferenceTurn> found;
    for (const auto &segment : diarizer.process(fixture.samples, {}))
        found.push_back({segment.speakerId, segment.start, segment.end});
    job.errorRate = diarizationErrorRate(fixture.turns, found);
    job.found = speakerCount(found);
    job.seconds = double(fixture.samples.size()) / 16000;
    std::map<std::string, double> spoken;
    double all = 0;
    for (const ReferenceTurn &turn : fixture.turns) {
        spoken[turn.speaker] += turn.end - turn.start;
        all += turn.end - turn.start;
    }
    job.leastShare = 1;
    for (const auto &[speaker, seconds] : spoken)
        job.leastShare = std::min(job.leastShare, seconds / all);
}

struct Row {
    int conversations = 0;
    int rightCount = 0;
    double errorSum = 0;
    double foundSum = 0;

    void add(const Job &job)
    {
        ++conversations;
        rightCount += job.found == std::size_t(job.speakers);
        errorSum += job.errorRate;
        foundSum += double(job.found);
    }
    void print(const std::string &family, const std::string &channel, const std::string &speakers) const
    {
        if (conversations == 0)
            return;
        std::printf("| %-18s | %-17s | %-8s | %5d | %9.1f %% | %6.1f %% | %5.2f |\n", family.c_str(), channel.c_str(),
                    speakers.c_str(), conversations, 100.0 * rightCount / conversations,
                    100.0 * errorSum / conversations, foundSum / conversations);
    }
};

void printSet(const char *set, const std::vector<Family> &families, const std::vector<Job> &jobs)
{
    std::map<int, Row> allOfSet;
    Row everything;
    int lone = 0, loneSplit = 0;
    for (const Family family : families) {
        std::map<int, Row> allChannels;
        for (const Channel channel : {Channel::clean, Channel::noisy, Channel::aac})
            for (int speakers = 1; speakers <= 4; ++speakers) {
                Row row;
                for (const Job &job : jobs)
                    if (!job.pattern && job.family == family && job.channel == channel && job.speakers == speakers) {
                        row.add(job);
                        allChannels[speakers].add(job);
                        allOfSet[speakers].add(job);
                        everything.add(job);
                        lone += speakers == 1;
                        loneSplit += speakers == 1 && job.found > 1;
                    }
                row.print(familyName(family), channelName(channel), std::to_string(speakers));
            }
        for (const auto &[speakers, row] : allChannels)
            row.print(familyName(family), "all", std::to_string(speakers));
    }
    for (const auto &[speakers, row] : allOfSet)
        row.print(set, "all", std::to_string(speakers));
    everything.print(set, "all", "all");
    std::printf("%s: %d of %d lone voices split\n\n", set, loneSplit, lone);
}

/// One row per family and pattern (the speakers column gives how many take part), then the
/// set's row of each pattern.
void printPatterns(const char *set, const std::vector<Family> &families, const std::vector<Job> &jobs)
{
    for (const Pattern pattern : patterns()) {
        Row ofSet;
        for (const Family family : families) {
            Row row;
            for (const Job &job : jobs)
                if (job.pattern == pattern && job.family == family) {
                    row.add(job);
                    ofSet.add(job);
                }
            const bool minority = patternSpeakers(pattern, 0) != patternSpeakers(pattern, 1);
            row.print(familyName(family), patternName(pattern), minority ? "2-3" : std::to_string(patternSpeakers(pattern, 0)));
        }
        ofSet.print(set, patternName(pattern), "");
    }
    std::printf("\n");
}

} // namespace

int main(int argc, char **argv)
{
    unsigned jobCount = 3;
    fs::path cache = fs::read_symlink("/proc/self/exe").parent_path() / "diarize-eval-cache";
    setenv("VESK_SAM_VOICE", bench::buildTreeFile("testing/sam-voice/say.mjs").c_str(), 0);
    bool details = false;
    bool heldOut = false;
    bool plain = true, withPatterns = true;
    std::string onlyPattern;
    std::string onlyFamily;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--jobs" && i + 1 < argc)
            jobCount = unsigned(std::max(1, std::atoi(argv[++i])));
        else if (argument == "--cache" && i + 1 < argc)
            cache = argv[++i];
        else if (argument == "--held-out")
            heldOut = true;
        else if (argument == "--family" && i + 1 < argc)
            onlyFamily = argv[++i];
        else if (argument == "--details")
            details = true;
        else if (argument == "--plain")
            withPatterns = false;
        else if (argument == "--patterns")
            plain = false;
        else if (argument == "--pattern" && i + 1 < argc) {
            plain = false;
            onlyPattern = argv[++i];
        }
        else {
            std::fprintf(stderr, "usage: vesk-diarize-eval [--jobs N] [--cache FOLDER] [--held-out] [--family NAME] "
                                 "[--plain | --patterns | --pattern NAME] [--details]\n");
            return 2;
        }
    }

    if (!onlyPattern.empty()
        && std::none_of(patterns().begin(), patterns().end(),
                        [&](Pattern pattern) { return onlyPattern == patternName(pattern); })) {
        std::string names;
        for (const Pattern pattern : patterns())
            names += std::string(names.empty() ? "" : ", ") + "\"" + patternName(pattern) + "\"";
        std::fprintf(stderr, "vesk-diarize-eval: no pattern \"%s\" (there are %s)\n", onlyPattern.c_str(), names.c_str());
        return 2;
    }

    std::vector<Family> tuning, held;
    for (const Family family : tuningFamilies())
        if (onlyFamily.empty() || onlyFamily == familyName(family))
            tuning.push_back(family);
    for (const Family family : heldOutFamilies())
        if (heldOut && (onlyFamily.empty() || onlyFamily == familyName(family)))
            held.push_back(family);
    if (tuning.empty() && held.empty()) {
        std::fprintf(stderr, "vesk-diarize-eval: no family \"%s\"%s\n", onlyFamily.c_str(),
                     heldOut ? "" : " among the tuning families (held-out ones need --held-out)");
        return 2;
    }
    std::vector<Family> families = tuning;
    families.insert(families.end(), held.begin(), held.end());

    if (!plain && !withPatterns) {
        std::fprintf(stderr, "vesk-diarize-eval: --plain and --patterns leave nothing to score\n");
        return 2;
    }
    std::vector<Job> jobs = plan(families, plain, withPatterns, onlyPattern);
    const auto started = std::chrono::steady_clock::now();
    std::atomic<std::size_t> next{0};
    std::mutex printing;
    std::vector<std::thread> workers;
    for (unsigned w = 0; w < jobCount; ++w)
        workers.emplace_back([&] {
            for (std::size_t i = next++; i < jobs.size(); i = next++) {
                Job &job = jobs[i];
                try {
                    run(job, cache, details);
                } catch (const std::exception &error) {
                    job.failure = error.what();
                }
                if (details || !job.failure.empty()) {
                    const std::lock_guard lock(printing);
                    if (!job.failure.empty())
                        std::fprintf(stderr, "%s (%s): %s\n", job.conversation.name.c_str(),
                                     channelName(job.channel), job.failure.c_str());
                    else {
                        std::string voices;
                        for (const Voice &voice : job.conversation.voices)
                            voices += " " + voice.label();
                        std::fprintf(stderr, "%-28s %-12s %5.1f s  speakers %d found %zu  DER %5.1f %%  least %4.1f %% %s\n",
                                     job.conversation.name.c_str(), channelName(job.channel), job.seconds,
                                     job.speakers, job.found, 100 * job.errorRate, 100 * job.leastShare, voices.c_str());
                        if (!job.turnPitches.empty()) {
                            // Each moved turn's planned cents and the middle pitch it came out at.
                            std::string pitches;
                            for (std::size_t t = 0, moved = 0; t < job.conversation.turns.size(); ++t)
                                if (job.conversation.turns[t].cents != 0)
                                    pitches += " " + std::to_string(job.conversation.turns[t].cents) + "c:"
                                             + std::to_string(int(std::lround(job.turnPitches[moved++]))) + "Hz";
                            std::fprintf(stderr, "%-28s %-12s pitch%s\n", job.conversation.name.c_str(),
                                         channelName(job.channel), pitches.c_str());
                        }
                    }
                }
            }
        });
    for (std::thread &worker : workers)
        worker.join();

    int failures = 0;
    double audio = 0;
    for (const Job &job : jobs) {
        failures += !job.failure.empty();
        audio += job.seconds;
    }
    if (failures > 0) {
        std::fprintf(stderr, "vesk-diarize-eval: %d conversations could not be made or diarized%s\n", failures,
                     held.empty() ? "" : " (the held-out voices come with scripts/setup --held-out-voices)");
        return 1;
    }

    std::printf("| family             | channel           | speakers | conv. | count right | mean DER | found |\n");
    std::printf("|--------------------|-------------------|----------|-------|-------------|----------|-------|\n");
    if (plain && !tuning.empty())
        printSet("tuning families", tuning, jobs);
    if (plain && !held.empty())
        printSet("held-out families", held, jobs);
    if (withPatterns) {
        std::printf("| family             | pattern           | speakers | conv. | count right | mean DER | found |\n");
        std::printf("|--------------------|-------------------|----------|-------|-------------|----------|-------|\n");
        if (!tuning.empty())
            printPatterns("tuning families", tuning, jobs);
        if (!held.empty())
            printPatterns("held-out families", held, jobs);
    }
    std::printf("%.1f min of audio in %.0f s (%u jobs); DER on 10 ms frames, 0.25 s collar, best mapping\n",
                audio / 60,
                std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count(), jobCount);
    return 0;
}

// vesk-diarize-eval: how well the diarizer finds who spoke when in conversations of espeak-ng
// voices, made at run time from fixed seeds: 1 to 4 speakers, clean, with noise and through
// AAC, for the voices its settings were chosen on and for voices kept apart from that choice.
// Prints one table row per set, channel and number of speakers.
//
//   vesk-diarize-eval [--jobs N] [--cache FOLDER] [--set tuning|held-out] [--details]
//
// The spoken turns are kept in the cache folder (by default beside the program), so that only
// the first run waits for the synthesiser.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Transcription/CepstralDiarizer.h"
#include "testing/DiarizationScore.h"
#include "testing/SpokenConversations.h"

namespace {

namespace fs = std::filesystem;
using namespace vesk::testing;

struct Job {
    std::string set;
    Channel channel = Channel::clean;
    int speakers = 0;
    Conversation conversation;
    // Filled in by the run.
    double errorRate = 0;
    std::size_t found = 0;
    double seconds = 0;
    std::string failure;
};

std::vector<Job> plan(const std::string &only)
{
    std::vector<Job> jobs;
    for (const bool heldOut : {false, true}) {
        const std::string set = heldOut ? "held-out" : "tuning";
        if (!only.empty() && only != set)
            continue;
        for (int speakers = 1; speakers <= 4; ++speakers) {
            // Every voice alone once; ten conversations of each larger size.
            const std::size_t count = speakers == 1 ? (heldOut ? heldOutVoices() : tuningVoices()).size() : 10;
            for (std::size_t i = 0; i < count; ++i) {
                const Conversation conversation = evaluationConversation(heldOut, speakers, i);
                for (const Channel channel : {Channel::clean, Channel::noisy, Channel::aac})
                    jobs.push_back({set, channel, speakers, conversation});
            }
        }
    }
    return jobs;
}

void run(Job &job, const fs::path &cache)
{
    const SpeechFixture fixture = renderConversation(job.conversation, job.channel, cache);
    vesk::CepstralDiarizer diarizer;
    diarizer.prepare();
    std::vector<ReferenceTurn> found;
    for (const auto &segment : diarizer.process(fixture.samples, {}))
        found.push_back({segment.speakerId, segment.start, segment.end});
    job.errorRate = diarizationErrorRate(fixture.turns, found);
    job.found = speakerCount(found);
    job.seconds = double(fixture.samples.size()) / 16000;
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
    void print(const std::string &set, const std::string &channel, const std::string &speakers) const
    {
        std::printf("| %-8s | %-12s | %-8s | %5d | %5.1f %% | %6.1f %% | %5.2f |\n", set.c_str(), channel.c_str(),
                    speakers.c_str(), conversations, 100.0 * rightCount / conversations,
                    100.0 * errorSum / conversations, foundSum / conversations);
    }
};

} // namespace

int main(int argc, char **argv)
{
    unsigned jobCount = 3;
    fs::path cache = fs::read_symlink("/proc/self/exe").parent_path() / "diarize-eval-cache";
    bool details = false;
    std::string only;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--jobs" && i + 1 < argc)
            jobCount = unsigned(std::max(1, std::atoi(argv[++i])));
        else if (argument == "--cache" && i + 1 < argc)
            cache = argv[++i];
        else if (argument == "--set" && i + 1 < argc && (argv[i + 1] == std::string("tuning") || argv[i + 1] == std::string("held-out")))
            only = argv[++i];
        else if (argument == "--details")
            details = true;
        else {
            std::fprintf(stderr, "usage: vesk-diarize-eval [--jobs N] [--cache FOLDER] [--set tuning|held-out] [--details]\n");
            return 2;
        }
    }

    std::vector<Job> jobs = plan(only);
    const auto started = std::chrono::steady_clock::now();
    std::atomic<std::size_t> next{0};
    std::mutex printing;
    std::vector<std::thread> workers;
    for (unsigned w = 0; w < jobCount; ++w)
        workers.emplace_back([&] {
            for (std::size_t i = next++; i < jobs.size(); i = next++) {
                Job &job = jobs[i];
                try {
                    run(job, cache);
                } catch (const std::exception &error) {
                    job.failure = error.what();
                }
                if (details || !job.failure.empty()) {
                    const std::lock_guard lock(printing);
                    if (!job.failure.empty())
                        std::fprintf(stderr, "%s (%s): %s\n", job.conversation.name.c_str(),
                                     channelName(job.channel), job.failure.c_str());
                    else
                        std::fprintf(stderr, "%-14s %-12s %5.1f s  speakers %d found %zu  DER %5.1f %%\n",
                                     job.conversation.name.c_str(), channelName(job.channel), job.seconds,
                                     job.speakers, job.found, 100 * job.errorRate);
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
        std::fprintf(stderr, "vesk-diarize-eval: %d conversations could not be made or diarized\n", failures);
        return 1;
    }

    std::printf("| set      | channel      | speakers | conv. | count right | mean DER | found |\n");
    std::printf("|----------|--------------|----------|-------|-------------|----------|-------|\n");
    for (const std::string set : {"tuning", "held-out"}) {
        if (!only.empty() && only != set)
            continue;
        std::map<int, Row> allChannels;
        Row everything;
        for (const Channel channel : {Channel::clean, Channel::noisy, Channel::aac})
            for (int speakers = 1; speakers <= 4; ++speakers) {
                Row row;
                for (const Job &job : jobs)
                    if (job.set == set && job.channel == channel && job.speakers == speakers) {
                        row.add(job);
                        allChannels[speakers].add(job);
                        everything.add(job);
                    }
                row.print(set, channelName(channel), std::to_string(speakers));
            }
        for (const auto &[speakers, row] : allChannels)
            row.print(set, "all", std::to_string(speakers));
        everything.print(set, "all", "all");
    }
    std::printf("\n%.1f min of audio in %.0f s (%u jobs); DER on 10 ms frames, 0.25 s collar, best mapping\n",
                audio / 60,
                std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count(), jobCount);
    return 0;
}

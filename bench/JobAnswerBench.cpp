// Hostile but valid job status answers of about 48 MB (the most channels, alternatives,
// utterances, paragraphs and sentences the least text can hold), read by
// JobStatusAnswer::read each in a child process of its own: the peak memory the reading adds,
// its time, and how it ended. Run by hand:
//   vesk_job_answer_bench [megabytes]

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Transcription/JobStatusAnswer.h"
#include "bench/BenchSupport.h"

namespace {

// Measures what parsing costs for JSON texts built by repeating one small element between a fixed
// head and tail. main goes through the table of shapes, and for each one measure has answerFile
// write the text to a temporary file, then forks. The child parses the text and prints one row,
// while the parent waits and prints a row only if a signal ended the child. The element count
// travels from answerFile through measure into that row.
struct Answer {
    const char *name;
    const char *head;
    const char *element;
    const char *tail;
};

// Each tail closes the brackets its head leaves open, innermost first: the channels head leaves
// three objects and one array open, hence "]}}}". A new row must balance the same way, or the
// parser meets malformed text.
const Answer answers[] = {
    {"channels, each with an empty alternative",
     R"({"status":"done","result":{"metadata":{"duration":1},"results":{"channels":[)",
     R"({"alternatives":[{"transcript":""}]})", "]}}}"},
    {"channels of {}", R"({"status":"done","result":{"metadata":{"duration":1},"results":{"channels":[)", "{}",
     "]}}}"},
    {"empty alternatives of one channel",
     R"({"status":"done","result":{"metadata":{"duration":1},"results":{"channels":[{"alternatives":[)",
     R"({"transcript":""})", "]}]}}}"},
    {"utterances without text",
     R"({"status":"done","result":{"metadata":{"duration":1},"results":{"channels":[{"alternatives":[{"transcript":""}]}],"utterances":[)",
     R"({"speaker":0,"start":0,"end":0,"transcript":""})", "]}}}"},
    {"utterances of {}",
     R"({"status":"done","result":{"metadata":{"duration":1},"results":{"channels":[{"alternatives":[{"transcript":""}]}],"utterances":[)",
     "{}", "]}}}"},
    {"paragraphs without sentences",
     R"({"status":"done","result":{"metadata":{"duration":1},"results":{"channels":[{"alternatives":[{"transcript":"","paragraphs":{"paragraphs":[)",
     R"({"sentences":[],"start":0,"end":0})", "]}}]}]}}}"},
    {"sentences without text in one paragraph",
     R"({"status":"done","result":{"metadata":{"duration":1},"results":{"channels":[{"alternatives":[{"transcript":"","paragraphs":{"paragraphs":[{"start":0,"end":0,"sentences":[)",
     R"({"text":"","start":0,"end":0})", "]}]}}]}]}}}"},
    {"sentences of {} in one paragraph",
     R"({"status":"done","result":{"metadata":{"duration":1},"results":{"channels":[{"alternatives":[{"transcript":"","paragraphs":{"paragraphs":[{"start":0,"end":0,"sentences":[)",
     "{}", "]}]}}]}]}}}"},
};

/// Writes the answer of about `bytes` bytes to a new unnamed file, read from its start.
std::unique_ptr<std::FILE, int (*)(std::FILE *)> answerFile(const Answer &answer, long bytes, long &elements)
{
    std::unique_ptr<std::FILE, int (*)(std::FILE *)> file(std::tmpfile(), &std::fclose);
    std::fputs(answer.head, file.get());
    elements = 0;
    // The size is checked before an element is added, so the text passes the target by at most one
    // element, its comma and the tail. With "{}" an element takes three bytes with its comma, so
    // 48,000,000 bytes hold about 16 million.
    while (std::ftell(file.get()) < bytes) {
        if (elements++ > 0)
            std::fputc(',', file.get());
        std::fputs(answer.element, file.get());
    }
    std::fputs(answer.tail, file.get());
    std::fflush(file.get());
    std::rewind(file.get());
    return file;
}

/// Reads the answer in a child process and prints what it cost there.
void measure(const Answer &answer, long bytes)
{
    long elements = 0;
    const auto file = answerFile(answer, bytes, elements);
    // Output still buffered here would be copied into the child by fork and printed by both
    // processes.
    std::fflush(stdout);
    const pid_t child = ::fork();
    if (child == 0) {
        bench::resetPeakMemory();
        const long before = bench::statusKilobytes("VmHWM");
        const auto start = std::chrono::steady_clock::now();
        std::string outcome;
        try {
            // The parsed answer lives only inside the try block, so the time taken below includes
            // freeing it. The peak is not lowered by that, since VmHWM keeps the highest value
            // reached.
            const vesk::JobStatusAnswer read = vesk::JobStatusAnswer::read(file.get());
            outcome = read.result ? "read" : "no result: " + read.resultFailure.value_or("?");
        } catch (const std::exception &error) {
            outcome = std::string("refused: ") + error.what();
        }
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const long peak = bench::statusKilobytes("VmHWM");
        // Size counts millions of bytes but the peak counts units of 1024 KiB, so 48 MB of text
        // equals 45.8 in the peak column.
        std::printf("%-42s %9ld %9.1f MB %8.2f s %10.1f MB  %s\n", answer.name, elements, double(bytes) / 1e6, seconds,
                    double(peak - before) / 1024, outcome.c_str());
        std::fflush(stdout);
        // The child must end here, or it would return to main's loop and measure the remaining
        // shapes too. _Exit does not flush stdio, hence the flush before it.
        std::_Exit(0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    // A child killed by a signal, for instance when memory runs out, never reached its own printf,
    // so the parent reports the shape.
    if (!WIFEXITED(status))
        std::printf("%-42s ended by signal %d\n", answer.name, WTERMSIG(status));
}

} // namespace

int main(int argc, char **argv)
{
    const long bytes = (argc > 1 ? std::stol(argv[1]) : 48) * 1'000'000;
    std::printf("%-42s %9s %12s %10s %13s  %s\n", "answer", "elements", "size", "time", "peak added", "outcome");
    for (const Answer &answer : answers)
        measure(answer, bytes);
}

// A finished cloud job whose status answer carries a result of 256 MB, shaped as the service
// shapes it (the text, every word with its times, the paragraphs, the utterances with their
// words again), fetched by CloudTranscriber::pollJob from a plain HTTP server on loopback: the
// peak memory this process gains while the answer arrives and is read into segments, and the
// time it takes (python3's http.server serves the answer). Run by hand:
//   vesk_cloud_result_bench [megabytes]

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QProcess>
#include <QTcpSocket>
#include <QThread>

#include "Cloud/AuthManager.h"
#include "Cloud/CloudReply.h"
#include "Cloud/FakeSecretStore.h"
#include "Settings/AppSettings.h"
#include "Transcription/CloudTranscriber.h"
#include "bench/BenchSupport.h"
#include "testing/AppEnvironment.h"
#include "testing/TaskWait.h"
#include "testing/TemporaryFolder.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Shared by FileServer and the base URL in main(), which must agree; it has to be free on
// loopback.
constexpr quint16 port = 18789;
constexpr int wordsPerSentence = 12;
constexpr int sentencesPerParagraph = 4;
const char *const vocabulary[] = {"the",     "budget", "meeting", "quarter", "team",    "review", "we",
                                  "should", "agree",  "on",      "next",    "release", "plan",   "customers"};

// Computed from the position alone, so the transcript, word list, paragraphs and utterances agree
// without storing any text. Sentence 1, index 2 gives (7 + 6) % 14 = 13, "customers".
std::string word(long sentence, int index)
{
    return vocabulary[(sentence * 7 + index * 3) % (sizeof vocabulary / sizeof *vocabulary)];
}

std::string sentenceText(long sentence)
{
    std::string text;
    for (int index = 0; index < wordsPerSentence; ++index)
        text += (index ? " " : "") + word(sentence, index);
    return text + ".";
}

// Writes the objects without the brackets around them, which the caller supplies. Sentences start
// 4 s apart and words 0.3 s apart: sentence 2, index 1 runs from 8.3 to 8.55.
void writeWords(std::ostream &out, long sentence)
{
    for (int index = 0; index < wordsPerSentence; ++index) {
        const double start = double(sentence) * 4 + index * 0.3;
        out << (index ? "," : "") << R"({"word":")" << word(sentence, index) << R"(","start":)" << start
            << R"(,"end":)" << start + 0.25 << R"(,"confidence":0.9873,"speaker":)" << sentence % 3
            << R"(,"speaker_confidence":0.8841,"punctuated_word":")" << word(sentence, index) << R"("})";
    }
}

/// The status answer of a finished job with `sentences` sentences, written as it goes.
void writeAnswer(std::ostream &out, long sentences)
{
    // At 4 s a sentence, 1000 sentences give a duration of 4000.
    out << R"({"status":"done","result":{"metadata":{"request_id":"bench","duration":)" << sentences * 4
        << R"(,"channels":1},"results":{"channels":[{"alternatives":[{"transcript":")";
    for (long sentence = 0; sentence < sentences; ++sentence)
        out << (sentence ? " " : "") << sentenceText(sentence);
    out << R"(","confidence":0.98,"words":[)";
    for (long sentence = 0; sentence < sentences; ++sentence) {
        out << (sentence ? "," : "");
        writeWords(out, sentence);
    }
    out << R"(],"paragraphs":{"paragraphs":[)";
    // Steps by whole paragraphs, and the minimum below cuts the last one short: 10 sentences give
    // 0 to 3, 4 to 7, and 8 to 9.
    for (long first = 0; first < sentences; first += sentencesPerParagraph) {
        out << (first ? "," : "") << R"({"sentences":[)";
        const long last = std::min(sentences, first + sentencesPerParagraph);
        for (long sentence = first; sentence < last; ++sentence)
            out << (sentence > first ? "," : "") << R"({"text":")" << sentenceText(sentence) << R"(","start":)"
                << sentence * 4 << R"(,"end":)" << sentence * 4 + 3.6 << "}";
        // The end equals that of the paragraph's last sentence: for sentences 4 to 7, `last` is 8
        // and 8 * 4 - 0.4 = 31.6 = 7 * 4 + 3.6.
        out << R"(],"num_words":48,"speaker":)" << first % 3 << R"(,"start":)" << first * 4 << R"(,"end":)"
            << last * 4 - 0.4 << R"(,"sentiment":"neutral","sentiment_score":0.12})";
    }
    out << R"(]}}]}],"utterances":[)";
    for (long sentence = 0; sentence < sentences; ++sentence) {
        out << (sentence ? "," : "") << R"({"start":)" << sentence * 4 << R"(,"end":)" << sentence * 4 + 3.6
            << R"(,"confidence":0.97,"channel":0,"transcript":")" << sentenceText(sentence) << R"(","words":[)";
        // The words are written a second time here, so they make up a large part of the answer's
        // size.
        writeWords(out, sentence);
        // The large base keeps the last group of the id at 12 digits for any sentence number used
        // here.
        out << R"(],"speaker":)" << sentence % 3 << R"(,"id":"0d4b1c1e-9f3a-4c55-8a2e-)" << 100000000000 + sentence
            << R"("})";
    }
    // Closes the utterances, "results", "result" and the answer itself, in this order.
    out << "]}}}";
}

/// Python's plain HTTP server on `port`, serving the files of `folder` with their length.
class FileServer {
public:
    explicit FileServer(const fs::path &folder)
    {
        process_.start(QStringLiteral("python3"), {"-m", "http.server", QString::number(port), "--bind", "127.0.0.1",
                                                   "--directory", QString::fromStdString(folder.string())});
        // start() returns before Python listens, so the port is tried until it accepts a
        // connection. Each of the 100 attempts waits up to 100 ms and then sleeps 100 ms, about 20
        // s at most.
        for (int attempt = 0; attempt < 100; ++attempt) {
            QTcpSocket probe;
            probe.connectToHost(QStringLiteral("127.0.0.1"), port);
            if (probe.waitForConnected(100))
                return;
            QThread::msleep(100);
        }
        // The destructor does not run after this throw, but the QProcess member is still destroyed
        // and kills the child.
        throw std::runtime_error("the HTTP server did not start");
    }
    ~FileServer()
    {
        process_.terminate();
        // Waits for the exit, so that the folder being served is not removed under a running
        // server.
        process_.waitForFinished();
    }

private:
    QProcess process_;
};

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    const long megabytes = argc > 1 ? std::stol(argv[1]) : 256;
    const vesk::testing::TemporaryFolder folder;
    vesk::testing::useAppSettingsIn(folder.path() / "settings");

    // Gives the bytes per sentence. If 1000 sentences took 3,500,000 bytes, 256 MB would need 0.98
    // * 268,435,456 / 3500, cut to 75,161 sentences.
    std::ostringstream sample;
    writeAnswer(sample, 1000);
    // The sample's times have fewer digits than a long result's: a little room below the limit.
    const long sentences = long(0.98 * double(megabytes) * 1024 * 1024 / (double(sample.str().size()) / 1000));
    // The file's path under the server's root is the path of the job's status request, so a plain
    // file server can answer it.
    const fs::path answer = folder.path() / "v1" / "jobs" / "job-1";
    fs::create_directories(answer.parent_path());
    {
        // The inner scope closes the stream, so the file is complete before its size is taken and
        // it is served.
        std::ofstream out(answer, std::ios::binary);
        writeAnswer(out, sentences);
    }
    const auto size = fs::file_size(answer);

    // Declared after `folder` and therefore destroyed before it: the server stops first, then its
    // files go.
    const FileServer server(folder.path());
    QNetworkAccessManager network;
    vesk::AppSettings settings;
    settings.setProxyBaseURL(QStringLiteral("http://127.0.0.1:%1").arg(port));
    vesk::AuthManager auth(std::make_unique<vesk::FakeSecretStore>(), settings, network, QStringLiteral("bench"));
    vesk::CloudTranscriber cloud(settings, auth, network, QStringLiteral("bench"));
    // Fetched ahead of the baseline, so that obtaining the token counts neither as time nor as
    // memory growth.
    vesk::testing::waitForTask(auth.bearerToken());

    // The order matters: the current size is read, the peak is reset to it, and only then does the
    // measured work begin.
    const long before = bench::statusKilobytes("VmRSS");
    bench::resetPeakMemory();
    const auto start = Clock::now();
    // Stays empty when pollJob() gives no segments, which is printed as 0 below.
    std::optional<std::vector<vesk::TranscriptSegment>> segments;
    try {
        segments = vesk::testing::waitForTask(cloud.pollJob(QStringLiteral("job-1"), {}));
    } catch (const std::exception &error) {
        // Returned, not thrown on: the server is stopped on the way out.
        std::fprintf(stderr, "the status request failed: %s\n", error.what());
        return 1;
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const long peak = bench::statusKilobytes("VmHWM");

    // Only printed, for comparison with the measured time. The timeout is counted in milliseconds,
    // hence the division by 1000.
    const double deadline = double(vesk::cloud::requestTimeout.count()) / 1000
        + double(size) / double(vesk::cloud::resultDownloadRate);
    // A megabyte is 1,000,000 bytes here but 1024 * 1024 in the argument, so the default of 256
    // shows as about 263.
    std::printf("result of %.1f MB (%ld sentences): %zu segments in %.1f s\n", double(size) / 1e6, sentences,
                segments ? segments->size() : 0, seconds);
    std::printf("its download deadline: %.0f s (60 s + its size at %lld bytes/s), with at most 60 s of silence\n",
                deadline, static_cast<long long>(vesk::cloud::resultDownloadRate));
    // The readings are in kilobytes: divided by 1024 they give megabytes, multiplied by 1024 the
    // bytes for the ratio. A growth of 524,288 kB is 512.0 MB, or 2.00 times a result of
    // 268,435,456 bytes.
    std::printf("resident memory: %.1f MB before, peak %.1f MB while fetching and reading, growth %.1f MB "
                "(%.2f times the result)\n",
                before / 1024.0, peak / 1024.0, (peak - before) / 1024.0, (peak - before) * 1024.0 / double(size));
    return 0;
}

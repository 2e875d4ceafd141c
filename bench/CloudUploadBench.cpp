// A 200 MB recording uploaded as a cloud job to the fake service on loopback: the memory this
// process gains while it stages and sends the file, and the time against `curl -F` sending the
// same file to the same fake. Each upload gets a fresh fake (it keeps what it receives). Run by
// hand:
//   vesk_cloud_upload_bench [megabytes]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QProcess>
#include <QTimer>

#include "Cloud/AuthManager.h"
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

constexpr int runs = 3;
// Both the service's --port argument and the base URL are built from this, so the two cannot drift
// apart. The port must be free when a run starts.
constexpr quint16 port = 18787;

/// A fresh fake service on `port`, ready once it says so.
class FakeService {
public:
    // Any output from the service counts as the sign that it is ready, with ten seconds allowed.
    // If the constructor throws, this class's destructor does not run, but QProcess's own
    // destructor still ends the child.
    FakeService()
    {
        process_.start(QString::fromStdString(bench::buildTreeFile("testing/vesk-fake-cloud").string()),
                       {QStringLiteral("--port"), QString::number(port)});
        if (!process_.waitForReadyRead(10'000))
            throw std::runtime_error("vesk-fake-cloud did not start");
    }
    ~FakeService()
    {
        process_.kill();
        // Waiting for the exit frees the port before the next instance tries to listen on it.
        process_.waitForFinished();
    }

private:
    QProcess process_;
};

// Writes one mebibyte at a time through a single buffer, so making the file costs this process
// little memory whatever its size: 200 gives 209,715,200 bytes.
void writeFile(const fs::path &path, std::size_t megabytes)
{
    std::ofstream out(path, std::ios::binary);
    std::vector<char> chunk(1024 * 1024);
    for (std::size_t index = 0; index < megabytes; ++index) {
        // Each chunk is filled with one byte value, its index, which repeats after 256 chunks.
        std::fill(chunk.begin(), chunk.end(), char(index));
        out.write(chunk.data(), std::streamsize(chunk.size()));
    }
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    const std::size_t megabytes = argc > 1 ? std::stoul(argv[1]) : 200;
    const vesk::testing::TemporaryFolder folder;
    vesk::testing::useAppSettingsIn(folder.path() / "settings");
    const fs::path audio = folder.path() / "Long meeting.m4a";
    writeFile(audio, megabytes);
    const QString base = QStringLiteral("http://127.0.0.1:%1").arg(port);

    QNetworkAccessManager network;
    vesk::AppSettings settings;
    settings.setProxyBaseURL(base);
    vesk::AuthManager auth(std::make_unique<vesk::FakeSecretStore>(), settings, network, QStringLiteral("bench"));
    vesk::CloudTranscriber cloud(settings, auth, network, QStringLiteral("bench"));

    std::vector<double> veskSeconds, curlSeconds;
    // Starting at 0 means a run whose peak stays below its starting size reports no growth.
    long largestGrowth = 0;
    for (int run = 0; run < runs; ++run) {
        {
            const FakeService service;
            // A new service is running, so each round signs in again, before the memory and time
            // readings so that neither includes it.
            vesk::testing::waitForTask(auth.signIn(QStringLiteral("user@example.com"), QStringLiteral("password"), base));
            const long before = bench::statusKilobytes("VmRSS");
            // VmHWM is a high-water mark. Without the reset, a peak from writing the file or from
            // an earlier round would count as this upload's.
            bench::resetPeakMemory();
            const auto start = Clock::now();
            vesk::testing::waitForTask(cloud.submitTranscription(audio, QStringLiteral("auto"), {}));
            veskSeconds.push_back(std::chrono::duration<double>(Clock::now() - start).count());
            // With 60,000 kB before and a peak of 72,288 kB, the growth is 12,288 kB, printed
            // below as 12.0 MB.
            largestGrowth = std::max(largestGrowth, bench::statusKilobytes("VmHWM") - before);
        }
        {
            const FakeService service;
            QProcess curl;
            // Curl's time includes launching its process.
            const auto start = Clock::now();
            curl.start(QStringLiteral("curl"),
                       {"-sS", "-o", "/dev/null", "-H", "Authorization: Bearer " + auth.loadFromKeychain().value_or(""),
                        "-F", "audio=@" + QString::fromStdString(audio.string()) + ";type=audio/mp4",
                        base + "/v1/jobs?smart_format=true&model=nova-2&numerals=true&paragraphs=true"
                               "&sentiment=true&diarize=true&utterances=true&detect_language=true"});
            // -1 turns off QProcess's default limit of 30 seconds, which a large upload could
            // exceed.
            curl.waitForFinished(-1);
            curlSeconds.push_back(std::chrono::duration<double>(Clock::now() - start).count());
            if (curl.exitCode() != 0)
                std::fprintf(stderr, "curl failed: %s\n", curl.readAllStandardError().constData());
        }
    }

    const double vesk = bench::median(veskSeconds), yardstick = bench::median(curlSeconds);
    std::printf("%zu MB upload, median of %d runs: vesk %.2f s, curl -F %.2f s, ratio %.2f (target <= 1.5)\n",
                megabytes, runs, vesk, yardstick, vesk / yardstick);
    std::printf("largest resident memory growth during an upload: %.1f MB (target < 20)\n", largestGrowth / 1024.0);
    // The targets are only printed: missing them does not change the exit code.
    return 0;
}

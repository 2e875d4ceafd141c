/*
 * Writes small float WAV files into a temporary folder and decodes them with AudioFileProcessor.
 * The data rows fix the exact result of normalising, one test takes the coroutine path with
 * resampling and logging, and the last checks the error texts and that the error's type survives
 * the worker thread.
 */
#include <fstream>
#include <limits>

#include <QTest>

#include "Log/Log.h"
#include "Platform/Media/MediaError.h"
#include "Transcription/AudioFileProcessor.h"
#include "testing/MediaFixtures.h"
#include "testing/TaskWait.h"
#include "testing/TemporaryFolder.h"

using namespace vesk;
using ProcessingError = AudioFileProcessor::ProcessingError;

class AudioFileProcessorTest : public QObject {
    Q_OBJECT

private:
    // Shared by all tests of the run, so files stay from one to the next; "missing.wav" must not
    // be written by any of them.
    vesk::testing::TemporaryFolder folder;

    std::filesystem::path wav(const char *name, const std::vector<float> &samples, int rate = 16000)
    {
        const auto path = folder.path() / name;
        vesk::testing::writeFloatWav(path, samples, rate);
        return path;
    }

    // Compares by text alone. A file that decodes after all gives "decoded", which shows up in the
    // failed comparison.
    static std::string errorText(const std::filesystem::path &file)
    {
        try {
            AudioFileProcessor::decode(file);
        } catch (const std::exception &error) {
            return error.what();
        }
        return "decoded";
    }

private slots:
    void monoAt16kIsCopiedAndOnlyNormalised_data()
    {
        QTest::addColumn<std::vector<float>>("input");
        QTest::addColumn<std::vector<float>>("expected");
        QTest::newRow("quiet is raised") << std::vector<float>{0.25f, -0.125f, 0.0f, 0.0625f}
                                         << std::vector<float>{1.0f, -0.5f, 0.0f, 0.25f};
        // The peak is the magnitude 0.5, so 0.1 doubles to 0.2 and the sign is kept.
        QTest::newRow("a negative peak counts") << std::vector<float>{0.1f, -0.5f} << std::vector<float>{0.2f, -1.0f};
        QTest::newRow("peak 1.0 stays") << std::vector<float>{1.0f, 0.3f, -0.7f}
                                        << std::vector<float>{1.0f, 0.3f, -0.7f};
        QTest::newRow("over-loud is lowered") << std::vector<float>{2.0f, -1.0f} << std::vector<float>{1.0f, -0.5f};
        QTest::newRow("silence stays silent") << std::vector<float>(5, 0.0f) << std::vector<float>(5, 0.0f);
        QTest::newRow("no samples") << std::vector<float>{} << std::vector<float>{};
        // A float file carries what it carries: nothing but finite samples leaves the decoder.
        constexpr float nan = std::numeric_limits<float>::quiet_NaN();
        constexpr float infinity = std::numeric_limits<float>::infinity();
        QTest::newRow("NaN becomes silence") << std::vector<float>{0.25f, nan, -0.125f}
                                             << std::vector<float>{1.0f, 0.0f, -0.5f};
        QTest::newRow("infinities are held to the loudest finite sample")
            << std::vector<float>{0.25f, infinity, -0.125f, -infinity} << std::vector<float>{1.0f, 1.0f, -0.5f, -1.0f};
        // With no finite sample above 0 to go by, the infinities become 1.0 with their sign, and
        // the peak of 1.0 then needs no scaling.
        QTest::newRow("infinities in silence become full scale")
            << std::vector<float>{0.0f, -infinity, 0.0f, infinity} << std::vector<float>{0.0f, -1.0f, 0.0f, 1.0f};
        QTest::newRow("only NaN becomes silence") << std::vector<float>(3, nan) << std::vector<float>(3, 0.0f);
    }
    void monoAt16kIsCopiedAndOnlyNormalised()
    {
        QFETCH(std::vector<float>, input);
        QFETCH(std::vector<float>, expected);
        // The comparison is exact: the input already has the target rate, so only the division
        // touches it. A NaN left over would fail too, as it equals nothing.
        QCOMPARE(AudioFileProcessor::decode(wav("mono.wav", input)), expected);
    }

    void decodesOffTheCallersThreadAndLogs()
    {
        auto sink = std::make_shared<log::MemorySink>();
        log::addSink(sink);
        // Two seconds at 48 kHz, 96,000 samples, which come down to about 32,000 at 16 kHz.
        std::vector<float> tone(48000 * 2);
        for (std::size_t i = 0; i < tone.size(); ++i)
            tone[i] = 0.2f * float(std::sin(2 * M_PI * 440 * double(i) / 48000));
        const MonoSamples samples =
            vesk::testing::waitForTask(AudioFileProcessor().processAudioToSamples(wav("tone.wav", tone, 48000)));
        // Removed before the checks, because a failing one returns at once and would leave the
        // sink attached for later tests.
        log::removeSink(sink);
        QVERIFY(samples);
        // The small tolerance is for the resampler's edges. The size is cast to int since an
        // unsigned difference would wrap below 32,000.
        QVERIFY(std::abs(int(samples->size()) - 32000) <= 2);
        float peak = 0;
        for (const float sample : *samples)
            peak = std::max(peak, std::fabs(sample));
        // Exact in spite of the resampling, as the loudest sample is divided by its own magnitude.
        QCOMPARE(peak, 1.0f);
        QVERIFY(sink->contains("Decoded " + std::to_string(samples->size()) + " samples from tone.wav"));
    }

    void failuresCarryTheirTexts()
    {
        // The unnamed stream closes at the end of the statement, so the text is on disk before the
        // decoder opens the file.
        std::ofstream(folder.path() / "notes.m4a") << "not audio at all\n";
        QCOMPARE(errorText(folder.path() / "notes.m4a"), std::string("The audio file is invalid or corrupted."));
        QCOMPARE(errorText(folder.path() / "missing.wav"), std::string("The audio file is invalid or corrupted."));
        // These kinds are built by hand, as no file here provokes them; the length limit alone
        // would take over 37 hours of audio.
        QCOMPARE(std::string(ProcessingError(ProcessingError::Kind::conversionFailed).what()),
                 std::string("Failed to convert the audio format."));
        QCOMPARE(std::string(ProcessingError(ProcessingError::Kind::unsupportedFormat).what()),
                 std::string("The audio format is not supported."));
        QCOMPARE(std::string(ProcessingError(ProcessingError::Kind::tooLong).what()),
                 std::string("The recording is too long to transcribe (over 37 hours)."));

        // The same bad file by way of the worker thread: the error has to arrive as a
        // ProcessingError of the same kind, since another type would pass this handler.
        bool thrown = false;
        try {
            vesk::testing::waitForTask(AudioFileProcessor().processAudioToSamples(folder.path() / "notes.m4a"));
        } catch (const ProcessingError &error) {
            thrown = error == ProcessingError(ProcessingError::Kind::invalidAudioFile);
        }
        QVERIFY(thrown);
    }
};

QTEST_GUILESS_MAIN(AudioFileProcessorTest)
#include "AudioFileProcessor_test.moc"

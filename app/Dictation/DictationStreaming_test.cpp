#include <atomic>
#include <thread>

#include <QFile>
#include <QTest>

#include "Dictation/DictationRecorder.h"
#include "Recording/FakeMicCapture.h"
#include "Transcription/StreamSession.h"
#include "testing/FakeCloudService.h"
#include "testing/TaskWait.h"
#include "testing/TemporaryFolder.h"

using namespace vesk;

// A dictation streamed live the way the controller wires it: the recorder's chunks go to the
// stream from the chunk thread while the microphone delivers on a thread of its own.
class DictationStreamingTest : public QObject {
    Q_OBJECT

private slots:
    // Every chunk captured before stop() reaches the service, in order, before the end of the
    // audio; the file holds the same samples.
    void everyChunkBeforeStopReachesTheStream()
    {
        testing::FakeCloudService service;
        QVERIFY(service.listen());
        const QString token =
            QString::fromLatin1(service.addAccount(QStringLiteral("a@example.com"), QStringLiteral("pw")));
        testing::TemporaryFolder folder;
        FakeMicCapture *mic = nullptr;
        DictationRecorder recorder(DictationRecorder::Platform{
            [&mic](std::uint32_t, MicCapture::OnBuffer onBuffer, MicCapture::OnLost onLost) {
                auto capture = std::make_unique<FakeMicCapture>(std::move(onBuffer), std::move(onLost));
                mic = capture.get();
                return capture;
            },
            eventLoopTimers(), folder.path(), [] { return QDateTime::currentDateTime(); }});

        StreamSession session;
        recorder.start(AudioInputDevice{3, "mic", "Mic", true});
        session.connect(QStringLiteral("auto"), service.baseURL(), testing::finishedTask(std::optional(token)), {});
        // A slow chunk thread: chunks are still queued when stop() is called.
        recorder.setOnAudioChunk([&session](const QByteArray &chunk) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            session.send(chunk);
        });

        // 48 kHz stereo in 10 ms buffers, a ramp so that every chunk differs.
        std::atomic<bool> delivered = false;
        std::thread audio([mic, &delivered] {
            for (int buffer = 0; buffer < 60; ++buffer) {
                std::vector<float> samples(2 * 480);
                for (std::size_t i = 0; i < samples.size(); ++i)
                    samples[i] = float((buffer * 480 + int(i / 2)) % 1000) / 2000.0f;
                mic->deliver(platform::AudioPcmBuffer::copied({48000, 2, true}, samples.data(), 480));
            }
            delivered = true;
        });
        QTRY_VERIFY(delivered);
        audio.join();
        const std::optional<std::filesystem::path> file = recorder.stop();
        QVERIFY(file);
        QCOMPARE(testing::waitForTask(session.finish()), QStringLiteral("Hello from the fake stream."));

        const QList<QByteArray> messages = service.streamMessages();
        QCOMPARE(messages.size(), 61);
        QCOMPARE(messages.back(), QByteArray());
        QByteArray streamed;
        for (const QByteArray &message : messages)
            streamed += message;
        QFile wav(QString::fromStdString(file->string()));
        QVERIFY(wav.open(QIODevice::ReadOnly));
        QCOMPARE(streamed, wav.readAll().mid(44));
        QCOMPARE(streamed.size(), 2 * 60 * 160);
    }
};

QTEST_GUILESS_MAIN(DictationStreamingTest)
#include "DictationStreaming_test.moc"

#include "Dictation/DictationRecorder.h"

#include <QDir>

#include "Dictation/WavFile.h"
#include "Recording/PulseMicCapture.h"

namespace vesk {

DictationRecorder::Platform DictationRecorder::Platform::system()
{
    return {
        [](std::uint32_t deviceID, MicCapture::OnBuffer onBuffer,
           MicCapture::OnLost onLost) -> std::unique_ptr<MicCapture> {
            // The live stream wants each word as soon as it is spoken.
            return std::make_unique<PulseMicCapture>(deviceID, std::chrono::milliseconds(10), std::move(onBuffer),
                                                     std::move(onLost));
        },
        eventLoopTimers(),
        std::filesystem::path(QDir::tempPath().toStdString()) / "Vesk-Dictation",
        [] { return QDateTime::currentDateTime(); },
    };
}

DictationRecorder::DictationRecorder(Platform platform, QObject *parent)
    : QObject(parent)
    , platform_(std::move(platform))
    , spectrum_(DictationCapture::bandCount, 0.0f)
    , core_(platform_.makeMicCapture)
    , meterTimer_(platform_.timers([this] {
        const DictationCapture::Spectrum levels = core_.spectrum();
        setSpectrum(QList<float>(levels.begin(), levels.end()));
    }))
{
}

DictationRecorder::~DictationRecorder() = default;

QString DictationRecorder::makeFileName(const QDateTime &now)
{
    return QStringLiteral("Dictation-") + now.toString(QStringLiteral("yyyy-MM-dd-HHmmss-zzz"))
           + QStringLiteral(".wav");
}

void DictationRecorder::start(const AudioInputDevice &device)
{
    if (isRecording_)
        return;
    setLastError({});
    std::error_code ignored;
    // A folder that cannot be made shows up as a file that cannot be created.
    std::filesystem::create_directories(platform_.tempFolder, ignored);
    const std::filesystem::path file = platform_.tempFolder / makeFileName(platform_.now()).toStdString();
    try {
        core_.startRecording(file, device.id, micGain_);
    } catch (const DictationRecorderError &error) {
        setLastError(error.description());
        throw;
    }
    currentURL_ = file;
    emit currentURLChanged();
    setRecording(true);
    meterTimer_->start(meterInterval, true);
}

std::optional<std::filesystem::path> DictationRecorder::stop()
{
    if (!isRecording_)
        return std::nullopt;
    meterTimer_->stop();
    core_.stopRecording();
    core_.setOnAudioChunk({});
    setRecording(false);
    setSpectrum(QList<float>(DictationCapture::bandCount, 0.0f));
    const std::optional<std::filesystem::path> file = std::exchange(currentURL_, std::nullopt);
    emit currentURLChanged();
    if (!file)
        return std::nullopt;
    if (isTooShort(*file)) {
        std::error_code ignored;
        std::filesystem::remove(*file, ignored);
        return std::nullopt;
    }
    return file;
}

bool DictationRecorder::isTooShort(const std::filesystem::path &file)
{
    const std::optional<WavFileInfo> info = readWavFileInfo(file);
    return !info || info->sampleRate == 0 || std::int64_t(info->frames) * 1000 < minimumDurationMs * info->sampleRate;
}

void DictationRecorder::setOnAudioChunk(DictationCapture::ChunkCallback callback)
{
    core_.setOnAudioChunk(std::move(callback));
}

void DictationRecorder::setMicGain(float gain)
{
    if (gain == micGain_)
        return;
    micGain_ = gain;
    emit micGainChanged();
}

void DictationRecorder::setRecording(bool recording)
{
    if (recording == isRecording_)
        return;
    isRecording_ = recording;
    emit isRecordingChanged();
}

void DictationRecorder::setSpectrum(QList<float> spectrum)
{
    if (spectrum == spectrum_)
        return;
    spectrum_ = std::move(spectrum);
    emit spectrumChanged();
}

void DictationRecorder::setLastError(const QString &error)
{
    if (error == lastError_)
        return;
    lastError_ = error;
    emit lastErrorChanged();
}

} // namespace vesk

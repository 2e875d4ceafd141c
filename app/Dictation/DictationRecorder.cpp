/*
 * Runs one recording at a time: start() prepares the folder, picks a free name and hands the file
 * to the capture core, and stop() ends the capture and gives the file back unless it is too short.
 * Between the two, a repeating timer copies the core's band levels into the spectrum property.
 * takeLeftovers() applies the same length rule to files of earlier runs. Each setter signals only
 * on a real change, so listeners are not woken for nothing.
 */
#include "Dictation/DictationRecorder.h"

#include <algorithm>

#include "Dictation/DictationFolder.h"
#include "Dictation/WavFile.h"
#include "Recording/PulseMicCapture.h"

namespace vesk {

// The folder is worked out once, when this is called; later changes to the environment do not move
// it.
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
        dictation_folder::forThisUser(),
        [] { return QDateTime::currentDateTime(); },
    };
}

// The core is built from platform_, not from the parameter, which has been moved from by then. The
// timer's callback reads core_, so the timer is declared after it: it is made last and destroyed
// first.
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
    try {
        dictation_folder::prepare(platform_.tempFolder);
        const std::filesystem::path file = unusedFile(platform_.tempFolder, makeFileName(platform_.now()));
        core_.startRecording(file, device.id, micGain_);
        // Set only once the capture has started. A throw before this leaves no current file and
        // isRecording_ false, so start() can be tried again.
        currentURL_ = file;
    } catch (const DictationRecorderError &error) {
        setLastError(error.description());
        throw;
    }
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
    // Cleared after stopRecording(), not before, or the last chunks would miss the callback.
    core_.setOnAudioChunk({});
    setRecording(false);
    setSpectrum(QList<float>(DictationCapture::bandCount, 0.0f));
    // Emptied before the signal, so a listener that reads currentURL() already sees none.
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

std::vector<std::filesystem::path> DictationRecorder::takeLeftovers()
{
    std::vector<std::filesystem::path> kept;
    if (isRecording_ || !dictation_folder::isPrivate(platform_.tempFolder))
        return kept;
    std::error_code error;
    for (const auto &entry : std::filesystem::directory_iterator(platform_.tempFolder, error)) {
        // is_regular_file() follows links, so links are ruled out separately; names of another
        // pattern are left untouched.
        const std::string name = entry.path().filename().string();
        if (!name.starts_with("Dictation-") || !name.ends_with(".wav") || !entry.is_regular_file(error)
            || entry.is_symlink(error))
            continue;
        // Has to come before the length check, which relies on the sizes in the file: a recording
        // cut off midway could otherwise be judged too short and deleted.
        repairWavSizes(entry.path());
        if (isTooShort(entry.path())) {
            std::error_code ignored;
            std::filesystem::remove(entry.path(), ignored);
            continue;
        }
        kept.push_back(entry.path());
    }
    // The names carry a zero-padded time from year down to millisecond, so sorting the paths puts
    // earlier local times first.
    std::sort(kept.begin(), kept.end());
    return kept;
}

std::filesystem::path DictationRecorder::unusedFile(const std::filesystem::path &folder, const QString &name)
{
    // The folder is this user's alone and files are made on this thread, so a name free now is
    // still free when the file is made (which would refuse it otherwise).
    const QString stem = name.chopped(4);
    std::filesystem::path file = folder / name.toStdString();
    std::error_code error;
    // symlink_status() looks at the link itself, so even a dangling link counts as taken.
    // Numbering starts at 2: a taken "a.wav" gives "a-2.wav", then "a-3.wav".
    for (int number = 2; std::filesystem::exists(std::filesystem::symlink_status(file, error)); ++number)
        file = folder / QStringLiteral("%1-%2.wav").arg(stem).arg(number).toStdString();
    return file;
}

bool DictationRecorder::isTooShort(const std::filesystem::path &file)
{
    // Compared by multiplying, which avoids rounding and a division by a zero rate. At 16000 Hz
    // the limit is 300 * 16000 = 4800000, so 4799 frames are too short and 4800 are kept. An
    // unreadable file counts as too short.
    const std::optional<WavFileInfo> info = readWavFileInfo(file);
    return !info || info->sampleRate == 0 || std::int64_t(info->frames) * 1000 < minimumDurationMs * info->sampleRate;
}

void DictationRecorder::setOnAudioChunk(DictationCapture::ChunkCallback callback)
{
    core_.setOnAudioChunk(std::move(callback));
}

void DictationRecorder::setMicGain(float gain)
{
    // Takes effect at the next start(), which passes the value to the core; a running recording
    // keeps its gain.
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

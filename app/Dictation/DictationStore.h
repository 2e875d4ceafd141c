#pragma once

#include <filesystem>
#include <memory>
#include <optional>

#include <QList>
#include <QObject>
#include <QString>

#include "Database/MediaRepository.h"
#include "Database/Observation.h"
#include "Models/DictationTranscript.h"

namespace spdlog {
class logger;
}

namespace vesk {

/// The history of dictations: each finished dictation's audio is filed as
/// "<root>/dictations/<UUID upper case>/audio.wav" and registered as a library item of kind
/// dictation (id: the UUID in lower case) with its target application and its transcript.
/// `entries` mirrors the library's dictations, newest first. Lives on the UI thread; failures
/// are logged ("save failed: …", "updateTranscript failed: …", "observation failed: …").
class DictationStore : public QObject {
    Q_OBJECT

public:
    /// Starts the observation; adopts the audio of dictations whose library item was never
    /// written (a save that failed in the library) as items without a transcript, so that they
    /// can be transcribed again.
    DictationStore(MediaRepository &repository, std::filesystem::path storageRoot, QObject *parent = nullptr);

    const QList<DictationEntry> &entries() const { return entries_; }

    /// Moves the recording into the dictation's folder (copying when it lies on another file
    /// system) and stores the item with its transcript in one write. Nothing when that fails:
    /// when the audio could not be filed it stays where it was; when the library write
    /// failed, the filed audio stays for the adoption at the next start.
    std::optional<DictationEntry> save(const std::filesystem::path &audioSourceURL, const DictationTranscript &transcript,
                                       const std::optional<QString> &targetBundleID,
                                       const std::optional<QString> &targetAppName);
    /// Files a recording that was never transcribed (a run ended before its dictation was
    /// stored) as a dictation without a transcript, dated by the file's last change, so that it
    /// can be transcribed again from the history. Nothing when that fails: when the audio could
    /// not be filed it stays where it was; when the library write failed, the filed audio stays
    /// for the adoption at the next start.
    std::optional<DictationEntry> adoptRecording(const std::filesystem::path &file);
    /// Removes the entry's folder (only a folder directly inside "<root>/dictations") and its
    /// library item; each independently, failures ignored.
    void remove(const DictationEntry &entry);
    /// Replaces the stored transcript of the entry's item, whatever id `transcript` carries.
    std::optional<DictationEntry> updateTranscript(const DictationEntry &entry, const DictationTranscript &transcript);

signals:
    void entriesChanged();

private:
    void setEntries(QList<DictationEntry> entries);
    void adoptOrphans();
    /// The folder of a dictation.
    std::filesystem::path folderFor(const Uuid &id) const;
    /// Moves `source` into the folder of dictation `id` as its audio; nothing when that fails,
    /// logged as "<operation> failed", and then no half-made folder stays behind.
    std::optional<std::filesystem::path> placeAudio(const std::filesystem::path &source, const Uuid &id,
                                                    const char *operation);

    MediaRepository &repository_;
    std::filesystem::path storageRoot_;
    QList<DictationEntry> entries_;
    db::Observation observation_;
    std::shared_ptr<spdlog::logger> log_;
};

/// Moves `source` to `destination`, replacing it. Across file systems (a temporary folder on
/// tmpfs) the file is copied to a name beside the destination, flushed to disk, renamed into
/// place and only then is the source removed. Throws std::filesystem::filesystem_error.
void moveFileDurably(const std::filesystem::path &source, const std::filesystem::path &destination);

} // namespace vesk

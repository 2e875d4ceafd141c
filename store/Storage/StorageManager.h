#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "Storage/OwnerOnly.h"

namespace vesk {

/// Where the library lives on disk: the storage root, its four content folders and the
/// library database file. Every path the database stores is relative to root().
/// Constructing it creates the four folders (and the root with them) owner-only, mode 0700;
/// a root or folder that exists keeps its mode. It never fails.
class StorageManager {
public:
    /// The root is $XDG_DATA_HOME/Vesk, else ~/.local/share/Vesk.
    StorageManager();
    explicit StorageManager(std::filesystem::path root);

    /// The names of the four content folders under the root. A path the library stores
    /// starts with one of them: libraryPath(recordingsFolderName, "Meeting-….m4a").
    static constexpr std::string_view recordingsFolderName = "recordings";
    static constexpr std::string_view importsFolderName = "imports";
    static constexpr std::string_view dictationsFolderName = "dictations";
    static constexpr std::string_view notesFolderName = "notes";
    /// "<folderName>/<name>".
    static std::string libraryPath(std::string_view folderName, std::string_view name);

    /// The root a default-constructed manager uses, without creating anything.
    static std::filesystem::path defaultRoot();

    const std::filesystem::path &root() const { return root_; }
    std::filesystem::path recordingsFolder() const { return root_ / recordingsFolderName; }
    std::filesystem::path importsFolder() const { return root_ / importsFolderName; }
    std::filesystem::path dictationsFolder() const { return root_ / dictationsFolderName; }
    std::filesystem::path notesFolder() const { return root_ / notesFolderName; }
    std::filesystem::path databaseURL() const { return root_ / "vesk.sqlite"; }

    /// Makes what an earlier version left with the umask's modes owner-only: the four folders
    /// with everything inside them, and the database with its write-ahead log and shared
    /// memory files. Links are not followed: a content folder that is a link is counted as not
    /// changed. The root and the folders above it keep their modes. For the application only:
    /// the companion programs change no mode.
    ModeTightening tightenModes() const;
    /// Tries again only what an earlier tightenModes() could not change, so that every mode
    /// set since stays.
    ModeTightening tightenModes(const std::vector<UnfinishedEntry> &unfinished) const;

    /// The entries as text to keep until the next start (paths relative to the root), and
    /// back; an entry outside the four folders and the database files is dropped either way.
    std::string unfinishedText(const std::vector<UnfinishedEntry> &unfinished) const;
    std::vector<UnfinishedEntry> unfinishedFromText(std::string_view text) const;

private:
    std::filesystem::path root_;
};

/// True for a relative path that stays inside the folder it is taken from: not empty, not
/// absolute and without a ".." step. Paths the library stores and reads files through, or
/// deletes them through, must be of this form.
bool staysInsideFolder(const std::filesystem::path &relative);

} // namespace vesk

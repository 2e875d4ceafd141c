// Under the usual umask of 022, everything the application writes into the library for the
// user, by each of its writers, is the owner's alone: 0600 files in 0700 folders, up to the
// library root the application made.
#include <fstream>
#include <functional>
#include <map>

#include <QTest>

#include "Database/DatabaseManager.h"
#include "Dictation/DictationFolder.h"
#include "Dictation/DictationStore.h"
#include "Dictation/WavFile.h"
#include "Imports/ImportService.h"
#include "Recording/AudioRecorder.h"
#include "Recording/PulseAudioDeviceSystem.h"
#include "Recording/SystemRecorderPlatform.h"
#include "Settings/AppSettings.h"
#include "Storage/StorageManager.h"
#include "testing/AppEnvironment.h"
#include "testing/FileModes.h"
#include "testing/TaskWait.h"
#include "testing/TemporaryFolder.h"

using namespace vesk;
namespace fs = std::filesystem;

namespace {

/// A library the application makes afresh, in a data folder that is not there yet.
struct Library {
    // Member order matters: each of the later members is built from the one before it, and the
    // temporary folder has to outlive them all.
    testing::TemporaryFolder folder;
    StorageManager storage{folder.path() / "data" / "Vesk"};
    DatabaseManager database{storage.databaseURL()};
    MediaRepository repository{database.dbQueue()};
};

/// A second of a 16 kHz mono WAV file, written with the umask's mode as any program would.
fs::path writeWav(const fs::path &file)
{
    std::ofstream out(file, std::ios::binary);
    const QByteArray header = wavHeader(16000, 16000);
    out.write(header.constData(), header.size());
    // One second is 16000 samples of two bytes, so 32000 zero bytes follow the header.
    out << std::string(32000, '\0');
    return file;
}

// Records about 300 ms and returns the file. The path is empty when there is no test_mic device or
// recording does not start within five seconds; the test then fails on its check for an empty
// path.
fs::path recordMeeting(Library &library, AppSettings &settings)
{
    // The recorder makes its folder when it is missing.
    fs::remove(library.storage.recordingsFolder());
    auto devices = std::make_shared<PulseAudioDeviceSystem>();
    std::optional<AudioInputDevice> microphone;
    for (const auto &device : devices->inputDevices()) {
        if (device.uid == "test_mic")
            microphone = device;
    }
    if (!microphone)
        return {};
    AudioRecorder recorder([&library] { return library.storage.recordingsFolder(); },
                           std::make_unique<SystemRecorderPlatform>(devices), settings);
    recorder.start(*microphone);
    if (!QTest::qWaitFor([&] { return recorder.isRecording(); }, 5000))
        return {};
    QTest::qWait(300);
    recorder.stop();
    return recorder.currentURL().value_or(fs::path());
}

fs::path importFile(Library &library)
{
    // Lies beside the library, not in it. Under a umask of 022 it gets mode 0644, so an import
    // that carried the source's mode over would be caught.
    const fs::path source = writeWav(library.folder.path() / "interview.wav");
    ImportService service(library.repository);
    return testing::waitForTask(service.importFile(source, library.storage.importsFolder())).originalURL;
}

fs::path dictate(Library &library)
{
    // As the dictation recorder leaves it: a file in the user's temporary dictation folder.
    const fs::path temporary = library.folder.path() / "tmp" / "vesk-dictation";
    // Makes only the parent; the dictation folder itself is left to prepare(), as its own step.
    fs::create_directories(temporary.parent_path());
    dictation_folder::prepare(temporary);
    const fs::path source = temporary / "Dictation-2026-01-01-120000-000.wav";
    {
        // The inner scope destroys the writer, and so ends its use of the file, before the store
        // is given it. The 1600 samples are a tenth of a second at 16 kHz.
        WavFileWriter writer(source, 16000);
        const std::int16_t samples[1600] = {};
        writer.append(samples);
    }
    DictationStore store(library.repository, library.storage.root());
    DictationTranscript transcript;
    transcript.id = Uuid::random();
    transcript.createdAt = now();
    transcript.text = "Hello there";
    transcript.language = "en";
    const std::optional<DictationEntry> entry = store.save(source, transcript, std::nullopt, std::nullopt);
    // A save without an entry becomes an empty path, which the test reports as a failure.
    return entry ? entry->folder / "audio.wav" : fs::path();
}

fs::path saveNotes(Library &library)
{
    const Uuid id = Uuid::random();
    // The analysis is saved under this row's id, so the row goes in first. No Meeting.m4a is
    // written, and the test does not look for one.
    library.repository.insertMediaItem(
        {id.lowercase(), MediaKind::recording, 1, std::nullopt, "recordings/Meeting.m4a", 5, 1000, false});
    MeetingAnalysis notes;
    notes.summary = "Budget agreed.";
    library.repository.saveAnalysis(notes, "# Notes\n\nBudget agreed.", std::nullopt, std::nullopt, id);
    return library.storage.databaseURL();
}

} // namespace

// Runs one data row for each writer, each on a fresh library. A writer returns the paths it is
// answerable for, and the shared checks then test those paths and every folder from them up to the
// library root.
class OwnerOnlyLibraryTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        testing::useAppSettingsIn(home_.path());
        // Created here and not as a plain member, because the settings location has to be moved
        // into home_ first.
        settings_ = std::make_unique<AppSettings>();
    }

    void everyWriterLeavesOwnerOnlyFilesInOwnerOnlyFolders_data()
    {
        QTest::addColumn<QString>("writer");
        // These names are also the keys of the map in the test; a row without a matching key makes
        // at() throw.
        for (const char *writer : {"recording", "import", "dictation", "notes", "database"})
            QTest::newRow(writer) << QString::fromLatin1(writer);
    }
    void everyWriterLeavesOwnerOnlyFilesInOwnerOnlyFolders()
    {
        QFETCH(QString, writer);
        // What each writer wrote, and what else it leaves to check.
        const std::map<QString, std::function<std::vector<fs::path>(Library &)>> writers = {
            {"recording", [this](Library &library) { return std::vector{recordMeeting(library, *settings_)}; }},
            {"import", [](Library &library) { return std::vector{importFile(library)}; }},
            {"dictation", [](Library &library) { return std::vector{dictate(library)}; }},
            {"notes",
             [](Library &library) {
                 const fs::path database = saveNotes(library);
                 // SQLite keeps its write-ahead log beside the database under this suffix, and
                 // fresh notes may still be in that log, so it needs the same mode.
                 return std::vector{database, fs::path(database.string() + "-wal"), library.storage.notesFolder()};
             }},
            {"database",
             [](Library &library) {
                 // Nothing is written here: constructing the Library has already made the database
                 // and its side files.
                 const fs::path database = library.storage.databaseURL();
                 return std::vector{database, fs::path(database.string() + "-wal"),
                                    fs::path(database.string() + "-shm")};
             }},
        };
        // Has to come before the Library, whose construction already creates folders and files
        // under the umask in force.
        testing::ScopedUmask usual;
        Library library;
        const std::vector<fs::path> written = writers.at(writer)(library);
        const fs::path &root = library.storage.root();
        for (const fs::path &path : written) {
            const QString where = QString::fromStdString(path.string());
            QVERIFY2(!path.empty() && fs::exists(path), qPrintable(where));
            // A file in the root's recordings folder gives a relative path starting with
            // "recordings", one outside the root starts with "..". This check also guarantees that
            // the climb below meets the root's parent and ends.
            QVERIFY2(path.lexically_relative(root).begin()->string() != "..", qPrintable(where));
            // Folders need the execute bit to be entered, so a returned folder such as the notes
            // folder is held to 0700.
            const int expected = fs::is_directory(path) ? 0700 : 0600;
            QVERIFY2(testing::modeOf(path) == expected,
                     qPrintable(where + QStringLiteral(": mode %1").arg(testing::modeOf(path), 0, 8)));
            // For a file in recordings this checks recordings, then the root, and stops at the
            // root's parent, whose mode is not tested.
            for (fs::path folder = path.parent_path(); folder != root.parent_path(); folder = folder.parent_path())
                QVERIFY2(testing::modeOf(folder) == 0700,
                         qPrintable(QString::fromStdString(folder.string())
                                    + QStringLiteral(": mode %1").arg(testing::modeOf(folder), 0, 8)));
        }
    }

private:
    testing::TemporaryFolder home_;
    std::unique_ptr<AppSettings> settings_;
};

QTEST_GUILESS_MAIN(OwnerOnlyLibraryTest)
#include "OwnerOnlyLibrary_test.moc"

/*
 * Runs DictationStore against a real database and real files in a temporary folder, and checks
 * after each step what lies on disk and what the repository holds. A test builds a Library,
 * constructs a store on its repository and storage root, and then calls the store or fills the
 * repository directly. Library failures are provoked by triggers that abort inserts; a restart is
 * played by dropping the trigger and constructing another store on the same Library. The store's
 * entries come from its observation of the database, so the tests wait for them with QTRY_COMPARE,
 * while files and rows are checked directly.
 */
#include <sys/stat.h>

#include <fstream>

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include "Database/DatabaseManager.h"
#include "Dictation/DictationStore.h"
#include "Dictation/WavFile.h"
#include "LegacyLibrary/DataMigrator.h"
#include "Storage/StorageManager.h"
#include "testing/FileModes.h"
#include "testing/TemporaryFolder.h"

using namespace vesk;

namespace {

/// A storage root with its database, as the application opens them.
struct Library {
    // The order of these members matters: each is built from the one above it, and destruction
    // runs in reverse, so the database is closed before its folder goes away.
    testing::TemporaryFolder folder;
    StorageManager storage{folder.path() / "Vesk"};
    DatabaseManager database{storage.databaseURL()};
    MediaRepository repository{database.dbQueue()};

    // Makes each later INSERT into the table fail with an error, which aborts the write around it.
    // A temporary trigger belongs to the connection that made it and is not stored in the database
    // file. Its name, "refuse_" and the table, is what the tests use to drop it again.
    void refuse(const std::string &table)
    {
        database.dbQueue()->write([&](db::Connection &connection) {
            connection.execute("CREATE TEMP TRIGGER refuse_" + table + " BEFORE INSERT ON " + table +
                               " BEGIN SELECT RAISE(ABORT, 'disk is full'); END");
        });
    }
};

/// A one-second 16 kHz WAV file of a known content.
std::filesystem::path writeRecording(const std::filesystem::path &folder)
{
    // The folder may not exist yet, as with "tmp" inside the library's folder; an existing one is
    // left as it is.
    std::filesystem::create_directories(folder);
    const std::filesystem::path file = folder / "Dictation-2026-01-01-120000-000.wav";
    std::ofstream out(file, std::ios::binary);
    const QByteArray header = wavHeader(16000, 16000);
    out.write(header.constData(), header.size());
    // 16000 samples at 16 kHz make the 1.0 second that the adoption tests expect. The values run
    // from 0 to 299 and start again, so that lost or shifted bytes show up when contents are
    // compared.
    for (int i = 0; i < 16000; ++i) {
        const std::int16_t sample = std::int16_t(i % 300);
        out.write(reinterpret_cast<const char *>(&sample), 2);
    }
    // The stream is flushed and closed when it goes out of scope here, so callers get a complete
    // file.
    return file;
}

// Each call makes a new id, so two transcripts differ even with the same text. The quarter second
// in the date has an exact binary form and shows whether fractions of a second survive storage.
DictationTranscript transcript(const std::string &text = "Hello there", double audioSeconds = 1.2345)
{
    DictationTranscript result;
    result.id = Uuid::random();
    result.createdAt = fromSecondsSince1970(1'700'000'000.25);
    result.text = text;
    result.language = "en";
    result.audioDurationSeconds = audioSeconds;
    result.transcriptionDurationSeconds = 0.5;
    return result;
}

// Identifies the file system a path lies on; a rename works only between paths of the same one. 0
// means that the path could not be examined.
dev_t deviceOf(const std::filesystem::path &path)
{
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? info.st_dev : 0;
}

} // namespace

// Every test builds its own Library, once for each data row, so nothing carries over from one case
// to the next.
class DictationStoreTest : public QObject {
    Q_OBJECT

private slots:
    // The folder layout and the item, with the recording in a temporary folder on the same
    // file system and on another one (tmpfs), where a rename cannot move it. Whatever mode the
    // recording had, the filed audio and its folder are the owner's alone.
    void saveFilesTheAudioAndRegistersTheItem_data()
    {
        QTest::addColumn<bool>("onTmpfs");
        QTest::newRow("same file system") << false;
        QTest::newRow("temporary folder on tmpfs") << true;
    }
    void saveFilesTheAudioAndRegistersTheItem()
    {
        QFETCH(bool, onTmpfs);
        testing::ScopedUmask usual;
        Library library;
        QTemporaryDir shm(QStringLiteral("/dev/shm/vesk-dictation-XXXXXX"));
        std::filesystem::path tempFolder = library.folder.path() / "tmp";
        if (onTmpfs) {
            QVERIFY(shm.isValid());
            tempFolder = shm.path().toStdString();
            // Makes sure that this row really crosses file systems; on a single one it would pass
            // by a plain rename and leave the copying untested.
            QVERIFY(deviceOf(tempFolder) != deviceOf(library.folder.path()));
        }
        const std::filesystem::path source = writeRecording(tempFolder);
        // Read before saving, because the source is gone afterwards.
        std::ifstream in(source, std::ios::binary);
        const std::string audio((std::istreambuf_iterator<char>(in)), {});

        DictationStore store(library.repository, library.storage.root());
        QSignalSpy changed(&store, &DictationStore::entriesChanged);
        const DictationTranscript saved = transcript();
        const std::optional<DictationEntry> entry =
            store.save(source, saved, QStringLiteral("org.kde.kate"), QStringLiteral("Kate"));

        QVERIFY(entry);
        const std::filesystem::path folder = library.storage.root() / "dictations" / saved.id.uppercase();
        QCOMPARE(entry->folder, folder);
        QVERIFY(!std::filesystem::exists(source));
        std::ifstream moved(folder / "audio.wav", std::ios::binary);
        QCOMPARE(std::string((std::istreambuf_iterator<char>(moved)), {}), audio);
        QCOMPARE(std::distance(std::filesystem::directory_iterator(folder), {}), 1); // no partial copy left
        // A rename keeps the mode of the source, and an ofstream creates files with 0666 less the
        // umask, so these modes hold only if the store sets them itself.
        QCOMPARE(testing::modeOf(folder / "audio.wav"), 0600);
        QCOMPARE(testing::modeOf(folder), 0700);

        const std::optional<MediaItemRecord> item = library.repository.mediaItem(saved.id);
        QVERIFY(item);
        QCOMPARE(item->id, saved.id.lowercase());
        QVERIFY(item->kind == MediaKind::dictation);
        QCOMPARE(item->audioRelPath, "dictations/" + saved.id.uppercase() + "/audio.wav");
        QCOMPARE(item->audioSizeBytes, std::int64_t(audio.size()));
        // 1.2345 seconds are 1234.5 milliseconds; the half is dropped, where rounding up would
        // give 1235.
        QCOMPARE(item->durationMs, std::int64_t(1234));
        QCOMPARE(item->createdAt, 1'700'000'000.25);
        QCOMPARE(item->targetBundleId, std::optional<std::string>("org.kde.kate"));
        QCOMPARE(item->targetAppName, std::optional<std::string>("Kate"));
        QVERIFY(!item->title && !item->originalFilename && !item->noteRelPath && !item->multichannel);
        QCOMPARE(library.repository.loadDictationTranscript(saved.id)->text, saved.text);

        // save() returns its entry directly, but the list follows through the observation, so the
        // event loop has to run until the change arrives.
        QTRY_COMPARE(store.entries().size(), 1);
        QCOMPARE(store.entries().front().folder, folder);
        QCOMPARE(store.entries().front().transcript.text, saved.text);
        QVERIFY(changed.count() >= 1);
    }

    // What is left after each kind of failure: never an item without its audio, never lost
    // audio once it reached the library.
    void saveFailures_data()
    {
        // Either "source", for a recording deleted before the save, or the name of the table whose
        // inserts are refused.
        QTest::addColumn<QString>("failure");
        // False in every row, for two reasons: the missing recording was deleted by the test, and
        // the other two were moved into the library before the write failed.
        QTest::addColumn<bool>("sourceRemains");
        QTest::addColumn<bool>("audioFiled");
        QTest::newRow("recording missing") << "source" << false << false;
        QTest::newRow("item refused") << "media_item" << false << true;
        QTest::newRow("transcript refused") << "transcript" << false << true;
    }
    void saveFailures()
    {
        QFETCH(QString, failure);
        QFETCH(bool, sourceRemains);
        QFETCH(bool, audioFiled);
        Library library;
        std::filesystem::path source = writeRecording(library.folder.path() / "tmp");
        if (failure == "source")
            std::filesystem::remove(source);
        else
            library.refuse(failure.toStdString());
        const DictationTranscript saved = transcript();
        {
            // The scope ends this store and its observation before the next one starts, as the end
            // of a run would.
            DictationStore store(library.repository, library.storage.root());
            QVERIFY(!store.save(source, saved, std::nullopt, std::nullopt));
        }
        QCOMPARE(std::filesystem::exists(source), sourceRemains);
        const std::filesystem::path audio = library.storage.root() / "dictations" / saved.id.uppercase() / "audio.wav";
        QCOMPARE(std::filesystem::exists(audio), audioFiled);
        // Holds for the refused transcript too: the item is inserted in the same write, so it must
        // be rolled back with it.
        QVERIFY(!library.repository.mediaItem(saved.id));
        // Without audio there is nothing to adopt later, and even the folder made for it must be
        // gone.
        if (!audioFiled) {
            QVERIFY(!std::filesystem::exists(audio.parent_path()));
            return;
        }

        // The next start adopts the filed audio as an item without a transcript, to transcribe
        // again; a second start adopts nothing more.
        library.database.dbQueue()->write([&](db::Connection &connection) {
            connection.execute("DROP TRIGGER refuse_" + failure.toStdString());
        });
        // Must be set before the store is constructed, since adoption happens in the constructor.
        library.repository.setMeta(std::string(DataMigrator::flagKey), std::string(DataMigrator::completedValue));
        DictationStore restarted(library.repository, library.storage.root());
        QTRY_COMPARE(restarted.entries().size(), 1);
        const DictationEntry &entry = restarted.entries().front();
        // Item and transcript were rolled back, so the id can only come from the name of the
        // folder.
        QCOMPARE(entry.transcript.id, saved.id);
        QCOMPARE(entry.transcript.text, std::string());
        // Measured from the filed audio: 16000 samples at 16 kHz. The 1.2345 seconds of the
        // transcript were lost with it.
        QCOMPARE(entry.transcript.audioDurationSeconds, 1.0);
        QCOMPARE(entry.audioURL(), audio);
        DictationStore again(library.repository, library.storage.root());
        QCOMPARE(library.repository.mediaItemCount(), std::int64_t(1));
    }

    // Rows become entries in library order; an id that is no UUID is left out; a dictation
    // without a transcript has empty texts and no transcription time.
    void entriesFollowTheLibrary()
    {
        Library library;
        // Builds a row without writing any audio, so these entries rest on the database alone. The
        // path uses the id as given, in lower case, unlike the upper case folders that save()
        // makes.
        auto record = [](std::string id, double createdAt, std::int64_t durationMs) {
            MediaItemRecord item;
            item.id = std::move(id);
            item.kind = MediaKind::dictation;
            item.createdAt = createdAt;
            item.audioRelPath = "dictations/" + item.id + "/audio.wav";
            item.durationMs = durationMs;
            return item;
        };
        const Uuid older = Uuid::random();
        const Uuid newer = Uuid::random();
        // Inserted oldest first, at 100, 150 and 200, so the expected order, newest first, cannot
        // be the order of insertion. The row at 150 would stand between the other two if it were
        // not left out.
        library.repository.insertMediaItem(record(older.lowercase(), 100, 1234));
        library.repository.insertMediaItem(record("not-a-uuid", 150, 1));
        library.repository.insertMediaItem(record(newer.lowercase(), 200, 500));
        DictationTranscript text = transcript("Newest");
        text.id = newer;
        library.repository.saveDictationTranscript(text, newer);

        DictationStore store(library.repository, library.storage.root());
        QTRY_COMPARE(store.entries().size(), 2);
        QCOMPARE(store.entries()[0].transcript.id, newer);
        QCOMPARE(store.entries()[0].transcript.text, std::string("Newest"));
        QCOMPARE(store.entries()[0].transcript.transcriptionDurationSeconds, 0.5);
        QCOMPARE(store.entries()[1].transcript.id, older);
        QCOMPARE(store.entries()[1].transcript.text, std::string());
        QCOMPARE(store.entries()[1].transcript.language, std::string());
        // The item's 1234 milliseconds turned into seconds, as there is no transcript to give a
        // duration.
        QCOMPARE(store.entries()[1].transcript.audioDurationSeconds, 1.234);
        QCOMPARE(store.entries()[1].transcript.transcriptionDurationSeconds, 0.0);
        // The lower case folder shows that the stored path is followed, not rebuilt from the id in
        // upper case.
        QCOMPARE(store.entries()[1].folder, library.storage.root() / "dictations" / older.lowercase());
    }

    // A recording a run left behind becomes a dictation without a transcript; when the library
    // refuses it, its audio stays filed and the next start adopts it.
    void adoptRecordingFilesItWithoutText_data()
    {
        QTest::addColumn<bool>("libraryRefuses");
        QTest::newRow("filed") << false;
        QTest::newRow("library refuses") << true;
    }
    void adoptRecordingFilesItWithoutText()
    {
        QFETCH(bool, libraryRefuses);
        Library library;
        library.repository.setMeta(std::string(DataMigrator::flagKey), std::string(DataMigrator::completedValue));
        const std::filesystem::path source = writeRecording(library.folder.path() / "tmp");
        const std::filesystem::path dictations = library.storage.root() / "dictations";
        // Declared outside the scope so that the id can be compared after the first store is gone.
        std::optional<DictationEntry> entry;
        {
            DictationStore store(library.repository, library.storage.root());
            if (libraryRefuses)
                library.refuse("media_item");
            entry = store.adoptRecording(source);
            QCOMPARE(entry.has_value(), !libraryRefuses);
            // The recording is moved in both cases; a refusal by the library comes only after the
            // audio is filed and does not bring it back.
            QVERIFY(!std::filesystem::exists(source));
            QCOMPARE(std::distance(std::filesystem::directory_iterator(dictations), {}), 1);
        }
        if (libraryRefuses) {
            library.database.dbQueue()->write(
                [](db::Connection &connection) { connection.execute("DROP TRIGGER refuse_media_item"); });
        }
        // Filed now, or at the next start.
        DictationStore store(library.repository, library.storage.root());
        QTRY_COMPARE(store.entries().size(), 1);
        // After a refusal there is no entry to compare with, so the id given to the recording is
        // unknown here.
        if (entry)
            QCOMPARE(store.entries()[0].transcript.id, entry->transcript.id);
        QCOMPARE(store.entries()[0].transcript.text, std::string());
        QCOMPARE(store.entries()[0].transcript.audioDurationSeconds, 1.0);
        QVERIFY(std::filesystem::exists(store.entries()[0].audioURL()));
    }

    // Delete removes the folder and the item independently; a folder outside the dictations
    // folder is never removed.
    void removeDeletesFolderAndItem_data()
    {
        QTest::addColumn<QString>("folder");
        // Whether the path is absent afterwards, which is also true of a folder that was gone
        // before.
        QTest::addColumn<bool>("folderRemoved");
        QTest::newRow("its own folder") << "own" << true;
        QTest::newRow("folder already gone") << "gone" << true;
        QTest::newRow("the dictations folder itself") << "dictations" << false;
        QTest::newRow("escaping with ..") << "escape" << false;
        QTest::newRow("outside the library") << "outside" << false;
    }
    void removeDeletesFolderAndItem()
    {
        QFETCH(QString, folder);
        QFETCH(bool, folderRemoved);
        Library library;
        DictationStore store(library.repository, library.storage.root());
        std::optional<DictationEntry> entry =
            store.save(writeRecording(library.folder.path() / "tmp"), transcript(), std::nullopt, std::nullopt);
        QVERIFY(entry);
        const std::filesystem::path dictations = library.storage.root() / "dictations";
        const std::filesystem::path outside = library.folder.path() / "keep";
        std::filesystem::create_directories(outside);
        // Only the folder of the entry is changed, its id stays. The "escape" path begins inside
        // the dictations folder, but "<root>/dictations/<UUID>/../.." resolves to "<root>", so
        // comparing the beginning of the path would not be enough to refuse it.
        if (folder == "gone")
            std::filesystem::remove_all(entry->folder);
        else if (folder == "dictations")
            entry->folder = dictations;
        else if (folder == "escape")
            entry->folder = dictations / entry->folder.filename() / ".." / "..";
        else if (folder == "outside")
            entry->folder = outside;
        const std::filesystem::path target = entry->folder;

        store.remove(*entry);
        // The item goes in every row, also when the folder is refused or already missing.
        QVERIFY(!library.repository.mediaItem(entry->id()));
        QCOMPARE(!std::filesystem::exists(target), folderRemoved);
        QVERIFY(std::filesystem::exists(outside));
        QVERIFY(std::filesystem::exists(dictations));
    }

    // A transcript with another id still replaces the entry's own.
    void updateTranscriptReplacesTheEntrysTranscript()
    {
        Library library;
        DictationStore store(library.repository, library.storage.root());
        const DictationTranscript first = transcript("[placeholder]");
        const std::optional<DictationEntry> entry =
            store.save(writeRecording(library.folder.path() / "tmp"), first, std::nullopt, std::nullopt);
        QVERIFY(entry);
        // Carries a new id of its own, different from that of the entry.
        const DictationTranscript second = transcript("The real words");
        const std::optional<DictationEntry> updated = store.updateTranscript(*entry, second);
        QVERIFY(updated);
        QCOMPARE(updated->folder, entry->folder);
        QCOMPARE(updated->transcript, second);
        // Looked up under the first id: the new text is stored for the entry's item, not under the
        // id it came with.
        QCOMPARE(library.repository.loadDictationTranscript(first.id)->text, std::string("The real words"));

        // The trigger fires on inserts only, so this check relies on a replacement being written
        // as an INSERT; a plain UPDATE would pass it.
        library.refuse("transcript");
        QVERIFY(!store.updateTranscript(*entry, transcript("lost")));
    }
};

// Provides the event loop that QTRY_COMPARE needs without requiring a display.
QTEST_GUILESS_MAIN(DictationStoreTest)
#include "DictationStore_test.moc"

/*
 * Runs imports against a real database and storage folder in a temporary place, then checks the
 * returned item, the files and the rows. A fixture waits for the import coroutine and turns its
 * error into text, so that a test can compare either outcome. Two watchers observe through the
 * kernel whether a refused file made the code connect to a port or open another file. The imports
 * list follows the database asynchronously, so tests of it poll with the QTRY macros. The last
 * tests cover the item's display texts and what deleting may touch.
 */
#include <fstream>

#include <netinet/in.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QSignalSpy>
#include <QTest>
#include <qcoro/qcorotask.h>

#include "Database/DatabaseManager.h"
#include "Imports/ImportService.h"
#include "Imports/ImportsManager.h"
#include "Log/Log.h"
#include "Platform/Media/AudioFileDecoder.h"
#include "Platform/Media/M4aFileWriter.h"
#include "Storage/StorageManager.h"
#include "testing/TemporaryFolder.h"

using namespace vesk;

namespace {

// Turns a thrown ImportError into a value, so that waiting for the result does not throw for an
// expected refusal. Other exceptions still pass through and fail the test.
QCoro::Task<std::variant<ImportedItem, QString>> attemptImport(ImportService &service, std::filesystem::path source,
                                                              std::filesystem::path target)
{
    try {
        ImportedItem item = co_await service.importFile(source, target);
        co_return item;
    } catch (const ImportError &error) {
        co_return QString::fromUtf8(error.what());
    }
}

// A complete library for one test. The order of the fields matters: each is built from those above
// it, and destruction runs backwards, so the service waits for its worker while the repository and
// database still exist, and the temporary folder goes last.
struct Library {
    testing::TemporaryFolder folder;
    StorageManager storage{folder.path() / "Vesk"};
    DatabaseManager database{storage.databaseURL()};
    MediaRepository repository{database.dbQueue()};
    ImportService service{repository};

    // The storage root is the subfolder "Vesk", so these paths lie beside the library and not in
    // it.
    std::filesystem::path outside(const std::string &name) const { return folder.path() / name; }
    /// The folders inside "imports".
    std::vector<std::filesystem::path> importFolders() const
    {
        // Nothing is filtered, so a stray file counts too, and an empty result means that
        // "imports" is really empty. A missing "imports" folder throws.
        std::vector<std::filesystem::path> folders;
        for (const auto &entry : std::filesystem::directory_iterator(storage.importsFolder()))
            folders.push_back(entry.path());
        return folders;
    }
    /// The imported item, or the text of the error the import threw.
    std::variant<ImportedItem, QString> attempt(const std::filesystem::path &source)
    {
        return QCoro::waitFor(attemptImport(service, source, storage.importsFolder()));
    }
    // For tests that need the import to succeed: a refusal becomes an exception carrying its text,
    // which ends the test with the reason.
    ImportedItem import(const std::filesystem::path &source)
    {
        auto result = attempt(source);
        if (auto *text = std::get_if<QString>(&result))
            throw std::runtime_error(text->toStdString());
        return std::get<ImportedItem>(result);
    }
    QString failure(const std::filesystem::path &source)
    {
        auto result = attempt(source);
        // The placeholder equals none of the expected error texts, so an import that wrongly
        // succeeds shows up as a readable mismatch.
        return std::holds_alternative<QString>(result) ? std::get<QString>(result) : QStringLiteral("(imported)");
    }
};

// Writes a constant signal at 48000 samples per second: 1.25 seconds become 60000 samples. The
// content is the same whatever the file is called, so tests can give it a .mp4 or .MOV name.
void writeAudio(const std::filesystem::path &file, double seconds)
{
    media::M4aFileWriter writer(file);
    std::vector<float> samples(static_cast<std::size_t>(seconds * 48000), 0.05f);
    writer.write(samples.data(), samples.size());
    writer.close();
}

// Builds a row without creating a file, so a test can record paths that the service itself would
// not produce. The creation time of 100 is far older than that of a real import, which fixes its
// place in the list relative to one.
MediaItemRecord importRow(const std::string &relativePath, std::optional<std::string> originalFilename = {})
{
    MediaItemRecord record;
    record.id = Uuid::random().lowercase();
    record.kind = MediaKind::import;
    record.createdAt = 100;
    record.audioRelPath = relativePath;
    record.originalFilename = std::move(originalFilename);
    return record;
}

/// A loopback port that listens and never answers: any connection made to it stays queued.
class SpyServer {
public:
    SpyServer()
    {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        // Port 0 in the zeroed address lets the kernel choose a free port, and getsockname() then
        // writes the chosen one back into the same structure. The calls depend on each other, so
        // the chain stops at the first failure.
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr *>(&address), length) != 0 || ::listen(fd_, 8) != 0
            || ::getsockname(fd_, reinterpret_cast<sockaddr *>(&address), &length) != 0)
            throw std::runtime_error("cannot listen on loopback");
        port_ = ntohs(address.sin_port);
    }
    ~SpyServer() { ::close(fd_); }
    int port() const { return port_; }
    // The kernel completes connections to a listening socket by itself, so one made earlier is
    // still queued here. The socket does not block: an empty queue gives false at once. A true
    // result takes one connection off the queue.
    bool wasContacted() const
    {
        const int client = ::accept4(fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (client < 0)
            return false;
        ::close(client);
        return true;
    }

private:
    int fd_ = -1;
    int port_ = 0;
};

/// Counts the times a file is opened, by anyone, from now on.
class OpenWatch {
public:
    explicit OpenWatch(const std::filesystem::path &file)
    {
        // Events gather in the kernel from here on, so the watch must be made after the test's own
        // writing of the file. The descriptor does not block, which lets opens() stop when nothing
        // is left to read.
        fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (fd_ < 0 || ::inotify_add_watch(fd_, file.c_str(), IN_OPEN) < 0)
            throw std::runtime_error("cannot watch " + file.string());
    }
    ~OpenWatch() { ::close(fd_); }
    // Reading removes the events, so a second call counts only the opens since the first.
    int opens() const
    {
        // The bytes are read in place as inotify_event, so the buffer needs that type's alignment.
        alignas(inotify_event) char buffer[4096];
        int count = 0;
        for (;;) {
            // One read can return several events. An empty queue gives -1, which ends the loop and
            // returns the sum.
            const ssize_t read = ::read(fd_, buffer, sizeof buffer);
            if (read <= 0)
                return count;
            for (ssize_t at = 0; at < read;) {
                const auto *event = reinterpret_cast<const inotify_event *>(buffer + at);
                count += (event->mask & IN_OPEN) != 0;
                // Events vary in length: a fixed header followed by len bytes of name. Stepping by
                // the header alone would land inside a name whenever one is present.
                at += ssize_t(sizeof(inotify_event) + event->len);
            }
        }
    }

private:
    int fd_ = -1;
};

} // namespace

// Qt Test runs each private slot as a test. A slot ending in _data only fills the table for the
// slot it is named after, which then runs once per row. Tests that need a library build their own,
// so no rows or folders carry over.
class ImportServiceTest : public QObject {
    Q_OBJECT

private slots:
    void errorTexts_data()
    {
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("text");
        QTest::newRow("known unsupported")
            << "clip.webm"
            << QString::fromUtf8("\u2018.webm\u2019 is not supported. Convert it to .mp4 first (e.g. `ffmpeg -i in.webm "
                                 "-c:a aac -c:v copy out.mp4`).");
        // Shows that the extension is lowered before the lookup and before it goes into the text:
        // ".FLAC" is reported as ".flac".
        QTest::newRow("known unsupported, upper case")
            << "Song.FLAC"
            << QString::fromUtf8("\u2018.flac\u2019 is not supported. Convert it to .mp4 first (e.g. `ffmpeg -i in.flac "
                                 "-c:a aac -c:v copy out.mp4`).");
        QTest::newRow("unsupported")
            << "notes.txt"
            << QString::fromUtf8("\u2018.txt\u2019 is not a supported file type. Use .mp4 / .mov / .m4v for video or "
                                 ".m4a / .mp3 / .wav / .aac for audio.");
        // README is not created by the test either. The type is refused before the file is looked
        // for, so the text is about the type, with nothing after the dot.
        QTest::newRow("no extension")
            << "README"
            << QString::fromUtf8("\u2018.\u2019 is not a supported file type. Use .mp4 / .mov / .m4v for video or .m4a "
                                 "/ .mp3 / .wav / .aac for audio.");
        // The type is accepted and the test creates no such file, so the import gets as far as the
        // existence check.
        QTest::newRow("source missing") << "gone.mp4" << "Source file is no longer available.";
        QTest::newRow("zero-length file")
            << "empty.m4a"
            << QString::fromUtf8("Couldn\u2019t read media duration. The file may be corrupt or use an unsupported codec.");
        // The upper-case extension passes the type check; the content is what fails, once the copy
        // has been made. This row and the one above therefore also test that the copied folder is
        // removed again.
        QTest::newRow("not media")
            << "fake.MOV"
            << QString::fromUtf8("Couldn\u2019t read media duration. The file may be corrupt or use an unsupported codec.");
    }
    void errorTexts()
    {
        QFETCH(QString, source);
        QFETCH(QString, text);
        Library library;
        // The files are made for every row, whichever one is under test; the closing brace of each
        // statement's temporary stream is not needed, as the stream closes the file at the
        // semicolon.
        std::ofstream(library.outside("empty.m4a"));
        std::ofstream(library.outside("fake.MOV")) << "this is no movie";
        std::ofstream(library.outside("clip.webm")) << "x";
        std::ofstream(library.outside("notes.txt")) << "x";
        QCOMPARE(library.failure(library.outside(source.toStdString())), text);
        QVERIFY(library.importFolders().empty()); // no folder is left behind
        QCOMPARE(library.repository.mediaItemCount(), 0);
    }

    // Files that name other files or addresses: a playlist, a concatenation list, a file that
    // is no container at all. Each is refused, by the import and by the local decoder, and
    // nothing it names is opened or asked for.
    void hostileFilesAreRefusedWithoutOpeningAnythingElse_data()
    {
        // {secret} and {port} stand for a path and a port that are known only when the test runs;
        // the test puts them in before writing the file.
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("content");
        QTest::newRow("HLS playlist named .mp4, naming a local file")
            << "talk.mp4" << "#EXTM3U\n#EXT-X-TARGETDURATION:10\n#EXTINF:7.0,\n{secret}\n#EXT-X-ENDLIST\n";
        QTest::newRow("concatenation list named .m4a")
            << "list.m4a" << "ffconcat version 1.0\nfile '{secret}'\n";
        QTest::newRow("HLS playlist naming an address")
            << "remote.mp4"
            << "#EXTM3U\n#EXT-X-TARGETDURATION:10\n#EXTINF:7.0,\nhttp://127.0.0.1:{port}/segment.ts\n#EXT-X-ENDLIST\n";
        QTest::newRow("plain playlist named .mp3") << "songs.mp3" << "{secret}\n";
        QTest::newRow("zeros named .m4a") << "zeros.m4a" << QString(4096, QChar(0));
    }
    void hostileFilesAreRefusedWithoutOpeningAnythingElse()
    {
        QFETCH(QString, name);
        QFETCH(QString, content);
        Library library;
        const auto secret = library.outside("secret.m4a");
        // A real, playable file. If the import followed a reference to it, it could find a
        // duration and succeed, and the comparison below would fail.
        writeAudio(secret, 7.0);
        SpyServer spy;
        const auto hostile = library.outside(name.toStdString());
        // Binary mode and toStdString() keep the zero characters of the last row, so that file
        // holds 4096 zero bytes.
        std::ofstream(hostile, std::ios::binary)
            << content.replace("{secret}", QString::fromStdString(secret.string()))
                   .replace("{port}", QString::number(spy.port()))
                   .toStdString();
        // Watching starts after writeAudio() has finished, or its own open of the file would be
        // counted.
        OpenWatch watch(secret);

        // The names all have accepted extensions, so the refusal comes from measuring the duration
        // and not from the type check.
        QCOMPARE(library.failure(hostile),
                 QString::fromUtf8("Couldn\u2019t read media duration. The file may be corrupt or use an unsupported codec."));
        QVERIFY(library.importFolders().empty());
        QCOMPARE(library.repository.mediaItemCount(), 0);
        // The decoder is given the outside file directly, since the import never gets as far as
        // decoding. The error must be of the kind open: the file is turned down before any audio
        // comes out.
        try {
            media::decodeAudioFile(hostile, 16000);
            QFAIL("decoded");
        } catch (const media::AudioDecodeError &error) {
            QVERIFY(error.kind() == media::AudioDecodeError::Kind::open);
        }
        // Checked last, so that the result covers both the import and the decoder.
        QCOMPARE(watch.opens(), 0);
        QVERIFY(!spy.wasContacted());
    }

    // These two texts carry a cause, so they are made directly with a fixed one. The cause has no
    // full stop; the text adds it.
    void otherErrorTexts()
    {
        QCOMPARE(QString::fromUtf8(ImportError::copyFailed("Permission denied").what()),
                 QString::fromUtf8("Couldn\u2019t copy file into Imports: Permission denied."));
        QCOMPARE(QString::fromUtf8(ImportError::writeMetaFailed("disk I/O error").what()),
                 QString::fromUtf8("Couldn\u2019t write import metadata: disk I/O error."));
    }

    void acceptedTypes()
    {
        // validate() reports success by returning, so a wrongly refused type throws and fails the
        // test. The types are written out here, so dropping one from the service's lists is
        // noticed.
        for (const char *ext : {"m4a", "mp3", "wav", "aac", "aiff", "caf", "mp4", "mov", "m4v"})
            ImportService::validate(ext);
        for (const char *ext : {"webm", "mkv", "ogg", "opus", "flac", "wma", "txt", ""}) {
            try {
                ImportService::validate(ext);
                QFAIL(ext);
            } catch (const ImportError &error) {
                // find() reports an empty string at position 0, so without the size test "" would
                // count as a known type. "txt" is not found and must give the plain refusal.
                const bool known = std::string_view(ext).size() && std::string_view("webm mkv ogg opus flac wma").find(ext) != std::string_view::npos;
                QVERIFY(error.kind() == (known ? ImportError::Kind::knownUnsupported : ImportError::Kind::unsupported));
            }
        }
    }

    void importsACopy()
    {
        Library library;
        auto sink = std::make_shared<log::MemorySink>();
        // The sink is in place for the first import only, so the message checked below cannot come
        // from the second.
        log::addSink(sink);
        const auto source = library.outside("Talk.M4A");
        writeAudio(source, 1.25);
        const auto sourceSize = std::filesystem::file_size(source);

        const ImportedItem item = library.import(source);
        log::removeSink(sink);
        const auto folder = library.storage.importsFolder() / item.id.uppercase();
        QCOMPARE(item.directoryURL, folder);
        QCOMPARE(item.originalURL, folder / "original.m4a");
        QCOMPARE(item.originalFilename, "Talk.M4A");
        // The container need not give exactly 1250 ms, so 1225 to 1275 is accepted. Later checks
        // compare with the measured value instead.
        QVERIFY(std::abs(item.durationMs - 1250) <= 25);
        QVERIFY(!item.hasTranscript);
        QVERIFY(!item.title);
        QCOMPARE(std::filesystem::file_size(item.originalURL), sourceSize);
        QVERIFY(std::filesystem::exists(source)); // the source stays
        QVERIFY(!std::filesystem::exists(folder / ImportService::unfinishedMarker));

        // The row and the returned item are filled separately in the service, so they are compared
        // field by field. The id is stored in lower case while the folder name in the path is in
        // upper case.
        const auto stored = library.repository.mediaItem(item.id);
        QVERIFY(stored);
        QCOMPARE(stored->id, item.id.lowercase());
        QVERIFY(stored->kind == MediaKind::import);
        QCOMPARE(stored->audioRelPath, "imports/" + item.id.uppercase() + "/original.m4a");
        QCOMPARE(stored->originalFilename, std::optional<std::string>("Talk.M4A"));
        QCOMPARE(stored->durationMs, item.durationMs);
        QCOMPARE(stored->audioSizeBytes, std::int64_t(sourceSize));
        QCOMPARE(stored->createdAt, secondsSince1970(item.importedAt));
        QVERIFY(!stored->multichannel);
        QVERIFY(sink->contains("Imported Talk.M4A → " + item.id.uppercase() + " (" + std::to_string(item.durationMs) + " ms)"));

        // The same source again: a second item with its own folder.
        const ImportedItem again = library.import(source);
        QVERIFY(again.id != item.id);
        QCOMPARE(library.importFolders().size(), std::size_t(2));
    }

    void failedInsertLeavesNoFolder()
    {
        Library library;
        const auto source = library.outside("talk.mp4");
        writeAudio(source, 0.5);
        // The trigger makes SQLite refuse the row after copying and measuring have succeeded, so
        // the failure comes at the last step that can still undo the folder.
        library.database.dbQueue()->write([](db::Connection &connection) {
            connection.execute("CREATE TRIGGER refuse BEFORE INSERT ON media_item BEGIN SELECT RAISE(ABORT, "
                               "'the library refuses'); END");
        });
        const QString text = library.failure(source);
        // Only the ends of the text and the trigger's message are fixed; what the database layer
        // adds around them is left open.
        QVERIFY2(text.startsWith(QString::fromUtf8("Couldn\u2019t write import metadata: ")), qPrintable(text));
        QVERIFY2(text.contains("the library refuses"), qPrintable(text));
        QVERIFY(text.endsWith('.'));
        QVERIFY(library.importFolders().empty());
    }

    void listsImports()
    {
        Library library;
        const auto source = library.outside("Talk.MOV");
        writeAudio(source, 0.5);
        // The manager exists before the import, so the new item can only reach it by following the
        // database.
        ImportsManager manager(library.repository, library.storage.root());
        QCOMPARE(manager.importsFolder(), library.storage.importsFolder());
        const ImportedItem imported = library.import(source);
        QTRY_COMPARE(manager.items().size(), 1);
        // The manager builds its item from the row, the service from the import itself; both must
        // come out equal.
        QCOMPARE(manager.items()[0], imported);
        QCOMPARE(manager.items()[0].displayName(), "Talk.MOV");

        library.repository.setTitle("  Board meeting ", imported.id);
        // The title is shown without its outer spaces and takes the place of the file name.
        QTRY_COMPARE(manager.items()[0].displayName(), "Board meeting");

        // A row without an original file name shows the copy's name.
        library.repository.insertMediaItem(importRow("imports/ABC/original.mp4"));
        QTRY_COMPARE(manager.items().size(), 2);
        QCOMPARE(manager.items()[1].originalFilename, "original.mp4");
    }

    void failedObservationKeepsTheLastList()
    {
        Library library;
        auto sink = std::make_shared<log::MemorySink>();
        log::addSink(sink);
        library.repository.insertMediaItem(importRow("imports/A/original.mp4"));
        ImportsManager manager(library.repository, library.storage.root());
        QTRY_COMPARE(manager.items().size(), 1);
        // media_item stays, so the next insert still works and sets off a refresh; that refresh
        // fails because tables are gone.
        library.database.dbQueue()->write([](db::Connection &connection) {
            connection.execute("DROP TABLE segment_fts");
            connection.execute("DROP TABLE segment");
            connection.execute("DROP TABLE transcript");
        });
        library.repository.insertMediaItem(importRow("imports/B/original.mp4"));
        const auto observationFailed = [&sink] {
            for (const auto &entry : sink->entries()) {
                if (entry.logger == "com.getvesk.import/ImportsManager" && entry.message.starts_with("observation failed: "))
                    return true;
            }
            return false;
        };
        // Waiting for the logged failure makes the next check meaningful: the refresh has been
        // tried by then, and the list must still hold the one item from before.
        QTRY_VERIFY(observationFailed());
        log::removeSink(sink);
        QCOMPARE(manager.items().size(), 1);
    }

    void formattedDuration_data()
    {
        QTest::addColumn<qint64>("ms");
        QTest::addColumn<QString>("text");
        QTest::newRow("under a second") << qint64(999) << "0:00";
        // 65900 ms is 65.9 seconds; rounding would show 1:06, cutting off gives 1:05.
        QTest::newRow("truncated") << qint64(65900) << "1:05";
        QTest::newRow("just under an hour") << qint64(3599999) << "59:59";
        QTest::newRow("an hour") << qint64(3600000) << "1:00:00";
        // 3725 seconds are 1 hour, 2 minutes and 5 seconds. Minutes get a leading zero only when
        // hours stand before them.
        QTest::newRow("hours") << qint64(3725000) << "1:02:05";
    }
    void formattedDuration()
    {
        QFETCH(qint64, ms);
        QFETCH(QString, text);
        ImportedItem item;
        item.durationMs = ms;
        QCOMPARE(item.formattedDuration(), text);
    }

    void displayNameFallsBackToTheFileName()
    {
        ImportedItem item;
        item.originalFilename = "Talk.MOV";
        QCOMPARE(item.displayName(), "Talk.MOV");
        // A title of nothing but white space counts as none, so the file name is shown.
        item.title = " \n ";
        QCOMPARE(item.displayName(), "Talk.MOV");
        item.title = "\tWeekly ";
        QCOMPARE(item.displayName(), "Weekly");
    }

    void deletesOnlyItsOwnFolder()
    {
        Library library;
        const auto source = library.outside("a.m4a");
        writeAudio(source, 0.3);
        const ImportedItem imported = library.import(source);
        // A file the import did not make shows that deleting takes the whole folder, not just the
        // copy.
        std::ofstream(imported.directoryURL / "extra.txt") << "x";
        // Rows whose copy does not lie in a folder of its own inside "imports".
        std::ofstream(library.storage.importsFolder() / "loose.m4a") << "x";
        // The parent of this copy is "imports" itself; taking that for the item's own folder would
        // delete the other imports.
        library.repository.insertMediaItem(importRow("imports/loose.m4a", "loose.m4a"));
        std::filesystem::create_directories(library.outside("precious"));
        std::ofstream(library.outside("precious") / "keep.m4a") << "x";
        // The next rows lead out of "imports" in turn by "..", by ".." behind an innocent start,
        // by an absolute path, and into another folder of the library.
        library.repository.insertMediaItem(importRow("../precious/keep.m4a"));
        library.repository.insertMediaItem(importRow("imports/../../precious/keep.m4a"));
        library.repository.insertMediaItem(importRow(library.outside("precious/keep.m4a").string()));
        library.repository.insertMediaItem(importRow("recordings/x.m4a"));

        ImportsManager manager(library.repository, library.storage.root());
        QTRY_COMPARE(manager.items().size(), 6);
        // Found by id, so the order does not matter, and copied, since the manager's list changes
        // when the item is deleted.
        const auto own = *std::find_if(manager.items().begin(), manager.items().end(),
                                       [&](const ImportedItem &i) { return i.id == imported.id; });
        std::vector<Uuid> announced;
        connect(&manager, &ImportsManager::itemDeleting, this, [&](const Uuid &id) { announced.push_back(id); });
        manager.deleteItem(own);
        QVERIFY(announced == std::vector<Uuid>{own.id});
        QVERIFY(!std::filesystem::exists(imported.directoryURL));
        QTRY_COMPARE(manager.items().size(), 5);

        announced.clear();
        // The five rows left must be announced and removed although none has a folder that may be
        // deleted.
        manager.deleteAll();
        QCOMPARE(announced.size(), size_t(5));
        QTRY_COMPARE(manager.items().size(), 0);
        QCOMPARE(library.repository.mediaItemCount(), 0);
        // The rows are gone but the files they named remain, as do the recordings folder and the
        // database.
        QVERIFY(std::filesystem::exists(library.storage.importsFolder() / "loose.m4a"));
        QVERIFY(std::filesystem::exists(library.outside("precious") / "keep.m4a"));
        QVERIFY(std::filesystem::exists(library.storage.recordingsFolder()));
        QVERIFY(std::filesystem::exists(library.storage.databaseURL()));
    }
};

// Waiting for coroutines and polling need an event loop but no display, so the variant without a
// GUI is enough.
QTEST_GUILESS_MAIN(ImportServiceTest)
#include "ImportService_test.moc"

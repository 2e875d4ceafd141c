/*
 * Runs `RecordingsManager` against a real database and real audio files in a temporary folder. A
 * test sets up files and rows in a `Library`, then builds the manager, since adoption happens in
 * the constructor. List changes arrive on the event loop, so the tests wait for them with the QTRY
 * macros before they look at items. The tests on broken-off files find the last fragment through
 * the box helpers, cut the file there and compare the repaired file with a reference cut by
 * `writeCut`. Log messages are checked through the shared `sink_`, which `init` empties.
 */
#include <fstream>

#include <QSignalSpy>
#include <QTest>

#include "Database/DatabaseManager.h"
#include "Files/RecordingsManager.h"
#include "Log/Log.h"
#include "Platform/Formatters.h"
#include "Platform/Media/AudioFileDecoder.h"
#include "Platform/Media/M4aFileWriter.h"
#include "Platform/Media/MediaDuration.h"
#include "Storage/StorageManager.h"
#include "testing/TemporaryFolder.h"

using namespace vesk;

namespace {

/// A storage root with its database, as the application opens them.
struct Library {
    // The order of these members matters: each is built from the one before it, and they are
    // destroyed in reverse, so the database goes before the folder that holds its file.
    testing::TemporaryFolder folder;
    StorageManager storage{folder.path() / "Vesk"};
    DatabaseManager database{storage.databaseURL()};
    MediaRepository repository{database.dbQueue()};

    std::filesystem::path recording(const std::string &name) const { return storage.recordingsFolder() / name; }
};

/// Writes `seconds` of a quiet tone as an .m4a file.
void writeAudio(const std::filesystem::path &file, double seconds)
{
    media::M4aFileWriter writer(file);
    // 48000 samples make a second: 1.5 seconds give 72000 samples, 4.5 seconds 216000.
    std::vector<float> samples(static_cast<std::size_t>(seconds * 48000));
    // A step of 0.05 radians per sample is a sine of about 382 Hz at 48000 samples a second.
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = 0.1f * float(std::sin(double(i) * 0.05));
    writer.write(samples.data(), samples.size());
    writer.close();
}

// Makes a file of one byte, which is enough where only its name or its existence counts. It is no
// playable audio, whatever the extension.
void touch(const std::filesystem::path &file)
{
    std::ofstream(file) << "x";
}

// Each call draws a new id, so a test that needs the id later keeps the returned record.
// `createdAt` decides the place in the list, which runs newest first.
MediaItemRecord row(const std::string &relativePath, double createdAt = 1000)
{
    MediaItemRecord record;
    record.id = Uuid::random().lowercase();
    record.kind = MediaKind::recording;
    record.createdAt = createdAt;
    record.audioRelPath = relativePath;
    return record;
}

// Compares only the beginning, because the rest of a failure message is the text of the exception.
bool logged(log::MemorySink &sink, std::string_view prefix)
{
    for (const auto &entry : sink.entries()) {
        if (entry.message.starts_with(prefix))
            return true;
    }
    return false;
}

// Works on the paths as text and never looks at the disk, so rows without a file are listed too.
QStringList listedPaths(const RecordingsManager &manager, const std::filesystem::path &root)
{
    QStringList paths;
    for (const auto &recording : manager.recordings())
        paths << QString::fromStdString(recording.url.lexically_relative(root).string());
    return paths;
}

/// The top-level boxes of an MPEG-4 file: each one's offset and type.
std::vector<std::pair<std::uintmax_t, std::string>> topLevelBoxes(const std::filesystem::path &file)
{
    std::vector<std::pair<std::uintmax_t, std::string>> boxes;
    std::ifstream in(file, std::ios::binary);
    const std::uintmax_t size = std::filesystem::file_size(file);
    // Goes on only while a full header of 8 bytes fits, so a shorter rest at the end of the file
    // is left out.
    for (std::uintmax_t at = 0; at + 8 <= size;) {
        unsigned char header[8];
        in.seekg(std::streamoff(at));
        in.read(reinterpret_cast<char *>(header), 8);
        // The size is stored with its highest byte first and counts the header too: the bytes 0,
        // 0, 1, 0 mean 256, and the next box begins 256 bytes after this one.
        const std::uintmax_t boxSize = (std::uintmax_t(header[0]) << 24) | (header[1] << 16) | (header[2] << 8) | header[3];
        boxes.emplace_back(at, std::string(reinterpret_cast<char *>(header + 4), 4));
        // In MPEG-4 a size of 0 means "up to the end of the file" and 1 announces a 64-bit size.
        // Neither can be added as a step, and 0 would keep the loop in place for good; the walk
        // ends with this box listed.
        if (boxSize < 8)
            break;
        at += boxSize;
    }
    return boxes;
}

/// Where the last fragment's header ("moof") and its data ("mdat") begin.
std::pair<std::uintmax_t, std::uintmax_t> lastFragmentOf(const std::filesystem::path &file)
{
    const auto boxes = topLevelBoxes(file);
    std::pair<std::uintmax_t, std::uintmax_t> last{0, 0};
    // Later pairs overwrite earlier ones, so the last one remains; without a pair the result is
    // {0, 0}. Writing `i + 1 < size()` keeps an empty list from wrapping around, as `size() - 1`
    // would.
    for (std::size_t i = 0; i + 1 < boxes.size(); ++i) {
        if (boxes[i].second == "moof" && boxes[i + 1].second == "mdat")
            last = {boxes[i].first, boxes[i + 1].first};
    }
    return last;
}

/// The first `bytes` of `source`, as a write broken off there leaves them.
void writeCut(const std::filesystem::path &source, std::uintmax_t bytes, const std::filesystem::path &target)
{
    std::ifstream in(source, std::ios::binary);
    // `bytes` must not exceed the size of `source`: what the read does not fill stays zero and
    // would be written as well.
    std::string content(bytes, '\0');
    in.read(content.data(), std::streamsize(bytes));
    std::ofstream(target, std::ios::binary | std::ios::trunc) << content;
}

} // namespace

// Qt Test runs each private slot as a test and pairs `x_data` with `x`: the first fills a table,
// the second runs once for each row of it.
class RecordingsManagerTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        log::addSink(sink_);
    }
    // Called before each test and each data row, so a message logged by an earlier one cannot
    // satisfy a later check.
    void init() { sink_->clear(); }

    void formattedDuration_data()
    {
        QTest::addColumn<double>("seconds");
        QTest::addColumn<QString>("text");
        QTest::newRow("zero") << 0.0 << "0:00";
        // Fractions are cut off, not rounded: rounding would give 1:00 here and 1:06 for the 65.9
        // below.
        QTest::newRow("just under a minute") << 59.999 << "0:59";
        QTest::newRow("truncated") << 65.9 << "1:05";
        QTest::newRow("just under an hour") << 3599.0 << "59:59";
        QTest::newRow("an hour") << 3600.0 << "1:00:00";
        // 3725 is 3600 + 2 * 60 + 5. With hours in front, the minutes take two digits.
        QTest::newRow("hours") << 3725.0 << "1:02:05";
        // Converting NaN to an integer is undefined in C++, so this input must be caught before
        // any arithmetic on whole seconds.
        QTest::newRow("not a number") << std::nan("") << "0:00";
    }
    void formattedDuration()
    {
        QFETCH(double, seconds);
        QFETCH(QString, text);
        Recording recording;
        recording.duration = seconds;
        QCOMPARE(recording.formattedDuration(), text);
    }

    void displayName_data()
    {
        QTest::addColumn<QVariant>("title");
        QTest::addColumn<bool>("showsDate");
        QTest::addColumn<QString>("name");
        QTest::newRow("trimmed title") << QVariant(QStringLiteral("  Weekly sync \n")) << false << "Weekly sync";
        // A title of nothing but white space counts as no title, and the date is shown in its
        // place.
        QTest::newRow("blank title") << QVariant(QStringLiteral(" \n\t ")) << true << "";
        QTest::newRow("no title") << QVariant() << true << "";
    }
    void displayName()
    {
        QFETCH(QVariant, title);
        QFETCH(bool, showsDate);
        QFETCH(QString, name);
        Recording recording;
        recording.date = fromSecondsSince1970(1741000000);
        // An invalid variant leaves the optional title unset, which is a case of its own beside
        // the blank title.
        if (title.isValid())
            recording.title = title.toString();
        if (showsDate)
            QCOMPARE(recording.displayName(), format::mediumDateTime(recording.dateTime()));
        else
            QCOMPARE(recording.displayName(), name);
        QVERIFY(!recording.displayName().isEmpty());
    }

    void listsRowsNewestFirst()
    {
        Library library;
        auto older = row("recordings/old.m4a", 100);
        older.durationMs = 65900;
        older.title = "Old";
        library.repository.insertMediaItem(older);
        auto newer = row("recordings/new.m4a", 200);
        newer.multichannel = true;
        library.repository.insertMediaItem(newer);
        auto notAUuid = row("recordings/odd.m4a", 50);
        // A row whose id cannot be parsed must still be listed; it gets a random id, which the
        // check on the third entry relies on.
        notAUuid.id = "not-a-uuid";
        library.repository.insertMediaItem(notAUuid);

        RecordingsManager manager(library.repository, library.storage.root());
        QVERIFY(manager.recordings().isEmpty()); // the first delivery comes on the event loop
        QTRY_COMPARE(manager.recordings().size(), 3);
        QCOMPARE(listedPaths(manager, library.storage.root()),
                 QStringList({"recordings/new.m4a", "recordings/old.m4a", "recordings/odd.m4a"}));
        const Recording &oldOne = manager.recordings()[1];
        QCOMPARE(oldOne.idText().toStdString(), older.id);
        // The row holds whole milliseconds, the list seconds: 65900 becomes 65.9, which is then
        // shown as 1:05.
        QCOMPARE(oldOne.duration, 65.9);
        QCOMPARE(oldOne.displayName(), "Old");
        QCOMPARE(oldOne.formattedDuration(), "1:05");
        QVERIFY(manager.recordings()[0].multichannel);
        QVERIFY(!manager.recordings()[0].hasTranscript);
        QVERIFY(Uuid::parse(manager.recordings()[2].idText().toStdString()).has_value());

        // A saved transcript shows through the observation; an unchanged list notifies nobody.
        QSignalSpy changed(&manager, &RecordingsManager::recordingsChanged);
        library.repository.setTitle("Old", *Uuid::parse(older.id));
        // Waiting for something not to happen needs a fixed span of event loop; a QTRY macro would
        // return at once.
        QTest::qWait(50);
        const int afterSameTitle = int(changed.count());
        QVERIFY(afterSameTitle <= 1); // the row with the unparsable id gets a new random id each time
        library.repository.setTitle("Renamed", *Uuid::parse(older.id));
        QTRY_COMPARE(manager.recordings()[1].displayName(), "Renamed");
    }

    void registersAFinishedRecording()
    {
        Library library;
        const auto file = library.recording("Meeting-2025-03-03-090507.m4a");
        writeAudio(file, 1.5);
        // The import flag is not set in this library, so the constructor adopts nothing, although
        // the file is already in place. The call below is the only registration.
        RecordingsManager manager(library.repository, library.storage.root());
        manager.registerFinishedRecording(file, true);
        QTRY_COMPARE(manager.recordings().size(), 1);
        // A reference into the manager's list, valid only until a delivery replaces that list. Its
        // last use comes before the second registration.
        const Recording &recording = manager.recordings()[0];
        QCOMPARE(recording.url, file);
        QVERIFY(recording.multichannel);
        QCOMPARE(recording.size, std::int64_t(std::filesystem::file_size(file)));
        // The length read from the file may differ a little from the 1.5 seconds of samples
        // written; 30 ms are allowed.
        QVERIFY2(std::abs(recording.duration - 1.5) < 0.03, qPrintable(QString::number(recording.duration)));
        QVERIFY(std::abs(secondsSince1970(recording.date) - secondsSince1970(now())) < 60);

        // The same file again: the second insert fails on the path, the list stays.
        manager.registerFinishedRecording(file, true);
        QVERIFY(logged(*sink_, "register failed: "));
        QTest::qWait(50);
        QCOMPARE(manager.recordings().size(), 1);
    }

    void registersAMissingFileWithNothingKnown()
    {
        Library library;
        RecordingsManager manager(library.repository, library.storage.root());
        // Only the file name counts: the folder it lies in plays no part.
        manager.registerFinishedRecording(library.folder.path() / "elsewhere" / "gone.m4a", false);
        QTRY_COMPARE(manager.recordings().size(), 1);
        const Recording &recording = manager.recordings()[0];
        QCOMPARE(recording.url, library.recording("gone.m4a"));
        // With no file to ask, size and length become 0 and the date the present time; the item is
        // listed all the same.
        QCOMPARE(recording.size, 0);
        QCOMPARE(recording.duration, 0.0);
        QVERIFY(!recording.multichannel);
        QVERIFY(std::abs(secondsSince1970(recording.date) - secondsSince1970(now())) < 60);
    }

    void adoptsOrphans_data()
    {
        QTest::addColumn<QVariant>("flag");
        QTest::addColumn<QStringList>("listed");
        // B.M4A comes first because it is dated by its file or the present, while the row of a.m4a
        // is dated 10 seconds after the start of 1970. Its capital extension shows that case plays
        // no part.
        const QStringList adopted{"recordings/B.M4A", "recordings/a.m4a"};
        QTest::newRow("import completed") << QVariant("completed") << adopted;
        QTest::newRow("import not done") << QVariant() << QStringList{"recordings/a.m4a"};
        QTest::newRow("import in another state") << QVariant("started") << QStringList{"recordings/a.m4a"};
    }
    void adoptsOrphans()
    {
        QFETCH(QVariant, flag);
        QFETCH(QStringList, listed);
        Library library;
        if (flag.isValid())
            library.repository.setMeta("data_migration_v1", flag.toString().toStdString());
        writeAudio(library.recording("a.m4a"), 0.5);
        writeAudio(library.recording("B.M4A"), 1.0);
        // Neither this file nor the hidden one below may be adopted: one has another extension,
        // the other a name that starts with a dot.
        touch(library.recording("c.wav"));
        writeAudio(library.recording(".hidden.m4a"), 0.5);
        // a.m4a has its row already, so it is listed in every case and must not be registered a
        // second time.
        library.repository.insertMediaItem(row("recordings/a.m4a", 10));

        RecordingsManager manager(library.repository, library.storage.root());
        QTRY_COMPARE(manager.recordings().size(), listed.size());
        QCOMPARE(listedPaths(manager, library.storage.root()), listed);
        if (listed.size() == 2) {
            QVERIFY(sink_->contains("Adopting orphan recording B.M4A"));
            QVERIFY(manager.recordings()[0].multichannel);
            QVERIFY(std::abs(manager.recordings()[0].duration - 1.0) < 0.03);
        } else {
            QVERIFY(!logged(*sink_, "Adopting orphan recording"));
        }
    }

    // A recording whose last write broke off inside a fragment's header (a full disk, a power
    // failure): every byte of that header is a place it may end. Registered, it is cut back to
    // its last complete fragment, so that all before plays, and listed with that length.
    void recordingCutInsideAFragmentPlaysUpToIt()
    {
        Library library;
        // Needed by the second manager at the end, which adopts. The first one finds the
        // recordings folder still empty, so the flag changes nothing for it.
        library.repository.setMeta("data_migration_v1", "completed");
        const auto whole = library.folder.path() / "whole.m4a";
        writeAudio(whole, 4.5);
        const auto [lastFragment, lastData] = lastFragmentOf(whole);
        // `lastFragmentOf` gives 0 when it finds no fragment, and every cut below would then be
        // meaningless.
        QVERIFY(lastFragment > 0);
        const auto before = library.folder.path() / "before.m4a";
        writeCut(whole, lastFragment, before);
        // Length and decoded samples of the file without its last fragment are the measure for
        // every repaired file below.
        const std::int64_t beforeMs = media::mediaDurationMs(before);
        const std::size_t beforeSamples = media::decodeAudioFile(before, 48000).size();
        QVERIFY2(beforeMs >= 3900 && beforeMs < 4500, qPrintable(QString::number(beforeMs)));

        // The file ends before the last fragment's header, inside it, or inside the header of
        // its data.
        RecordingsManager manager(library.repository, library.storage.root());
        qInfo("cutting at each of %llu bytes of the last fragment's header", static_cast<unsigned long long>(lastData + 7 - lastFragment));
        // The ends run from the first byte of "moof" to the seventh byte of the data's header;
        // with 8 bytes that header would be complete. With "moof" at 1000 and "mdat" at 1100, they
        // are 1001 to 1107, which makes 107 files.
        for (std::uintmax_t end = lastFragment + 1; end < lastData + 8; ++end) {
            const auto cut = library.recording("cut-" + std::to_string(end) + ".m4a");
            writeCut(whole, end, cut);
            manager.registerFinishedRecording(cut, true);
            // Wherever the cut fell, the file must end exactly where the last fragment began.
            QCOMPARE(std::filesystem::file_size(cut), lastFragment);
            QCOMPARE(media::mediaDurationMs(cut), beforeMs);
            QCOMPARE(media::decodeAudioFile(cut, 48000).size(), beforeSamples);
            // Left in the folder, these files would be adopted by the second manager below along
            // with the crashed one.
            std::filesystem::remove(cut);
        }
        QVERIFY(sink_->contains("cut cut-" + std::to_string(lastData) + ".m4a back to its last complete fragment, " + std::to_string(lastFragment) + " bytes"));

        // The same file left by a crash is adopted at the next start with its real length.
        writeCut(whole, lastFragment + 20, library.recording("crashed.m4a"));
        // The rows of the cut files go too, so that the next list holds nothing but what is
        // adopted.
        library.database.dbQueue()->write([](db::Connection &connection) { connection.execute("DELETE FROM media_item"); });
        // A second manager on the same library plays the part of the next program start, since
        // adoption runs in the constructor.
        RecordingsManager nextStart(library.repository, library.storage.root());
        QTRY_COMPARE(nextStart.recordings().size(), 1);
        QCOMPARE(nextStart.recordings()[0].url.filename().string(), "crashed.m4a");
        QVERIFY(std::abs(nextStart.recordings()[0].duration - double(beforeMs) / 1000) < 0.002);
    }

    // What follows a recording's last complete fragment: cut when it is a fragment broken off,
    // kept when it is anything else the file plays with. Either way the file plays at least as
    // long as before.
    void repairKeepsWhatPlays_data()
    {
        QTest::addColumn<QString>("kept");   // "whole", "to the last fragment", "to the data's header"
        QTest::addColumn<int>("plus");   // bytes kept after that place
        QTest::addColumn<QByteArray>("tail");   // bytes added behind them
        QTest::addColumn<bool>("cutBack");   // repaired to the last complete fragment, else left as it is

        // Builds a box header of 16 bytes: a size field of 1, the type, then the real size in 8
        // bytes.
        const auto box64 = [](const char *type, std::uint64_t size) {
            QByteArray bytes("\0\0\0\1", 4);
            bytes += type;
            // Highest byte first, as MPEG-4 wants it: 4096 becomes six zero bytes, then 0x10 and
            // 0x00.
            for (int shift = 56; shift >= 0; shift -= 8)
                bytes += char((size >> shift) & 0xff);
            return bytes;
        };
        // An ID3v1 tag has a fixed length: 3 bytes of mark, three texts of 30, 4 for the year, a
        // comment of 30 and 1 for the genre, together 128.
        QByteArray id3("TAG", 3);
        id3 += QByteArray("Weekly sync").leftJustified(30, '\0');
        id3 += QByteArray("Team").leftJustified(30, '\0');
        id3 += QByteArray().leftJustified(30, '\0');
        id3 += "2026";
        id3 += QByteArray().leftJustified(30, '\0');
        id3 += char(101);
        QCOMPARE(id3.size(), 128);

        QTest::newRow("data header whose 64-bit size overflows") << QStringLiteral("whole") << 0 << box64("mdat", ~std::uint64_t(0)) << false;
        // The size is chosen so that offset plus size wraps in 64 bits. For a file of 1000 bytes
        // it is 2^64 - 992, and 1000 + 2^64 - 992 comes out as 8.
        QTest::newRow("data header whose 64-bit size wraps to the file's start")
            << QStringLiteral("whole") << 0 << box64("mdat", std::uint64_t(0) - wholeSize() + 8) << false;
        // Here the sum lands in the middle: for 1000 bytes the size is 2^64 - 250, and the box
        // would seem to end at 750.
        QTest::newRow("data header whose 64-bit size wraps into the file")
            << QStringLiteral("whole") << 0 << box64("mdat", std::uint64_t(0) - wholeSize() / 4) << false;
        // 12 of the 16 header bytes: the 64-bit size is announced, but only half of it is there.
        QTest::newRow("box of size 1 cut inside its 64-bit size") << QStringLiteral("whole") << 0 << box64("free", 64).left(12) << false;
        // Read as a box, the tag would begin with "TAGW" as its size, about 1.4 billion bytes, and
        // "eekl" as its type. It is no fragment and has to stay.
        QTest::newRow("trailing ID3v1 tag") << QStringLiteral("whole") << 0 << id3 << false;
        // A complete box: its size of 16 covers the 8 bytes of header and the 8 zero bytes after
        // them.
        QTest::newRow("trailing free box") << QStringLiteral("whole") << 0 << QByteArray("\0\0\0\x10" "free" "\0\0\0\0\0\0\0\0", 16) << false;
        // Size 0 means that the box reaches to the end of the file, so this one is complete as
        // well.
        QTest::newRow("trailing box of size 0") << QStringLiteral("whole") << 0 << QByteArray("\0\0\0\0" "free" "padding", 15) << false;
        QTest::newRow("fragment's header without its data") << QStringLiteral("to the data's header") << 0 << QByteArray() << true;
        // 20 bytes of "moof" are left, so the type can be read but the box is not whole.
        QTest::newRow("fragment's header cut short") << QStringLiteral("to the last fragment") << 20 << QByteArray() << true;
        // 4 bytes hold the size of the data box but not yet its type.
        QTest::newRow("data header cut short") << QStringLiteral("to the data's header") << 4 << QByteArray() << true;
        // Cut at the same point as the "free" box above, but behind a "moof" that now lacks its
        // data, so the fragment goes.
        QTest::newRow("data header cut inside its 64-bit size") << QStringLiteral("to the data's header") << 0 << box64("mdat", 4096).left(12) << true;
    }

    void repairKeepsWhatPlays()
    {
        QFETCH(QString, kept);
        QFETCH(int, plus);
        QFETCH(QByteArray, tail);
        QFETCH(bool, cutBack);
        Library library;
        const auto whole = library.folder.path() / "whole.m4a";
        writeAudio(whole, wholeSeconds);
        // The data rows compute their sizes from `wholeSize()`, which measures another file; they
        // fit this one only if the writer gives the same size each time.
        QCOMPARE(std::filesystem::file_size(whole), wholeSize());
        const auto [lastFragment, lastData] = lastFragmentOf(whole);
        const std::uintmax_t place = kept == "whole" ? wholeSize() : kept == "to the last fragment" ? lastFragment : lastData;
        const auto file = library.recording("meeting.m4a");
        writeCut(whole, place + std::uintmax_t(plus), file);
        std::ofstream(file, std::ios::binary | std::ios::app).write(tail.constData(), tail.size());
        // Taken before the registration, which may shorten the file.
        const std::uintmax_t size = std::filesystem::file_size(file);
        const auto complete = library.folder.path() / "complete.m4a";
        // The reference is a file that ends at a fragment's border: without the last fragment
        // where a repair is due, else the whole recording.
        writeCut(whole, cutBack ? lastFragment : wholeSize(), complete);
        const std::size_t playing = media::decodeAudioFile(complete, 48000).size();

        RecordingsManager manager(library.repository, library.storage.root());
        manager.registerFinishedRecording(file, true);
        QCOMPARE(std::filesystem::file_size(file), cutBack ? lastFragment : size);
        // Decoding gives as many samples as the reference, so a tail that is kept adds nothing and
        // a cut loses nothing more than the broken fragment.
        QCOMPARE(media::decodeAudioFile(file, 48000).size(), playing);
        QTRY_COMPARE(manager.recordings().size(), 1);
        QVERIFY2(std::abs(manager.recordings()[0].duration - double(media::mediaDurationMs(complete)) / 1000) < 0.002,
                 qPrintable(QString::number(manager.recordings()[0].duration)));
        QCOMPARE(sink_->contains("cut meeting.m4a back to its last complete fragment, " + std::to_string(lastFragment) + " bytes"), cutBack);
        // Checked both ways: a file that is left as it is must not log a cut either.
        QCOMPARE(logged(*sink_, "cut "), cutBack);
    }

    void deletesOneWithItsFile()
    {
        Library library;
        writeAudio(library.recording("keep.m4a"), 0.2);
        writeAudio(library.recording("drop.m4a"), 0.2);
        RecordingsManager manager(library.repository, library.storage.root());
        manager.registerFinishedRecording(library.recording("keep.m4a"), true);
        manager.registerFinishedRecording(library.recording("drop.m4a"), true);
        QTRY_COMPARE(manager.recordings().size(), 2);
        // Searched by name, since the two files may carry nearly the same date. It is a copy,
        // because the manager's list is replaced after the deletion.
        const auto drop = *std::find_if(manager.recordings().begin(), manager.recordings().end(),
                                        [](const Recording &r) { return r.url.filename() == "drop.m4a"; });
        std::vector<Uuid> announced;
        bool toldBeforeTheFileWent = false;
        const auto connection = connect(&manager, &RecordingsManager::itemDeleting, this, [&](const Uuid &id) {
            // The signal runs this lambda directly, inside `deleteRecording`, so it sees the disk
            // as it is at that moment.
            toldBeforeTheFileWent = std::filesystem::exists(library.recording("drop.m4a"));
            announced.push_back(id);
        });
        manager.deleteRecording(drop);
        disconnect(connection);
        QVERIFY(announced == std::vector<Uuid>{drop.id});
        QVERIFY(toldBeforeTheFileWent);
        QVERIFY(!std::filesystem::exists(library.recording("drop.m4a")));
        QVERIFY(std::filesystem::exists(library.recording("keep.m4a")));
        QTRY_COMPARE(manager.recordings().size(), 1);

        // A file that is already gone: the row goes, nothing is logged.
        const Recording keep = manager.recordings()[0];
        std::filesystem::remove(keep.url);
        manager.deleteRecording(keep);
        QTRY_COMPARE(manager.recordings().size(), 0);
        QVERIFY(!logged(*sink_, "delete failed"));
    }

    void deletesAll()
    {
        Library library;
        writeAudio(library.recording("one.m4a"), 0.2);
        // Without the import flag this file is not adopted and never gets a row, which makes it
        // the one `deleteAll` must leave alone.
        writeAudio(library.recording("orphan.m4a"), 0.2);
        library.repository.insertMediaItem(row("recordings/one.m4a", 1));
        library.repository.insertMediaItem(row("recordings/two.m4a", 2));
        RecordingsManager manager(library.repository, library.storage.root());
        manager.deleteAll(); // before the first delivery: no file is removed, every row goes
        QVERIFY(std::filesystem::exists(library.recording("one.m4a")));
        QTRY_COMPARE(manager.recordings().size(), 0);
        // The list was empty all along, so it is this count that shows the rows are gone.
        QCOMPARE(library.repository.mediaItemCount(), 0);

        // The path can be used again because its row was deleted, and the file is still there from
        // the first part.
        library.repository.insertMediaItem(row("recordings/one.m4a", 1));
        QTRY_COMPARE(manager.recordings().size(), 1);
        std::vector<Uuid> announced;
        connect(&manager, &RecordingsManager::itemDeleting, this, [&](const Uuid &id) { announced.push_back(id); });
        manager.deleteAll();
        // The deleted item can still be read from the list here: the new list comes only with the
        // event loop, which has not run since `deleteAll`.
        QVERIFY(announced == std::vector<Uuid>{manager.recordings()[0].id});
        QVERIFY(!std::filesystem::exists(library.recording("one.m4a")));
        QVERIFY(std::filesystem::exists(library.recording("orphan.m4a"))); // not listed, stays
        QTRY_COMPARE(manager.recordings().size(), 0);
    }

    void failedObservationKeepsTheLastList()
    {
        Library library;
        library.repository.insertMediaItem(row("recordings/one.m4a", 1));
        RecordingsManager manager(library.repository, library.storage.root());
        QTRY_COMPARE(manager.recordings().size(), 1);
        // The list's query reads the transcripts; without them it fails at the next change.
        library.database.dbQueue()->write([](db::Connection &connection) {
            connection.execute("DROP TABLE segment_fts");
            connection.execute("DROP TABLE segment");
            connection.execute("DROP TABLE transcript");
        });
        // The insert itself still works; it sets off the list's query, which now fails.
        library.repository.insertMediaItem(row("recordings/two.m4a", 2));
        QTRY_VERIFY(logged(*sink_, "observation failed: "));
        QTest::qWait(50);
        // Neither emptied by the error nor grown by the second row.
        QCOMPARE(manager.recordings().size(), 1);
    }

    void neverDeletesOutsideTheLibrary()
    {
        Library library;
        const auto outside = library.folder.path() / "precious.m4a";
        touch(outside);
        // From the storage root "Vesk" this climbs out of "recordings" and then out of "Vesk", and
        // so names the file made above.
        library.repository.insertMediaItem(row("recordings/../../precious.m4a"));
        // An absolute path replaces the root when `std::filesystem` joins the two, so it needs a
        // check of its own.
        library.repository.insertMediaItem(row(outside.string(), 5));
        RecordingsManager manager(library.repository, library.storage.root());
        QTRY_COMPARE(manager.recordings().size(), 2);
        // Such rows are listed with an empty url, and `removeFile` returns at once on that. Their
        // rows can still be deleted.
        for (const auto &recording : manager.recordings())
            QVERIFY(recording.url.empty());
        manager.deleteRecording(manager.recordings()[0]);
        manager.deleteAll();
        QVERIFY(std::filesystem::exists(outside));
        QTRY_COMPARE(manager.recordings().size(), 0);
    }

private:
    static constexpr double wholeSeconds = 4.5;

    /// The size of a recording of `wholeSeconds`, which the writer makes the same every time.
    static std::uintmax_t wholeSize()
    {
        // Measured once, at the first call, and kept for all later ones; the folder is needed only
        // while the lambda runs.
        static const std::uintmax_t size = [] {
            testing::TemporaryFolder folder;
            writeAudio(folder.path() / "whole.m4a", wholeSeconds);
            return std::filesystem::file_size(folder.path() / "whole.m4a");
        }();
        return size;
    }

    std::shared_ptr<log::MemorySink> sink_ = std::make_shared<log::MemorySink>();
};

// Gives the tests a `QCoreApplication` without a window system. Its event loop is what brings the
// deliveries of the observation.
QTEST_GUILESS_MAIN(RecordingsManagerTest)
#include "RecordingsManager_test.moc"

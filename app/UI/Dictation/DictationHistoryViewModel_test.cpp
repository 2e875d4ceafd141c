/*
 * Checks the dictation history page from the outside: what its rows, count and search show, and
 * what copying, deleting and transcribing again do to the stored dictations. Most tests build a
 * `Rig`, add dictations to its store and drive the view model through its public calls, then read
 * the result from the rows, the store, the fake service or the disk. The rows follow the store
 * with a delay, so a test waits with `QTRY_` macros after a change there and compares directly
 * after a call that acts at once. The row model is also tested alone, fed through `setRows`.
 */
#include <cmath>
#include <limits>
#include <map>

#include <QJsonArray>
#include <QJsonObject>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>

#include "UI/Controls/FakeDesktopServices.h"
#include "UI/Dictation/DictationHistoryViewModel.h"
#include "testing/DictationTestRig.h"

using namespace vesk;
using Role = DictationRowsModel::Role;

namespace {

/// A finished job of the fake cloud service whose text is `text`.
QJsonObject jobResult(const QString &text)
{
    // The text sits at results, channels[0], alternatives[0], transcript; one channel with one
    // alternative is enough for a single text.
    return QJsonObject{
        {"metadata", QJsonObject{{"duration", 1.0}}},
        {"results", QJsonObject{{"channels", QJsonArray{QJsonObject{
                                                 {"alternatives", QJsonArray{QJsonObject{{"transcript", text}}}}}}}}}};
}

/// The history on the real services of dictation, with the desktop recorded.
struct Rig : testing::DictationTestRig {
    // Stands before `history`, since members are made in the order they are declared and `open()`
    // hands this object over. They go in reverse, so the view model is destroyed before the
    // desktop it refers to.
    FakeDesktopServices files;
    std::unique_ptr<DictationHistoryViewModel> history = open();

    // Builds another view model on the same store and services, so a test can drop `history` and
    // open a second page on what the first one left behind.
    std::unique_ptr<DictationHistoryViewModel> open()
    {
        return std::make_unique<DictationHistoryViewModel>(
            DictationHistoryViewModel::Services{store, whisper, cloud, files, std::chrono::milliseconds(10)});
    }

    DictationEntry add(const std::string &text, const std::string &language = "en")
    {
        // The same two numbers go in for each dictation, so tests tell their dictations apart by
        // text, id or language alone.
        return addDictation(text, 1, 0.75, language);
    }
    /// `count` dictations "Dictation 1" (oldest) … "Dictation <count>", all listed.
    void addMany(int count)
    {
        // Counting from the present size lets this work on a store that already holds entries. The
        // wait covers the store alone, so callers still have to wait for the history's rows or
        // count.
        const qsizetype before = store.entries().size();
        for (int i = 1; i <= count; ++i)
            add("Dictation " + std::to_string(i));
        QTRY_COMPARE(store.entries().size(), before + count);
    }

    // Reads the texts in the order of the rows, newest first. They come from the entries and not
    // from `TextRole`, so an empty dictation gives an empty string and not its placeholder.
    QStringList texts() const
    {
        QStringList result;
        for (const auto &row : history->rows()->rows())
            result.append(QString::fromStdString(row.entry.text()));
        return result;
    }
    // Looks in the store instead of the rows, so it also finds a dictation that a search hides and
    // still works after `history` is reset. Callers that dereference the result rely on the entry
    // being there.
    std::optional<DictationEntry> stored(const Uuid &id) const
    {
        for (const auto &entry : store.entries())
            if (entry.id() == id)
                return entry;
        return std::nullopt;
    }
    // Row 0 is the newest dictation, so one that was added first moves down with each later one.
    // Needs a live `history`.
    QVariant role(int row, Role role) const
    {
        return history->rows()->data(history->rows()->index(row), role);
    }
};

// The lower-case form is the one `IdRole` gives out and the one the tests pass to the view model's
// calls.
QString idOf(const DictationEntry &entry)
{
    return QString::fromStdString(entry.id().lowercase());
}

} // namespace

// Qt Test runs each private slot as a test. A slot ending in `_data` is no test of its own: it
// fills the table for the slot of the same name without the ending, which then runs once for each
// row, so the two names have to change together.
class DictationHistoryViewModelTest : public QObject {
    Q_OBJECT

private slots:
    // Runs once before the first test, so that texts do not depend on the locale of the machine.
    // `rowTexts` switches the locale and puts this one back.
    void initTestCase() { QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates)); }

    // The newest fifty are listed; the count says how many there are in all.
    void countAndTheNewestFifty_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<QString>("countText");
        QTest::addColumn<int>("listed");
        QTest::newRow("empty") << 0 << "0" << 0;
        QTest::newRow("one") << 1 << "1" << 1;
        QTest::newRow("fifty") << 50 << "50" << 50;
        // One above the limit is the smallest history that loses a row: the list stays at 50 and
        // the count text changes from a plain number to "50 of 51".
        QTest::newRow("fifty-one") << 51 << "50 of 51" << 50;
        QTest::newRow("seventy-three") << 73 << "50 of 73" << 50;
    }
    void countAndTheNewestFifty()
    {
        QFETCH(int, count);
        QFETCH(QString, countText);
        QFETCH(int, listed);
        Rig rig;
        rig.addMany(count);
        // The store is complete here but the history may lag behind it; once the count text is
        // right, the rows can be compared without waiting.
        QTRY_COMPARE(rig.history->countText(), countText);
        QCOMPARE(rig.history->rows()->rowCount(), listed);
        QCOMPARE(rig.history->showsEmptyHistory(), count == 0);
        QCOMPARE(rig.history->showsNoMatches(), false);
        // An empty history has no first text to look at.
        if (count == 0)
            return;
        QCOMPARE(rig.texts().first(), QStringLiteral("Dictation %1").arg(count));
        // The oldest beyond the fifty cannot be found, and a search keeps the count.
        rig.history->setQuery(QStringLiteral("Dictation 1"));
        // The query is also part of "Dictation 10" and others, so the list is asked for the exact
        // text instead of being counted. With 51 dictations the rows hold 2 to 51: the search
        // still finds 10 to 19, but not 1.
        QCOMPARE(rig.texts().contains(QStringLiteral("Dictation 1")), count <= 50);
        QCOMPARE(rig.history->countText(), countText);
    }

    void searchMatchesTheWholeTrimmedQueryIgnoringCase_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QStringList>("found");
        // Newest first, the reverse of the order in which the test adds them.
        const QStringList all{"Grüße aus Köln", "café au lait", "two  spaces here", "Hello World"};
        QTest::newRow("empty") << "" << all;
        // Trimming leaves nothing, which filters like an empty query.
        QTest::newRow("spaces and line breaks") << " \n\t " << all;
        QTest::newRow("trimmed, other case") << "  hello WORLD \n" << QStringList{"Hello World"};
        QTest::newRow("umlaut case") << "KÖLN" << QStringList{"Grüße aus Köln"};
        // Case is ignored but accents are not: "cafe" does not find "café au lait".
        QTest::newRow("accents count") << "cafe" << QStringList{};
        // One space in the query does not match the two in the text, so spaces inside the query
        // are neither collapsed nor used to split it into words.
        QTest::newRow("the whole query, not its words") << "two spaces" << QStringList{};
        QTest::newRow("the same spaces") << "two  spaces" << QStringList{"two  spaces here"};
        QTest::newRow("part of a word") << "orl" << QStringList{"Hello World"};
    }
    void searchMatchesTheWholeTrimmedQueryIgnoringCase()
    {
        QFETCH(QString, query);
        QFETCH(QStringList, found);
        Rig rig;
        for (const char *text : {"Hello World", "two  spaces here", "café au lait", "Grüße aus Köln"})
            rig.add(text);
        QTRY_COMPARE(rig.history->rows()->rowCount(), 4);
        QSignalSpy changed(rig.history.get(), &DictationHistoryViewModel::queryChanged);
        rig.history->setQuery(query);
        // An empty query equals the one the page starts with, so no signal comes. The query of
        // spaces does signal, although it finds the same rows: the change is judged on the text as
        // given, before trimming.
        QCOMPARE(changed.size(), query.isEmpty() ? 0 : 1);
        QCOMPARE(rig.texts(), found);
        QCOMPARE(rig.history->showsNoMatches(), found.isEmpty());
        // The count tells how many dictations there are, not how many were found, so it stays 4
        // even when nothing matches.
        QCOMPARE(rig.history->countText(), QStringLiteral("4"));
    }

    void emptyHistoryWhateverTheQuery()
    {
        Rig rig;
        // With no dictations at all the page has to say that the history is empty, not that the
        // search found nothing; the two messages never show together here.
        rig.history->setQuery(QStringLiteral("anything"));
        QVERIFY(rig.history->showsEmptyHistory());
        QVERIFY(!rig.history->showsNoMatches());
        QCOMPARE(rig.history->countText(), QStringLiteral("0"));
        QCOMPARE(rig.history->emptyHistoryText(),
                 QStringLiteral("No dictations yet \u2014 hold Right Alt anywhere to start."));
    }

    // What a row writes, whatever the stored numbers are.
    void rowTexts_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<double>("audioSeconds");
        QTest::addColumn<double>("transcriptionSeconds");
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("shownText");
        QTest::addColumn<QString>("duration");
        QTest::addColumn<QString>("time");
        QTest::addColumn<QString>("languageText");
        const double nan = std::nan("");
        const double huge = std::numeric_limits<double>::max();
        // The length drops the fraction, so 75.4 seconds are one minute and 15 seconds, while the
        // transcription time is rounded to one decimal, from 1.26 to 1.3.
        QTest::newRow("plain") << "Hi" << 75.4 << 1.26 << "de" << "Hi" << "1:15" << "1.3s" << "German";
        QTest::newRow("empty text") << "" << 0.0 << 0.0 << "auto" << "(empty transcript)" << "0:00" << "0.0s"
                                    << "Auto-detect";
        // 59.99 stays "0:59" because the length is cut and not rounded. Spaces count as text and
        // get no placeholder, and an empty language code gives an empty language text.
        QTest::newRow("spaces are a text") << "   " << 59.99 << 0.04 << "" << "   " << "0:59" << "0.0s" << "";
        // Minutes run past 59 instead of turning into hours, and a code without a known name is
        // shown as it is.
        QTest::newRow("unknown language") << "x" << 3600.0 << 12.0 << "xx" << "x" << "60:00" << "12.0s" << "xx";
        QTest::newRow("negative") << "x" << -4.0 << -2.0 << "en" << "x" << "0:00" << "0.0s" << "English";
        // Not a number is written like zero, as negative values are, so neither reaches the row as
        // "nan" or with a minus sign.
        QTest::newRow("not a number") << "x" << nan << nan << "en" << "x" << "0:00" << "0.0s" << "English";
        // The length is held at the largest signed 64-bit integer, 9223372036854775807 seconds,
        // which is 153722867280912930 minutes and 7 seconds. The transcription time has its own,
        // lower bound.
        QTest::newRow("huge") << "x" << huge << huge << "en" << "x" << "153722867280912930:07"
                              << "900000000000000.0s" << "English";
    }
    void rowTexts()
    {
        QFETCH(QString, text);
        QFETCH(double, audioSeconds);
        QFETCH(double, transcriptionSeconds);
        QFETCH(QString, language);
        QFETCH(QString, shownText);
        QFETCH(QString, duration);
        QFETCH(QString, time);
        QFETCH(QString, languageText);
        // German numbers would write a comma: the fixed formats never do.
        QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
        DictationEntry entry;
        // Nothing is created at this path: the row model is filled by hand here, without a store.
        entry.folder = "/library/dictations/X";
        entry.transcript.id = Uuid::random();
        entry.transcript.text = text.toStdString();
        entry.transcript.language = language.toStdString();
        entry.transcript.audioDurationSeconds = audioSeconds;
        entry.transcript.transcriptionDurationSeconds = transcriptionSeconds;
        DictationRowsModel rows;
        rows.setRows({{entry, false, false}});
        const QModelIndex row = rows.index(0);
        QCOMPARE(rows.data(row, Role::TextRole).toString(), shownText);
        // Empty means no characters at all, so the row of three spaces has to answer false.
        QCOMPARE(rows.data(row, Role::IsEmptyTextRole).toBool(), text.isEmpty());
        QCOMPARE(rows.data(row, Role::DurationTextRole).toString(), duration);
        QCOMPARE(rows.data(row, Role::TranscriptionTimeTextRole).toString(), time);
        QCOMPARE(rows.data(row, Role::LanguageTextRole).toString(), languageText);
        QCOMPARE(rows.data(row, Role::IdRole).toString(), QString::fromStdString(entry.id().lowercase()));
        // The default locale belongs to the whole process, so the tests that run after this one
        // need the English one back.
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    }

    // The rows that stay are never rebuilt: others are removed and inserted around them, and
    // a changed row changes in place. Only a new order makes a new list.
    void rowsStayWhileOthersComeAndGo_data()
    {
        // The three numbers count signals, not rows in a range. Going from "ab" to nothing expects
        // two removals although the rows are neighbours, so each row is signalled by itself.
        QTest::addColumn<QString>("before");
        QTest::addColumn<QString>("after");
        QTest::addColumn<int>("removed");
        QTest::addColumn<int>("inserted");
        QTest::addColumn<int>("changed");
        QTest::addColumn<bool>("reset");
        QTest::newRow("the same") << "abc" << "abc" << 0 << 0 << 0 << false;
        QTest::newRow("one expanded") << "abc" << "aBc" << 0 << 0 << 1 << false;
        // Here "c" goes from the end and "d" comes in at the front, while "a" and "b" stay the
        // same rows.
        QTest::newRow("a new dictation pushes the oldest out") << "abc" << "dab" << 1 << 1 << 0 << false;
        QTest::newRow("a search") << "abcd" << "bd" << 2 << 0 << 0 << false;
        QTest::newRow("the search cleared") << "bd" << "abcd" << 0 << 2 << 0 << false;
        QTest::newRow("from nothing") << "" << "ab" << 0 << 2 << 0 << false;
        QTest::newRow("to nothing") << "ab" << "" << 2 << 0 << 0 << false;
        // The letters are the same but "c" has moved to the front. A move is not expressed as a
        // removal and an insertion: the model resets, and none of the other signals comes.
        QTest::newRow("another order") << "abc" << "cab" << 0 << 0 << 0 << true;
    }
    void rowsStayWhileOthersComeAndGo()
    {
        QFETCH(QString, before);
        QFETCH(QString, after);
        QFETCH(int, removed);
        QFETCH(int, inserted);
        QFETCH(int, changed);
        QFETCH(bool, reset);
        // A letter is a dictation; a capital one is expanded.
        std::map<QChar, DictationEntry> entries;
        for (const QChar letter : QStringLiteral("abcd")) {
            // The id is what makes a row the same dictation before and after, so each letter gets
            // one id that both lists share.
            entries[letter].transcript.id = Uuid::random();
            entries[letter].transcript.text = QString(letter).toStdString();
        }
        // Looks up the lower-case letter, so "b" and "B" give the same entry and differ in the
        // expanded flag alone.
        const auto rowsOf = [&](const QString &letters) {
            std::vector<DictationRowState> rows;
            for (const QChar letter : letters)
                rows.push_back({entries[letter.toLower()], letter.isUpper(), false});
            return rows;
        };
        DictationRowsModel model;
        model.setRows(rowsOf(before));
        // The spies start after the first `setRows`, so filling the model with `before` is not
        // counted.
        QSignalSpy removes(&model, &QAbstractItemModel::rowsRemoved);
        QSignalSpy inserts(&model, &QAbstractItemModel::rowsInserted);
        QSignalSpy changes(&model, &QAbstractItemModel::dataChanged);
        QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
        model.setRows(rowsOf(after));
        QCOMPARE(removes.size(), removed);
        QCOMPARE(inserts.size(), inserted);
        QCOMPARE(changes.size(), changed);
        QCOMPARE(resets.size(), reset ? 1 : 0);
        QCOMPARE(model.rows(), rowsOf(after));
        // Reads the rows back as letters, capital when expanded, to show that the signals led to
        // the right content and not just to the right numbers.
        QString shown;
        for (int row = 0; row < model.rowCount(); ++row)
            shown += model.data(model.index(row), Role::ExpandedRole).toBool()
                         ? model.data(model.index(row), Role::TextRole).toString().toUpper()
                         : model.data(model.index(row), Role::TextRole).toString();
        QCOMPARE(shown, after);
    }

    void toggleTexts()
    {
        DictationEntry entry;
        entry.transcript.id = Uuid::random();
        DictationRowsModel rows;
        rows.setRows({{entry, false, false}});
        QCOMPARE(rows.data(rows.index(0), Role::ToggleHelpRole).toString(), QStringLiteral("Expand"));
        QCOMPARE(rows.data(rows.index(0), Role::ToggleSymbolRole).toString(), QStringLiteral("chevron.right"));
        // The same dictation with its expanded flag turned on, so both texts have to follow the
        // flag and not the entry.
        rows.setRows({{entry, true, false}});
        QCOMPARE(rows.data(rows.index(0), Role::ToggleHelpRole).toString(), QStringLiteral("Collapse"));
        QCOMPARE(rows.data(rows.index(0), Role::ToggleSymbolRole).toString(), QStringLiteral("chevron.down"));
    }

    // One row at most is expanded, with a player of its own audio while it is listed.
    void oneExpandedRowWithItsPlayer()
    {
        Rig rig;
        const DictationEntry a = rig.add("alpha");
        const DictationEntry b = rig.add("beta");
        QTRY_COMPARE(rig.history->rows()->rowCount(), 2);
        QVERIFY(!rig.history->player());

        rig.history->toggle(idOf(a));
        QCOMPARE(rig.history->expandedID(), a.id());
        // "alpha" was added first, so it is the lower of the two rows.
        QCOMPARE(rig.role(1, Role::ExpandedRole).toBool(), true);
        QVERIFY(rig.history->player());
        QCOMPARE(rig.history->player()->file(), a.audioURL());
        // Expanding prepares the audio but does not start it.
        QVERIFY(!rig.history->player()->playing());

        // Toggling another row moves the expansion there in one step, without collapsing the first
        // row by hand.
        rig.history->toggle(idOf(b));
        QCOMPARE(rig.history->expandedID(), b.id());
        QCOMPARE(rig.role(0, Role::ExpandedRole).toBool(), true);
        QCOMPARE(rig.role(1, Role::ExpandedRole).toBool(), false);
        QCOMPARE(rig.history->player()->file(), b.audioURL());

        // Filtered out, the row keeps its expansion but lets go of the player; back in
        // view, it plays from the start with a new one.
        QPointer<AudioPlayer> first = rig.history->player();
        rig.history->setQuery(QStringLiteral("alpha"));
        QCOMPARE(rig.history->expandedID(), b.id());
        QVERIFY(!rig.history->player());
        // A `QPointer` turns null when its object is destroyed. This shows that the old player is
        // gone for good, and already by the time `setQuery` returns, since no events are processed
        // in between.
        QVERIFY(!first);
        rig.history->setQuery(QString());
        QVERIFY(rig.history->player());
        QCOMPARE(rig.history->player()->file(), b.audioURL());

        // Toggling the row that is already expanded collapses it.
        rig.history->toggle(idOf(b));
        QCOMPARE(rig.history->expandedID(), std::nullopt);
        QVERIFY(!rig.history->player());
        QCOMPARE(rig.role(0, Role::ExpandedRole).toBool(), false);
    }

    void copyAndReveal()
    {
        Rig rig;
        const DictationEntry empty = rig.add("");
        const DictationEntry words = rig.add("Some words");
        QTRY_COMPARE(rig.history->rows()->rowCount(), 2);
        rig.history->copy(idOf(words));
        rig.history->copy(idOf(empty));
        rig.history->copy(QStringLiteral("not-an-id"));
        // The empty dictation copies an empty string, not the placeholder its row shows, and the
        // unknown id copies nothing, so two texts are recorded for three calls.
        QCOMPARE(rig.files.copiedTexts, (std::vector<QString>{QStringLiteral("Some words"), QString()}));
        rig.history->reveal(idOf(words));
        // The audio file itself is revealed, not the folder around it.
        QCOMPARE(rig.files.revealedFiles, std::vector<std::filesystem::path>{words.audioURL()});
    }

    void deleteAsksFirstAndCollapsesOnlyItsRow()
    {
        Rig rig;
        const DictationEntry a = rig.add("alpha");
        const DictationEntry b = rig.add("beta");
        const DictationEntry c = rig.add("gamma");
        QTRY_COMPARE(rig.history->rows()->rowCount(), 3);

        // Cancel deletes nothing.
        rig.history->requestDelete(idOf(a));
        // `requestDelete` only records which dictation is meant; nothing is removed until
        // `confirmDelete`.
        QVERIFY(rig.history->confirmingDelete());
        QCOMPARE(rig.history->pendingDelete()->id(), a.id());
        rig.history->dismissConfirmation();
        QVERIFY(!rig.history->confirmingDelete());
        QVERIFY(std::filesystem::exists(a.folder));
        QCOMPARE(rig.store.entries().size(), 3);

        // Deleting another dictation leaves the expanded one open.
        rig.history->toggle(idOf(b));
        rig.history->requestDelete(idOf(a));
        rig.history->confirmDelete();
        QVERIFY(!rig.history->confirmingDelete());
        // The question closes within the call but the row leaves later, so the row is waited for
        // before the disk is looked at.
        QTRY_COMPARE(rig.history->rows()->rowCount(), 2);
        QVERIFY(!std::filesystem::exists(a.folder));
        QCOMPARE(rig.history->expandedID(), b.id());
        QVERIFY(rig.history->player());

        // Deleting the expanded one collapses it first.
        rig.history->requestDelete(idOf(b));
        rig.history->confirmDelete();
        // Compared without waiting: the expansion and the player are given up inside
        // `confirmDelete`, before the row is seen to go.
        QCOMPARE(rig.history->expandedID(), std::nullopt);
        QVERIFY(!rig.history->player());
        QTRY_COMPARE(rig.texts(), QStringList{"gamma"});
        QVERIFY(!rig.repository.mediaItem(b.id()));
        QVERIFY(std::filesystem::exists(c.folder));
    }

    // Whatever path the library holds for a dictation, deleting it removes no folder but one
    // inside the dictations folder; the library item goes all the same.
    void deleteNeverReachesOutsideTheDictationsFolder_data()
    {
        QTest::addColumn<QString>("audioPath");
        // Two steps up from the dictations folder lead out of the storage root, so the folder
        // around this audio file is one the library does not own.
        QTest::newRow("climbing out") << "dictations/../../keep/audio.wav";
        // The "@" stands for the rig's temporary folder, which is not known until the test has
        // made its rig.
        QTest::newRow("absolute") << "@/keep/audio.wav";
        // The folder around this file is the one that holds all dictations, so removing it would
        // take the others along.
        QTest::newRow("the dictations folder itself") << "dictations/audio.wav";
        QTest::newRow("the storage root") << "audio.wav";
    }
    void deleteNeverReachesOutsideTheDictationsFolder()
    {
        QFETCH(QString, audioPath);
        Rig rig;
        // A normal dictation beside the odd one; its audio file has to survive whichever path is
        // deleted.
        const DictationEntry kept = rig.add("another dictation");
        const std::filesystem::path outside = rig.folder.path() / "keep";
        std::filesystem::create_directories(outside);
        MediaItemRecord record;
        const Uuid id = Uuid::random();
        record.id = id.lowercase();
        record.kind = MediaKind::dictation;
        record.createdAt = 1'800'000'000;
        record.audioRelPath = audioPath.replace("@", QString::fromStdString(rig.folder.path().string())).toStdString();
        // The record goes straight into the repository, because adding a dictation in the usual
        // way would give it a folder of its own. The history picks it up like any other.
        rig.repository.insertMediaItem(record);
        QTRY_COMPARE(rig.history->rows()->rowCount(), 2);

        rig.history->requestDelete(QString::fromStdString(id.lowercase()));
        rig.history->confirmDelete();
        QTRY_COMPARE(rig.texts(), QStringList{"another dictation"});
        QVERIFY(!rig.repository.mediaItem(id));
        QVERIFY(std::filesystem::exists(outside));
        QVERIFY(std::filesystem::exists(rig.storage.root()));
        QVERIFY(std::filesystem::exists(kept.audioURL()));
    }

    // The new text comes in the language chosen when the run started; the dictation keeps its
    // id, date and length.
    void retranscribeReplacesTheText()
    {
        Rig rig;
        const DictationEntry entry = rig.add("[Transcription failed]", "en");
        QTRY_COMPARE(rig.history->rows()->rowCount(), 1);
        rig.whisper.selectLanguage(QStringLiteral("de"));
        rig.account.service.setJobResult(jobResult(QStringLiteral("Guten Morgen")), 3);

        rig.history->retranscribe(idOf(entry));
        QVERIFY(rig.history->isRetranscribing(idOf(entry)));
        QCOMPARE(rig.role(0, Role::RetranscribingRole).toBool(), true);
        // Changing the language while the run is going must not reach it: the result is expected
        // in "de", not in "fr".
        rig.whisper.selectLanguage(QStringLiteral("fr"));
        QTRY_VERIFY_WITH_TIMEOUT(!rig.history->isRetranscribing(idOf(entry)), 10000);
        QCOMPARE(rig.role(0, Role::RetranscribingRole).toBool(), false);

        // The busy state may end before the rows show the new text, so the text gets a wait of its
        // own.
        QTRY_COMPARE(rig.texts(), QStringList{"Guten Morgen"});
        const DictationTranscript after = rig.stored(entry.id())->transcript;
        QCOMPARE(after.id, entry.transcript.id);
        QCOMPARE(after.createdAt, entry.transcript.createdAt);
        QCOMPARE(after.audioDurationSeconds, entry.transcript.audioDurationSeconds);
        QCOMPARE(after.language, std::string("de"));
        // The time differs from run to run, so only a range can be checked; the wait above allows
        // ten seconds.
        QVERIFY(after.transcriptionDurationSeconds > 0 && after.transcriptionDurationSeconds < 10);
        QCOMPARE(rig.role(0, Role::LanguageTextRole).toString(), QStringLiteral("German"));
        QCOMPARE(rig.account.service.jobs().size(), 1);
    }

    // The busy flag belongs to the dictation: rows made anew meanwhile keep it, and the button
    // cannot start a second run of the same dictation.
    void busyFlagSurvivesRowsMadeAnew()
    {
        Rig rig;
        const DictationEntry entry = rig.add("old text");
        QTRY_COMPARE(rig.history->rows()->rowCount(), 1);
        rig.account.service.setJobResult(jobResult(QStringLiteral("new text")), 30);
        // The run has to be still going through all the row changes below, up to the second
        // `retranscribe`.
        rig.history->retranscribe(idOf(entry));

        rig.add("a newer dictation");
        QTRY_COMPARE(rig.history->rows()->rowCount(), 2);
        // The newer dictation took row 0 and pushed the busy one to row 1; the flag has to move
        // with it.
        QCOMPARE(rig.role(1, Role::RetranscribingRole).toBool(), true);
        QCOMPARE(rig.role(0, Role::RetranscribingRole).toBool(), false);
        // Searched away and back, its row is made anew and still shows the run.
        rig.history->setQuery(QStringLiteral("newer"));
        QCOMPARE(rig.history->rows()->rowCount(), 1);
        rig.history->setQuery(QStringLiteral("old"));
        QCOMPARE(rig.history->rows()->rowCount(), 1);
        QCOMPARE(rig.role(0, Role::RetranscribingRole).toBool(), true);
        // A second call for a busy dictation is ignored, which the single job at the end confirms.
        rig.history->retranscribe(idOf(entry));

        QTRY_VERIFY_WITH_TIMEOUT(!rig.history->isRetranscribing(idOf(entry)), 10000);
        // Read from the store, because the query "old" is still set and does not match the new
        // text.
        QTRY_COMPARE(rig.stored(entry.id())->transcript.text, std::string("new text"));
        QCOMPARE(rig.account.service.jobs().size(), 1);
    }

    // A failed run ends the busy state and leaves the dictation as it was.
    void retranscribeFailureChangesNothing_data()
    {
        QTest::addColumn<QString>("failure");
        QTest::newRow("the job failed") << "job";
        QTest::newRow("signed out") << "signed out";
        QTest::newRow("audio file gone") << "no audio";
    }
    void retranscribeFailureChangesNothing()
    {
        QFETCH(QString, failure);
        Rig rig;
        const DictationEntry entry = rig.add("kept text");
        QTRY_COMPARE(rig.history->rows()->rowCount(), 1);
        // The failure is arranged after the dictation is listed, so it strikes the run and not the
        // adding.
        if (failure == "job")
            rig.account.service.setJobFailure(QStringLiteral("audio unreadable"));
        else if (failure == "signed out")
            rig.account.signOut();
        else
            std::filesystem::remove(entry.audioURL());

        rig.history->retranscribe(idOf(entry));
        QTRY_VERIFY_WITH_TIMEOUT(!rig.history->isRetranscribing(idOf(entry)), 10000);
        QCOMPARE(rig.role(0, Role::RetranscribingRole).toBool(), false);
        // That nothing is written cannot be waited for, so a late write gets a short time to show
        // itself before the comparison.
        QTest::qWait(50);
        QCOMPARE(rig.stored(entry.id())->transcript, entry.transcript);
    }

    // A cancel ends the busy state at once and the dictation keeps its text, whatever the
    // service answers later; the button may then start a new run.
    void cancelledRetranscriptionStoresNothing()
    {
        Rig rig;
        const DictationEntry entry = rig.add("kept text");
        QTRY_COMPARE(rig.history->rows()->rowCount(), 1);
        rig.account.service.setJobResult(jobResult(QStringLiteral("too late")), 3);
        rig.history->retranscribe(idOf(entry));
        // Waits until the service has the job, so that the cancel meets a run under way and not
        // one that has yet to send anything.
        QTRY_COMPARE(rig.account.service.jobs().size(), 1);
        rig.history->cancelRetranscription(idOf(entry));
        QVERIFY(!rig.history->isRetranscribing(idOf(entry)));
        QCOMPARE(rig.role(0, Role::RetranscribingRole).toBool(), false);
        // Taken right after the cancel. One request more is allowed below, since one may already
        // have been on its way.
        const int requestsAtCancel = int(rig.account.service.requests().size());
        QTest::qWait(500);
        QCOMPARE(rig.stored(entry.id())->transcript, entry.transcript);
        // No status is asked for once the run is cancelled.
        QVERIFY(rig.account.service.requests().size() <= requestsAtCancel + 1);

        // A new run after the cancel shows its own busy state to its end.
        rig.account.service.setJobResult(jobResult(QStringLiteral("new text")), 1);
        rig.history->retranscribe(idOf(entry));
        // The cancelled run must not clear the flag of the new one for the same dictation,
        // although both go by the same id.
        QVERIFY(rig.history->isRetranscribing(idOf(entry)));
        QTRY_COMPARE_WITH_TIMEOUT(rig.stored(entry.id())->transcript.text, std::string("new text"), 10000);
        QTRY_VERIFY(!rig.history->isRetranscribing(idOf(entry)));
    }

    // The page may go while the service works: the dictation is still updated.
    void retranscriptionOutlivesThePage()
    {
        Rig rig;
        const DictationEntry entry = rig.add("old text");
        QTRY_COMPARE(rig.history->rows()->rowCount(), 1);
        rig.account.service.setJobResult(jobResult(QStringLiteral("finished after all")), 3);
        rig.history->retranscribe(idOf(entry));
        // Destroys the view model in the middle of the run. From here until `open()` the helpers
        // that read rows cannot be used, so the result is read from the store.
        rig.history.reset();
        QTRY_COMPARE_WITH_TIMEOUT(rig.stored(entry.id())->transcript.text, std::string("finished after all"), 10000);

        // A page made afresh knows nothing of earlier runs.
        rig.history = rig.open();
        QVERIFY(!rig.history->isRetranscribing(idOf(entry)));
        QCOMPARE(rig.history->expandedID(), std::nullopt);
        QCOMPARE(rig.history->query(), QString());
    }
};

// Supplies `main`. The class with `Q_OBJECT` is defined in a source file, so its moc output has to
// be included at the end, after the class.
QTEST_MAIN(DictationHistoryViewModelTest)
#include "DictationHistoryViewModel_test.moc"

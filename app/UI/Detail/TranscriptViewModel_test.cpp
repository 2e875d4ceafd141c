/*
 * Checks the transcript list through its model interface, as a view would read it, with a fake
 * desktop that records what is copied. segment() and transcriptOf() build the input, role() and
 * texts() read the rows back. The tests cover how a segment is displayed, how the query narrows
 * the rows, which row a copied time comes from, and when the model resets or leaves its rows
 * alone.
 */
#include <QSignalSpy>
#include <QTest>

#include "UI/Controls/FakeDesktopServices.h"
#include "UI/Detail/TranscriptViewModel.h"

using namespace vesk;
using Tone = TranscriptViewModel::Tone;

namespace {

// The end is set one second after the start, as no row shows it. Leaving out the speaker or the
// sentiment means that the segment has none.
TranscriptSegment segment(std::int64_t startMs, std::string text, std::optional<std::int64_t> speaker = {},
                          std::optional<std::string> sentiment = {})
{
    return {startMs, startMs + 1000, std::move(text), speaker, std::move(sentiment), {}};
}

Transcript transcriptOf(std::vector<TranscriptSegment> segments)
{
    // Rows are made from the segments alone, so the other values have no effect on these tests.
    return {"nova-2", "en", 4'000'000, {}, std::move(segments)};
}

QString role(const TranscriptViewModel &model, int row, TranscriptViewModel::Role which)
{
    // For a row past the end, index() gives an invalid index, for which data() returns nothing, so
    // the result is an empty string.
    return model.data(model.index(row), which).toString();
}

QStringList texts(const TranscriptViewModel &model)
{
    QStringList result;
    for (int row = 0; row < model.rowCount(); ++row)
        result.append(role(model, row, TranscriptViewModel::TextRole));
    return result;
}

} // namespace

class TranscriptViewModelTest : public QObject {
    Q_OBJECT

    FakeDesktopServices desktop_;

private slots:
    // QTest runs this before each test function, so texts copied by one test are not seen by the
    // next.
    void init() { desktop_ = {}; }

    void rowsShowTimeSpeakerSentimentAndText()
    {
        TranscriptViewModel model(desktop_);
        // The times sit at the edges of the format: 65'000 ms is 1:05, 3'599'999 ms is cut down to
        // 59:59 rather than rounded up, and 3'600'000 ms is the first to show an hour. Speakers
        // are counted from 0 but labelled from 1, so 0 and 11 become 1 and 12.
        model.setTranscript(transcriptOf({
            segment(65'000, "Hello there", 0, "positive"),
            segment(3'599'999, "No speaker, so no mood either", {}, "negative"),
            segment(3'600'000, "An hour in", 11),
        }));
        QCOMPARE(model.count(), 3);
        QCOMPARE(role(model, 0, TranscriptViewModel::TimeRole), "1:05");
        QCOMPARE(role(model, 0, TranscriptViewModel::SpeakerRole), "Speaker 1");
        QCOMPARE(role(model, 0, TranscriptViewModel::SentimentRole), "positive");
        QCOMPARE(model.data(model.index(0), TranscriptViewModel::ToneRole).toInt(), int(Tone::Positive));
        QCOMPARE(role(model, 0, TranscriptViewModel::TextRole), "Hello there");
        QCOMPARE(role(model, 1, TranscriptViewModel::TimeRole), "59:59");
        QCOMPARE(role(model, 1, TranscriptViewModel::SpeakerRole), "");
        // The segment does have a sentiment, "negative", but it is dropped because there is no
        // speaker to show it beside.
        QCOMPARE(role(model, 1, TranscriptViewModel::SentimentRole), "");
        QCOMPARE(role(model, 2, TranscriptViewModel::TimeRole), "1:00:00");
        QCOMPARE(role(model, 2, TranscriptViewModel::SpeakerRole), "Speaker 12");
        QCOMPARE(model.searchPlaceholder(), "Search transcript");
        QCOMPARE(model.copyTimestampHelp(), "Copy timestamp");
        QVERIFY(model.roleNames().values().contains("speaker"));
    }

    void sentimentColours_data()
    {
        QTest::addColumn<QString>("sentiment");
        QTest::addColumn<Tone>("tone");
        QTest::newRow("positive") << "positive" << Tone::Positive;
        QTest::newRow("negative") << "negative" << Tone::Negative;
        QTest::newRow("neutral") << "neutral" << Tone::Secondary;
        // The comparison is exact, so a capital letter is enough to fall back to the secondary
        // colour.
        QTest::newRow("capital P") << "Positive" << Tone::Secondary;
    }
    void sentimentColours()
    {
        QFETCH(QString, sentiment);
        QFETCH(Tone, tone);
        QCOMPARE(TranscriptViewModel::tone(sentiment), tone);
    }

    void theQueryNarrowsTheRows_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QStringList>("shown");
        const QStringList all{"Budget review", "the BUDGET is fine", "nothing", "Über alles", "same start"};
        QTest::newRow("empty") << "" << all;
        QTest::newRow("capitals") << "BUDGET" << QStringList{"Budget review", "the BUDGET is fine"};
        QTest::newRow("lower case") << "budget" << QStringList{"Budget review", "the BUDGET is fine"};
        // The query is not trimmed: a space matches each text that contains one, which leaves out
        // only "nothing".
        QTest::newRow("one space") << " " << QStringList{"Budget review", "the BUDGET is fine", "Über alles",
                                                         "same start"};
        // Both sides are lowered as Unicode, so "Ü" in the text is found by "ü" in the query.
        QTest::newRow("beyond ASCII") << "über" << QStringList{"Über alles"};
        QTest::newRow("no match") << "zebra" << QStringList{};
    }
    void theQueryNarrowsTheRows()
    {
        QFETCH(QString, query);
        QFETCH(QStringList, shown);
        TranscriptViewModel model(desktop_);
        // Two segments start at 1000 ms and two at 2000 ms; with an empty query all five must
        // appear, so rows are not merged by start time.
        model.setTranscript(transcriptOf({segment(0, "Budget review"), segment(1000, "the BUDGET is fine"),
                                          segment(1000, "nothing"), segment(2000, "Über alles"),
                                          segment(2000, "same start")}));
        model.setQuery(query);
        QCOMPARE(texts(model), shown);
        QCOMPARE(model.count(), shown.size());
    }

    void copyingATimeCopiesTheRowShown()
    {
        TranscriptViewModel model(desktop_);
        model.setTranscript(transcriptOf({segment(5'000, "first"), segment(3'600'000, "second")}));
        // Without a query row 1 is the second segment, an hour in.
        model.copyTimestamp(1);
        model.setQuery("first");
        // The query now leaves only "first", so row 0 is the segment at 5 s. The copied text has
        // the brackets that the displayed time lacks.
        model.copyTimestamp(0);
        model.copyTimestamp(1); // no such row now
        QCOMPARE(desktop_.copiedTexts, (std::vector<QString>{"[1:00:00]", "[0:05]"}));
    }

    void anotherTranscriptKeepsTheQuery()
    {
        TranscriptViewModel model(desktop_);
        model.setTranscript(transcriptOf({segment(0, "alpha"), segment(1000, "beta")}));
        QSignalSpy count(&model, &TranscriptViewModel::countChanged);
        QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
        model.setQuery("alp");
        // One of two rows is left, so the count changes as well as the rows.
        QCOMPARE(count.count(), 1);
        QCOMPARE(reset.count(), 1);
        // The query "alp" is applied to the new segments at once: the first two contain it and
        // "beta" does not.
        model.setTranscript(transcriptOf({segment(0, "alpine"), segment(1000, "alpaca"), segment(2000, "beta")}));
        QCOMPARE(model.query(), "alp");
        QCOMPARE(texts(model), (QStringList{"alpine", "alpaca"}));
        // An empty transcript replaces the rows too, leaving none to match.
        model.setTranscript({});
        QCOMPARE(model.count(), 0);
    }

    // The list view keeps its place unless the rows are reset.
    void theSameSegmentsAgainLeaveTheRowsAlone()
    {
        TranscriptViewModel model(desktop_);
        const Transcript first = transcriptOf({segment(0, "alpha", 0), segment(1000, "beta", 1)});
        model.setTranscript(first);
        // Created after the first transcript is set, so that its reset is not counted.
        QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
        QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);

        Transcript sameSegments = first;
        sameSegments.model = "another-model"; // what the rows do not show
        model.setTranscript(sameSegments);
        model.setTranscript(first);
        QCOMPARE(reset.count(), 0);
        QCOMPARE(changed.count(), 0);

        // Any segment that differs is a new transcript.
        for (const Transcript &next : {transcriptOf({segment(0, "alpha", 0), segment(1000, "beta!", 1)}),
                                       transcriptOf({segment(0, "alpha", 0), segment(1000, "beta", 2)}),
                                       transcriptOf({segment(0, "alpha", 0), segment(2000, "beta", 1)}),
                                       transcriptOf({segment(0, "alpha", 0)}), Transcript{}}) {
            // Each transcript is compared with the one set just before it, not with the first, so
            // every step must add exactly one reset. The steps change a text, a speaker, a start
            // time and the number of segments, and end with none at all.
            const int before = reset.count();
            model.setTranscript(next);
            QCOMPARE(reset.count(), before + 1);
        }
    }
};

QTEST_MAIN(TranscriptViewModelTest)
#include "TranscriptViewModel_test.moc"

/*
 * Runs the analysis service against a fake cloud account and a real database in a temporary
 * folder. init() builds that set of objects afresh for each test row, together with one untitled
 * item, and cleanup() takes it down in reverse. The tests script the cloud's answer, call
 * analyze(), which folds result and failure into one string, and then compare the recorded request
 * and the rows read back through the repository. The front matter is also tested directly through
 * buildMarkdown(), under several time zones.
 */
#include <cstdlib>
#include <ctime>

#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

#include "Cloud/CloudReply.h"
#include "Database/DatabaseManager.h"
#include "Database/MediaRepository.h"
#include "Models/JsonFields.h"
#include "Transcription/AnalysisService.h"
#include "testing/CloudTestAccount.h"
#include "testing/TaskWait.h"
#include "testing/TemporaryFolder.h"

using namespace vesk;
using testing::FakeReply;

namespace {

/// 2024-03-07 13:05:30 UTC.
const Timestamp meetingStart = fromSecondsSince1970(1709816730.75);

// Makes one segment of a second's length per entry in `speakers`; nullopt gives a segment without
// a speaker. The duration is taken as given and not derived from the segments: four entries run to
// 184,000 ms even when the transcript says 59,999.
Transcript transcriptOf(std::int64_t durationMs, std::vector<std::optional<std::int64_t>> speakers,
                        std::string language = "de")
{
    Transcript transcript{"nova-2", std::move(language), durationMs, meetingStart, {}};
    std::int64_t start = 0;
    for (const auto &speaker : speakers) {
        transcript.segments.push_back({start, start + 1000, "Words " + std::to_string(start), speaker, {}, 0});
        // Steps of 61 seconds give starts of 0:00, 1:01 and 2:02, so that both the minutes and the
        // seconds of the timestamps differ between segments.
        start += 61'000;
    }
    return transcript;
}

/// Sets the process's time zone for the lifetime of the object.
class TimeZone {
public:
    explicit TimeZone(const char *zone)
    {
        // Copied into a string before setenv, which may invalidate the pointer that getenv
        // returned. tzset then makes the C library take up the new zone.
        if (const char *old = std::getenv("TZ"))
            previous_ = old;
        ::setenv("TZ", zone, 1);
        ::tzset();
    }
    // An unset TZ means the system's own zone and an empty one does not, so a variable that was
    // absent is removed again rather than set to an empty text.
    ~TimeZone()
    {
        if (previous_)
            ::setenv("TZ", previous_->c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }

private:
    // Empty when TZ was not set at all.
    std::optional<std::string> previous_;
};

} // namespace

class AnalysisServiceTest : public QObject {
    Q_OBJECT

    std::unique_ptr<testing::TemporaryFolder> folder;
    // Supplies the settings, sign-in, network and fake cloud that the service is built on, so it
    // has to outlive the service.
    std::unique_ptr<testing::CloudTestAccount> account;
    std::unique_ptr<DatabaseManager> database;
    std::unique_ptr<MediaRepository> repository;
    std::unique_ptr<AnalysisService> service;
    // The row that analyze() and the checks refer to; addItem() replaces it.
    Uuid item;

    testing::FakeCloudService &cloud() { return account->service; }

    /// "ok: <markdown>" or the failure as the detail screen would show it.
    QString analyze(const Transcript &transcript, std::optional<QString> instructions = std::nullopt)
    {
        // Only these two error types become text; another exception leaves the helper and fails
        // the test.
        try {
            return "ok: " + testing::waitForTask(service->analyze(transcript, item, std::move(instructions)));
        } catch (const AnalysisService::AnalysisError &error) {
            return error.description();
        } catch (const cloud::ExchangeError &error) {
            // The kinds of exchange error other than an unreadable answer all read "transport", so
            // a test cannot tell those apart here.
            return error.kind() == cloud::ExchangeError::Kind::unreadableAnswer ? QStringLiteral("decoding")
                                                                                 : QStringLiteral("transport");
        }
    }

    // Inserts a row under a new random id and points `item` at it. A second call in one test
    // leaves the earlier row in place but moves later calls and checks to the new one. Without a
    // title the row is open to the one the cloud suggests.
    void addItem(std::optional<std::string> title)
    {
        item = Uuid::random();
        // The path is only a value in the row; no audio file is made for it.
        repository->insertMediaItem({.id = item.lowercase(), .kind = MediaKind::recording, .createdAt = 1.7e9,
                                     .title = std::move(title), .audioRelPath = "recordings/" + item.lowercase() + ".m4a"});
    }

private slots:
    // Qt Test calls this before each test function and, for the data-driven ones, before each row,
    // so nothing stored by one row is seen by the next.
    void init()
    {
        folder = std::make_unique<testing::TemporaryFolder>();
        account = std::make_unique<testing::CloudTestAccount>();
        database = std::make_unique<DatabaseManager>(folder->path() / "vesk.sqlite");
        repository = std::make_unique<MediaRepository>(database->dbQueue());
        service = std::make_unique<AnalysisService>(account->settings, *account->auth, *repository, account->network);
        addItem(std::nullopt);
    }
    void cleanup()
    {
        // Each object goes before those it was built from; the folder goes last because the
        // database file lies in it.
        service.reset();
        repository.reset();
        database.reset();
        account.reset();
        folder.reset();
    }

    // The rows show one instant, 13:05:30 UTC, on the clocks of four zones: an hour ahead in
    // Berlin, five behind in New York, five and a half ahead in Kolkata.
    void markdownHasTheFrontMatterAndTheTrimmedNotes_data()
    {
        QTest::addColumn<QByteArray>("zone");
        QTest::addColumn<qint64>("durationMs");
        QTest::addColumn<QList<int>>("speakers");  // -1: a segment without speaker
        QTest::addColumn<QString>("frontMatter");
        // 59,999 ms is cut to 0:59, not rounded up to 1:00. Speakers 0, 1, 0 and none make two, as
        // a repeated speaker counts once.
        QTest::newRow("Berlin, under a minute") << QByteArray("Europe/Berlin") << qint64(59'999) << QList<int>{0, 1, 0, -1}
                                                << "meeting: 2024-03-07 14:05\nduration: 0:59\nspeakers: 2";
        QTest::newRow("New York, minutes") << QByteArray("America/New_York") << qint64(2'700'000) << QList<int>{}
                                           << "meeting: 2024-03-07 08:05\nduration: 45:00\nspeakers: 0";
        // The hours appear from 3,600,000 ms on; the 45 minutes above are written without them.
        // Segments without a speaker add nothing to the count.
        QTest::newRow("UTC, one hour") << QByteArray("UTC") << qint64(3'600'000) << QList<int>{-1, -1}
                                       << "meeting: 2024-03-07 13:05\nduration: 1:00:00\nspeakers: 0";
        // 3,725,000 ms is 3,725 seconds, or 1 hour, 2 minutes and 5 seconds. The single speaker 3
        // counts as one, so the number is of distinct speakers and not taken from the highest.
        QTest::newRow("Kolkata, over an hour") << QByteArray("Asia/Kolkata") << qint64(3'725'000) << QList<int>{3}
                                               << "meeting: 2024-03-07 18:35\nduration: 1:02:05\nspeakers: 1";
    }
    void markdownHasTheFrontMatterAndTheTrimmedNotes()
    {
        QFETCH(QByteArray, zone);
        QFETCH(qint64, durationMs);
        QFETCH(QList<int>, speakers);
        QFETCH(QString, frontMatter);
        // Has to stay alive until buildMarkdown() has written the meeting's date in local time.
        const TimeZone timeZone(zone.constData());
        std::vector<std::optional<std::int64_t>> segmentSpeakers;
        for (const int speaker : speakers)
            segmentSpeakers.push_back(speaker < 0 ? std::nullopt : std::optional<std::int64_t>(speaker));
        // The white space around the notes goes, including the spaces after the last word; the
        // blank line inside them stays.
        const std::string markdown = AnalysisService::buildMarkdown(transcriptOf(durationMs, segmentSpeakers),
                                                                    "\n\n  # Notes\n\n- one  \n\t ");
        QCOMPARE(QString::fromStdString(markdown),
                 "---\n" + frontMatter + "\nlanguage: de\n---\n\n# Notes\n\n- one");
    }

    // Follows one successful analysis all the way: the markdown returned, the request sent and
    // what the database holds afterwards.
    void notesAreFetchedAndStored()
    {
        const TimeZone timeZone("UTC");
        // Title and body are padded with white space, so that the comparisons below also prove the
        // trimming.
        cloud().setAnalysis({{"type", "standup"}, {"title", "  Weekly sync\n"}, {"body", "## Summary\n\nAll good.\n"}});
        const Transcript transcript = transcriptOf(62'000, {0, 1}, "auto");
        const QString expected = QStringLiteral("---\nmeeting: 2024-03-07 13:05\nduration: 1:02\nspeakers: 2\n"
                                                "language: auto\n---\n\n## Summary\n\nAll good.");
        QCOMPARE(analyze(transcript, QStringLiteral("  focus on decisions \n")), "ok: " + expected);

        const auto posts = cloud().requests("POST", "/v2/analyze");
        QCOMPARE(posts.size(), 1);
        const testing::RecordedRequest &post = posts.front();
        const QJsonObject body = QJsonDocument::fromJson(post.body).object();
        // QJsonObject gives its keys sorted, so this list is alphabetical whatever the order sent,
        // and it also proves that no further field goes out.
        QCOMPARE(body.keys(), (QStringList{"instructions", "language", "transcript"}));
        QCOMPARE(body.value("transcript").toString(), QString::fromStdString(transcript.timestampedText()));
        QCOMPARE(body.value("language").toString(), QStringLiteral("auto"));
        QCOMPARE(body.value("instructions").toString(), QStringLiteral("focus on decisions"));
        QCOMPARE(post.header("Content-Type"), std::optional<QByteArray>("application/json"));
        QCOMPARE(post.header("Authorization"), std::optional<QByteArray>("Bearer " + account->token));
        QCOMPARE(post.header("X-App-Version"), std::nullopt);

        QCOMPARE(repository->loadAnalysisMarkdown(item), std::optional(expected.toStdString()));
        QCOMPARE(repository->loadAnalysisInstructions(item), std::optional<std::string>("focus on decisions"));
        const std::optional<MeetingAnalysis> analysis = repository->loadAnalysis(item);
        // A failed QVERIFY returns from the test, so the lines below never dereference an empty
        // optional.
        QVERIFY(analysis);
        QCOMPARE(analysis->type, std::optional<std::string>("standup"));
        // The answer has a "## Summary" heading in its body but no such field; the heading is not
        // parsed into the stored summary.
        QCOMPARE(analysis->summary, std::string());
        QVERIFY(analysis->topics.empty() && analysis->actionItems.empty());
        // The item had no title, so the suggested one is stored, trimmed.
        QCOMPARE(repository->mediaItem(item)->title, std::optional<std::string>("Weekly sync"));
    }

    void blankOrAbsentInstructionsAreSentEmptyAndStoredAbsent_data()
    {
        QTest::addColumn<bool>("given");
        QTest::newRow("blank") << true;
        QTest::newRow("absent") << false;
    }
    void blankOrAbsentInstructionsAreSentEmptyAndStoredAbsent()
    {
        QFETCH(bool, given);
        QVERIFY(analyze(transcriptOf(1000, {}), given ? std::optional<QString>(" \n\t ") : std::nullopt).startsWith("ok"));
        // Reads the very first request of any kind, so the analysis has to be the first thing
        // sent.
        const QJsonObject body = QJsonDocument::fromJson(cloud().requests().front().body).object();
        // The default tells a missing key from an empty text; without it both would read as empty
        // and the test would pass for either.
        QCOMPARE(body.value("instructions").toString(u"missing"_qs), QString());
        QCOMPARE(repository->loadAnalysisInstructions(item), std::nullopt);
    }

    void anItemKeepsItsOwnTitle()
    {
        // A second row beside the untitled one from init(); from here on `item` means this one.
        addItem(std::string("My title"));
        QVERIFY(analyze(transcriptOf(1000, {})).startsWith("ok"));
        QCOMPARE(repository->mediaItem(item)->title, std::optional<std::string>("My title"));
    }

    // A count of 0 marks the failures found before anything is sent. The 401 and 500 rows show the
    // server's own words, while the 403 row replaces them with advice.
    void failuresStoreNothing_data()
    {
        QTest::addColumn<QString>("situation");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<int>("requests");
        QTest::newRow("signed out") << "signed out" << "Sign in to generate notes" << 0;
        QTest::newRow("unusable base") << "bad base" << "Invalid proxy URL" << 0;
        QTest::newRow("403") << "403" << "Verify your email first \u2014 check your inbox for the verification link" << 1;
        QTest::newRow("401 with its word") << "401" << "Server error 401: Unauthorized" << 1;
        QTest::newRow("500") << "500" << "Server error 500: database down" << 1;
        QTest::newRow("no body") << "no body" << "decoding" << 1;
        QTest::newRow("title not text") << "bad title" << "decoding" << 1;
        QTest::newRow("no answer") << "drop" << "transport" << 1;
    }
    void failuresStoreNothing()
    {
        QFETCH(QString, situation);
        QFETCH(QString, expected);
        QFETCH(int, requests);
        // Each branch changes one thing in the working setup. A situation that matches no branch
        // falls through to the dropped connection, so a new row needs its own branch.
        if (situation == "signed out")
            account->signOut();
        else if (situation == "bad base")
            account->settings.setProxyBaseURL("ftp://example.com");
        else if (situation == "403")
            cloud().script("POST", "/v2/analyze", FakeReply::text(403, "verify first"));
        else if (situation == "401")
            cloud().script("POST", "/v2/analyze", FakeReply::text(401, "Unauthorized"));
        else if (situation == "500")
            cloud().script("POST", "/v2/analyze", FakeReply::text(500, "database down"));
        else if (situation == "no body")
            cloud().setAnalysis({{"title", "x"}});
        else if (situation == "bad title")
            cloud().setAnalysis({{"title", 5}, {"body", "x"}});
        else
            cloud().script("POST", "/v2/analyze", {.ending = FakeReply::Ending::dropBeforeAnswer}, -1);
        QCOMPARE(analyze(transcriptOf(1000, {})), expected);
        // Compares only whether something was sent, so a repeated attempt does not fail a row that
        // says 1.
        QCOMPARE(cloud().requests("POST", "/v2/analyze").size() > 0, requests > 0);
        QCOMPARE(repository->loadAnalysisMarkdown(item), std::nullopt);
        // The "no body" answer carries a usable title; it must not reach the row without the
        // notes.
        QCOMPARE(repository->mediaItem(item)->title, std::nullopt);
    }
};

// Gives the tests a core application without a display. The moc file is included below because the
// Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(AnalysisServiceTest)
#include "AnalysisService_test.moc"

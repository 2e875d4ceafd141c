/*
 * Runs the analyzer against a fake cloud service and checks both ends: the request that arrives
 * there and the candidates or error text that come back. Each test gets a new account and
 * analyzer, while one log sink serves them all and is cleared in between. The analyse helper waits
 * for the task and folds its outcome into one string, so that successes and failures compare
 * alike.
 */
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

#include "Cloud/CloudReply.h"
#include "Cloud/VocabularyAnalyzer.h"
#include "Log/Log.h"
#include "testing/CloudTestAccount.h"
#include "testing/TaskWait.h"

using namespace vesk;
using testing::FakeReply;
using Candidate = VocabularyAnalyzer::Candidate;

// Lets the optional name serve as a column type in the test data; QTest needs a metatype for
// addColumn and QFETCH.
Q_DECLARE_METATYPE(std::optional<QString>)

namespace {

// The texts are numbered so that a wrong selection or a changed order shows in the comparison.
QStringList texts(int count)
{
    QStringList list;
    for (int i = 0; i < count; ++i)
        list.append(QStringLiteral("dictation %1").arg(i));
    return list;
}

// A value that is no array gives an empty list, and an entry that is no string gives an empty
// text, so a wrong JSON type shows up as a mismatch and not as a crash.
QStringList stringsOf(const QJsonValue &value)
{
    QStringList list;
    for (const QJsonValue &entry : value.toArray())
        list.append(entry.toString());
    return list;
}

} // namespace

class VocabularyAnalyzerTest : public QObject {
    Q_OBJECT

    std::unique_ptr<testing::CloudTestAccount> account;
    // Holds references into the account (settings, auth, network), so it is declared after it and
    // thus destroyed before it.
    std::unique_ptr<VocabularyAnalyzer> analyzer;
    std::shared_ptr<log::MemorySink> logSink;

    // Valid only between init and cleanup, while the account exists.
    testing::FakeCloudService &cloud() { return account->service; }

    /// "ok" with the candidates, or the failure as the vocabulary screen would show it.
    QString analyse(QStringList transcripts, std::optional<QString> appName = QStringLiteral("Editor"),
                    std::vector<Candidate> *candidates = nullptr)
    {
        try {
            std::vector<Candidate> result = testing::waitForTask(
                analyzer->analyse("en", std::move(transcripts), {"Vesk", "Qt"}, std::move(appName)));
            if (candidates)
                *candidates = std::move(result);
            return QStringLiteral("ok");
        } catch (const VocabularyAnalyzer::AnalyzerError &error) {
            // The text itself is returned, so the failure table checks the exact wording that
            // users see; "transport" marks an exchange that ended without an AnalyzerError.
            return error.description();
        } catch (const cloud::ExchangeError &) {
            return QStringLiteral("transport");
        }
    }

private slots:
    // The sink is added once for the whole run; adding it in init would register another one
    // before each test.
    void initTestCase()
    {
        logSink = std::make_shared<log::MemorySink>();
        log::addSink(logSink);
    }
    void init()
    {
        // Without this a line logged by an earlier test could satisfy the log check of a later
        // one.
        logSink->clear();
        account = std::make_unique<testing::CloudTestAccount>();
        analyzer = std::make_unique<VocabularyAnalyzer>(account->settings, *account->auth, account->network);
    }
    void cleanup()
    {
        // The analyzer goes first because it refers to objects the account owns.
        analyzer.reset();
        account.reset();
    }

    // The counts lie above, below and exactly at the limit of 200; the names cover present, absent
    // and empty, since absent and empty lead to different requests.
    void requestCarriesTheNewestTextsAndTheKnownTerms_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<std::optional<QString>>("appName");
        QTest::newRow("250 texts, named") << 250 << std::optional<QString>("Editor");
        QTest::newRow("one text, no name") << 1 << std::optional<QString>();
        QTest::newRow("200 texts, empty name") << 200 << std::optional<QString>("");
    }
    void requestCarriesTheNewestTextsAndTheKnownTerms()
    {
        QFETCH(int, count);
        QFETCH(std::optional<QString>, appName);
        QCOMPARE(analyse(texts(count), appName), QStringLiteral("ok"));

        const auto posts = cloud().requests("POST", "/v1/analyze/vocabulary");
        QCOMPARE(posts.size(), 1);
        const QJsonObject body = QJsonDocument::fromJson(posts.front().body).object();
        // Repeats the value of maximumTranscripts as a literal, so a change of that constant has
        // to be made here as well.
        const int sent = std::min(count, 200);
        QCOMPARE(stringsOf(body.value("transcripts")), texts(count).mid(count - sent));
        QCOMPARE(stringsOf(body.value("known_terms")), (QStringList{"Vesk", "Qt"}));
        QCOMPARE(body.value("language").toString(), QStringLiteral("en"));
        QCOMPARE(body.contains("app_name"), appName.has_value());
        // The fallback "not text" matters for the empty name: without it a value that is no string
        // would read as "" and pass.
        if (appName)
            QCOMPARE(body.value("app_name").toString(u"not text"_qs), *appName);
        QCOMPARE(posts.front().header("Authorization"), std::optional<QByteArray>("Bearer " + account->token));
        QCOMPARE(posts.front().header("Content-Type"), std::optional<QByteArray>("application/json"));
        QCOMPARE(posts.front().header("X-App-Version"), std::nullopt);
        // The count is logged after the limit is applied: 250 texts give transcripts=200.
        QVERIFY(logSink->contains("analyse \u2192 transcripts=" + std::to_string(sent) + " lang=en"));
    }

    void answerBecomesCandidatesInTheServiceOrder_data()
    {
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<int>("size");
        // Also shows that an unknown field does no harm and that the integer 1 is accepted as the
        // confidence 1.0.
        QTest::newRow("two") << QByteArray(R"({"keywords":[{"term":"Kubernetes","confidence":0.8},{"term":"Vesk","confidence":1}],"extra":1})") << 2;
        QTest::newRow("none") << QByteArray(R"({"keywords":[]})") << 0;
    }
    void answerBecomesCandidatesInTheServiceOrder()
    {
        QFETCH(QByteArray, answer);
        QFETCH(int, size);
        cloud().setVocabulary(QJsonDocument::fromJson(answer).object());
        std::vector<Candidate> candidates;
        QCOMPARE(analyse(texts(3), QStringLiteral("Editor"), &candidates), QStringLiteral("ok"));
        QCOMPARE(int(candidates.size()), size);
        if (size == 2)
            QCOMPARE(candidates, (std::vector<Candidate>{{"Kubernetes", 0.8}, {"Vesk", 1.0}}));
    }

    void failures_data()
    {
        QTest::addColumn<QString>("situation");
        QTest::addColumn<int>("count");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<bool>("sent");
        // Both conditions hold here, which fixes the order of the checks: the sign-in message wins
        // over the one about missing dictations.
        QTest::newRow("signed out and no texts") << "signed out" << 0 << "Sign in to analyse vocabulary." << false;
        // The empty situation falls into the last branch of failures(), which scripts a dropped
        // answer; it plays no part, as the call is refused before anything is sent.
        QTest::newRow("no texts") << "" << 0 << "No dictations to analyse yet." << false;
        QTest::newRow("unusable base") << "bad base" << 2 << "Invalid proxy URL." << false;
        QTest::newRow("403 is plain HTTP") << "403" << 2 << "Server error 403: not verified" << true;
        QTest::newRow("500") << "500" << 2 << "Server error 500: down" << true;
        QTest::newRow("not JSON") << "not json" << 2 << "Could not parse server response." << true;
        QTest::newRow("no keywords") << "no keywords" << 2 << "Could not parse server response." << true;
        // The first entry of this answer is complete and only the second lacks its confidence, yet
        // the whole answer is refused.
        QTest::newRow("entry without confidence") << "no confidence" << 2 << "Could not parse server response." << true;
        QTest::newRow("confidence as text") << "text confidence" << 2 << "Could not parse server response." << true;
        QTest::newRow("no answer") << "drop" << 2 << "transport" << true;
    }
    void failures()
    {
        QFETCH(QString, situation);
        QFETCH(int, count);
        QFETCH(QString, expected);
        QFETCH(bool, sent);
        const QByteArray path = "/v1/analyze/vocabulary";
        if (situation == "signed out")
            account->signOut();
        else if (situation == "bad base")
            account->settings.setProxyBaseURL("http://example.com");  // plain HTTP away from this machine
        else if (situation == "403")
            cloud().script("POST", path, FakeReply::text(403, "not verified"));
        else if (situation == "500")
            cloud().script("POST", path, FakeReply::text(500, "down"));
        else if (situation == "not json")
            cloud().script("POST", path, FakeReply::json(200, "{"));
        else if (situation == "no keywords")
            cloud().script("POST", path, FakeReply::json(200, R"({"terms":[]})"));
        else if (situation == "no confidence")
            cloud().script("POST", path, FakeReply::json(200, R"({"keywords":[{"term":"a","confidence":1},{"term":"b"}]})"));
        else if (situation == "text confidence")
            cloud().script("POST", path, FakeReply::json(200, R"({"keywords":[{"term":"a","confidence":"high"}]})"));
        else
            cloud().script("POST", path, {.ending = FakeReply::Ending::dropBeforeAnswer}, -1);
        QCOMPARE(analyse(texts(count)), expected);
        // Looks at requests to any path, so a call refused locally must not have contacted the
        // service at all.
        QCOMPARE(!cloud().requests().isEmpty(), sent);
    }
};

// Starts without a GUI application, so the test needs no display; the event loop is still there
// for the network.
QTEST_GUILESS_MAIN(VocabularyAnalyzerTest)
#include "VocabularyAnalyzer_test.moc"

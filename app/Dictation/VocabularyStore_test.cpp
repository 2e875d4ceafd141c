/*
 * Tests the vocabulary store against a real database in a temporary folder and a fake cloud
 * service. Each test gets a fresh account, analyzer, library and store. The store learns of
 * library changes through observations, so checks on its lists poll with QTRY macros, while
 * lastAnalysedAt() reads the library directly and can be checked at once. Analyses are awaited as
 * tasks, after which the tests look at the request the service received, the stored terms and the
 * error.
 */
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTest>

#include "Cloud/VocabularyAnalyzer.h"
#include "Database/DatabaseManager.h"
#include "Dictation/DictationPlaceholder.h"
#include "Dictation/VocabularyStore.h"
#include "Storage/StorageManager.h"
#include "testing/CloudTestAccount.h"
#include "testing/DictationRecords.h"
#include "testing/TaskWait.h"
#include "testing/TemporaryFolder.h"

using namespace vesk;

namespace {

constexpr const char *app = "org.kde.kate";

// The members build on one another in this order: folder, storage path, database file, repository.
// They are destroyed in reverse, so the folder goes last.
struct Library {
    testing::TemporaryFolder folder;
    StorageManager storage{folder.path() / "Vesk"};
    DatabaseManager database{storage.databaseURL()};
    MediaRepository repository{database.dbQueue()};

    void addDictation(const std::string &bundleId, const std::string &text, const std::string &language,
                      double createdAt, std::optional<std::string> appName = std::nullopt)
    {
        testing::addDictation(repository, bundleId, appName, text, language, createdAt);
    }
};

// The body of the first analysis request the service received; an empty object means that none was
// sent, which the failure test relies on.
QJsonObject requestBody(const testing::FakeCloudService &service)
{
    for (const auto &request : service.requests()) {
        if (request.path == "/v1/analyze/vocabulary")
            return QJsonDocument::fromJson(request.body).object();
    }
    return {};
}

QStringList strings(const QJsonValue &value)
{
    QStringList result;
    for (const auto &entry : value.toArray())
        result << entry.toString();
    return result;
}

} // namespace

class VocabularyStoreTest : public QObject {
    Q_OBJECT

private slots:
    void init()
    {
        // Runs before each test, and before each row of a table. The analyzer refers to the
        // account, and the store to the repository and the analyzer, so the order matters.
        account = std::make_unique<testing::CloudTestAccount>();
        analyzer = std::make_unique<VocabularyAnalyzer>(account->settings, *account->auth, account->network);
        library = std::make_unique<Library>();
        store = std::make_unique<VocabularyStore>(library->repository, *analyzer);
    }
    void cleanup()
    {
        // The reverse of init(): the store holds references to the repository and the analyzer,
        // and has to go before them.
        store.reset();
        library.reset();
        analyzer.reset();
        account.reset();
    }

    void dominantLanguage_data()
    {
        QTest::addColumn<QStringList>("languages"); // newest first
        QTest::addColumn<QString>("expected");
        QTest::newRow("majority") << QStringList{"de", "de", "en"} << "de";
        QTest::newRow("majority later") << QStringList{"en", "de", "de"} << "de";
        QTest::newRow("single") << QStringList{"en"} << "en";
        QTest::newRow("all empty") << QStringList{"", ""} << "auto";
        QTest::newRow("none") << QStringList{} << "auto";
        // "auto" is no special case when it comes from a dictation: it wins here by 2 to 1.
        QTest::newRow("auto counted like a code") << QStringList{"auto", "auto", "fr"} << "auto";
        // Both count 2. "fr" is met first and takes the lead, and the 2 of "de" is not greater, so
        // "fr" stays.
        QTest::newRow("tie: the newest wins") << QStringList{"fr", "de", "de", "fr"} << "fr";
        QTest::newRow("tie: the newest wins, other order") << QStringList{"de", "fr", "fr", "de"} << "de";
        QTest::newRow("empty skipped in a tie") << QStringList{"", "it", "es"} << "it";
    }
    void dominantLanguage()
    {
        QFETCH(QStringList, languages);
        QFETCH(QString, expected);
        std::vector<DictationText> texts;
        for (const auto &language : languages)
            texts.push_back({"text", language.toStdString()});
        QCOMPARE(QString::fromStdString(VocabularyStore::dominantLanguage(texts)), expected);
    }

    // The time stamp is written as the shortest text that reads back exactly, and read strictly.
    void lastAnalysedAtReadsTheMetaValueStrictly_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<double>("expected"); // NaN: absent
        const double none = std::numeric_limits<double>::quiet_NaN();
        QTest::newRow("fraction") << "1700000000.125" << 1700000000.125;
        QTest::newRow("whole") << "1700000000" << 1700000000.0;
        QTest::newRow("exponent") << "1.7e9" << 1.7e9;
        QTest::newRow("empty after clearing") << "" << none;
        // The parser skips no white space, so a single leading space makes the whole value
        // unreadable.
        QTest::newRow("leading space") << " 1700000000" << none;
        QTest::newRow("trailing characters") << "1700000000s" << none;
        QTest::newRow("trailing space") << "1700000000 " << none;
        // This parses as a floating-point value and is turned down only by the test for a finite
        // number; the same goes for "inf" below.
        QTest::newRow("not a number") << "nan" << none;
        QTest::newRow("infinite") << "inf" << none;
        QTest::newRow("words") << "yesterday" << none;
    }
    void lastAnalysedAtReadsTheMetaValueStrictly()
    {
        QFETCH(QString, stored);
        QFETCH(double, expected);
        library->repository.setMeta(std::string(VocabularyStore::lastAnalyzedKeyPrefix) + app, stored.toStdString());
        const std::optional<Timestamp> read = store->lastAnalysedAt(app);
        // NaN is unequal even to itself, so the marker for "absent" has to be recognised with
        // isnan.
        if (std::isnan(expected))
            QVERIFY(!read);
        else
            QCOMPARE(secondsSince1970(*read), expected);
        QVERIFY(!store->lastAnalysedAt("org.other"));
    }
    void formatSecondsRoundTrips()
    {
        // The literals are first rounded to the nearest double; it is that double which must come
        // back bit for bit, not the decimal digits written here.
        for (const double seconds : {1700000000.123456789, 0.1, 1e-7, 1700000000.0, 1781234567.8901234}) {
            const std::string text = VocabularyStore::formatSeconds(seconds);
            QCOMPARE(VocabularyStore::parseSeconds(text), std::optional<double>(seconds));
            // to_string writes six decimals, so 0.1 gives 8 characters and a bound of 18. This
            // leaves room for the extra digits an exact text may need, but not for long padding.
            QVERIFY(text.size() <= std::to_string(seconds).size() + 10);
        }
        QCOMPARE(VocabularyStore::formatSeconds(1700000000.5), std::string("1700000000.5"));
    }

    // Manual terms, the per-application list and its case-sensitive lookup, deletion.
    void termsOfOneApplication()
    {
        store->add("  Qt Quick ", app);
        store->add("KDE", app);
        store->add("Other", "org.other");
        library->repository.upsertLLMKeyword("Plasma", 0.5, app);
        // Three manual terms and one suggestion, over both applications; the wait gives the
        // observation time to deliver them.
        QTRY_COMPARE(store->keywords().size(), std::size_t(4));
        const std::vector<VocabularyKeywordRecord> terms = store->keywords(app);
        QCOMPARE(terms.size(), std::size_t(3));
        QCOMPARE(terms.back().keyword, std::string("Plasma")); // lower weight last
        QVERIFY(store->keywords("ORG.KDE.KATE").empty());

        store->remove(VocabularyKeywordRecord{}); // no id: nothing
        // The front is one of the two manual terms, as "Plasma" was just found at the back; the
        // other manual term and "Plasma" remain.
        store->remove(terms.front());
        QTRY_COMPARE(store->keywords(app).size(), std::size_t(2));
    }

    // A run sends the texts newest first in the dominant language, the manual terms only and
    // the application's name, stores the suggestions and the time of the run.
    void analysisStoresSuggestions()
    {
        library->addDictation(app, "first words", "de", 100, "Kate");
        // The two placeholders fall between the real dictations in time and must not show up among
        // the transcripts sent.
        library->addDictation(app, std::string(quotaPlaceholderText), "en", 150, "Kate");
        library->addDictation(app, std::string(failurePlaceholderText), "en", 160, "Kate");
        library->addDictation(app, "second words", "de", 200, "Kate");
        store->add("Manual", app);
        library->repository.upsertLLMKeyword("Suggested", 0.4, app);
        // "suggested" differs only in case from the term stored above and has to merge with it:
        // three terms are expected afterwards, not four.
        account->service.setVocabulary(QJsonObject{
            {"keywords", QJsonArray{QJsonObject{{"term", "Kate"}, {"confidence", 0.9}},
                                    QJsonObject{{"term", "suggested"}, {"confidence", 0.5}}}}});
        // runAnalysis() takes the application's name and the manual terms from the store's
        // mirrored lists, so both must have arrived before it starts.
        QTRY_VERIFY(!store->apps().empty() && store->keywords(app).size() == 2);

        const double before = secondsSince1970(now());
        testing::waitForTask(store->runAnalysis(app));
        QVERIFY(!store->lastAnalysisError());
        QVERIFY(!store->analysingBundleID());

        const QJsonObject body = requestBody(account->service);
        QCOMPARE(body.value("language").toString(), QStringLiteral("de"));
        QCOMPARE(strings(body.value("transcripts")), (QStringList{"second words", "first words"}));
        // "Suggested" is in the library too, but being a suggestion it is not sent.
        QCOMPARE(strings(body.value("known_terms")), QStringList{"Manual"});
        QCOMPARE(body.value("app_name").toString(), QStringLiteral("Kate"));

        QTRY_COMPARE(store->keywords(app).size(), std::size_t(3));
        const std::vector<VocabularyKeywordRecord> terms = store->keywords(app);
        // Both suggestions end at the same weight, 90, and the newer one comes first.
        QCOMPARE(terms[1].keyword, std::string("Kate"));
        QCOMPARE(terms[2].keyword, std::string("Suggested"));
        // 90 matches the confidences 0.4 and 0.5 added up, times 100; the spelling stored first is
        // kept.
        QCOMPARE(terms[2].weight, 90.0);
        const std::optional<Timestamp> analysed = store->lastAnalysedAt(app);
        QVERIFY(analysed && secondsSince1970(*analysed) >= before);

        store->clearLLMKeywords(app);
        QVERIFY(!store->lastAnalysedAt(app));
        // The time above is read straight from the library, but the list follows only when the
        // observation reports the deletion.
        QTRY_COMPARE(store->keywords(app).size(), std::size_t(1));
        QCOMPARE(store->keywords(app).front().keyword, std::string("Manual"));
    }

    // Of many dictations the newest 200 go, the newest first.
    void analysisSendsTheNewest200NewestFirst()
    {
        // Creation times run from 1000 to 1204. The newest 200 are the texts 204 down to 5, so 0
        // to 4 are left out.
        for (int i = 0; i < 205; ++i)
            library->addDictation(app, "text " + std::to_string(i), "en", 1000 + i, "Kate");
        // A reply without suggestions is a success, not an error.
        account->service.setVocabulary(QJsonObject{{"keywords", QJsonArray{}}});
        testing::waitForTask(store->runAnalysis(app));
        QVERIFY(!store->lastAnalysisError());
        const QStringList sent = strings(requestBody(account->service).value("transcripts"));
        QCOMPARE(sent.size(), 200);
        QCOMPARE(sent.front(), QStringLiteral("text 204"));
        QCOMPARE(sent.back(), QStringLiteral("text 5"));
    }

    void analysisFailures_data()
    {
        QTest::addColumn<QString>("failure");
        QTest::addColumn<QString>("message");
        QTest::newRow("no dictations") << "none" << VocabularyStore::noDictationsMessage;
        QTest::newRow("only placeholders") << "placeholders" << VocabularyStore::noDictationsMessage;
        QTest::newRow("service error") << "http" << "";
        QTest::newRow("second term cannot be stored") << "store" << "disk is full";
    }
    void analysisFailures()
    {
        QFETCH(QString, failure);
        QFETCH(QString, message);
        if (failure == "placeholders")
            library->addDictation(app, std::string(quotaPlaceholderText), "en", 100);
        else if (failure != "none")
            library->addDictation(app, "words", "en", 100);
        if (failure == "http")
            account->service.script("POST", "/v1/analyze/vocabulary", testing::FakeReply::text(500, "down"));
        if (failure == "store") {
            account->service.setVocabulary(QJsonObject{
                {"keywords", QJsonArray{QJsonObject{{"term", "One"}, {"confidence", 0.9}},
                                        QJsonObject{{"term", "Two"}, {"confidence", 0.8}},
                                        QJsonObject{{"term", "Three"}, {"confidence", 0.7}}}}});
            // A TEMP trigger belongs to the connection that created it, so it is made through the
            // queue the repository uses. ABORT undoes the failing insert and its text becomes the
            // error's message, which the table row expects.
            library->database.dbQueue()->write([](db::Connection &connection) {
                connection.execute("CREATE TEMP TRIGGER refuse_two BEFORE INSERT ON vocabulary_keyword "
                                   "WHEN NEW.keyword = 'Two' BEGIN SELECT RAISE(ABORT, 'disk is full'); END");
            });
        }

        testing::waitForTask(store->runAnalysis(app));
        QVERIFY(store->lastAnalysisError());
        if (!message.isEmpty())
            QVERIFY2(store->lastAnalysisError()->contains(message), qPrintable(*store->lastAnalysisError()));
        // Without usable dictations the run stops before the service is asked; in the other rows
        // the request has gone out.
        QCOMPARE(requestBody(account->service).isEmpty(), failure == "none" || failure == "placeholders");
        // Holds for the "store" row too: one stored term does not make the analysis count as done.
        QVERIFY(!store->lastAnalysedAt(app));
        QVERIFY(!store->analysingBundleID());
        if (failure == "store") {
            // "One" was stored before the refusal and stays; "Three" was never tried, because the
            // exception left the loop.
            const std::vector<std::string> stored = library->repository.topVocabulary(app, 10);
            QCOMPARE(stored, std::vector<std::string>{"One"});
        }
    }

    // While one application is analysed, a run for another returns at once and changes nothing.
    void oneAnalysisAtATime()
    {
        library->addDictation(app, "words", "en", 100);
        library->addDictation("org.other", "other words", "en", 100);
        QSignalSpy analysing(store.get(), &VocabularyStore::analysingBundleIDChanged);
        // The task starts running at once, up to its first wait, so the id is already set on the
        // next line. It is kept in a variable to be awaited later.
        QCoro::Task<> first = store->runAnalysis(app);
        QCOMPARE(store->analysingBundleID(), std::optional<std::string>(app));
        testing::waitForTask(store->runAnalysis("org.other"));
        QCOMPARE(store->analysingBundleID(), std::optional<std::string>(app));
        // One signal, from the start of the first run: the refused run neither set nor cleared the
        // id.
        QCOMPARE(analysing.count(), 1);
        // A task can be moved but not copied, so it is handed over here.
        testing::waitForTask(std::move(first));
        QVERIFY(!store->analysingBundleID());
        QVERIFY(store->lastAnalysedAt(app));
        QVERIFY(!store->lastAnalysedAt("org.other"));
        int analyses = 0;
        // Each comparison adds 0 or 1; a total of 1 shows that the refused run never reached the
        // service.
        for (const auto &request : account->service.requests())
            analyses += request.path == "/v1/analyze/vocabulary";
        QCOMPARE(analyses, 1);
    }

private:
    std::unique_ptr<testing::CloudTestAccount> account;
    std::unique_ptr<VocabularyAnalyzer> analyzer;
    std::unique_ptr<Library> library;
    std::unique_ptr<VocabularyStore> store;
};

// No GUI is needed, but the application object's event loop is: observations and replies arrive
// through it while a test waits.
QTEST_GUILESS_MAIN(VocabularyStoreTest)
#include "VocabularyStore_test.moc"

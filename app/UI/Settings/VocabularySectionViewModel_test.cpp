#include <QJsonArray>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTest>

#include "Cloud/VocabularyAnalyzer.h"
#include "Database/DatabaseManager.h"
#include "Dictation/VocabularyStore.h"
#include "Storage/StorageManager.h"
#include "UI/Settings/VocabularySectionViewModel.h"
#include "testing/CloudTestAccount.h"
#include "testing/DictationRecords.h"
#include "testing/TaskWait.h"
#include "testing/TemporaryFolder.h"

using namespace vesk;

namespace {

constexpr const char *kate = "org.kde.kate";
constexpr const char *konsole = "org.kde.konsole";

/// The section on the real vocabulary store over a library on disk, with the analysis asked of
/// the fake cloud service, and a clock five minutes ahead of the store's.
struct Rig {
    testing::CloudTestAccount account;
    VocabularyAnalyzer analyzer{account.settings, *account.auth, account.network};
    testing::TemporaryFolder folder;
    StorageManager storage{folder.path() / "Vesk"};
    DatabaseManager database{storage.databaseURL()};
    MediaRepository repository{database.dbQueue()};
    VocabularyStore store{repository, analyzer};
    std::unique_ptr<VocabularySectionViewModel> section;

    static Timestamp fiveMinutesLater() { return now() + std::chrono::minutes(5); }
    void open() { section = std::make_unique<VocabularySectionViewModel>(store, &fiveMinutesLater); }

    void addDictation(const std::string &bundleId, const std::optional<std::string> &appName,
                      const std::string &text = "some dictated words")
    {
        testing::addDictation(repository, bundleId, appName, text);
    }

    QStringList column(const QVariantList &rows, const char *key) const
    {
        QStringList values;
        for (const QVariant &row : rows)
            values << row.toMap().value(key).toString();
        return values;
    }
    QStringList appNames() const { return column(section->appEntries(), "name"); }
    QStringList terms() const { return column(section->keywords(), "keyword"); }
    std::size_t storedTerms(const char *bundleId) const { return store.keywords(bundleId).size(); }
};

} // namespace

class VocabularySectionViewModelTest : public QObject {
    Q_OBJECT

private slots:
    // Before any dictation: the header, the description and the invitation only; nothing to
    // add to, analyse or clear, and no alert even when the store holds a failure.
    void withoutApplications()
    {
        Rig rig;
        rig.open();
        VocabularySectionViewModel &section = *rig.section;
        QCOMPARE(section.title(), "Dictation Vocabulary");
        QVERIFY(!section.hasApps());
        QCOMPARE(section.emptyText(), "Dictate into any app to start building a vocabulary for it.");
        QVERIFY(section.appEntries().isEmpty());
        QCOMPARE(section.appIndex(), -1);
        QVERIFY(section.keywords().isEmpty());
        QCOMPARE(section.footerText(), QString());
        QVERIFY(!section.updateEnabled());
        QCOMPARE(section.updateHelp(),
                 "Analyse your dictation history and add detected terms to this app's vocabulary.");

        section.setNewKeyword("Plasma");
        QVERIFY(!section.addEnabled());
        section.commitNew();
        section.runAnalysis();
        QVERIFY(!section.isAnalysing());
        section.clearLLMKeywords();
        QTest::qWait(50);
        QVERIFY(rig.store.keywords().empty());
        QCOMPARE(section.newKeyword(), "Plasma");

        QSignalSpy errors(&section, &VocabularySectionViewModel::analysisErrorChanged);
        testing::waitForTask(rig.store.runAnalysis(kate));
        QCOMPARE(errors.count(), 1);
        QCOMPARE(rig.store.lastAnalysisError(), std::optional<QString>("No dictations to analyse yet."));
        QVERIFY(!section.showsAnalysisError());
    }

    // The first listed application is chosen; the choice stays while it is listed and moves
    // to the first one when it leaves, or to none when the list empties.
    void theChoiceFollowsTheList()
    {
        Rig rig;
        rig.addDictation(konsole, "Konsole");
        rig.store.add("Dolphin", "org.kde.dolphin"); // terms only, no name: listed first
        QTRY_COMPARE(rig.store.apps().size(), std::size_t(2));
        rig.open();
        QCOMPARE(rig.appNames(), (QStringList{"org.kde.dolphin", "Konsole"}));
        VocabularySectionViewModel &section = *rig.section;
        QCOMPARE(section.selectedBundleID(), std::optional<std::string>("org.kde.dolphin"));
        QCOMPARE(section.appIndex(), 0);
        QCOMPARE(rig.terms(), QStringList{"Dolphin"});

        QSignalSpy selection(&section, &VocabularySectionViewModel::selectionChanged);
        section.selectApp(1);
        QCOMPARE(section.selectedBundleID(), std::optional<std::string>(konsole));
        QCOMPARE(selection.count(), 1);
        section.selectApp(7); // no such entry
        QCOMPARE(section.appIndex(), 1);

        // A new application sorted before the chosen one does not take the choice, and the
        // picker hears that the choice moved.
        selection.clear();
        rig.addDictation(kate, "Kate");
        QTRY_COMPARE(rig.appNames(), (QStringList{"org.kde.dolphin", "Kate", "Konsole"}));
        QCOMPARE(section.selectedBundleID(), std::optional<std::string>(konsole));
        QCOMPARE(section.appIndex(), 2);
        QVERIFY(selection.count() >= 1);

        // The chosen one leaves: the first listed is chosen.
        section.selectApp(0);
        section.deleteKeyword(section.keywords().at(0).toMap().value("id").toLongLong());
        QTRY_COMPARE(rig.appNames(), (QStringList{"Kate", "Konsole"}));
        QCOMPARE(section.selectedBundleID(), std::optional<std::string>(kate));

        // Every dictation goes: no application, no choice.
        rig.repository.deleteAllMediaItems(MediaKind::dictation);
        QTRY_VERIFY(!section.hasApps());
        QCOMPARE(section.selectedBundleID(), std::nullopt);
        QCOMPARE(section.appIndex(), -1);

        // A section made anew starts with the first application again.
        rig.addDictation(konsole, "Konsole");
        rig.addDictation(kate, "Kate");
        QTRY_COMPARE(section.appEntries().size(), 2);
        rig.open();
        QCOMPARE(rig.section->selectedBundleID(), std::optional<std::string>(kate));
    }

    void addingAndDeletingTerms()
    {
        Rig rig;
        rig.addDictation(kate, "Kate");
        rig.open();
        QTRY_VERIFY(rig.section->hasApps());
        VocabularySectionViewModel &section = *rig.section;
        QCOMPARE(section.noKeywordsText(), "No keywords yet");
        QVERIFY(section.keywords().isEmpty());

        // Blanks alone add nothing, stay in the field and leave the button disabled.
        QSignalSpy addable(&section, &VocabularySectionViewModel::addEnabledChanged);
        section.setNewKeyword(" \t ");
        QVERIFY(!section.addEnabled());
        section.commitNew();
        QCOMPARE(section.newKeyword(), " \t ");
        QCOMPARE(addable.count(), 0);

        section.setNewKeyword("  Qt Quick \n");
        QVERIFY(section.addEnabled());
        QCOMPARE(addable.count(), 1);
        section.commitNew();
        QCOMPARE(section.newKeyword(), QString());
        QVERIFY(!section.addEnabled());
        QTRY_COMPARE(rig.terms(), QStringList{"Qt Quick"});

        // Another letter case of a term is the store's business: one term, the new spelling.
        section.setNewKeyword("qt quick");
        section.commitNew();
        QTRY_COMPARE(rig.terms(), QStringList{"qt quick"});

        section.setNewKeyword("KWin");
        section.commitNew();
        rig.repository.upsertLLMKeyword("Plasma", 0.5, kate);
        QTRY_COMPARE(rig.terms().size(), 3);

        // Typed terms first (highest weight), the suggestion last; dividers between rows only.
        const QVariantList rows = section.keywords();
        QCOMPARE(rows.at(2).toMap().value("keyword").toString(), "Plasma");
        QCOMPARE(rig.column(rows, "symbol"), (QStringList{"person.fill", "person.fill", "sparkles"}));
        QCOMPARE(rig.column(rows, "divider"), (QStringList{"true", "true", "false"}));
        QCOMPARE(rows.at(2).toMap().value("deleteHelp").toString(), "Delete Plasma");

        section.deleteKeyword(rows.at(0).toMap().value("id").toLongLong());
        QTRY_COMPARE(rig.terms().size(), 2);
        section.deleteKeyword(-1); // no such term
        QTest::qWait(50);
        QCOMPARE(rig.storedTerms(kate), std::size_t(2));
    }

    // "<n> dictations" for every n; the last analysis told relative to now; the analysis
    // asks for three dictations first.
    void footerAndTheAnalysisButton()
    {
        Rig rig;
        rig.addDictation(kate, "Kate");
        rig.addDictation(konsole, "Konsole");
        rig.addDictation(konsole, "Konsole");
        rig.open();
        QTRY_COMPARE(rig.section->appEntries().size(), 2);
        VocabularySectionViewModel &section = *rig.section;
        QCOMPARE(section.footerText(), "1 dictations");
        QCOMPARE(section.updateTitle(), "Update from history");
        QVERIFY(!section.updateEnabled());
        QCOMPARE(section.updateHelp(), "Dictate at least 3 times in this app first.");

        section.selectApp(1);
        QCOMPARE(section.footerText(), "2 dictations");
        QVERIFY(!section.updateEnabled());
        QSignalSpy footer(&section, &VocabularySectionViewModel::footerChanged);
        rig.addDictation(konsole, "Konsole");
        QTRY_COMPARE(section.footerText(), "3 dictations");
        QVERIFY(footer.count() >= 1);
        QVERIFY(section.updateEnabled());
        QCOMPARE(section.updateHelp(),
                 "Analyse your dictation history and add detected terms to this app's vocabulary.");

        const double analysedAt = secondsSince1970(now()) - 2 * 3600;
        rig.repository.setMeta(std::string(VocabularyStore::lastAnalyzedKeyPrefix) + konsole,
                               VocabularyStore::formatSeconds(analysedAt));
        QCOMPARE(section.footerText(), QString::fromUtf8("3 dictations \u00B7 last analysed 2 hr. ago"));
    }

    // The progress shows from the press until the store's analysis returns, whichever
    // application is chosen meanwhile; the suggestions go to the one chosen at the press.
    void analysisRunsForTheApplicationChosenAtThePress()
    {
        Rig rig;
        for (int i = 0; i < 3; ++i)
            rig.addDictation(konsole, "Konsole");
        rig.addDictation(kate, "Kate");
        rig.open();
        QTRY_COMPARE(rig.section->appEntries().size(), 2);
        VocabularySectionViewModel &section = *rig.section;
        section.selectApp(1);
        rig.account.service.setVocabulary(QJsonObject{
            {"keywords", QJsonArray{QJsonObject{{"term", "tmux"}, {"confidence", 0.8}}}}});
        testing::FakeReply slow;
        slow.body = R"({"keywords":[{"term":"tmux","confidence":0.8}]})";
        slow.delay = std::chrono::milliseconds(300);
        rig.account.service.script("POST", "/v1/analyze/vocabulary", slow);

        QSignalSpy analysing(&section, &VocabularySectionViewModel::isAnalysingChanged);
        section.runAnalysis();
        QVERIFY(section.isAnalysing());
        section.selectApp(0);
        QVERIFY(section.isAnalysing());
        QTRY_VERIFY_WITH_TIMEOUT(!section.isAnalysing(), 5000);
        QCOMPARE(analysing.count(), 2);
        QTRY_COMPARE(rig.storedTerms(konsole), std::size_t(1));
        QCOMPARE(rig.storedTerms(kate), std::size_t(0));
        QVERIFY(!section.showsAnalysisError());

        section.selectApp(1);
        QCOMPARE(rig.terms(), QStringList{"tmux"});
        QCOMPARE(section.footerText(), QString::fromUtf8("3 dictations \u00B7 last analysed 5 min. ago"));

        // Clearing removes the suggestions and the time of the last analysis.
        QVERIFY(section.clearEnabled());
        QCOMPARE(section.clearTitle(), "Clear LLM keywords");
        section.clearLLMKeywords();
        QTRY_VERIFY(rig.terms().isEmpty());
        QVERIFY(!section.clearEnabled());
        QCOMPARE(section.footerText(), "3 dictations");
    }

    void onlyTypedTermsLeaveNothingToClear()
    {
        Rig rig;
        rig.addDictation(kate, "Kate");
        rig.open();
        QTRY_VERIFY(rig.section->hasApps());
        rig.section->setNewKeyword("Kate");
        rig.section->commitNew();
        QTRY_COMPARE(rig.terms(), QStringList{"Kate"});
        QVERIFY(!rig.section->clearEnabled());
        rig.section->clearLLMKeywords();
        QTest::qWait(50);
        QCOMPARE(rig.storedTerms(kate), std::size_t(1));
    }

    // A failed analysis raises the alert with the store's description; closing it clears the
    // failure in the store.
    void aFailedAnalysisIsShownUntilDismissed()
    {
        Rig rig;
        for (int i = 0; i < 3; ++i)
            rig.addDictation(kate, "Kate", "");
        rig.open();
        QTRY_VERIFY(rig.section->hasApps());
        VocabularySectionViewModel &section = *rig.section;
        QSignalSpy alert(&section, &VocabularySectionViewModel::analysisErrorChanged);
        section.runAnalysis();
        QTRY_VERIFY(!section.isAnalysing());
        QVERIFY(section.showsAnalysisError());
        QCOMPARE(section.analysisErrorTitle(), "Analysis failed");
        QCOMPARE(section.analysisErrorMessage(), "No dictations to analyse yet.");
        QCOMPARE(alert.count(), 1);

        section.dismissAnalysisError();
        QVERIFY(!section.showsAnalysisError());
        QVERIFY(!rig.store.lastAnalysisError());
        QCOMPARE(section.analysisErrorMessage(), QString());

        // The service refuses: its description, and nothing is stored.
        rig.addDictation(kate, "Kate", "Kate and KWin");
        rig.account.service.script("POST", "/v1/analyze/vocabulary", testing::FakeReply::text(500, "overloaded"));
        section.runAnalysis();
        QTRY_VERIFY(!section.isAnalysing());
        QVERIFY(section.showsAnalysisError());
        QCOMPARE(section.analysisErrorMessage(), *rig.store.lastAnalysisError());
        QVERIFY(!section.analysisErrorMessage().isEmpty());
        QVERIFY(!rig.store.lastAnalysedAt(kate));
    }

    // The page may go while the service answers: the analysis ends in the store all the same.
    void thePageMayGoDuringAnAnalysis()
    {
        Rig rig;
        for (int i = 0; i < 3; ++i)
            rig.addDictation(kate, "Kate");
        rig.open();
        QTRY_VERIFY(rig.section->hasApps());
        testing::FakeReply slow;
        slow.body = R"({"keywords":[{"term":"Kate","confidence":0.9}]})";
        slow.delay = std::chrono::milliseconds(200);
        rig.account.service.script("POST", "/v1/analyze/vocabulary", slow);
        rig.section->runAnalysis();
        QVERIFY(rig.store.analysingBundleID());
        rig.section.reset();
        QTRY_VERIFY_WITH_TIMEOUT(!rig.store.analysingBundleID(), 5000);
        QTRY_COMPARE(rig.storedTerms(kate), std::size_t(1));
    }
};

QTEST_GUILESS_MAIN(VocabularySectionViewModelTest)
#include "VocabularySectionViewModel_test.moc"

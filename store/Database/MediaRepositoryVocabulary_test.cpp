/*
 * Checks the rules by which vocabulary terms are merged, weighted and ranked, and the queries on
 * dictations for one application. The weighting rules are a table of cases: each runs a few
 * repository calls on a new database, and the resulting terms are compared as a whole. The
 * remaining tests cover ranking, deletion, dictation texts and the live list of applications.
 * Observations use an executor that runs its work at once, so results can be checked straight
 * after a call without waiting.
 */
#include "Database/MediaRepository.h"

#include <cmath>
#include <functional>
#include <limits>

#include <gtest/gtest.h>

#include "testing/LibraryTestFixture.h"

namespace vesk {
namespace {

using Source = VocabularyKeywordRecord::Source;
using testing::itemRecord;
using testing::scalar;

// Runs the delivery on the spot, before control returns to the code that caused it.
const db::Executor inPlace = [](std::function<void()> work) { work(); };
const std::string app = "org.example.Editor";

// The part of a keyword row that the rules decide. The row id and creation time are left out
// because they differ from run to run.
struct Term {
    std::string keyword;
    Source source;
    double weight;
    friend bool operator==(const Term &, const Term &) = default;
    // Lets GoogleTest print readable terms, such as gRPC/manual/1090, when a comparison fails.
    friend std::ostream &operator<<(std::ostream &out, const Term &term)
    {
        return out << term.keyword << "/" << toString(term.source) << "/" << term.weight;
    }
};

struct WeightingCase {
    // Becomes part of the test's name, so it must be unique in the table and consist of letters
    // and digits.
    const char *name;
    std::function<void(MediaRepository &)> steps;
    std::vector<Term> expected;
};

class VocabularyWeighting : public testing::LibraryTest, public ::testing::WithParamInterface<WeightingCase> {
protected:
    // Reads the current terms through an observation and relies on its first delivery having
    // happened by the time the call returns. The order is by bundle id, then by falling weight.
    std::vector<Term> terms()
    {
        std::vector<Term> result;
        auto observation = repository->vocabularyKeywords(
            inPlace,
            [&](std::vector<VocabularyKeywordRecord> rows) {
                for (const auto &row : rows)
                    result.push_back({row.keyword, row.source, row.weight});
            },
            [](const db::DatabaseError &error) { FAIL() << error.what(); });
        return result;
    }
};

TEST_P(VocabularyWeighting, StoresTheExpectedTerms)
{
    GetParam().steps(*repository);
    EXPECT_EQ(terms(), GetParam().expected);
}

const double nan = std::numeric_limits<double>::quiet_NaN();
const double infinity = std::numeric_limits<double>::infinity();

INSTANTIATE_TEST_SUITE_P(
    Rules, VocabularyWeighting,
    ::testing::Values(
        WeightingCase{"ManualTakesOverASuggestionInItsOwnCase",
                      [](MediaRepository &r) {
                          // The suggestion starts at 170 and is lifted to 1000, taking the manual
                          // spelling with the capital K.
                          r.upsertLLMKeyword("kubernetes", 1.7, app);
                          r.addManualKeyword("Kubernetes", app);
                      },
                      {{"Kubernetes", Source::manual, 1000}}},
        WeightingCase{"ManualKeepsAHigherWeight",
                      [](MediaRepository &r) {
                          // A confidence of 15 gives 1500, which is above the manual minimum and
                          // must be kept.
                          r.upsertLLMKeyword("Kubernetes", 15, app);
                          r.addManualKeyword("KUBERNETES", app);
                      },
                      {{"KUBERNETES", Source::manual, 1500}}},
        WeightingCase{"ManualTwiceIsOneTerm",
                      [](MediaRepository &r) {
                          r.addManualKeyword("Vesk", app);
                          r.addManualKeyword("  Vesk\n", app);
                      },
                      {{"Vesk", Source::manual, 1000}}},
        WeightingCase{"ASuggestionRaisesAManualTermAndKeepsItsCase",
                      [](MediaRepository &r) {
                          r.addManualKeyword("gRPC", app);
                          r.upsertLLMKeyword("grpc", 0.9, app);
                      },
                      {{"gRPC", Source::manual, 1090}}},
        WeightingCase{"ANewSuggestion", [](MediaRepository &r) { r.upsertLLMKeyword("Postgres", 0.25, app); },
                      {{"Postgres", Source::llm, 25}}},
        WeightingCase{"UnicodeLetterCaseIsOneTerm",
                      [](MediaRepository &r) {
                          // SQLite's own lower() leaves Ä alone, so this case fails if the
                          // comparison is ever moved into SQL.
                          r.addManualKeyword("ÄRGER", app);
                          r.upsertLLMKeyword("ärger", 0.5, app);
                      },
                      {{"ÄRGER", Source::manual, 1050}}},
        WeightingCase{"ComposedAndDecomposedAreOneTerm",
                      [](MediaRepository &r) {
                          // The first spelling is an e followed by a combining acute accent, the
                          // second a single É. They differ in bytes as well as in case and must
                          // still meet as one term, with the first spelling kept.
                          r.addManualKeyword("Cafe\xCC\x81", app);
                          r.upsertLLMKeyword("CAF\xC3\x89", 0.5, app);
                      },
                      {{"Cafe\xCC\x81", Source::manual, 1050}}},
        WeightingCase{"NothingUsableIsIgnored",
                      [](MediaRepository &r) {
                          r.addManualKeyword(" \t\n", app);
                          r.addManualKeyword("\xE3\x80\x80", app); // ideographic space
                          r.upsertLLMKeyword("  ", 0.5, app);
                          // The last value is finite by itself, but times 100 it exceeds the range
                          // of a double and must be rejected like infinity.
                          for (double confidence : {0.0, -0.5, nan, infinity, -infinity, 1e307})
                              r.upsertLLMKeyword("Term", confidence, app);
                      },
                      {}},
        WeightingCase{"OtherApplicationsKeepTheirOwnTerms",
                      [](MediaRepository &r) {
                          // Both weights are equal, so the expected order comes from the bundle
                          // ids, Editor before Mail.
                          r.addManualKeyword("Vesk", app);
                          r.addManualKeyword("vesk", "org.example.Mail");
                      },
                      {{"Vesk", Source::manual, 1000}, {"vesk", Source::manual, 1000}}}),
    [](const auto &info) { return std::string(info.param.name); });

class MediaRepositoryVocabularyTest : public testing::LibraryTest {
protected:
    // Separates two kinds of silent dictation: nullopt leaves the item without a transcript, while
    // "" stores a transcript whose text is empty.
    void addDictation(const std::string &bundleId, std::optional<std::string> appName, double createdAt,
                      std::optional<std::string> text)
    {
        const Uuid id = Uuid::random();
        auto record = itemRecord(id, MediaKind::dictation, createdAt, "dictations/" + id.uppercase() + "/audio.wav");
        record.targetBundleId = bundleId;
        record.targetAppName = std::move(appName);
        repository->insertMediaItem(record);
        if (text)
            repository->saveDictationTranscript({id, fromSecondsSince1970(createdAt), *text, "de", 1, 0.5}, id);
    }
};

TEST_F(MediaRepositoryVocabularyTest, TopTermsAreRankedAndClearingSuggestionsKeepsManualTerms)
{
    repository->upsertLLMKeyword("low", 0.1, app);
    repository->upsertLLMKeyword("high", 5, app);
    repository->addManualKeyword("manual", app);
    repository->upsertLLMKeyword("other", 1, "org.example.Mail");
    // The weights for this application are 10, 500 and 1000, so a limit of 2 cuts off "low". The
    // term of the other application does not count.
    EXPECT_EQ(repository->topVocabulary(app, 2), (std::vector<std::string>{"manual", "high"}));

    repository->deleteLLMKeywords(app);
    EXPECT_EQ(repository->topVocabulary(app, 10), (std::vector<std::string>{"manual"}));
    EXPECT_EQ(repository->topVocabulary("org.example.Mail", 10), (std::vector<std::string>{"other"}));

    // The id is fetched with SQL because topVocabulary returns just the words.
    repository->deleteKeyword(std::stoll(scalar(database(), "SELECT id FROM vocabulary_keyword WHERE keyword = 'manual'")));
    repository->deleteKeyword(987654);
    EXPECT_TRUE(repository->topVocabulary(app, 10).empty());
}

TEST_F(MediaRepositoryVocabularyTest, DictationTextsAreTheNewestNonEmptyOnes)
{
    for (int i = 0; i < 5; ++i)
        addDictation(app, "Editor", 1000 + i, "text " + std::to_string(i));
    // These two are newer than the five texts but have nothing to read. They must not take up any
    // of the three places below, yet they do count as dictations, which gives 5 + 2 = 7.
    addDictation(app, "Editor", 2000, "");
    addDictation(app, "Editor", 2001, std::nullopt);
    addDictation("org.example.Mail", "Mail", 3000, "mail");

    EXPECT_EQ(repository->dictationTexts(app, 3),
              (std::vector<DictationText>{{"text 4", "de"}, {"text 3", "de"}, {"text 2", "de"}}));
    EXPECT_EQ(repository->dictationCount(app), 7);
    EXPECT_EQ(repository->dictationCount("org.example.None"), 0);
}

TEST_F(MediaRepositoryVocabularyTest, ApplicationsAreListedOnceByNameAndFollowChanges)
{
    std::vector<std::vector<VocabularyAppRow>> seen;
    auto observation = repository->vocabularyApps(
        inPlace, [&](std::vector<VocabularyAppRow> rows) { seen.push_back(std::move(rows)); },
        [](const db::DatabaseError &error) { FAIL() << error.what(); });
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_TRUE(seen.back().empty());

    addDictation("org.example.Mail", "mail", 1000, "hi");
    addDictation(app, "Old name", 1000, "a");
    addDictation(app, "Editor", 2000, "b");
    repository->addManualKeyword("term", "org.example.TermsOnly");
    repository->addManualKeyword("term", app);

    // One initial delivery, three for the inserted dictations and two for the terms. Saving a
    // dictation's transcript adds none, since the query does not read that table.
    EXPECT_EQ(seen.size(), 6u);
    // The application without a name comes first, then Editor before mail. "Editor" has replaced
    // "Old name" because its dictation is newer.
    EXPECT_EQ(seen.back(), (std::vector<VocabularyAppRow>{{"org.example.TermsOnly", std::nullopt, 0},
                                                          {app, "Editor", 2},
                                                          {"org.example.Mail", "mail", 1}}));
}

} // namespace
} // namespace vesk

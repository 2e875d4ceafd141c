/*
 * Mirrors the library's applications and key terms in memory and runs the analysis that suggests
 * new terms. Edits are written to the repository only; they reach the in-memory lists, and the
 * change signals, when the observations deliver new rows. An analysis reads past dictations, asks
 * the cloud analyzer, stores each suggested term and then records the time. It is a coroutine, so
 * the store may be destroyed while it waits, and it checks for that before touching a member
 * again.
 */
#include "Dictation/VocabularyStore.h"

#include <charconv>
#include <cmath>
#include <map>

#include <QPointer>

#include "Cloud/VocabularyAnalyzer.h"
#include "Dictation/DictationPlaceholder.h"
#include "Log/Log.h"
#include "Platform/UiThreadExecutor.h"

namespace vesk {

VocabularyStore::VocabularyStore(MediaRepository &repository, VocabularyAnalyzer &analyzer, QObject *parent)
    : QObject(parent)
    , repository_(repository)
    , analyzer_(analyzer)
    , log_(log::logger("com.getvesk.vocabulary", "VocabularyStore"))
{
    appsObservation_ = repository_.vocabularyApps(
        uiThreadExecutor(),
        [this](std::vector<VocabularyAppRow> apps) {
            // Equal rows raise no signal, so a library write that leaves this list as it was does
            // not disturb listeners.
            if (apps == apps_)
                return;
            apps_ = std::move(apps);
            emit appsChanged();
        },
        [this](const db::DatabaseError &error) { log_->error("apps observation failed: {}", error.what()); });
    keywordsObservation_ = repository_.vocabularyKeywords(
        uiThreadExecutor(),
        [this](std::vector<VocabularyKeywordRecord> keywords) {
            if (keywords == keywords_)
                return;
            keywords_ = std::move(keywords);
            emit keywordsChanged();
        },
        [this](const db::DatabaseError &error) { log_->error("keywords observation failed: {}", error.what()); });
}

std::vector<VocabularyKeywordRecord> VocabularyStore::keywords(const std::string &bundleID) const
{
    std::vector<VocabularyKeywordRecord> result;
    // Filtering keeps the order of the mirrored list, on which the promised order of the result
    // rests.
    for (const auto &record : keywords_) {
        if (record.targetBundleId == bundleID)
            result.push_back(record);
    }
    return result;
}

void VocabularyStore::clearLastAnalysisError()
{
    setLastAnalysisError(std::nullopt);
}

std::string VocabularyStore::formatSeconds(double seconds)
{
    char buffer[64];
    // Without a precision argument to_chars writes the shortest text that reads back exactly, such
    // as 1700000000.5. That fits easily in 64 bytes, so the error code is not looked at.
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, seconds);
    return std::string(buffer, result.ptr);
}

std::optional<double> VocabularyStore::parseSeconds(const std::string &text)
{
    double value = 0;
    const char *end = text.data() + text.size();
    const auto result = std::from_chars(text.data(), end, value);
    // from_chars skips no leading space and stops at the first character that does not fit, so
    // "1700000000s" ends short of `end` and is refused. It does accept "nan" and "inf", which is
    // why the value must also be finite.
    if (text.empty() || result.ec != std::errc() || result.ptr != end || !std::isfinite(value))
        return std::nullopt;
    return value;
}

std::optional<Timestamp> VocabularyStore::lastAnalysedAt(const std::string &bundleID)
{
    std::optional<std::string> value;
    try {
        // Read from the library at each call, not from a mirrored copy; a failed read counts as
        // never analysed.
        value = repository_.meta(lastAnalyzedKeyPrefix + bundleID);
    } catch (const std::exception &) {
        return std::nullopt;
    }
    if (!value)
        return std::nullopt;
    const std::optional<double> seconds = parseSeconds(*value);
    if (!seconds)
        return std::nullopt;
    return fromSecondsSince1970(*seconds);
}

void VocabularyStore::add(const std::string &keyword, const std::string &bundleID)
{
    try {
        // `keywords_` is left alone here: the new term appears once the observation reports it.
        repository_.addManualKeyword(keyword, bundleID);
    } catch (const std::exception &error) {
        log_->error("add keyword failed: {}", error.what());
    }
}

void VocabularyStore::remove(const VocabularyKeywordRecord &record)
{
    if (!record.id)
        return;
    try {
        repository_.deleteKeyword(*record.id);
    } catch (const std::exception &error) {
        log_->error("delete keyword failed: {}", error.what());
    }
}

void VocabularyStore::clearLLMKeywords(const std::string &bundleID)
{
    try {
        // Terms go first: if deleting them throws, the time of the last analysis is kept.
        repository_.deleteLLMKeywords(bundleID);
        repository_.setMeta(lastAnalyzedKeyPrefix + bundleID, "");
    } catch (const std::exception &error) {
        log_->error("clear LLM keywords failed: {}", error.what());
    }
}

std::string VocabularyStore::dominantLanguage(const std::vector<DictationText> &texts)
{
    std::map<std::string, int> counts;
    for (const auto &text : texts) {
        if (!text.language.empty())
            ++counts[text.language];
    }
    // In text order, so that of equally frequent languages the newest dictation's wins.
    std::string best = "auto";
    int bestCount = 0;
    for (const auto &text : texts) {
        if (text.language.empty())
            continue;
        // For "en", "de", "de" the counts are 1 and 2: "en" leads with 1, then "de" takes over
        // with 2. A tie never replaces the leader, because the comparison is strict.
        if (const int count = counts[text.language]; count > bestCount) {
            best = text.language;
            bestCount = count;
        }
    }
    return best;
}

// The id is taken by value because the coroutine uses it after the caller's expression has ended.
QCoro::Task<> VocabularyStore::runAnalysis(std::string bundleID)
{
    // Nothing suspends between this test and setAnalysing(), so on the one UI thread two runs
    // cannot both get past it.
    if (analysingBundleID_)
        co_return;
    setAnalysing(bundleID);
    // Every way out of the analysis ends it, unless the store went while the service answered.
    const QPointer<VocabularyStore> self(this);
    struct Done {
        // Refers to `self` in the coroutine's frame; being declared earlier, it is destroyed after
        // this guard.
        const QPointer<VocabularyStore> &store;
        ~Done()
        {
            if (store)
                store->setAnalysing(std::nullopt);
        }
    } done{self};

    std::vector<DictationText> texts;
    try {
        // The limit counts placeholders as well: of 200 texts with 30 placeholders, 170 are sent.
        texts = repository_.dictationTexts(bundleID, analysedDictations);
    } catch (const std::exception &error) {
        setLastAnalysisError(QString::fromStdString(error.what()));
        log_->error("dictation fetch failed: {}", error.what());
        co_return;
    }
    // A placeholder stands for audio that was never transcribed: nothing to learn from.
    std::erase_if(texts, [](const DictationText &text) { return isDictationPlaceholder(text.text); });
    if (texts.empty()) {
        setLastAnalysisError(QString::fromLatin1(noDictationsMessage));
        co_return;
    }

    // Computed after the placeholders are gone, so their language has no vote.
    const QString language = QString::fromStdString(dominantLanguage(texts));
    // Newest first, as the library gives them.
    QStringList transcripts;
    for (const DictationText &text : texts)
        transcripts << QString::fromStdString(text.text);
    QStringList knownTerms;
    for (const auto &record : keywords(bundleID)) {
        // Earlier suggestions are left out, so only terms the user typed are sent as known.
        if (record.source == VocabularyKeywordRecord::Source::manual)
            knownTerms << QString::fromStdString(record.keyword);
    }
    std::optional<QString> appName;
    for (const auto &app : apps_) {
        if (app.bundleId == bundleID) {
            if (app.appName)
                appName = QString::fromStdString(*app.appName);
            break;
        }
    }

    try {
        const std::vector<VocabularyAnalyzer::Candidate> candidates =
            co_await analyzer_.analyse(language, transcripts, knownTerms, appName);
        // The store may have gone during the wait, and with it `repository_` and `log_`; every
        // path after the await tests this first.
        if (!self)
            co_return;
        // Terms are stored one by one: if the second throws, the first stays and the time below is
        // not written.
        for (const auto &candidate : candidates)
            repository_.upsertLLMKeyword(candidate.term.toStdString(), candidate.confidence, bundleID);
        repository_.setMeta(lastAnalyzedKeyPrefix + bundleID, formatSeconds(secondsSince1970(now())));
        log_->info("analysis stored: bundle={} candidates={}", bundleID, candidates.size());
    } catch (const VocabularyAnalyzer::AnalyzerError &error) {
        if (!self)
            co_return;
        setLastAnalysisError(error.description());
        log_->error("analyse failed: {}", error.what());
    } catch (const std::exception &error) {
        if (!self)
            co_return;
        setLastAnalysisError(QString::fromStdString(error.what()));
        log_->error("analyse failed: {}", error.what());
    }
}

void VocabularyStore::setAnalysing(std::optional<std::string> bundleID)
{
    // Signals a real change only, so a run that gets past the guard raises it twice: at its start
    // and at its end.
    if (analysingBundleID_ == bundleID)
        return;
    analysingBundleID_ = std::move(bundleID);
    emit analysingBundleIDChanged();
}

void VocabularyStore::setLastAnalysisError(std::optional<QString> error)
{
    if (lastAnalysisError_ == error)
        return;
    lastAnalysisError_ = std::move(error);
    emit lastAnalysisErrorChanged();
}

} // namespace vesk

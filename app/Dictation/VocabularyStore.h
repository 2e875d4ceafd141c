#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QObject>
#include <QString>

#include <QCoro/QCoroTask>

#include "Database/MediaRepository.h"
#include "Database/Observation.h"
#include "Models/Timestamp.h"

namespace spdlog {
class logger;
}

namespace vesk {

class VocabularyAnalyzer;

/// The key terms of every target application: typed by the user ("manual") or suggested by
/// the cloud service from the application's past dictations ("llm"). `apps` and `keywords`
/// mirror the library; the dictation controller reads keywords(for) at every press. The
/// suggestion analysis runs for one application at a time. Lives on the UI thread; failures
/// are logged, an analysis reports through lastAnalysisError().
class VocabularyStore : public QObject {
    Q_OBJECT

public:
    /// The meta key of an application's last analysis: this prefix and its bundle id.
    static constexpr const char *lastAnalyzedKeyPrefix = "vocab_last_analyzed:";
    /// At most this many dictation texts are analysed.
    static constexpr std::int64_t analysedDictations = 200;
    static constexpr const char *noDictationsMessage = "No dictations to analyse yet.";

    VocabularyStore(MediaRepository &repository, VocabularyAnalyzer &analyzer, QObject *parent = nullptr);

    const std::vector<VocabularyAppRow> &apps() const { return apps_; }
    const std::vector<VocabularyKeywordRecord> &keywords() const { return keywords_; }
    /// The application's terms (bundle id compared exactly), weight descending, newest first.
    std::vector<VocabularyKeywordRecord> keywords(const std::string &bundleID) const;
    const std::optional<std::string> &analysingBundleID() const { return analysingBundleID_; }
    const std::optional<QString> &lastAnalysisError() const { return lastAnalysisError_; }
    void clearLastAnalysisError();

    /// Nothing when the application was never analysed, its suggestions were cleared, or the
    /// stored value is not exactly a number.
    std::optional<Timestamp> lastAnalysedAt(const std::string &bundleID);
    void add(const std::string &keyword, const std::string &bundleID);
    /// Ignores a record without an id.
    void remove(const VocabularyKeywordRecord &record);
    /// Removes the suggested terms and forgets the last analysis; manual terms stay.
    void clearLLMKeywords(const std::string &bundleID);
    /// Suggests terms from the application's dictations and stores them; returns at once while
    /// any analysis runs. Never throws.
    QCoro::Task<> runAnalysis(std::string bundleID);

    /// The language most of the texts carry ("auto" when none carries one); among equally
    /// frequent languages the one of the newest text (the first) wins.
    static std::string dominantLanguage(const std::vector<DictationText> &texts);
    /// The shortest text that reads back as exactly `seconds`.
    static std::string formatSeconds(double seconds);
    /// The whole text as a finite number, else nothing.
    static std::optional<double> parseSeconds(const std::string &text);

signals:
    void appsChanged();
    void keywordsChanged();
    void analysingBundleIDChanged();
    void lastAnalysisErrorChanged();

private:
    void setAnalysing(std::optional<std::string> bundleID);
    void setLastAnalysisError(std::optional<QString> error);

    MediaRepository &repository_;
    VocabularyAnalyzer &analyzer_;
    std::vector<VocabularyAppRow> apps_;
    std::vector<VocabularyKeywordRecord> keywords_;
    std::optional<std::string> analysingBundleID_;
    std::optional<QString> lastAnalysisError_;
    db::Observation appsObservation_;
    db::Observation keywordsObservation_;
    std::shared_ptr<spdlog::logger> log_;
};

} // namespace vesk

/*
 * Presents one application's dictation vocabulary to the Settings page and turns the page's
 * actions into calls on the vocabulary store. Terms, counts and analysis failures are read from
 * the store at each getter call, so the page stays current only through the signals relayed in the
 * constructor. The chosen application is held by bundle id rather than by position, and is checked
 * again whenever the store's list changes. An analysis runs as a coroutine that may outlive this
 * object, so its completion checks that the object still exists before touching it.
 */
#include "UI/Settings/VocabularySectionViewModel.h"

#include <algorithm>
#include <functional>

#include <QPointer>
#include <QVariantMap>

#include <QCoro/QCoroTask>

#include "Dictation/VocabularyStore.h"
#include "Platform/Formatters.h"

namespace vesk {

namespace {

/// Waits for the store's analysis and then ends the section's progress, unless the section
/// went meanwhile: the analysis belongs to the store and outlives the page.
QCoro::Task<> awaitAnalysis(VocabularyStore &store, std::string bundleID, QPointer<QObject> section,
                            std::function<void()> finished)
{
    // The id and the callback are by-value parameters, so they live in the coroutine's frame while
    // it is suspended; the store is a reference and has to outlast the wait.
    co_await store.runAnalysis(std::move(bundleID));
    // The callback holds a plain pointer to the section, which this check keeps from being used
    // after the section's destruction.
    if (section)
        finished();
}

} // namespace

VocabularySectionViewModel::VocabularySectionViewModel(VocabularyStore &vocabulary, Clock clock, QObject *parent)
    : QObject(parent)
    , vocabulary_(vocabulary)
    , clock_(std::move(clock))
{
    // The new entries are announced before the choice is settled, so a listener has the new list
    // when the index changes.
    connect(&vocabulary_, &VocabularyStore::appsChanged, this, [this] {
        emit appsChanged();
        syncSelection();
        // The chosen application may have moved in the list (or the picker reset its choice
        // with its entries).
        emit selectionChanged();
        emit footerChanged();
        // Whether the alert shows also depends on the list being non-empty, so a list change can
        // alter it without any new failure.
        emit analysisErrorChanged();
    });
    // The footer follows the terms too, since clearing the suggestions also drops the time of the
    // last analysis.
    connect(&vocabulary_, &VocabularyStore::keywordsChanged, this, [this] {
        emit keywordsChanged();
        emit footerChanged();
    });
    // The end of any analysis may have stored a new time of the last one.
    connect(&vocabulary_, &VocabularyStore::analysingBundleIDChanged, this, &VocabularySectionViewModel::footerChanged);
    connect(&vocabulary_, &VocabularyStore::lastAnalysisErrorChanged, this,
            &VocabularySectionViewModel::analysisErrorChanged);
    syncSelection();
}

bool VocabularySectionViewModel::hasApps() const
{
    return !vocabulary_.apps().empty();
}

QVariantList VocabularySectionViewModel::appEntries() const
{
    QVariantList entries;
    // Entries keep the store's order, which appIndex() and selectApp() rely on to use the same
    // positions.
    for (const VocabularyAppRow &app : vocabulary_.apps())
        entries.append(QVariantMap{{QStringLiteral("bundleId"), QString::fromStdString(app.bundleId)},
                                   {QStringLiteral("name"), QString::fromStdString(app.displayName())}});
    return entries;
}

int VocabularySectionViewModel::appIndex() const
{
    const auto &apps = vocabulary_.apps();
    for (std::size_t i = 0; i < apps.size(); ++i)
        if (selectedBundleID_ && apps[i].bundleId == *selectedBundleID_)
            return int(i);
    return -1;
}

// The result points into the store's list, so use it at once and don't keep it across a list
// change.
const VocabularyAppRow *VocabularySectionViewModel::selectedApp() const
{
    if (!selectedBundleID_)
        return nullptr;
    for (const VocabularyAppRow &app : vocabulary_.apps())
        if (app.bundleId == *selectedBundleID_)
            return &app;
    return nullptr;
}

QVariantList VocabularySectionViewModel::keywords() const
{
    QVariantList rows;
    if (!selectedBundleID_)
        return rows;
    const std::vector<VocabularyKeywordRecord> records = vocabulary_.keywords(*selectedBundleID_);
    for (const VocabularyKeywordRecord &record : records) {
        const bool suggested = record.source == VocabularyKeywordRecord::Source::llm;
        // The divider compares ids with the last record's: ids 4, 7, 9 give true, true, false.
        rows.append(QVariantMap{
            {QStringLiteral("id"), qint64(record.id.value_or(0))},
            {QStringLiteral("keyword"), QString::fromStdString(record.keyword)},
            {QStringLiteral("symbol"), suggested ? QStringLiteral("sparkles") : QStringLiteral("person.fill")},
            {QStringLiteral("sourceName"), suggested ? QStringLiteral("Suggested") : QStringLiteral("Added by you")},
            {QStringLiteral("deleteHelp"), QStringLiteral("Delete ") + QString::fromStdString(record.keyword)},
            {QStringLiteral("divider"), record.id != records.back().id},
        });
    }
    return rows;
}

void VocabularySectionViewModel::setNewKeyword(const QString &text)
{
    if (text == newKeyword_)
        return;
    // Taken before the change so that the signal goes out only when the answer flips: from empty
    // to blanks emits nothing, from blanks to "Qt Quick" emits once.
    const bool couldAdd = addEnabled();
    newKeyword_ = text;
    emit newKeywordChanged();
    if (addEnabled() != couldAdd)
        emit addEnabledChanged();
}

bool VocabularySectionViewModel::addEnabled() const
{
    return selectedBundleID_ && !newKeyword_.trimmed().isEmpty();
}

QString VocabularySectionViewModel::footerText() const
{
    const VocabularyAppRow *app = selectedApp();
    if (!app)
        return QString();
    QString text = QString::number(app->dictationCount) + QStringLiteral(" dictations");
    if (const std::optional<Timestamp> analysed = vocabulary_.lastAnalysedAt(app->bundleId))
        text += QStringLiteral(" \u00B7 last analysed ") + format::relativeTime(*analysed, clock_());
    return text;
}

bool VocabularySectionViewModel::updateEnabled() const
{
    const VocabularyAppRow *app = selectedApp();
    return app && app->dictationCount >= dictationsForAnalysis;
}

QString VocabularySectionViewModel::updateHelp() const
{
    // With 2 dictations this asks for at least 3; with no application chosen it falls through to
    // the general text.
    if (const VocabularyAppRow *app = selectedApp(); app && app->dictationCount < dictationsForAnalysis)
        return QStringLiteral("Dictate at least %1 times in this app first.").arg(dictationsForAnalysis);
    return QStringLiteral("Analyse your dictation history and add detected terms to this app's vocabulary.");
}

bool VocabularySectionViewModel::clearEnabled() const
{
    if (!selectedBundleID_)
        return false;
    const std::vector<VocabularyKeywordRecord> records = vocabulary_.keywords(*selectedBundleID_);
    return std::any_of(records.begin(), records.end(), [](const VocabularyKeywordRecord &record) {
        return record.source == VocabularyKeywordRecord::Source::llm;
    });
}

bool VocabularySectionViewModel::showsAnalysisError() const
{
    return hasApps() && vocabulary_.lastAnalysisError().has_value();
}

QString VocabularySectionViewModel::analysisErrorMessage() const
{
    return vocabulary_.lastAnalysisError().value_or(QString());
}

void VocabularySectionViewModel::selectApp(int index)
{
    const auto &apps = vocabulary_.apps();
    // The sign is tested before the cast to unsigned; with two applications, 7 and -1 both leave
    // the choice alone.
    if (index < 0 || std::size_t(index) >= apps.size())
        return;
    setSelectedBundleID(apps[std::size_t(index)].bundleId);
}

void VocabularySectionViewModel::commitNew()
{
    if (!selectedBundleID_)
        return;
    const QString keyword = newKeyword_.trimmed();
    if (keyword.isEmpty())
        return;
    vocabulary_.add(keyword.toStdString(), *selectedBundleID_);
    // Going through the setter also announces that adding is no longer possible.
    setNewKeyword(QString());
}

void VocabularySectionViewModel::deleteKeyword(qint64 id)
{
    if (!selectedBundleID_)
        return;
    // Only the chosen application's terms are searched, so an id from elsewhere, or one already
    // gone, removes nothing.
    for (const VocabularyKeywordRecord &record : vocabulary_.keywords(*selectedBundleID_)) {
        if (record.id == id) {
            vocabulary_.remove(record);
            return;
        }
    }
}

void VocabularySectionViewModel::runAnalysis()
{
    if (!selectedBundleID_ || isAnalysing_)
        return;
    // Set before the start because the coroutine runs at once up to its first suspension; if it
    // finished there, setting this afterwards would leave the progress on for good.
    setAnalysing(true);
    // The id is copied at the press, so choosing another application meanwhile doesn't redirect
    // the analysis.
    awaitAnalysis(vocabulary_, *selectedBundleID_, this, [this] { setAnalysing(false); });
}

void VocabularySectionViewModel::clearLLMKeywords()
{
    if (selectedBundleID_)
        vocabulary_.clearLLMKeywords(*selectedBundleID_);
}

void VocabularySectionViewModel::dismissAnalysisError()
{
    vocabulary_.clearLastAnalysisError();
}

void VocabularySectionViewModel::syncSelection()
{
    if (selectedApp())
        return;
    const auto &apps = vocabulary_.apps();
    setSelectedBundleID(apps.empty() ? std::nullopt : std::optional(apps.front().bundleId));
}

void VocabularySectionViewModel::setSelectedBundleID(std::optional<std::string> bundleID)
{
    // An unchanged id emits nothing here, even if its position moved; the list handler in the
    // constructor announces that case itself.
    if (bundleID == selectedBundleID_)
        return;
    // The typed text survives a change of choice, so going from no application to one can enable
    // adding without a keystroke.
    const bool couldAdd = addEnabled();
    selectedBundleID_ = std::move(bundleID);
    emit selectionChanged();
    emit keywordsChanged();
    emit footerChanged();
    if (addEnabled() != couldAdd)
        emit addEnabledChanged();
}

void VocabularySectionViewModel::setAnalysing(bool analysing)
{
    if (analysing == isAnalysing_)
        return;
    isAnalysing_ = analysing;
    emit isAnalysingChanged();
}

} // namespace vesk

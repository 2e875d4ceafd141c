#pragma once

#include <functional>
#include <optional>
#include <string>

#include <QObject>
#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include "Models/Timestamp.h"

namespace vesk {

class VocabularyStore;
struct VocabularyAppRow;

/// The Settings page's dictation vocabulary: the applications dictated into, the key terms of
/// the chosen one (typed, or suggested by the cloud analysis of its past dictations), adding
/// and deleting terms, the analysis and the removal of every suggested term. It keeps only what
/// is on screen (the chosen application, the typed term, the running analysis); every term and
/// count comes from the store and every change goes to it.
///
/// The choice follows the list: while the chosen application is listed it stays, otherwise
/// the first listed one is chosen (none while the list is empty).
class VocabularySectionViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the Settings page")
    Q_PROPERTY(QString title READ title CONSTANT)
    Q_PROPERTY(QString description READ description CONSTANT)
    Q_PROPERTY(QString emptyText READ emptyText CONSTANT)
    Q_PROPERTY(bool hasApps READ hasApps NOTIFY appsChanged)
    Q_PROPERTY(QString appLabel READ appLabel CONSTANT)
    Q_PROPERTY(QVariantList appEntries READ appEntries NOTIFY appsChanged)
    Q_PROPERTY(int appIndex READ appIndex NOTIFY selectionChanged)
    Q_PROPERTY(QVariantList keywords READ keywords NOTIFY keywordsChanged)
    Q_PROPERTY(QString noKeywordsText READ noKeywordsText CONSTANT)
    Q_PROPERTY(QString newKeyword READ newKeyword WRITE setNewKeyword NOTIFY newKeywordChanged)
    Q_PROPERTY(QString newKeywordPlaceholder READ newKeywordPlaceholder CONSTANT)
    Q_PROPERTY(QString addHelp READ addHelp CONSTANT)
    /// The new term's field, named apart from the button that adds it.
    Q_PROPERTY(QString newKeywordName READ newKeywordName CONSTANT)
    Q_PROPERTY(bool addEnabled READ addEnabled NOTIFY addEnabledChanged)
    Q_PROPERTY(QString footerText READ footerText NOTIFY footerChanged)
    Q_PROPERTY(bool isAnalysing READ isAnalysing NOTIFY isAnalysingChanged)
    Q_PROPERTY(QString analysingName READ analysingName CONSTANT)
    Q_PROPERTY(QString updateTitle READ updateTitle CONSTANT)
    Q_PROPERTY(bool updateEnabled READ updateEnabled NOTIFY footerChanged)
    Q_PROPERTY(QString updateHelp READ updateHelp NOTIFY footerChanged)
    Q_PROPERTY(QString moreActionsHelp READ moreActionsHelp CONSTANT)
    Q_PROPERTY(QString clearTitle READ clearTitle CONSTANT)
    Q_PROPERTY(bool clearEnabled READ clearEnabled NOTIFY keywordsChanged)
    Q_PROPERTY(bool showsAnalysisError READ showsAnalysisError NOTIFY analysisErrorChanged)
    Q_PROPERTY(QString analysisErrorTitle READ analysisErrorTitle CONSTANT)
    Q_PROPERTY(QString analysisErrorMessage READ analysisErrorMessage NOTIFY analysisErrorChanged)
    Q_PROPERTY(QString okTitle READ okTitle CONSTANT)

public:
    /// An application needs this many dictations before it can be analysed.
    static constexpr std::int64_t dictationsForAnalysis = 3;

    using Clock = std::function<Timestamp()>;

    /// `clock` gives the present moment that the last analysis is told relative to.
    explicit VocabularySectionViewModel(VocabularyStore &vocabulary, Clock clock = &vesk::now,
                                        QObject *parent = nullptr);

    QString title() const { return QStringLiteral("Dictation Vocabulary"); }
    QString description() const
    {
        return QStringLiteral("Helps recognise app-specific terms. Built from your dictation history; you can edit it.");
    }
    QString emptyText() const { return QStringLiteral("Dictate into any app to start building a vocabulary for it."); }
    bool hasApps() const;
    QString appLabel() const { return QStringLiteral("App"); }
    /// Each entry: "bundleId" and "name" (the application's name, else its bundle id).
    QVariantList appEntries() const;
    /// The chosen application's entry; -1 when none is chosen.
    int appIndex() const;
    /// The chosen application's terms, highest weight first: "id", "keyword", "symbol"
    /// ("sparkles" suggested, "person.fill" typed), "sourceName", "deleteHelp" (the minus
    /// button's name) and "divider" (false for the last).
    QVariantList keywords() const;
    QString noKeywordsText() const { return QStringLiteral("No keywords yet"); }
    QString newKeyword() const { return newKeyword_; }
    void setNewKeyword(const QString &text);
    QString newKeywordPlaceholder() const { return QStringLiteral("Add keyword\u2026"); }
    QString addHelp() const { return QStringLiteral("Add keyword"); }
    QString newKeywordName() const { return QStringLiteral("New keyword"); }
    bool addEnabled() const;
    /// "<n> dictations", and " · last analysed <how long ago>" once the application was analysed.
    QString footerText() const;
    bool isAnalysing() const { return isAnalysing_; }
    QString analysingName() const { return QStringLiteral("Analysing dictation history"); }
    QString updateTitle() const { return QStringLiteral("Update from history"); }
    bool updateEnabled() const;
    QString updateHelp() const;
    QString moreActionsHelp() const { return QStringLiteral("More actions"); }
    QString clearTitle() const { return QStringLiteral("Clear LLM keywords"); }
    /// The chosen application has suggested terms.
    bool clearEnabled() const;
    /// The alert is up while the store holds an analysis failure and applications are listed.
    bool showsAnalysisError() const;
    QString analysisErrorTitle() const { return QStringLiteral("Analysis failed"); }
    QString analysisErrorMessage() const;
    QString okTitle() const { return QStringLiteral("OK"); }

    const std::optional<std::string> &selectedBundleID() const { return selectedBundleID_; }

    Q_INVOKABLE void selectApp(int index);
    /// Return in the field or the plus button: adds the typed term, trimmed, to the chosen
    /// application and empties the field; blanks alone add nothing and stay in the field.
    Q_INVOKABLE void commitNew();
    Q_INVOKABLE void deleteKeyword(qint64 id);
    /// "Update from history": analyses the chosen application's dictations; the progress shows
    /// until the store's analysis returns, whichever application is chosen meanwhile.
    Q_INVOKABLE void runAnalysis();
    Q_INVOKABLE void clearLLMKeywords();
    /// "OK", or any other way the alert closes.
    Q_INVOKABLE void dismissAnalysisError();

signals:
    void appsChanged();
    void selectionChanged();
    void keywordsChanged();
    void newKeywordChanged();
    void addEnabledChanged();
    void footerChanged();
    void isAnalysingChanged();
    void analysisErrorChanged();

private:
    void syncSelection();
    void setSelectedBundleID(std::optional<std::string> bundleID);
    void setAnalysing(bool analysing);
    const VocabularyAppRow *selectedApp() const;

    VocabularyStore &vocabulary_;
    Clock clock_;
    std::optional<std::string> selectedBundleID_;
    QString newKeyword_;
    bool isAnalysing_ = false;
};

} // namespace vesk

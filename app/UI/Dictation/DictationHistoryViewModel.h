#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <atomic>
#include <map>

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include "Models/DictationTranscript.h"
#include "UI/Controls/AudioPlayer.h"
#include "UI/Dictation/DictationRowsModel.h"

namespace vesk {

class CloudTranscriber;
class DesktopServices;
class DictationStore;
class WhisperTranscriber;

/// The history of the Dictation page: the count, the search, the newest 50 dictations with
/// one expanded row (its player and details), and copy, reveal, re-transcribe and delete.
/// Reads and changes the history only through the DictationStore; what the page shows of a
/// change arrives through the store's entries.
///
/// The busy flag of a re-transcription is kept per dictation, so that rows rebuilt while it
/// runs (a new dictation, a search) still show it. A re-transcription outlives the page: the
/// store is updated whether or not the page is still shown. Cancelling it (or deleting its
/// dictation) ends the busy state at once; the run then stores nothing.
class DictationHistoryViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the Dictation page")
    Q_PROPERTY(QString title READ title CONSTANT)
    Q_PROPERTY(QString countText READ countText NOTIFY contentChanged)
    Q_PROPERTY(QString query READ query WRITE setQuery NOTIFY queryChanged)
    Q_PROPERTY(QString searchPlaceholder READ searchPlaceholder CONSTANT)
    Q_PROPERTY(bool showsEmptyHistory READ showsEmptyHistory NOTIFY contentChanged)
    Q_PROPERTY(bool showsNoMatches READ showsNoMatches NOTIFY contentChanged)
    Q_PROPERTY(QString emptyHistoryText READ emptyHistoryText CONSTANT)
    Q_PROPERTY(QString noMatchesText READ noMatchesText CONSTANT)
    Q_PROPERTY(vesk::DictationRowsModel *rows READ rows CONSTANT)
    Q_PROPERTY(vesk::AudioPlayer *player READ player NOTIFY playerChanged)
    Q_PROPERTY(QString transcriptionTimeHelp READ transcriptionTimeHelp CONSTANT)
    Q_PROPERTY(QString copyHelp READ copyHelp CONSTANT)
    Q_PROPERTY(QString deleteHelp READ deleteHelp CONSTANT)
    Q_PROPERTY(QString retranscribeHelp READ retranscribeHelp CONSTANT)
    Q_PROPERTY(QString cancelRetranscribeHelp READ cancelRetranscribeHelp CONSTANT)
    Q_PROPERTY(QString revealHelp READ revealHelp CONSTANT)
    Q_PROPERTY(QString dateLabel READ dateLabel CONSTANT)
    Q_PROPERTY(QString durationLabel READ durationLabel CONSTANT)
    Q_PROPERTY(QString transcriptionTimeLabel READ transcriptionTimeLabel CONSTANT)
    Q_PROPERTY(QString languageLabel READ languageLabel CONSTANT)
    Q_PROPERTY(bool confirmingDelete READ confirmingDelete NOTIFY confirmationChanged)
    Q_PROPERTY(QString deleteTitle READ deleteTitle CONSTANT)
    Q_PROPERTY(QString deleteConfirm READ deleteConfirm CONSTANT)
    Q_PROPERTY(QString cancelTitle READ cancelTitle CONSTANT)

public:
    /// At most this many of the newest dictations are listed and searched.
    static constexpr int listLimit = 50;

    struct Services {
        DictationStore &store;
        WhisperTranscriber &transcriber; ///< the language of a re-transcription
        CloudTranscriber &cloud;
        DesktopServices &desktop;
        /// How often a re-transcription asks the service whether its job is done.
        std::chrono::milliseconds pollInterval = std::chrono::seconds(2);
    };

    explicit DictationHistoryViewModel(Services services, QObject *parent = nullptr);
    ~DictationHistoryViewModel() override;

    QString title() const { return QStringLiteral("History"); }
    /// The number of dictations; "50 of 73" once there are more than are listed.
    QString countText() const;
    QString query() const { return query_; }
    void setQuery(const QString &query);
    QString searchPlaceholder() const { return QStringLiteral("Search transcripts\u2026"); }
    bool showsEmptyHistory() const;
    bool showsNoMatches() const;
    QString emptyHistoryText() const
    {
        return QStringLiteral("No dictations yet \u2014 hold Right Alt anywhere to start.");
    }
    QString noMatchesText() const { return QStringLiteral("No matches."); }
    DictationRowsModel *rows() { return &rows_; }
    /// The player of the expanded row while that row is listed; none otherwise.
    AudioPlayer *player() const { return player_.get(); }
    QString transcriptionTimeHelp() const { return QStringLiteral("Transcription time"); }
    QString copyHelp() const { return QStringLiteral("Copy text"); }
    QString deleteHelp() const { return QStringLiteral("Delete"); }
    QString retranscribeHelp() const { return QStringLiteral("Re-transcribe with the current model & language"); }
    QString cancelRetranscribeHelp() const { return QStringLiteral("Stop re-transcribing"); }
    QString revealHelp() const { return QStringLiteral("Reveal in Files"); }
    /// A row's buttons as a screen reader names them: the action and the dictation's time
    /// ("Delete dictation from 03/03/25 10:42").
    Q_INVOKABLE QString toggleName(bool expanded, const QString &date) const
    {
        return (expanded ? QStringLiteral("Collapse") : QStringLiteral("Expand")) + dictationFrom(date);
    }
    Q_INVOKABLE QString copyName(const QString &date) const { return QStringLiteral("Copy text of") + dictationFrom(date); }
    Q_INVOKABLE QString deleteName(const QString &date) const { return QStringLiteral("Delete") + dictationFrom(date); }
    Q_INVOKABLE QString retranscribeName(bool running, const QString &date) const
    {
        return (running ? QStringLiteral("Stop re-transcribing") : QStringLiteral("Re-transcribe")) + dictationFrom(date);
    }
    Q_INVOKABLE QString revealName(const QString &date) const
    {
        return QStringLiteral("Reveal") + dictationFrom(date) + QStringLiteral(" in Files");
    }
    QString dateLabel() const { return QStringLiteral("Date"); }
    QString durationLabel() const { return QStringLiteral("Duration"); }
    QString transcriptionTimeLabel() const { return QStringLiteral("Transcription Time"); }
    QString languageLabel() const { return QStringLiteral("Language"); }
    bool confirmingDelete() const { return pendingDelete_.has_value(); }
    QString deleteTitle() const { return QStringLiteral("Delete this dictation?"); }
    QString deleteConfirm() const { return QStringLiteral("Delete"); }
    QString cancelTitle() const { return QStringLiteral("Cancel"); }

    /// The listed dictations: the newest 50, then those whose text holds the trimmed query.
    std::vector<DictationEntry> visibleEntries() const;
    std::optional<Uuid> expandedID() const { return expandedID_; }
    std::optional<DictationEntry> pendingDelete() const { return pendingDelete_; }
    bool isRetranscribing(const QString &id) const;

    /// The chevron: expands the row, collapsing any other, or collapses it.
    Q_INVOKABLE void toggle(const QString &id);
    /// Puts the dictation's text on the clipboard, an empty text as an empty string.
    Q_INVOKABLE void copy(const QString &id);
    /// Shows the dictation's audio file in the file manager.
    Q_INVOKABLE void reveal(const QString &id);
    /// Sends the audio to the cloud service again in the language chosen now; a success
    /// replaces the text, the language and the transcription time. A failure changes nothing
    /// and is not shown. Nothing while this dictation's re-transcription still runs.
    Q_INVOKABLE void retranscribe(const QString &id);
    /// Stops the dictation's re-transcription: the busy state ends now, and the dictation
    /// keeps its text whatever the service still answers.
    Q_INVOKABLE void cancelRetranscription(const QString &id);
    /// The trash button: asks "Delete this dictation?".
    Q_INVOKABLE void requestDelete(const QString &id);
    /// "Delete": collapses the dictation's row, then removes it from the history.
    Q_INVOKABLE void confirmDelete();
    /// The confirmation closed without "Delete".
    Q_INVOKABLE void dismissConfirmation();

signals:
    void contentChanged();
    void queryChanged();
    void playerChanged();
    void confirmationChanged();

private:
    static QString dictationFrom(const QString &date) { return QStringLiteral(" dictation from ") + date; }
    void refresh();
    void updatePlayer(const std::vector<DictationEntry> &visible);
    std::optional<DictationEntry> entry(const QString &id) const;
    /// Cancels the dictation's run, if one runs; true when one did.
    bool stopRetranscription(const Uuid &id);

    Services services_;
    QString query_;
    std::optional<Uuid> expandedID_;
    std::optional<DictationEntry> pendingDelete_;
    /// The running re-transcriptions, each with its cancel flag, which also tells the runs
    /// apart.
    std::map<Uuid, std::shared_ptr<std::atomic<bool>>> retranscribing_;
    DictationRowsModel rows_;
    std::unique_ptr<AudioPlayer> player_;
    std::optional<Uuid> playerID_;
};

} // namespace vesk

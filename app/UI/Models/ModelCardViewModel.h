#pragma once

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include "Transcription/WhisperTranscriber.h"

namespace vesk {

class ModelManager;

/// One card of the models page: a catalogue model with its status (downloading, the selected
/// model and its load state, failed, downloaded, not downloaded) and the buttons that status
/// offers. Its only own state is the delete confirmation.
class ModelCardViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the models page")
    Q_PROPERTY(QString modelID READ modelID CONSTANT)
    Q_PROPERTY(QString name READ name CONSTANT)
    Q_PROPERTY(QString sizeText READ sizeText CONSTANT)
    Q_PROPERTY(bool selected READ selected NOTIFY statusChanged)
    Q_PROPERTY(Face face READ face NOTIFY statusChanged)
    Q_PROPERTY(QString badgeSymbol READ badgeSymbol NOTIFY statusChanged)
    Q_PROPERTY(Tint badgeTint READ badgeTint NOTIFY statusChanged)
    Q_PROPERTY(QString badgeText READ badgeText NOTIFY statusChanged)
    Q_PROPERTY(bool badgeBold READ badgeBold NOTIFY statusChanged)
    Q_PROPERTY(bool showsProgress READ showsProgress NOTIFY statusChanged)
    Q_PROPERTY(double progress READ progress NOTIFY statusChanged)
    Q_PROPERTY(QString statusText READ statusText NOTIFY statusChanged)
    Q_PROPERTY(QString errorText READ errorText NOTIFY statusChanged)
    Q_PROPERTY(bool showsCancel READ showsCancel NOTIFY statusChanged)
    Q_PROPERTY(bool showsDownload READ showsDownload NOTIFY statusChanged)
    Q_PROPERTY(bool showsActivate READ showsActivate NOTIFY statusChanged)
    Q_PROPERTY(bool showsRetry READ showsRetry NOTIFY statusChanged)
    Q_PROPERTY(bool showsDeleteMenu READ showsDeleteMenu NOTIFY statusChanged)
    Q_PROPERTY(QString cancelTitle READ cancelTitle CONSTANT)
    Q_PROPERTY(QString downloadTitle READ downloadTitle CONSTANT)
    Q_PROPERTY(QString activateTitle READ activateTitle CONSTANT)
    Q_PROPERTY(QString retryTitle READ retryTitle CONSTANT)
    Q_PROPERTY(QString moreHelp READ moreHelp CONSTANT)
    Q_PROPERTY(QString moreName READ moreName CONSTANT)
    Q_PROPERTY(QString deleteFromDiskTitle READ deleteFromDiskTitle CONSTANT)
    Q_PROPERTY(bool confirmingDelete READ confirmingDelete NOTIFY confirmationChanged)
    Q_PROPERTY(QString deleteTitle READ deleteTitle CONSTANT)
    Q_PROPERTY(QString deleteMessage READ deleteMessage CONSTANT)
    Q_PROPERTY(QString deleteConfirm READ deleteConfirm CONSTANT)

public:
    /// How the status row is drawn: a badge (with a progress bar while downloading), the plain
    /// "Active model" text, or a spinner with "Loading…".
    enum class Face { Badge, Text, Loading };
    Q_ENUM(Face)
    /// The colours of meaning of a badge, which the theme maps to its own.
    enum class Tint { Orange, Green, Red, Blue, Secondary };
    Q_ENUM(Tint)

    ModelCardViewModel(WhisperTranscriber::Model model, ModelManager &manager, QObject *parent = nullptr);

    QString modelID() const { return model_.id; }
    QString name() const { return model_.displayName; }
    QString sizeText() const;
    /// The selected model (whatever its load state): semibold name, accent border.
    bool selected() const;
    Face face() const;
    QString badgeSymbol() const;
    Tint badgeTint() const;
    QString badgeText() const;
    bool badgeBold() const;
    bool showsProgress() const;
    /// The download's fraction, 0 to 1.
    double progress() const;
    /// "Active model" or "Loading…" for the selected model without a badge.
    QString statusText() const;
    /// The failure's message.
    QString errorText() const;
    bool showsCancel() const;
    bool showsDownload() const;
    bool showsActivate() const;
    bool showsRetry() const;
    bool showsDeleteMenu() const;
    QString cancelTitle() const { return QStringLiteral("Cancel"); }
    QString downloadTitle() const { return QStringLiteral("Download"); }
    QString activateTitle() const { return QStringLiteral("Activate"); }
    QString retryTitle() const { return QStringLiteral("Retry"); }
    QString moreHelp() const { return QStringLiteral("More actions"); }
    QString moreName() const { return QStringLiteral("More actions for ") + name(); }
    /// A button of the card as a screen reader names it: its title and the model.
    Q_INVOKABLE QString actionName(const QString &title) const { return title + QLatin1Char(' ') + name(); }
    QString deleteFromDiskTitle() const { return QStringLiteral("Delete from disk"); }
    bool confirmingDelete() const { return confirmingDelete_; }
    QString deleteTitle() const;
    QString deleteMessage() const;
    QString deleteConfirm() const { return QStringLiteral("Delete"); }

    const WhisperTranscriber::ModelStatus &status() const { return status_; }

    Q_INVOKABLE void download();
    Q_INVOKABLE void cancel();
    Q_INVOKABLE void activate();
    /// A failed download is fetched again; a model on disk that failed to load is loaded again.
    Q_INVOKABLE void retry();
    /// "Delete from disk": asks first.
    Q_INVOKABLE void requestDelete();
    Q_INVOKABLE void confirmDelete();
    Q_INVOKABLE void dismissConfirmation();

signals:
    void statusChanged();
    void confirmationChanged();

private:
    using Kind = WhisperTranscriber::ModelStatus::Kind;
    WhisperTranscriber::ModelStatus currentStatus() const;
    void refresh();
    bool is(Kind kind) const { return status_.kind == kind; }

    WhisperTranscriber::Model model_;
    ModelManager &manager_;
    WhisperTranscriber::ModelStatus status_;
    bool confirmingDelete_ = false;
};

} // namespace vesk

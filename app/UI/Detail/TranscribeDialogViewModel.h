#pragma once

#include <functional>
#include <optional>

#include <QObject>
#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include "Transcription/TranscriptionJob.h"
#include "UI/Detail/TranscribeChoices.h"

namespace vesk {

/// The sheet in which the user picks the spoken language and the engine before an item is
/// transcribed. It reads no service: the detail screen hands it the choices (and hands them
/// again whenever they change, so a model download that finishes while it is open enables
/// "Local"). The language is the detail screen's and is written back at every pick; the engine
/// is the sheet's own, starting at "Local" when the local engine can run and at "Cloud"
/// otherwise. "Transcribe" calls back once and asks to be closed.
class TranscribeDialogViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the detail screen")
    Q_PROPERTY(QString title READ title CONSTANT)
    Q_PROPERTY(QString languageTitle READ languageTitle CONSTANT)
    Q_PROPERTY(QVariantList languageEntries READ languageEntries NOTIFY choicesChanged)
    Q_PROPERTY(int languageIndex READ languageIndex NOTIFY languageChanged)
    Q_PROPERTY(QString languageCaption READ languageCaption CONSTANT)
    Q_PROPERTY(QString methodTitle READ methodTitle CONSTANT)
    Q_PROPERTY(QString localTitle READ localTitle CONSTANT)
    Q_PROPERTY(QString cloudTitle READ cloudTitle CONSTANT)
    Q_PROPERTY(bool cloudSelected READ cloudSelected NOTIFY engineChanged)
    Q_PROPERTY(QString cloudRemainingText READ cloudRemainingText NOTIFY choicesChanged)
    Q_PROPERTY(QString methodCaption READ methodCaption NOTIFY engineChanged)
    Q_PROPERTY(bool methodCaptionIsWarning READ methodCaptionIsWarning NOTIFY engineChanged)
    Q_PROPERTY(QString cancelTitle READ cancelTitle CONSTANT)
    Q_PROPERTY(QString confirmTitle READ confirmTitle CONSTANT)
    Q_PROPERTY(bool confirmEnabled READ confirmEnabled NOTIFY engineChanged)

public:
    using Callback = std::function<void(const QString &language, TranscriptionEngine engine)>;

    struct Inputs {
        QString title;
        bool hasTranscript = false;
        TranscribeChoices choices;
        /// The language chosen so far ("auto" at first).
        QString language;
        /// Called with every language the user picks.
        std::function<void(const QString &)> onLanguage;
        Callback onTranscribe;
    };

    explicit TranscribeDialogViewModel(Inputs inputs, QObject *parent = nullptr);

    QString title() const { return inputs_.title; }
    QString languageTitle() const { return QStringLiteral("Language"); }
    /// Each entry: "code" and "text".
    QVariantList languageEntries() const;
    /// -1 when the chosen language is not offered.
    int languageIndex() const;
    QString languageCaption() const;
    QString methodTitle() const { return QStringLiteral("Method"); }
    QString localTitle() const { return QStringLiteral("Local"); }
    QString cloudTitle() const { return QStringLiteral("Cloud"); }
    TranscriptionEngine engine() const { return engine_; }
    bool cloudSelected() const { return engine_ == TranscriptionEngine::cloud; }
    /// "Unlimited", "<n> min left", or nothing while the balance is not known yet.
    QString cloudRemainingText() const;
    QString methodCaption() const;
    /// The chosen engine cannot run: the caption says why, in orange.
    bool methodCaptionIsWarning() const { return !engineAvailable(); }
    QString cancelTitle() const { return QStringLiteral("Cancel"); }
    QString confirmTitle() const;
    bool confirmEnabled() const { return engineAvailable(); }
    QString language() const { return inputs_.language; }

    /// The choices as they stand now; the chosen engine stays.
    void setChoices(const TranscribeChoices &choices);

    Q_INVOKABLE void selectLanguage(int index);
    Q_INVOKABLE void selectCloud(bool cloud);
    /// "Transcribe" or Return: calls back with the language and the engine, then asks to be
    /// closed; does nothing while the chosen engine cannot run.
    Q_INVOKABLE void confirm();
    /// "Cancel" or Escape.
    Q_INVOKABLE void cancel();

signals:
    void choicesChanged();
    void languageChanged();
    void engineChanged();
    void closeRequested();

private:
    bool engineAvailable() const;

    Inputs inputs_;
    TranscriptionEngine engine_;
};

} // namespace vesk

#pragma once

#include <memory>

#include <QObject>
#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include "UI/Settings/VocabularySectionViewModel.h"

namespace vesk {

class AppSettings;
class AudioRecorder;
class DesktopServices;
class DeviceManager;
class StorageManager;
class VocabularyStore;
class WhisperTranscriber;

/// The Settings page: the microphone and its gain, the storage folder, the cloud service's
/// address, the preferred transcription languages and the dictation vocabulary. Each control
/// writes straight into the service or setting that owns its value; the page keeps a copy of
/// nothing but the address being typed.
///
/// The address is saved only when the cloud client can use it (http or https with a host,
/// plain http to this computer only): on Return, when the field loses focus and when the
/// page goes. An empty or incomplete address stays in the field with the problem shown
/// below it, and the saved one stays in use.
class SettingsViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the main window")
    Q_PROPERTY(QString title READ title CONSTANT)
    Q_PROPERTY(QString audioTitle READ audioTitle CONSTANT)
    Q_PROPERTY(QString microphoneLabel READ microphoneLabel CONSTANT)
    Q_PROPERTY(QVariantList microphoneEntries READ microphoneEntries NOTIFY microphonesChanged)
    Q_PROPERTY(int microphoneIndex READ microphoneIndex NOTIFY microphonesChanged)
    Q_PROPERTY(QString microphoneWarning READ microphoneWarning NOTIFY microphonesChanged)
    Q_PROPERTY(QString gainLabel READ gainLabel CONSTANT)
    Q_PROPERTY(double micGain READ micGain NOTIFY micGainChanged)
    Q_PROPERTY(double gainFrom READ gainFrom CONSTANT)
    Q_PROPERTY(double gainTo READ gainTo CONSTANT)
    Q_PROPERTY(int gainTicks READ gainTicks CONSTANT)
    Q_PROPERTY(QString gainHelp READ gainHelp NOTIFY micGainChanged)
    Q_PROPERTY(QString storageTitle READ storageTitle CONSTANT)
    Q_PROPERTY(QString storagePath READ storagePath CONSTANT)
    Q_PROPERTY(QString revealTitle READ revealTitle CONSTANT)
    Q_PROPERTY(QString storageNote READ storageNote CONSTANT)
    Q_PROPERTY(QString serverTitle READ serverTitle CONSTANT)
    Q_PROPERTY(QString serverDescription READ serverDescription CONSTANT)
    Q_PROPERTY(QString serverLabel READ serverLabel CONSTANT)
    Q_PROPERTY(QString serverAddress READ serverAddress NOTIFY serverAddressChanged)
    Q_PROPERTY(QString serverPlaceholder READ serverPlaceholder CONSTANT)
    Q_PROPERTY(QString serverProblem READ serverProblem NOTIFY serverProblemChanged)
    Q_PROPERTY(QString languagesTitle READ languagesTitle CONSTANT)
    Q_PROPERTY(QString languagesDescription READ languagesDescription CONSTANT)
    Q_PROPERTY(QString noLanguagesText READ noLanguagesText CONSTANT)
    Q_PROPERTY(QVariantList preferredLanguages READ preferredLanguages NOTIFY languagesChanged)
    Q_PROPERTY(QVariantList unselectedLanguages READ unselectedLanguages NOTIFY languagesChanged)
    Q_PROPERTY(bool addLanguageEnabled READ addLanguageEnabled NOTIFY languagesChanged)
    Q_PROPERTY(QString addLanguageTitle READ addLanguageTitle CONSTANT)
    Q_PROPERTY(vesk::VocabularySectionViewModel *vocabulary READ vocabulary CONSTANT)

public:
    static constexpr double minimumGain = 1;
    static constexpr double maximumGain = 10;
    static constexpr int gainTickCount = 19;

    struct Services {
        StorageManager &storage;
        WhisperTranscriber &whisper;
        AppSettings &settings;
        DeviceManager &devices;
        AudioRecorder &recorder;
        VocabularyStore &vocabulary;
        DesktopServices &desktop;
        VocabularySectionViewModel::Clock clock = &vesk::now;
    };

    explicit SettingsViewModel(Services services, QObject *parent = nullptr);
    /// Saves an address left in the field when the cloud client can use it.
    ~SettingsViewModel() override;

    QString title() const { return QStringLiteral("Settings"); }
    QString audioTitle() const { return QStringLiteral("Audio"); }
    QString microphoneLabel() const { return QStringLiteral("Microphone"); }
    /// Each entry: "text" and "uid" (null for "No input devices").
    QVariantList microphoneEntries() const;
    int microphoneIndex() const;
    /// Shown below the audio box while the chosen microphone is not attached; else empty.
    QString microphoneWarning() const;
    QString gainLabel() const { return QStringLiteral("Mic gain"); }
    double micGain() const;
    double gainFrom() const { return minimumGain; }
    double gainTo() const { return maximumGain; }
    int gainTicks() const { return gainTickCount; }
    QString gainHelp() const;
    QString storageTitle() const { return QStringLiteral("Storage"); }
    QString storagePath() const;
    QString revealTitle() const { return QStringLiteral("Reveal"); }
    QString storageNote() const { return QStringLiteral("Recordings, imports, and dictations are stored here."); }
    QString serverTitle() const { return QStringLiteral("Server"); }
    QString serverDescription() const { return QStringLiteral("Cloud transcription proxy endpoint used for STT and auth."); }
    QString serverLabel() const { return QStringLiteral("Server URL"); }
    /// The text in the field: the saved address, or what is being typed.
    QString serverAddress() const { return serverAddress_; }
    /// The default address.
    QString serverPlaceholder() const;
    /// Why the address in the field was not saved; empty when it was.
    QString serverProblem() const { return serverProblem_; }
    QString languagesTitle() const { return QStringLiteral("Preferred Languages"); }
    QString languagesDescription() const
    {
        return QStringLiteral("Languages shown in the transcription dropdown. If empty, all languages are available.");
    }
    QString noLanguagesText() const { return QStringLiteral("No languages added"); }
    /// The preferred languages in catalogue order, without Auto-detect: "code", "name",
    /// "removeHelp" (the minus button's name) and "divider" (false for the last).
    QVariantList preferredLanguages() const;
    /// The add menu: the other languages in catalogue order, without Auto-detect: "code", "name".
    QVariantList unselectedLanguages() const;
    bool addLanguageEnabled() const;
    QString addLanguageTitle() const { return QStringLiteral("Add Language"); }
    VocabularySectionViewModel *vocabulary() const { return vocabulary_.get(); }

    /// Why `address` cannot be saved as the cloud service's address; empty when it can.
    static QString serverAddressProblem(const QString &address);

    /// Chooses the microphone of a picker entry; the entry without a uid does nothing.
    Q_INVOKABLE void selectMicrophone(int index);
    /// The slider: stored in the recorder at once, kept within 1 and 10.
    Q_INVOKABLE void setMicGain(double gain);
    /// Opens the storage folder in the file manager.
    Q_INVOKABLE void revealStorage();
    /// Each edit of the field. A shown problem is checked again, so it goes once the address
    /// is fixed; nothing is saved yet.
    Q_INVOKABLE void editServerAddress(const QString &text);
    /// Return, or the field losing focus: saves the typed address (trimmed) when it is usable,
    /// else shows why not.
    Q_INVOKABLE void commitServerAddress();
    /// A language of the catalogue; Auto-detect and unknown codes are not languages to prefer.
    Q_INVOKABLE void addLanguage(const QString &code);
    Q_INVOKABLE void removeLanguage(const QString &code);

public slots:
    /// Leaving the page or quitting: a usable typed address is saved; one that is not is
    /// dropped, the saved one staying. A typed vocabulary term is added as Return would add it.
    void commitTypedInput();

signals:
    void microphonesChanged();
    void micGainChanged();
    void serverAddressChanged();
    void serverProblemChanged();
    void languagesChanged();

private:
    void savedAddressChanged();
    void setServerProblem(const QString &problem);

    Services services_;
    std::unique_ptr<VocabularySectionViewModel> vocabulary_;
    QString serverAddress_;
    bool serverAddressEdited_ = false;
    QString serverProblem_;
};

} // namespace vesk

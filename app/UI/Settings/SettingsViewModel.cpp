/*
 * Backs the Settings page by passing each read and change on to the service that owns the value:
 * device manager, recorder, settings store, storage or transcriber. Getters ask that service
 * afresh when called, and the constructor turns the services' change signals into the page's own,
 * so bindings read again after a change from either side. The server address is the exception: it
 * lives here as a draft, with a flag telling typed text from saved text, and reaches the settings
 * through a commit that first checks it. Destroying the page runs that commit once more, so the
 * services must outlive it.
 */
#include "UI/Settings/SettingsViewModel.h"

#include <algorithm>

#include <QVariantMap>

#include "Cloud/CloudRequest.h"
#include "Recording/AudioRecorder.h"
#include "Recording/DeviceManager.h"
#include "Settings/AppSettings.h"
#include "Storage/StorageManager.h"
#include "Transcription/WhisperTranscriber.h"
#include "UI/Controls/DesktopServices.h"
#include "UI/Recording/MicrophonePicker.h"

namespace vesk {

namespace {

// The path handed over is a bare slash because just the verdict counts here; the URL that is built
// gets thrown away.
bool usableAddress(const QString &address)
{
    return cloud::endpointURL(address, QStringLiteral("/")).has_value();
}

} // namespace

// The initialisers after services_ read the member, since the parameter has been moved from by
// then. This relies on services_ being declared ahead of vocabulary_ and serverAddress_ in the
// class.
SettingsViewModel::SettingsViewModel(Services services, QObject *parent)
    : QObject(parent)
    , services_(std::move(services))
    , vocabulary_(std::make_unique<VocabularySectionViewModel>(services_.vocabulary, services_.clock))
    , serverAddress_(services_.settings.proxyBaseURL())
{
    // Both device signals end in one notification, because the entries, the index and the warning
    // each depend on the attached devices and on the chosen one together.
    connect(&services_.devices, &DeviceManager::devicesChanged, this, &SettingsViewModel::microphonesChanged);
    connect(&services_.devices, &DeviceManager::selectedDeviceUIDChanged, this, &SettingsViewModel::microphonesChanged);
    connect(&services_.recorder, &AudioRecorder::micGainChanged, this, &SettingsViewModel::micGainChanged);
    // Also fires for this page's own save; savedAddressChanged then finds the field already equal
    // and stays quiet.
    connect(&services_.settings, &AppSettings::proxyBaseURLChanged, this, &SettingsViewModel::savedAddressChanged);
    connect(&services_.whisper, &WhisperTranscriber::preferredLanguageCodesChanged, this,
            &SettingsViewModel::languagesChanged);
}

SettingsViewModel::~SettingsViewModel()
{
    // Leaving the page is the last chance to keep what was typed.
    commitTypedInput();
}

// The address is checked before committing, so that an unusable one is passed over without raising
// a problem text on a page that is going away. Without an edit nothing is written, while the
// vocabulary section is asked in either case.
void SettingsViewModel::commitTypedInput()
{
    if (serverAddressEdited_ && serverAddressProblem(serverAddress_).isEmpty())
        commitServerAddress();
    vocabulary_->commitNew();
}

// A picker is built for each call instead of being kept, so the rows, the index and the warning
// follow the device manager as it is at that moment.
QVariantList SettingsViewModel::microphoneEntries() const
{
    return MicrophonePicker(services_.devices).entries();
}

int SettingsViewModel::microphoneIndex() const
{
    return MicrophonePicker(services_.devices).currentIndex();
}

QString SettingsViewModel::microphoneWarning() const
{
    if (!MicrophonePicker(services_.devices).selectedMissing())
        return QString();
    return QStringLiteral("This device is disconnected. Recording will use it once it's plugged back in, or pick another.");
}

double SettingsViewModel::micGain() const
{
    return services_.recorder.micGain();
}

QString SettingsViewModel::gainHelp() const
{
    // The decimal point whatever the locale, as the slider's own numbers.
    return QStringLiteral("Mic gain: %1\u00D7. Built-in mics usually need 4\u20137\u00D7.")
        .arg(QString::number(micGain(), 'f', 1));
}

QString SettingsViewModel::storagePath() const
{
    return QString::fromStdString(services_.storage.root().string());
}

QString SettingsViewModel::serverPlaceholder() const
{
    return AppSettings::defaultProxyBaseURL;
}

// Judges the trimmed text, so whoever saves the address has to trim it too, as commitServerAddress
// does.
QString SettingsViewModel::serverAddressProblem(const QString &address)
{
    const QString trimmed = address.trimmed();
    if (trimmed.isEmpty())
        return QStringLiteral("Enter the server's address. An empty address is not saved.");
    if (usableAddress(trimmed))
        return QString();
    // The client sends the account's password and token over plain http only to this computer.
    if (trimmed.startsWith(QLatin1String("http://"), Qt::CaseInsensitive)
        && usableAddress(QStringLiteral("https://") + trimmed.mid(7)))
        return QStringLiteral("Use https:// for a server on another computer. The address is not saved.");
    return QStringLiteral("Not a complete address: it needs https:// and a host name, like %1. The address is not saved.")
        .arg(AppSettings::defaultProxyBaseURL);
}

// Walks the catalogue and not the set, because a QSet has no order of its own. A stored code that
// the catalogue lacks gets no row.
QVariantList SettingsViewModel::preferredLanguages() const
{
    const QSet<QString> codes = services_.whisper.preferredLanguageCodes();
    QVariantList rows;
    for (const WhisperTranscriber::Language &language : WhisperTranscriber::availableLanguages()) {
        if (language.code == QLatin1String("auto") || !codes.contains(language.code))
            continue;
        rows.append(QVariantMap{{QStringLiteral("code"), language.code},
                                {QStringLiteral("name"), language.displayName},
                                {QStringLiteral("removeHelp"), QStringLiteral("Remove ") + language.displayName},
                                {QStringLiteral("divider"), true}});
    }
    // Which row is last is known only after the filter has run, so the divider is taken off
    // afterwards. The row is removed, changed and appended again because the list holds it as a
    // QVariant.
    if (!rows.isEmpty()) {
        QVariantMap last = rows.takeLast().toMap();
        last[QStringLiteral("divider")] = false;
        rows.append(last);
    }
    return rows;
}

QVariantList SettingsViewModel::unselectedLanguages() const
{
    const QSet<QString> codes = services_.whisper.preferredLanguageCodes();
    QVariantList entries;
    for (const WhisperTranscriber::Language &language : WhisperTranscriber::availableLanguages()) {
        if (language.code == QLatin1String("auto") || codes.contains(language.code))
            continue;
        entries.append(
            QVariantMap{{QStringLiteral("code"), language.code}, {QStringLiteral("name"), language.displayName}});
    }
    return entries;
}

bool SettingsViewModel::addLanguageEnabled() const
{
    return !unselectedLanguages().isEmpty();
}

void SettingsViewModel::selectMicrophone(int index)
{
    MicrophonePicker(services_.devices).choose(index);
}

// Clamped before it reaches the recorder: 0.2 is stored as 1 and 42 as 10.
void SettingsViewModel::setMicGain(double gain)
{
    services_.recorder.setMicGain(float(std::clamp(gain, minimumGain, maximumGain)));
}

void SettingsViewModel::revealStorage()
{
    services_.desktop.openFolder(services_.storage.root());
}

// Text equal to what the field already holds is no edit, so a control echoing the value it was
// just given does not mark the address as typed.
void SettingsViewModel::editServerAddress(const QString &text)
{
    if (text == serverAddress_)
        return;
    serverAddress_ = text;
    serverAddressEdited_ = true;
    emit serverAddressChanged();
    // Checks again only while a problem is showing; a half-typed address is otherwise left alone
    // until it is committed.
    if (!serverProblem_.isEmpty())
        setServerProblem(serverAddressProblem(text));
}

// A refused address keeps the edited flag, so the draft stays in the field and a later commit
// tries it again.
void SettingsViewModel::commitServerAddress()
{
    if (!serverAddressEdited_)
        return;
    const QString problem = serverAddressProblem(serverAddress_);
    setServerProblem(problem);
    if (!problem.isEmpty())
        return;
    const QString address = serverAddress_.trimmed();
    // The draft is settled before the setting is written: the write can call back into
    // savedAddressChanged, which ignores the saved value for as long as the flag is set.
    serverAddressEdited_ = false;
    if (address != serverAddress_) {
        serverAddress_ = address;
        emit serverAddressChanged();
    }
    services_.settings.setProxyBaseURL(address);
}

void SettingsViewModel::savedAddressChanged()
{
    // A change made elsewhere shows, unless the user is typing another one.
    const QString saved = services_.settings.proxyBaseURL();
    if (serverAddressEdited_ || saved == serverAddress_)
        return;
    serverAddress_ = saved;
    emit serverAddressChanged();
}

void SettingsViewModel::setServerProblem(const QString &problem)
{
    if (problem == serverProblem_)
        return;
    serverProblem_ = problem;
    emit serverProblemChanged();
}

// The search starts at the second entry, stepping over Auto-detect at the head of the catalogue,
// so "auto" is refused just like an unknown code.
void SettingsViewModel::addLanguage(const QString &code)
{
    const auto &catalogue = WhisperTranscriber::availableLanguages();
    const bool listed = std::any_of(catalogue.begin() + 1, catalogue.end(),
                                    [&](const WhisperTranscriber::Language &language) { return language.code == code; });
    if (!listed)
        return;
    QSet<QString> codes = services_.whisper.preferredLanguageCodes();
    codes.insert(code);
    services_.whisper.setPreferredLanguageCodes(codes);
}

// A code that is not in the set leaves it as it was, so no check is needed here.
void SettingsViewModel::removeLanguage(const QString &code)
{
    QSet<QString> codes = services_.whisper.preferredLanguageCodes();
    codes.remove(code);
    services_.whisper.setPreferredLanguageCodes(codes);
}

} // namespace vesk

/*
 * Drives the Settings page through its public methods and checks both what it shows and what
 * reaches the services and the stored settings. A rig puts real services together over temporary
 * folders, with the audio devices, the recorder platform and the desktop replaced by fakes. Tests
 * act on the page, or change a service behind its back, and then compare getters, signal counts
 * and freshly read settings. Device and vocabulary changes are awaited through the event loop,
 * while the other results are expected at once.
 */
#include <QSettings>
#include <QSignalSpy>
#include <QTest>

#include "Cloud/VocabularyAnalyzer.h"
#include "Database/DatabaseManager.h"
#include "Dictation/VocabularyStore.h"
#include "Recording/AudioRecorder.h"
#include "Recording/DeviceManager.h"
#include "Recording/FakeAudioDeviceSystem.h"
#include "Recording/FakeRecorderPlatform.h"
#include "Storage/StorageManager.h"
#include "Transcription/WhisperTranscriber.h"
#include "UI/Controls/FakeDesktopServices.h"
#include "UI/Settings/SettingsViewModel.h"
#include "testing/CloudTestAccount.h"
#include "testing/TemporaryFolder.h"

using namespace vesk;

// QTest columns carry their values as QVariant, so the device list needs a metatype before
// addColumn and QFETCH can use it.
Q_DECLARE_METATYPE(std::vector<vesk::AudioInputDevice>)

namespace {

// The picker adds "(built-in)" to the name of this device and not to the headset's, which the
// expected entries below rely on.
const AudioInputDevice builtIn{1, "alsa_input.pci-0000_00_1f.3.analog-stereo", "Built-in Audio", true};
const AudioInputDevice headset{2, "bluez_input.headset", "Headset", false};

/// The page on the real services (settings, device catalogue, recorder, model manager,
/// vocabulary over a library on disk) with the audio devices and the desktop faked. The
/// settings are the account's: a folder of their own, pointing at the fake cloud service.
struct Rig {
    // Members are built from top to bottom and destroyed in reverse, so the order matters: the
    // settings come before the services that read them, and the page comes last. Its destructor
    // may still write an address and a vocabulary term, and needs the settings and the vocabulary
    // alive for that.
    testing::CloudTestAccount account;
    AppSettings &settings = account.settings;
    VocabularyAnalyzer analyzer{settings, *account.auth, account.network};
    testing::TemporaryFolder folder;
    StorageManager storage{folder.path() / "Vesk"};
    DatabaseManager database{storage.databaseURL()};
    MediaRepository repository{database.dbQueue()};
    VocabularyStore vocabulary{repository, analyzer};
    std::shared_ptr<FakeAudioDeviceSystem> audio = std::make_shared<FakeAudioDeviceSystem>();
    std::unique_ptr<DeviceManager> devices;
    std::unique_ptr<AudioRecorder> recorder;
    std::unique_ptr<WhisperTranscriber> whisper;
    FakeDesktopServices desktop;
    std::unique_ptr<SettingsViewModel> page;

    // The stored microphone and the attached devices are put in place before the device manager is
    // made, so it starts from them as the application would after a launch, not through a change
    // signal.
    explicit Rig(std::vector<AudioInputDevice> attached = {builtIn, headset},
                 std::optional<QString> storedMicrophone = std::nullopt)
    {
        if (storedMicrophone)
            settings.setSelectedMicrophoneUID(*storedMicrophone);
        audio->devices = std::move(attached);
        devices = std::make_unique<DeviceManager>(audio, settings);
        recorder = std::make_unique<AudioRecorder>([this] { return storage.recordingsFolder(); },
                                                   std::make_unique<FakeRecorderPlatform>(), settings);
        whisper = std::make_unique<WhisperTranscriber>(settings, storage.root() / "whisper-models", QStringList{});
        open();
    }

    // Leaves the page and opens it again. The reset has to come first: assigning over the old page
    // would build the new one while the old was still alive, and it would read the saved address
    // before the old page's destructor had stored the typed one.
    void open()
    {
        page.reset();
        page = std::make_unique<SettingsViewModel>(
            SettingsViewModel::Services{storage, *whisper, settings, *devices, *recorder, vocabulary, desktop});
    }

    // Picks one key out of each row. Booleans become "true" and "false" through toString, which is
    // how the divider flags are compared.
    QStringList column(const QVariantList &rows, const char *key) const
    {
        QStringList values;
        for (const QVariant &row : rows)
            values << row.toMap().value(key).toString();
        return values;
    }
    QStringList microphones() const { return column(page->microphoneEntries(), "text"); }
    QStringList preferred() const { return column(page->preferredLanguages(), "name"); }
};

const QString disconnected =
    QStringLiteral("This device is disconnected. Recording will use it once it's plugged back in, or pick another.");

} // namespace

class SettingsViewModelTest : public QObject {
    Q_OBJECT

private slots:
    // QTest runs this before each test function and data row, which also undoes the German default
    // locale that gainSlider leaves behind.
    void init() { QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates)); }

    void microphonePicker_data()
    {
        QTest::addColumn<std::vector<AudioInputDevice>>("attached");
        QTest::addColumn<QString>("stored"); // empty: nothing stored
        QTest::addColumn<QStringList>("entries");
        QTest::addColumn<int>("index");
        QTest::addColumn<bool>("warning");
        // An unplugged device is listed by its uid. One of 16 characters is shown whole; one of 17
        // is cut to its first 13 and an ellipsis, so the two rows with unplugged devices sit on
        // either side of the limit.
        const QString cut = QString::fromUtf8("Unavailable (usb-headset-m\u2026)");
        QTest::newRow("the built-in device chosen by default")
            << std::vector{builtIn, headset} << QString() << QStringList{"Built-in Audio (built-in)", "Headset"} << 0
            << false;
        QTest::newRow("an external device chosen") << std::vector{builtIn, headset} << headset.uid
                                                   << QStringList{"Built-in Audio (built-in)", "Headset"} << 1 << false;
        QTest::newRow("the chosen one unplugged, 16 characters")
            << std::vector{builtIn} << "usb-headset-mic1" << QStringList{"Unavailable (usb-headset-mic1)", "Built-in Audio (built-in)"}
            << 0 << true;
        QTest::newRow("the chosen one unplugged, 17 characters")
            << std::vector{builtIn} << "usb-headset-mic17" << QStringList{cut, "Built-in Audio (built-in)"} << 0 << true;
        QTest::newRow("no devices, nothing chosen")
            << std::vector<AudioInputDevice>{} << QString() << QStringList{"No input devices"} << 0 << false;
        // The remembered device comes after the "No input devices" row here, so the index is 1,
        // whereas with another device attached it is listed first with index 0.
        QTest::newRow("no devices, one remembered")
            << std::vector<AudioInputDevice>{} << "usb-headset-mic17" << QStringList{"No input devices", cut} << 1 << true;
    }
    void microphonePicker()
    {
        QFETCH(std::vector<AudioInputDevice>, attached);
        QFETCH(QString, stored);
        QFETCH(QStringList, entries);
        QFETCH(int, index);
        QFETCH(bool, warning);
        // An empty cell stands for nothing stored and becomes nullopt, so that the rig leaves the
        // setting untouched instead of writing an empty uid.
        Rig rig(attached, stored.isEmpty() ? std::nullopt : std::optional(stored));
        QCOMPARE(rig.page->microphoneLabel(), "Microphone");
        QCOMPARE(rig.microphones(), entries);
        QCOMPARE(rig.page->microphoneIndex(), index);
        QCOMPARE(rig.page->microphoneWarning(), warning ? disconnected : QString());
    }

    // Choosing stores the choice; the warning follows devices that come and go.
    void microphoneChoiceAndHotPlug()
    {
        Rig rig;
        SettingsViewModel &page = *rig.page;
        QSignalSpy changed(&page, &SettingsViewModel::microphonesChanged);
        page.selectMicrophone(1);
        QCOMPARE(rig.devices->selectedDeviceUID(), headset.uid);
        // A newly made AppSettings reads the choice back, showing that it was stored and not just
        // held by the device manager.
        QCOMPARE(AppSettings().selectedMicrophoneUID(), std::optional(headset.uid));
        // Two device signals feed this notification, so the test asks for at least one and does
        // not fix the number.
        QVERIFY(changed.count() >= 1);

        changed.clear();
        rig.audio->changeDevices({builtIn});
        // The macro keeps the event loop running until the text matches or time runs out, so the
        // test does not depend on the device change arriving within the call.
        QTRY_COMPARE(page.microphoneWarning(), disconnected);
        QVERIFY(changed.count() >= 1);
        QCOMPARE(rig.microphones(), (QStringList{"Unavailable (bluez_input.h\u2026)", "Built-in Audio (built-in)"}));
        QCOMPARE(rig.devices->selectedDeviceUID(), headset.uid); // kept until another is chosen

        rig.audio->changeDevices({builtIn, headset});
        QTRY_COMPARE(page.microphoneWarning(), QString());
        // The headset is current again without a new choice, because its uid stayed selected while
        // it was unplugged.
        QCOMPARE(page.microphoneIndex(), 1);

        rig.audio->changeDevices({});
        QTRY_COMPARE(rig.microphones().first(), "No input devices");
        page.selectMicrophone(0); // "No input devices" chooses nothing
        // An index past the end of the list must leave the choice alone as well.
        page.selectMicrophone(5);
        QCOMPARE(rig.devices->selectedDeviceUID(), headset.uid);
    }

    void gainSlider()
    {
        Rig rig;
        SettingsViewModel &page = *rig.page;
        // Nothing has been stored for this rig, so this is the gain the recorder starts with.
        QCOMPARE(page.micGain(), 5.0);
        QCOMPARE(page.gainHelp(), QString::fromUtf8("Mic gain: 5.0\u00D7. Built-in mics usually need 4\u20137\u00D7."));
        QCOMPARE(page.gainFrom(), 1.0);
        QCOMPARE(page.gainTo(), 10.0);
        QCOMPARE(page.gainTicks(), 19);

        QSignalSpy changed(&page, &SettingsViewModel::micGainChanged);
        page.setMicGain(6.5);
        QCOMPARE(changed.count(), 1);
        // The page takes a double and the recorder keeps a float; 6.5 is exact in both, so an
        // exact comparison holds.
        QCOMPARE(rig.recorder->micGain(), 6.5f);
        QCOMPARE(AppSettings().micGain(), 6.5f);
        // German writes a decimal comma, so the help text would read "6,5" if it followed the
        // default locale.
        QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
        QCOMPARE(page.gainHelp(), QString::fromUtf8("Mic gain: 6.5\u00D7. Built-in mics usually need 4\u20137\u00D7."));

        page.setMicGain(0.2);
        QCOMPARE(rig.recorder->micGain(), 1.0f);
        page.setMicGain(42);
        QCOMPARE(rig.recorder->micGain(), 10.0f);
        // One signal for each value that took effect: 6.5, then 1 for 0.2, then 10 for 42.
        QCOMPARE(changed.count(), 3);
    }

    void storageFolder()
    {
        Rig rig;
        QCOMPARE(rig.page->storagePath(), QString::fromStdString(rig.storage.root().string()));
        QCOMPARE(rig.page->storageNote(), "Recordings, imports, and dictations are stored here.");
        rig.page->revealStorage();
        QCOMPARE(rig.desktop.openedFolders, std::vector{rig.storage.root()});
    }

    void serverAddressProblems_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("problem"); // empty: saved
        const QString empty = "Enter the server's address. An empty address is not saved.";
        const QString incomplete =
            "Not a complete address: it needs https:// and a host name, like https://api.getvesk.com. The address is "
            "not saved.";
        const QString plain = "Use https:// for a server on another computer. The address is not saved.";
        // Blanks are trimmed before the check, so "  \n" gets the same message as an empty field.
        QTest::newRow("empty") << "" << empty;
        QTest::newRow("blanks") << "  \n" << empty;
        QTest::newRow("scheme only") << "https://" << incomplete;
        QTest::newRow("half a scheme") << "https:/" << incomplete;
        QTest::newRow("no scheme") << "api.example.com" << incomplete;
        QTest::newRow("another scheme") << "ftp://api.example.com" << incomplete;
        // The address is a base that endpoint paths are joined to; a path with a closing slash is
        // accepted below, a query is not.
        QTest::newRow("with a query") << "https://api.example.com/?x=1" << incomplete;
        QTest::newRow("a space inside") << "https://api.exa mple.com" << incomplete;
        QTest::newRow("plain http elsewhere") << "http://api.example.com" << plain;
        QTest::newRow("https") << "https://api.example.com" << "";
        QTest::newRow("with a path and a slash") << "https://example.com/stt/" << "";
        QTest::newRow("blanks around") << " https://api.example.com\n" << "";
        // Plain http passes for this computer, whether given by its loopback number or as
        // localhost.
        QTest::newRow("plain http on this computer") << "http://127.0.0.1:8080" << "";
        QTest::newRow("localhost") << "http://localhost:8080" << "";
    }
    void serverAddressProblems()
    {
        QFETCH(QString, address);
        QFETCH(QString, problem);
        // The check is static and needs no services, so no rig is built for these rows.
        QCOMPARE(SettingsViewModel::serverAddressProblem(address), problem);
    }

    // Typing saves nothing; Return (or leaving the field) saves a usable address and shows
    // why another is not saved, and a shown problem goes as soon as the address is fixed.
    void serverAddressIsSavedOnlyWhenUsable()
    {
        Rig rig;
        SettingsViewModel &page = *rig.page;
        const QString fake = rig.account.service.baseURL();
        QCOMPARE(page.serverAddress(), fake);
        QCOMPARE(page.serverPlaceholder(), "https://api.getvesk.com");
        QCOMPARE(page.serverProblem(), QString());
        // Counts changes of the saved address, so a save made too early would show up here even if
        // the field looked right.
        QSignalSpy saved(&rig.settings, &AppSettings::proxyBaseURLChanged);

        // With no edit made, the commit returns before checking or writing.
        page.commitServerAddress(); // nothing typed: nothing to do
        page.editServerAddress("");
        QCOMPARE(page.serverProblem(), QString()); // not while typing
        page.commitServerAddress();
        QCOMPARE(page.serverProblem(), SettingsViewModel::serverAddressProblem(""));
        QCOMPARE(page.serverAddress(), QString());
        QCOMPARE(rig.settings.proxyBaseURL(), fake);
        // Reads the stored value directly, so an empty address that was written but hidden by the
        // getter would still be noticed.
        QCOMPARE(QSettings().value(AppSettings::proxyBaseURLKey).toString(), fake);

        // A problem is already showing, so this edit is checked at once and the text moves from
        // the empty message to the incomplete one without a commit.
        page.editServerAddress("https://");
        QCOMPARE(page.serverProblem(), SettingsViewModel::serverAddressProblem("https://"));
        // The trailing blank does not count against the address, so the problem goes, yet the
        // count below stays at 0 until the commit. The commit then saves the trimmed text and puts
        // it back in the field.
        page.editServerAddress("https://api.example.com ");
        QCOMPARE(page.serverProblem(), QString());
        QCOMPARE(saved.count(), 0);
        page.commitServerAddress();
        QCOMPARE(saved.count(), 1);
        QCOMPARE(rig.settings.proxyBaseURL(), "https://api.example.com");
        QCOMPARE(page.serverAddress(), "https://api.example.com");
        QCOMPARE(QSettings().value(AppSettings::proxyBaseURLKey).toString(), "https://api.example.com");

        // A change made elsewhere shows in the field.
        rig.settings.setProxyBaseURL(fake);
        // Works because the successful commit ended the edit; with an edit pending, the field
        // would have kept its own text.
        QCOMPARE(page.serverAddress(), fake);
    }

    // Leaving the page keeps a usable address that was typed but not committed, and drops
    // an unusable one.
    void leavingThePageWithATypedAddress()
    {
        Rig rig;
        const QString fake = rig.account.service.baseURL();
        // Reopening destroys the page with this draft in it. The new page shows the saved address,
        // so the draft was neither stored nor carried over.
        rig.page->editServerAddress("https:");
        rig.open();
        QCOMPARE(rig.settings.proxyBaseURL(), fake);
        QCOMPARE(rig.page->serverAddress(), fake);

        // This time the draft is usable, and destroying the page is all it takes to save it; no
        // commit is called.
        rig.page->editServerAddress("https://stt.example.org");
        rig.page.reset();
        QCOMPARE(rig.settings.proxyBaseURL(), "https://stt.example.org");
    }

    // Preferred languages in catalogue order, without Auto-detect; the add menu holds the rest.
    void preferredLanguages()
    {
        Rig rig;
        SettingsViewModel &page = *rig.page;
        const std::size_t catalogue = WhisperTranscriber::availableLanguages().size() - 1; // without Auto-detect
        QVERIFY(page.preferredLanguages().isEmpty());
        QCOMPARE(page.noLanguagesText(), "No languages added");
        QCOMPARE(std::size_t(page.unselectedLanguages().size()), catalogue);
        QVERIFY(page.addLanguageEnabled());
        QVERIFY(!rig.column(page.unselectedLanguages(), "code").contains("auto"));

        QSignalSpy changed(&page, &SettingsViewModel::languagesChanged);
        // The languages are added as ru, de, en, so the English, German, Russian order expected
        // below can only come from the catalogue.
        page.addLanguage("ru");
        QCOMPARE(rig.preferred(), QStringList{"Russian"});
        // A single row is also the last one, so it has no divider.
        QCOMPARE(rig.column(page.preferredLanguages(), "divider"), QStringList{"false"});
        page.addLanguage("de");
        page.addLanguage("en");
        QCOMPARE(changed.count(), 3);
        QCOMPARE(rig.preferred(), (QStringList{"English", "German", "Russian"}));
        QCOMPARE(rig.column(page.preferredLanguages(), "divider"), (QStringList{"true", "true", "false"}));
        QCOMPARE(rig.column(page.preferredLanguages(), "removeHelp").first(), "Remove English");
        QCOMPARE(std::size_t(page.unselectedLanguages().size()), catalogue - 3);
        QVERIFY(!rig.column(page.unselectedLanguages(), "code").contains("de"));
        // The codes are kept as a set, whose order is not fixed, so they are sorted before
        // comparing.
        QCOMPARE(sortedCodes(AppSettings().storedPreferredLanguageCodes()), (QStringList{"de", "en", "ru"}));
        // The three preferred languages and Auto-detect.
        QCOMPARE(rig.whisper->languagesForPicker().size(), std::size_t(4));

        // Auto-detect and unknown codes are not languages to prefer.
        page.addLanguage("auto");
        page.addLanguage("xx");
        // Still three: neither code was taken.
        QCOMPARE(rig.preferred().size(), 3);

        page.removeLanguage("de");
        page.removeLanguage("en");
        page.removeLanguage("ru");
        QVERIFY(page.preferredLanguages().isEmpty());
        // With no preference left, the transcription picker offers the whole catalogue again: the
        // languages counted above plus Auto-detect.
        QCOMPARE(rig.whisper->languagesForPicker().size(), catalogue + 1);
    }

    // A set of Auto-detect alone reads as empty: no language listed, all of them to add, and
    // every language in the menus with Auto-detect once.
    void aSetOfAutoDetectAloneIsEmpty()
    {
        Rig rig;
        // Set on the transcriber directly, since the page's addLanguage refuses "auto" and could
        // not produce this state.
        rig.whisper->setPreferredLanguageCodes({"auto"});
        QVERIFY(rig.page->preferredLanguages().isEmpty());
        QCOMPARE(std::size_t(rig.page->unselectedLanguages().size()), WhisperTranscriber::availableLanguages().size() - 1);
        const auto picker = rig.whisper->languagesForPicker();
        QCOMPARE(picker.size(), WhisperTranscriber::availableLanguages().size());
        // Having "auto" in the set must not list it a second time beside the picker's own entry.
        QCOMPARE(std::count_if(picker.begin(), picker.end(), [](const auto &language) { return language.code == "auto"; }),
                 std::ptrdiff_t(1));
    }

    // The set includes "auto" as well, so the page has to leave it out by itself: the preferred
    // rows number one less than the catalogue, and nothing is left to add.
    void everyLanguagePreferredDisablesTheMenu()
    {
        Rig rig;
        QSet<QString> all;
        for (const auto &language : WhisperTranscriber::availableLanguages())
            all.insert(language.code);
        rig.whisper->setPreferredLanguageCodes(all);
        QVERIFY(rig.page->unselectedLanguages().isEmpty());
        QVERIFY(!rig.page->addLanguageEnabled());
        QCOMPARE(std::size_t(rig.page->preferredLanguages().size()), WhisperTranscriber::availableLanguages().size() - 1);
    }

    // The term is added to the store and not through the page, so the section can only learn of it
    // by following the same store. Its app, the first to appear, becomes the selected one without
    // a choice being made.
    void theVocabularySectionIsTheStores()
    {
        Rig rig;
        VocabularySectionViewModel *section = rig.page->vocabulary();
        QVERIFY(section);
        QVERIFY(!section->hasApps());
        rig.vocabulary.add("Plasma", "org.kde.kate");
        QTRY_VERIFY(section->hasApps());
        QCOMPARE(section->selectedBundleID(), std::optional<std::string>("org.kde.kate"));
    }

private:
    // Takes the list by value, so sorting does not touch the caller's copy.
    static QStringList sortedCodes(QStringList codes)
    {
        codes.sort();
        return codes;
    }
};

// A core application is enough, since the page is a plain QObject and no window is opened; it
// still supplies the event loop that the waiting checks need.
QTEST_GUILESS_MAIN(SettingsViewModelTest)
#include "SettingsViewModel_test.moc"

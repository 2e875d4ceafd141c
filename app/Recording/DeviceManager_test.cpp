/*
 * Tests the device manager mostly against a fake audio system whose devices and default each test
 * sets, and in two tests against a PulseAudio server. The manager reads the stored choice and
 * lists the devices in its constructor, so a test prepares both before creating it. Later changes
 * arrive through a queued call, so tests run the event loop before checking them. Expected log
 * lines are read back from a memory sink that all tests share.
 */
#include "Recording/DeviceManager.h"

#include <algorithm>

#include <QCoreApplication>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include "Log/Log.h"
#include "Recording/FakeAudioDeviceSystem.h"
#include "Recording/PulseAudioDeviceSystem.h"
#include "Settings/AppSettings.h"
#include "testing/PulseTestTools.h"
#include "testing/TemporaryFolder.h"

namespace vesk {

namespace {

// The ids, 3 here, 2 and 5 below, reappear in the expected log lines, as in "Built-in Audio[3]".
const AudioInputDevice builtInMic{3, QStringLiteral("alsa_input.pci-0000_00_1f.3.analog-stereo"), QStringLiteral("Built-in Audio"), true};
const AudioInputDevice usbMic{2, QStringLiteral("alsa_input.usb-Blue_Yeti"), QStringLiteral("Yeti"), false};
const AudioInputDevice webcamMic{5, QStringLiteral("alsa_input.usb-Webcam"), QStringLiteral("Webcam"), false};

// Compares uids alone, since a real server hands out ids the test cannot know beforehand.
bool listed(const DeviceManager &manager, const QString &uid)
{
    return std::any_of(manager.devices().begin(), manager.devices().end(),
                       [&](const AudioInputDevice &d) { return d.uid == uid; });
}

} // namespace

// Qt Test runs each private slot as a test, except that initTestCase() runs once at the start,
// init() runs before every test, and a slot ending in _data supplies the rows for the test it is
// named after. A new helper therefore belongs in the plain private section.
class DeviceManagerTest : public QObject {
    Q_OBJECT

private:
    // Holds the settings file, so the tests leave the user's own settings alone; the folder is
    // deleted with this object.
    QTemporaryDir settingsFolder;
    std::shared_ptr<log::MemorySink> logs = std::make_shared<log::MemorySink>();
    std::shared_ptr<FakeAudioDeviceSystem> system;
    std::unique_ptr<AppSettings> settings;

    // Keeps only the manager's lines, because other loggers may write to the same sink.
    std::vector<std::string> messages()
    {
        std::vector<std::string> result;
        for (const log::Entry &entry : logs->entries())
            if (entry.logger == "com.getvesk.recording/DeviceManager")
                result.push_back(entry.message);
        return result;
    }

private slots:
    void initTestCase()
    {
        // A default-constructed QSettings picks its file from these two names, so they are set
        // before the first one is made. The path comes before it too, as setPath() does not affect
        // QSettings objects that already exist.
        QCoreApplication::setOrganizationName(QStringLiteral("Vesk"));
        QCoreApplication::setApplicationName(QStringLiteral("Vesk"));
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settingsFolder.path());
        settings = std::make_unique<AppSettings>();
        log::addSink(logs);
    }

    void init()
    {
        // Removes the choice the previous test stored; otherwise the first-start tests would find
        // one and choose nothing themselves.
        QSettings().clear();
        logs->clear();
        system = std::make_shared<FakeAudioDeviceSystem>();
    }

    void firstStartChoosesTheBuiltInDeviceAndStoresIt()
    {
        // The USB microphone comes first, so the result shows that the built-in flag decides and
        // not the position.
        system->devices = {usbMic, builtInMic};
        DeviceManager manager(system, *settings);

        QCOMPARE(manager.devices(), QList<AudioInputDevice>({usbMic, builtInMic}));
        QCOMPARE(manager.selectedDeviceUID(), builtInMic.uid);
        QCOMPARE(QSettings().value("selectedMicrophoneUID").toString(), builtInMic.uid);
        QCOMPARE(manager.deviceForCapture(), std::optional(builtInMic));
        // The first line still says nil because the constructor lists the devices before it
        // chooses. With nothing chosen, nothing counts as missing either.
        QCOMPARE(messages(), (std::vector<std::string>{
            "device list changed: added=[Yeti[2],Built-in Audio[3]] removed=[] idChanged=[] selectedUID=nil selectedMissing=false",
            "selected uid=alsa_input.pci-0000_00_1f.3.analog-stereo id=3"}));
    }

    void firstStartWithoutBuiltInDeviceChoosesNothing()
    {
        system->devices = {usbMic, webcamMic};
        // The default is second in the list, so getting it below shows that it wins over the first
        // listed device. It is used for capture without becoming the stored choice.
        system->defaultInputUid = webcamMic.uid;
        DeviceManager manager(system, *settings);

        QVERIFY(manager.selectedDeviceUID().isNull());
        QVERIFY(!QSettings().contains("selectedMicrophoneUID"));
        QCOMPARE(manager.deviceForCapture(), std::optional(webcamMic));
    }

    void emptyListLogsNothing()
    {
        // The fake is as init() left it, with no devices, so comparing the old and new lists finds
        // no difference to log.
        DeviceManager manager(system, *settings);
        QVERIFY(manager.devices().isEmpty());
        QCOMPARE(manager.deviceForCapture(), std::nullopt);
        QVERIFY(messages().empty());
    }

    void captureDeviceFallsBackInOrder_data()
    {
        QTest::addColumn<QList<AudioInputDevice>>("devices");
        QTest::addColumn<QString>("defaultInput");
        QTest::addColumn<QString>("expected");

        const QString missing = QStringLiteral("alsa_input.usb-Unplugged");
        // The test below stores the USB microphone as the choice for every row. Here the default
        // is the webcam, so the row shows that the choice beats the default.
        QTest::newRow("chosen device listed") << QList{usbMic, builtInMic, webcamMic} << webcamMic.uid << usbMic.uid;
        // The built-in device is listed first and still loses to the default.
        QTest::newRow("chosen missing: system default") << QList{builtInMic, webcamMic} << webcamMic.uid << webcamMic.uid;
        // The webcam is first in the list, so taking the built-in device shows that its flag
        // counts before position.
        QTest::newRow("default not listed: first built-in") << QList{webcamMic, builtInMic} << missing << builtInMic.uid;
        QTest::newRow("default is a monitor: first built-in")
            << QList{webcamMic, builtInMic} << QStringLiteral("alsa_output.pci.analog-stereo.monitor") << builtInMic.uid;
        QTest::newRow("no default, no built-in: first listed") << QList{webcamMic} << QString() << webcamMic.uid;
        QTest::newRow("nothing listed") << QList<AudioInputDevice>{} << webcamMic.uid << QString();
    }

    void captureDeviceFallsBackInOrder()
    {
        QFETCH(QList<AudioInputDevice>, devices);
        QFETCH(QString, defaultInput);
        QFETCH(QString, expected);
        QSettings().setValue("selectedMicrophoneUID", usbMic.uid);
        system->devices.assign(devices.begin(), devices.end());
        // A null string in the row stands for "no default"; the fake then keeps the value it was
        // created with.
        if (!defaultInput.isNull())
            system->defaultInputUid = defaultInput;

        DeviceManager manager(system, *settings);
        QCOMPARE(manager.selectedDeviceUID(), usbMic.uid);
        const auto device = manager.deviceForCapture();
        // No device becomes a null string, which matches the expected value of the "nothing
        // listed" row.
        QCOMPARE(device ? device->uid : QString(), expected);
    }

    void unpluggedChoiceComesBackWithoutUserAction()
    {
        QSettings().setValue("selectedMicrophoneUID", usbMic.uid);
        system->devices = {builtInMic};
        DeviceManager manager(system, *settings);
        QCOMPARE(manager.selectedDevice(), std::nullopt);
        QCOMPARE(messages().back(),
                 "device list changed: added=[Built-in Audio[3]] removed=[] idChanged=[] "
                 "selectedUID=alsa_input.usb-Blue_Yeti selectedMissing=true");
        QSignalSpy devicesChanged(&manager, &DeviceManager::devicesChanged);
        QSignalSpy selectionChanged(&manager, &DeviceManager::selectedDeviceUIDChanged);

        // Same uid as the stored choice but id 7 instead of 2: the choice must be found by uid and
        // returned with the new id.
        const AudioInputDevice pluggedIn{7, usbMic.uid, usbMic.name, false};
        system->changeDevices({builtInMic, pluggedIn});
        // The refresh is queued, so the macro runs the event loop until the signal has been
        // counted.
        QTRY_COMPARE(devicesChanged.count(), 1);
        QCOMPARE(manager.selectedDevice(), std::optional(pluggedIn));
        QCOMPARE(manager.deviceForCapture(), std::optional(pluggedIn));
        // The choice was the same uid throughout, so its observers hear nothing although the
        // device came back.
        QCOMPARE(selectionChanged.count(), 0);
        QCOMPARE(messages().back(),
                 "device list changed: added=[Yeti[7]] removed=[] idChanged=[] "
                 "selectedUID=alsa_input.usb-Blue_Yeti selectedMissing=false");

        system->changeDevices({builtInMic});
        QTRY_COMPARE(devicesChanged.count(), 2);
        QCOMPARE(manager.selectedDeviceUID(), usbMic.uid);
        QCOMPARE(messages().back(),
                 "device list changed: added=[] removed=[Yeti[7]] idChanged=[] "
                 "selectedUID=alsa_input.usb-Blue_Yeti selectedMissing=true");
    }

    void replacementForALostMicrophone()
    {
        const AudioInputDevice secondBuiltIn{8, QStringLiteral("alsa_input.platform-dmic"), QStringLiteral("Digital Mic"), true};
        // One loss during a recording: the choice before it, what is listed afterwards, and the
        // expected replacement and choice. The name is printed when a check fails.
        struct Case {
            const char *name;
            QList<AudioInputDevice> listedAfterLoss;
            AudioInputDevice lost;
            QString chosenBefore;
            std::optional<AudioInputDevice> replacement;
            QString chosenAfter;
        };
        // In the second row the webcam is chosen but the USB microphone is lost, so the built-in
        // device is returned while the choice stays. In the fourth row the lost device is still
        // listed first and must be passed over for the second built-in one.
        const Case cases[] = {
            {"chosen USB microphone unplugged", {builtInMic}, usbMic, usbMic.uid, builtInMic, builtInMic.uid},
            {"a microphone other than the chosen one", {builtInMic, webcamMic}, usbMic, webcamMic.uid, builtInMic,
             webcamMic.uid},
            {"no built-in device left", {webcamMic}, usbMic, usbMic.uid, std::nullopt, usbMic.uid},
            {"the built-in device itself is lost", {builtInMic, secondBuiltIn}, builtInMic, builtInMic.uid,
             secondBuiltIn, secondBuiltIn.uid},
            {"nothing listed", {}, builtInMic, builtInMic.uid, std::nullopt, builtInMic.uid},
        };
        for (const Case &c : cases) {
            QSettings().setValue("selectedMicrophoneUID", c.chosenBefore);
            system->devices = {c.lost, webcamMic};
            DeviceManager manager(system, *settings);
            // The list has not heard of the loss yet: the replacement looks again.
            system->devices.assign(c.listedAfterLoss.begin(), c.listedAfterLoss.end());
            QVERIFY2(manager.replacementFor(c.lost) == c.replacement, c.name);
            QVERIFY2(manager.selectedDeviceUID() == c.chosenAfter, c.name);
            QVERIFY2(QSettings().value("selectedMicrophoneUID").toString() == c.chosenAfter, c.name);
        }
    }

    void changedIdIsLogged()
    {
        system->devices = {builtInMic, usbMic};
        DeviceManager manager(system, *settings);
        QSignalSpy devicesChanged(&manager, &DeviceManager::devicesChanged);
        // The uid stays and the id goes from 2 to 9, so the device counts as neither added nor
        // removed and is logged as [2→9].
        system->changeDevices({builtInMic, AudioInputDevice{9, usbMic.uid, usbMic.name, false}});
        QTRY_COMPARE(devicesChanged.count(), 1);
        QCOMPARE(messages().back(), "device list changed: added=[] removed=[] idChanged=[Yeti[2→9]] "
                                    "selectedUID=alsa_input.pci-0000_00_1f.3.analog-stereo selectedMissing=false");
    }

    void unchangedListNotifiesNobody()
    {
        system->devices = {builtInMic, usbMic};
        DeviceManager manager(system, *settings);
        // Construction has already logged its own lines, so the check compares against this count
        // and not against zero.
        const std::size_t logged = messages().size();
        QSignalSpy devicesChanged(&manager, &DeviceManager::devicesChanged);
        system->changeDevices({builtInMic, usbMic});
        // Gives a queued refresh the chance to run; without this the checks below would pass
        // before anything could have happened.
        QCoreApplication::processEvents();
        QTest::qWait(20);
        QCOMPARE(devicesChanged.count(), 0);
        QCOMPARE(messages().size(), logged);
    }

    void selectingAnUnlistedDeviceStoresIt()
    {
        system->devices = {builtInMic};
        DeviceManager manager(system, *settings);
        QSignalSpy selectionChanged(&manager, &DeviceManager::selectedDeviceUIDChanged);

        // This uid is not in the list, so it is stored and logged with id 0, while capture falls
        // back to the built-in device.
        manager.select(QStringLiteral("bluez_source.00_11_22"));
        QCOMPARE(selectionChanged.count(), 1);
        QCOMPARE(QSettings().value("selectedMicrophoneUID").toString(), QStringLiteral("bluez_source.00_11_22"));
        QCOMPARE(messages().back(), "selected uid=bluez_source.00_11_22 id=0");
        QCOMPARE(manager.deviceForCapture(), std::optional(builtInMic));

        // Choosing the same uid again must not signal a second time.
        manager.select(QStringLiteral("bluez_source.00_11_22"));
        QCOMPARE(selectionChanged.count(), 1);
    }

    void stopsListeningWhenDestroyed()
    {
        {
            // The inner block ends the manager's life while the fake is still there to be asked
            // about its listener.
            DeviceManager manager(system, *settings);
            QVERIFY(system->hasListener());
        }
        QVERIFY(!system->hasListener());
    }

    void followsTheSourcesOfTheAudioServer()
    {
        // Needs a running server whose default source is test_mic. The monitor of test_speaker
        // carries playback and must be left out of the list.
        DeviceManager manager(std::make_shared<PulseAudioDeviceSystem>(), *settings);
        QVERIFY(listed(manager, QStringLiteral("test_mic")));
        QVERIFY(!listed(manager, QStringLiteral("test_speaker.monitor")));
        QCOMPARE(manager.deviceForCapture()->uid, QStringLiteral("test_mic"));   // the server's default source

        // Loading this module makes a new source appear, as if a microphone were plugged in. The
        // optional lets the test unload it midway with reset().
        std::optional<vesk::testing::LoadedModule> source(std::in_place, "module-remap-source",
            "source_name=plug_mic master=test_mic_feed.monitor channels=1 "
            "'source_properties=\"device.description=Plug_Mic\"'");
        QTRY_VERIFY(listed(manager, QStringLiteral("plug_mic")));
        // The text stops at the bracket because the server assigns the id.
        QVERIFY(messages().back().find("added=[Plug_Mic[") != std::string::npos);

        source.reset();
        QTRY_VERIFY(!listed(manager, QStringLiteral("plug_mic")));
        QVERIFY(messages().back().find("removed=[Plug_Mic[") != std::string::npos);
    }

    void failedListenerRegistrationLeavesTheListAsItIs()
    {
        // The constructor goes on when registration fails, and listing by hand must still work.
        system->listenerRegistrationFails = true;
        system->devices = {builtInMic};
        DeviceManager manager(system, *settings);
        QCOMPARE(manager.devices().size(), 1);
        manager.refresh();
        QCOMPARE(manager.devices().size(), 1);
    }

    // A listener the system cannot watch with yet is kept and called later: the manager
    // follows from then on, and takes the listener back when it goes.
    void listenerKeptWhileTheSystemCannotWatchIsFollowedAndRemoved()
    {
        system->listenerRegistrationFails = true;
        system->devices = {builtInMic};
        {
            DeviceManager manager(system, *settings);
            // The fake still calls the listener it kept, so the new list must arrive without
            // refresh() being called here.
            system->changeDevices({builtInMic, usbMic});
            QTRY_COMPARE(manager.devices(), QList<AudioInputDevice>({builtInMic, usbMic}));
        }
        QVERIFY(!system->hasListener());
    }

    void followsTheSourcesOfAnAudioServerThatHungAtFirst()
    {
        const vesk::testing::TemporaryFolder folder;
        vesk::testing::OwnPulseServer server(folder.path() / "pulse");
        auto pulse = std::make_shared<PulseAudioDeviceSystem>();
        // Frozen after the device system is made but before the manager asks for devices, so the
        // first listing comes back empty.
        server.freeze();
        DeviceManager manager(pulse, *settings);
        QVERIFY(manager.devices().isEmpty());

        server.thaw();
        // Nothing here calls refresh(), so the list can fill only through the listener. The limit
        // is raised from the macro's usual five seconds to give the connection time to recover.
        QTRY_VERIFY_WITH_TIMEOUT(listed(manager, QStringLiteral("test_mic")), 15000);
        // A source added after the recovery shows that later changes are followed too, not just
        // the first list. Declared after the server, it is unloaded while the server still exists.
        vesk::testing::LoadedModule source("module-remap-source",
            "source_name=plug_mic master=test_mic_feed.monitor channels=1 "
            "'source_properties=\"device.description=Plug_Mic\"'");
        QTRY_VERIFY(listed(manager, QStringLiteral("plug_mic")));
    }
};

} // namespace vesk

// Provides a QCoreApplication, which the queued calls need, without requiring a display.
QTEST_GUILESS_MAIN(vesk::DeviceManagerTest)
#include "DeviceManager_test.moc"

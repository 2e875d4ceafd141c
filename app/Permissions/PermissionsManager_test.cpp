/*
 * Runs PermissionsManager against a fake backend whose availability each test sets, and checks the
 * statuses it derives and the signals it sends. make() hands the backend over to the manager but
 * keeps a raw pointer, through which a test changes availability or reads call counts. A changed
 * availability shows in the manager only after refresh(), so the tests call that before they
 * compare. The table test covers combinations of availability and requests; the others cover
 * signals, the accessibility request and the calls passed on to the backend.
 */
#include <QSignalSpy>
#include <QTest>

#include "Permissions/FakePermissionBackend.h"
#include "Permissions/PermissionsManager.h"

using namespace vesk;

// Needed for addColumn and QFETCH to carry the enum. The macro specialises a Qt template, so it
// stands outside every namespace and names the type in full.
Q_DECLARE_METATYPE(vesk::PermissionStatus)

namespace {

// The manager owns the backend, so `backend` is valid only as long as `manager` lives.
struct Made {
    FakePermissionBackend *backend;
    std::unique_ptr<PermissionsManager> manager;
};

Made make(PermissionAvailability availability)
{
    auto backend = std::make_unique<FakePermissionBackend>();
    backend->availability = availability;
    // Taken before the move below, which leaves `backend` null.
    FakePermissionBackend *raw = backend.get();
    return {raw, std::make_unique<PermissionsManager>(std::move(backend))};
}

} // namespace

class PermissionsManagerTest : public QObject {
    Q_OBJECT

private slots:
    void statusMatrix_data()
    {
        // The values in each row must follow the order of these columns, and the names must match
        // the QFETCH calls in statusMatrix(): three availabilities, two requests, three expected
        // statuses and the expected total.
        QTest::addColumn<bool>("microphone");
        QTest::addColumn<bool>("systemAudio");
        QTest::addColumn<bool>("keyboard");
        QTest::addColumn<bool>("screenRequested");
        QTest::addColumn<bool>("accessibilityRequested");
        QTest::addColumn<PermissionStatus>("expectedMicrophone");
        QTest::addColumn<PermissionStatus>("expectedScreen");
        QTest::addColumn<PermissionStatus>("expectedAccessibility");
        QTest::addColumn<bool>("allGranted");

        using S = PermissionStatus;
        QTest::newRow("nothing available, nothing asked")
            << false << false << false << false << false << S::denied << S::notDetermined << S::notDetermined << false;
        QTest::newRow("nothing available, both asked")
            << false << false << false << true << true << S::denied << S::denied << S::denied << false;
        // The two unavailable grants differ only in the request: screen was asked for and reads
        // denied, accessibility was not and reads notDetermined.
        QTest::newRow("only screen asked") << true << false << false << true << false << S::granted << S::denied
                                           << S::notDetermined << false;
        QTest::newRow("only accessibility asked") << true << false << false << false << true << S::granted
                                                  << S::notDetermined << S::denied << false;
        QTest::newRow("everything available") << true << true << true << false << false << S::granted << S::granted
                                              << S::granted << true;
        QTest::newRow("everything available after asking")
            << true << true << true << true << true << S::granted << S::granted << S::granted << true;
        // One missing grant is enough to make the total false, even with the other two granted.
        QTest::newRow("no microphone") << false << true << true << false << false << S::denied << S::granted
                                       << S::granted << false;
        QTest::newRow("no X11") << true << true << false << false << false << S::granted << S::granted
                                << S::notDetermined << false;
    }
    void statusMatrix()
    {
        QFETCH(bool, microphone);
        QFETCH(bool, systemAudio);
        QFETCH(bool, keyboard);
        QFETCH(bool, screenRequested);
        QFETCH(bool, accessibilityRequested);
        QFETCH(PermissionStatus, expectedMicrophone);
        QFETCH(PermissionStatus, expectedScreen);
        QFETCH(PermissionStatus, expectedAccessibility);
        QFETCH(bool, allGranted);

        // The braces fill PermissionAvailability by position, so the order has to stay microphone,
        // system audio, keyboard control.
        auto [backend, manager] = make({microphone, systemAudio, keyboard});
        QCOMPARE(backend->probeCount, 1); // the constructor reads the grants at once
        // Both requests come before the last refresh(), so that the statuses compared below were
        // read with the requests already in place.
        manager->setScreenRequestedThisSession(screenRequested);
        if (accessibilityRequested)
            manager->requestAccessibility();
        manager->refresh();

        QCOMPARE(manager->microphone(), expectedMicrophone);
        QCOMPARE(manager->screenRecording(), expectedScreen);
        QCOMPARE(manager->accessibility(), expectedAccessibility);
        QCOMPARE(manager->allPermissionsGranted(), allGranted);
    }

    void refreshWithNothingChangedNotifiesNobody()
    {
        // Only system audio is missing, so a single change later can turn both the screen grant
        // and the total.
        auto [backend, manager] = make({true, false, true});
        // The spies are attached after construction, so signals from the constructor's own reading
        // are not counted.
        QSignalSpy microphone(manager.get(), &PermissionsManager::microphoneChanged);
        QSignalSpy screen(manager.get(), &PermissionsManager::screenRecordingChanged);
        QSignalSpy accessibility(manager.get(), &PermissionsManager::accessibilityChanged);
        QSignalSpy all(manager.get(), &PermissionsManager::allPermissionsGrantedChanged);
        manager->refresh();
        manager->refresh();
        QCOMPARE(microphone.count() + screen.count() + accessibility.count() + all.count(), 0);

        // Screen recording goes from notDetermined to granted and the total from false to true:
        // one signal each, none for the other two.
        backend->availability.systemAudio = true;
        manager->refresh();
        QCOMPARE(screen.count(), 1);
        QCOMPARE(all.count(), 1);
        QVERIFY(manager->allPermissionsGranted());
        QCOMPARE(microphone.count() + accessibility.count(), 0);
    }

    void requestingAccessibilityTurnsItDeniedAtOnceThenGrantedOnceAvailable()
    {
        auto [backend, manager] = make({true, true, false});
        QCOMPARE(manager->accessibility(), PermissionStatus::notDetermined);
        manager->requestAccessibility();
        QVERIFY(manager->accessibilityRequestedThisSession());
        QCOMPARE(manager->accessibility(), PermissionStatus::denied);
        // Availability outweighs the earlier request: the same manager goes from denied to
        // granted.
        backend->availability.keyboardControl = true;
        manager->refresh();
        QCOMPARE(manager->accessibility(), PermissionStatus::granted);
    }

    void settingsAndRelaunchGoToTheBackend()
    {
        auto [backend, manager] = make({});
        manager->openSettings(PermissionKind::screenRecording);
        manager->openSettings(PermissionKind::accessibility);
        // Comparing the whole vector checks the order and the number of calls as well as the
        // kinds.
        QCOMPARE(backend->openedSettings,
                 (std::vector<PermissionKind>{PermissionKind::screenRecording, PermissionKind::accessibility}));
        manager->quitAndRelaunch();
        QCOMPARE(backend->relaunchCount, 1);
    }
};

// Runs with a QCoreApplication, so the test needs no display.
QTEST_GUILESS_MAIN(PermissionsManagerTest)
#include "PermissionsManager_test.moc"

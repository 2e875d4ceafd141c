/*
 * Tests the shell's view models against a fake permission backend, then loads the real QML on top
 * of them. A test sets the stored settings, builds a Services with the permissions it wants, and
 * puts the view models under test over those shared services. Later changes are made in the fake
 * backend and become visible after a refresh. Order matters: the onboarding flag is written before
 * the gate is built, and the settings are cleared between tests. Results that arrive on a later
 * turn of the event loop are awaited with QTRY macros or a short wait.
 */
#include <QFile>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QNetworkAccessManager>
#include <QPointer>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>

#include "Cloud/AuthManager.h"
#include "Cloud/FakeSecretStore.h"
#include "Permissions/FakePermissionBackend.h"
#include "Permissions/PermissionsManager.h"
#include "Settings/AppSettings.h"
#include "testing/AppEnvironment.h"
#include "UI/Dictation/DictationOverlayPolicy.h"
#include "UI/Imports/ImportNotifications.h"
#include "UI/Shell/AppMenuViewModel.h"
#include "Recording/FakeAudioDeviceSystem.h"
#include "UI/Shell/MainWindowViewModel.h"
#include "testing/OnboardingFixture.h"
#include "UI/Shell/PermissionsGateViewModel.h"
#include "UI/Shell/RootGateViewModel.h"
#include "UI/Shell/UpdaterViewModel.h"
#include "Updates/UpdateChecker.h"

using namespace vesk;
using Branch = RootGateViewModel::Branch;
using StatusArea = PermissionRowViewModel::StatusArea;

namespace {

/// The services the screens stand on, with a fake permission backend and no update feed.
struct Services {
    // Not owned: it points into permissions, which keeps the backend alive. Tests use it to change
    // the answers and to read the recorded calls.
    FakePermissionBackend *backend;
    std::unique_ptr<PermissionsManager> permissions;
    QNetworkAccessManager network;
    // Takes the address of network, and updater takes that of checker, so the three must stay
    // declared in this order. The empty URL leaves the checker without a feed; tests emit its
    // signals themselves.
    UpdateChecker checker{QUrl(), QStringLiteral("1.0.0"), &network};
    UpdaterViewModel updater{&checker};
    ImportNotifications notifications;
    AppSettings settings;

    explicit Services(PermissionAvailability availability = {})
    {
        auto fake = std::make_unique<FakePermissionBackend>();
        // Set before the manager is built, so the manager's first look at the backend already
        // finds the wanted answers.
        fake->availability = availability;
        // The raw pointer has to be taken before the move below empties fake.
        backend = fake.get();
        permissions = std::make_unique<PermissionsManager>(std::move(fake));
    }
};

// The order is microphone, system audio, keyboard control, as in the columns of gateBranches.
constexpr PermissionAvailability allAvailable{true, true, true};

} // namespace

class ViewModelsTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // init() wipes the default QSettings, so the test settings must be in place before the
        // first test runs.
        testing::useAppTestSettings();
    }
    // Qt Test runs this before each test function and each data row, so an onboardingDone flag
    // stored by one row cannot reach the next.
    void init() { QSettings().clear(); }

    // The rows fix the order of the decisions. Unfinished onboarding wins even when all
    // permissions are granted, as the second row shows, and after onboarding a single missing
    // permission is enough for the permissions gate.
    void gateBranches_data()
    {
        QTest::addColumn<bool>("onboardingDone");
        QTest::addColumn<bool>("microphone");
        QTest::addColumn<bool>("systemAudio");
        QTest::addColumn<bool>("keyboard");
        QTest::addColumn<Branch>("expected");
        QTest::newRow("first launch, nothing granted") << false << false << false << false << Branch::Onboarding;
        QTest::newRow("first launch, all granted") << false << true << true << true << Branch::Onboarding;
        QTest::newRow("no microphone") << true << false << true << true << Branch::PermissionsGate;
        QTest::newRow("no system audio") << true << true << false << true << Branch::PermissionsGate;
        QTest::newRow("no X11") << true << true << true << false << Branch::PermissionsGate;
        QTest::newRow("all granted") << true << true << true << true << Branch::MainWindow;
    }
    void gateBranches()
    {
        QFETCH(bool, onboardingDone);
        QFETCH(bool, microphone);
        QFETCH(bool, systemAudio);
        QFETCH(bool, keyboard);
        QFETCH(Branch, expected);
        // A first launch is tested with the key absent rather than stored as false.
        if (onboardingDone)
            QSettings().setValue(QStringLiteral("onboardingDone"), true);
        // Built after the flag is stored, so that neither the settings nor the gate can start from
        // an older value.
        Services services({microphone, systemAudio, keyboard});
        RootGateViewModel gate(*services.permissions, services.settings);
        QCOMPARE(gate.branch(), expected);
    }

    // Walks one gate through its life: onboarding, permissions gate, main window and back to the
    // permissions gate. Each step must emit branchChanged exactly once, so the expected count goes
    // from 1 to 3.
    void gateFollowsOnboardingAndPermissions()
    {
        Services services;
        RootGateViewModel gate(*services.permissions, services.settings);
        QSignalSpy spy(&gate, &RootGateViewModel::branchChanged);

        gate.completeOnboarding(); // "Get Started"
        // Finishing onboarding does not skip the permissions: nothing is granted yet, so the next
        // branch is the permissions gate.
        QCOMPARE(gate.branch(), Branch::PermissionsGate);
        // The flag is read through a separate QSettings, which shows that it was stored and not
        // merely held by the gate.
        QCOMPARE(QSettings().value(QStringLiteral("onboardingDone")).toBool(), true);
        QCOMPARE(spy.count(), 1);

        services.backend->availability = allAvailable;
        // The count is compared with an earlier reading because building the manager and the gate
        // may already have probed.
        const int probesBefore = services.backend->probeCount;
        gate.refreshPermissions(); // the application became active
        // One refresh costs exactly one probe, although three permissions are answered.
        QCOMPARE(services.backend->probeCount, probesBefore + 1);
        QCOMPARE(gate.branch(), Branch::MainWindow);
        QCOMPARE(spy.count(), 2);

        // The gate also works backwards: losing one permission takes the user out of the main
        // window.
        services.backend->availability.systemAudio = false; // withdrawn later
        gate.refreshPermissions();
        QCOMPARE(gate.branch(), Branch::PermissionsGate);
        QCOMPARE(spy.count(), 3);
    }

    // Follows the three rows from the first showing through two requests to the grants. The fake's
    // grant() leaves availability unchanged, so a row that has been asked for but is still missing
    // can be observed.
    void permissionRowsAndRestartOffer()
    {
        Services services({true, false, false});
        PermissionsGateViewModel page(*services.permissions);
        QCOMPARE(page.title(), QStringLiteral("Permissions Required"));
        QCOMPARE(page.subtitle(), QStringLiteral("Vesk needs access to the following before you can continue."));
        QCOMPARE(page.microphone()->title(), QStringLiteral("Microphone"));
        QCOMPARE(page.screen()->title(), QStringLiteral("Screen & System Audio"));
        QCOMPARE(page.screen()->description(), QStringLiteral("Captures audio from Zoom, Meet, and other apps."));
        QCOMPARE(page.accessibility()->title(), QStringLiteral("Accessibility"));
        QCOMPARE(page.accessibility()->description(),
                 QStringLiteral("Required for the dictation hotkey (hold Right Alt)."));

        // First showing: microphone granted, two "Grant" buttons, no restart offer.
        QCOMPARE(page.microphone()->statusArea(), StatusArea::GrantedMark);
        QCOMPARE(page.screen()->statusArea(), StatusArea::GrantButton);
        QCOMPARE(page.accessibility()->statusArea(), StatusArea::GrantButton);
        QVERIFY(!page.needsRestart());

        QSignalSpy restartSpy(&page, &PermissionsGateViewModel::needsRestartChanged);
        QSignalSpy microphoneSpy(page.microphone(), &PermissionRowViewModel::statusChanged);
        QSignalSpy screenSpy(page.screen(), &PermissionRowViewModel::statusChanged);
        QSignalSpy accessibilitySpy(page.accessibility(), &PermissionRowViewModel::statusChanged);
        // Asking turns the Grant button into Open Settings, because the permission is still
        // missing afterwards. That same state, requested but not available, is what makes the page
        // offer a restart.
        page.screen()->grant();
        QCOMPARE(page.screen()->statusArea(), StatusArea::OpenSettingsButton);
        QVERIFY(page.needsRestart());
        QCOMPARE(restartSpy.count(), 1);
        QCOMPARE(screenSpy.count(), 1); // each row follows its own grant only
        QCOMPARE(accessibilitySpy.count(), 0);

        page.accessibility()->grant();
        QCOMPARE(page.accessibility()->statusArea(), StatusArea::OpenSettingsButton);
        QCOMPARE(accessibilitySpy.count(), 1);
        QCOMPARE(screenSpy.count(), 1);
        QCOMPARE(microphoneSpy.count(), 0);
        QVERIFY(page.microphone()->iconSource().endsWith(QLatin1String("/mic.fill.svg")));
        // The grant happens outside the page, in the backend. Refreshing the manager is enough for
        // the row to follow, without any call on the page itself.
        services.backend->availability.keyboardControl = true;
        services.permissions->refresh();
        QCOMPARE(page.accessibility()->statusArea(), StatusArea::GrantedMark);
        QVERIFY(page.needsRestart()); // the screen condition still holds

        services.backend->availability.systemAudio = true;
        services.permissions->refresh();
        // With both requested permissions now available, nothing is left that a restart could
        // settle, so the offer is withdrawn.
        QVERIFY(!page.needsRestart());

        page.screen()->openSettings();
        page.restart();
        // Exactly one settings page was opened, the one for the row that was used. Neither of the
        // earlier grant() calls opened any.
        QCOMPARE(services.backend->openedSettings, std::vector<PermissionKind>{PermissionKind::screenRecording});
        QCOMPARE(services.backend->relaunchCount, 1);
    }

    // The microphone row differs from the other two: when missing, it starts at Open Settings
    // without a Grant step, and asking for it does not lead to a restart offer.
    void deniedMicrophoneOffersSettingsWithoutRestart()
    {
        Services services({false, false, false});
        PermissionsGateViewModel page(*services.permissions);
        QCOMPARE(page.microphone()->statusArea(), StatusArea::OpenSettingsButton);
        QVERIFY(!page.microphone()->granted());
        page.microphone()->grant();
        QVERIFY(!page.needsRestart());
    }

    // Pins the sidebar's order, titles and raw names together, since the selected index is a
    // position in this list.
    void sidebarSectionsInOrderWithTheirIcons()
    {
        Services services(allAvailable);
        MainWindowViewModel window(*services.permissions, services.updater, services.notifications);
        // Titles are for display and raw names are identifiers. The two lists run in parallel, so
        // entry 5 is "AI Integrations" here and "aiIntegrations" below.
        const QStringList titles{"Profile", "Dictation", "Recording", "Imports", "Models", "AI Integrations", "Settings"};
        const QStringList raw{"profile", "dictation", "recording", "imports", "models", "aiIntegrations", "settings"};
        const QVariantList sections = window.sections();
        QCOMPARE(sections.size(), titles.size());
        for (int i = 0; i < sections.size(); ++i) {
            const QVariantMap section = sections[i].toMap();
            QCOMPARE(section.value("title").toString(), titles[i]);
            QCOMPARE(section.value("rawValue").toString(), raw[i]);
            // The raw name must lead back to the section at the same position, so the lookup and
            // the list cannot drift apart.
            QCOMPARE(appSectionFromRawValue(raw[i]), allAppSections()[i].section);
            const QString icon = section.value("iconSource").toString();
            QVERIFY2(QFile::exists(icon.mid(3)), qPrintable(icon)); // "qrc:/…" → ":/…"
        }
        // The lookup is case-sensitive: "profile" is a raw name, while the title "Profile" finds
        // nothing.
        QVERIFY(!appSectionFromRawValue(QStringLiteral("Profile")));

        QCOMPARE(window.selectedIndex(), 0);
        QCOMPARE(window.pageTitle(), QStringLiteral("Profile"));
        // Indexes count from zero, so 5 is the sixth entry.
        window.setSelectedIndex(5);
        QCOMPARE(window.pageTitle(), QStringLiteral("AI Integrations"));
        window.setSelectedIndex(-1); // an empty selection shows the profile page
        QCOMPARE(window.pageTitle(), QStringLiteral("Profile"));
        // Only the prefix and the presence of more text are checked, so a new version number does
        // not break the test.
        QVERIFY(window.versionText().startsWith(QLatin1String("v")));
        QVERIFY(window.versionText().size() > 1);
    }

    // Checks that the menu command reaches the window through the shared ImportNotifications; the
    // menu is not given the window itself.
    void importCommandSelectsImportsThenOpensThePanel()
    {
        QSettings().setValue(QStringLiteral("onboardingDone"), true);
        Services services(allAvailable);
        MainWindowViewModel window(*services.permissions, services.updater, services.notifications);
        // The menu asks this gate whether the main window is showing, so onboarding and
        // permissions both have to be complete for the command to work.
        RootGateViewModel gate(*services.permissions, services.settings);
        QCOMPARE(gate.branch(), Branch::MainWindow);
        AppMenuViewModel menu(services.updater, services.notifications, gate);
        QCOMPARE(menu.importTitle(), QStringLiteral("Import for Transcription\u2026"));
        QCOMPARE(menu.checkForUpdatesTitle(), QStringLiteral("Check for Updates\u2026"));
        // Starts on Dictation, away from Imports, so that the command causes a real change of
        // selection.
        window.setSelectedIndex(1);

        QStringList order;
        connect(&window, &MainWindowViewModel::selectionChanged, this, [&] { order << "select"; });
        connect(&services.notifications, &ImportNotifications::openImportPanel, this, [&] { order << "panel"; });
        menu.importForTranscription();
        QCOMPARE(window.pageTitle(), QStringLiteral("Imports"));
        QCOMPARE(order, QStringList{"select"}); // the panel opens on a later turn
        // selectionChanged has fired by the time the call returns, while openImportPanel needs the
        // event loop, which this macro runs until the list matches.
        QTRY_COMPARE(order, (QStringList{"select", "panel"}));
    }

    // One row for each gate that can stand in front of the main window.
    void importCommandDoesNothingBehindTheGates_data()
    {
        QTest::addColumn<bool>("onboardingDone");
        QTest::newRow("onboarding") << false;
        QTest::newRow("permissions gate") << true;
    }
    void importCommandDoesNothingBehindTheGates()
    {
        QFETCH(bool, onboardingDone);
        QSettings().setValue(QStringLiteral("onboardingDone"), onboardingDone);
        // Each row leaves just one obstacle. With onboarding unfinished, all permissions are
        // granted; with onboarding done, none are. A pass therefore shows that either gate alone
        // blocks the command.
        Services services(onboardingDone ? PermissionAvailability{} : allAvailable);
        MainWindowViewModel window(*services.permissions, services.updater, services.notifications);
        RootGateViewModel gate(*services.permissions, services.settings);
        QVERIFY(gate.branch() != Branch::MainWindow);
        AppMenuViewModel menu(services.updater, services.notifications, gate);
        QSignalSpy panel(&services.notifications, &ImportNotifications::openImportPanel);
        menu.importForTranscription();
        // The panel signal would come on a later turn, so the loop has to run before a count of
        // zero means anything.
        QTest::qWait(20);
        QCOMPARE(window.pageTitle(), QStringLiteral("Profile"));
        QCOMPARE(panel.count(), 0);
    }

    // The selected section's page is made anew each time it is shown and when the window's
    // content is built again, which also selects the first section.
    void pagesAreMadeAfreshAndTheFirstSectionComesBack()
    {
        Services services(allAvailable);
        // Records each request to the factory in order, including those answered with null.
        QList<AppSection> made;
        MainWindowViewModel window(*services.permissions, services.updater, services.notifications,
                                   [&](AppSection section) -> std::unique_ptr<QObject> {
                                       made.append(section);
                                       // Only Recording gets a page, which lets the test cover
                                       // both a section with a page and one without.
                                       if (section != AppSection::recording)
                                           return nullptr;
                                       return std::make_unique<QObject>();
                                   });
        QSignalSpy pageChanged(&window, &MainWindowViewModel::pageChanged);
        // The enum's value serves as the sidebar index here, so the enum and the sidebar must keep
        // the same order.
        window.setSelectedIndex(static_cast<int>(AppSection::recording));
        QCOMPARE(window.pageKind(), QStringLiteral("recording"));
        // A QPointer turns null when its object is deleted, so it watches the page's lifetime
        // without prolonging it.
        QPointer<QObject> first = window.page();
        QVERIFY(first);
        window.setSelectedIndex(static_cast<int>(AppSection::imports));
        QVERIFY(!window.page());
        // The page kind describes the page and not the selection: Imports is selected, but with no
        // page the kind is empty.
        QCOMPARE(window.pageKind(), QString());
        // page() changes at once, but the old object is deleted on a later turn, hence the retry.
        QTRY_VERIFY(!first); // dropped once the QML let go
        window.setSelectedIndex(static_cast<int>(AppSection::recording));
        QPointer<QObject> second = window.page();
        QVERIFY(second);

        QSignalSpy contentShown(&window, &MainWindowViewModel::contentShown);
        // Takes the selection from Recording back to index 0 and asks the factory for the Profile
        // page.
        window.appeared(); // the content was built again, after the gates
        QCOMPARE(contentShown.count(), 1);
        QCOMPARE(window.selectedIndex(), 0);
        QCOMPARE(window.pageTitle(), QStringLiteral("Profile"));
        QTRY_VERIFY(!second);
        // The list begins with Recording, although Profile is selected from the start:
        // constructing the window makes no page. The second Recording entry shows that pages are
        // not cached.
        QCOMPARE(made, (QList<AppSection>{AppSection::recording, AppSection::imports, AppSection::recording,
                                          AppSection::profile}));
        // One signal for each of the four requests. appeared() changes the selection and rebuilds
        // the page, yet counts only once.
        QCOMPARE(pageChanged.count(), 4);
    }

    // Covers the footer's notice from absent, through found, to opened. The checker's signal is
    // emitted by hand, so no network is involved.
    void footerShowsVersionOrUpdateNotice()
    {
        Services services(allAvailable);
        MainWindowViewModel window(*services.permissions, services.updater, services.notifications);
        QCOMPARE(window.updateNoticeTitle(), QStringLiteral("Update available"));
        QCOMPARE(window.updateNoticeHelp(), QStringLiteral("A new version of Vesk is available. Click to install."));
        QVERIFY(!window.showsUpdateNotice());
        QCOMPARE(window.updateNoticeVersion(), QString());

        QSignalSpy spy(&window, &MainWindowViewModel::updateNoticeChanged);
        // The second argument tells whether the user asked for the check. False stands for a
        // background find, which is the kind the footer announces.
        emit services.checker.updateFound(UpdateInfo{QStringLiteral("2.0.1"), QUrl()}, false);
        QTRY_VERIFY(window.showsUpdateNotice());
        QCOMPARE(window.updateNoticeVersion(), QStringLiteral("v2.0.1"));
        emit services.checker.updateFound(UpdateInfo{QStringLiteral("2.0.2"), QUrl()}, true);
        // Gives the second signal time to arrive; without the wait the old version would still be
        // there simply because nothing had been delivered yet.
        QTest::qWait(20);
        QCOMPARE(window.updateNoticeVersion(), QStringLiteral("v2.0.1")); // user-initiated: ignored

        // Opening the notice also takes it down.
        window.openUpdateNotice();
        QVERIFY(!window.showsUpdateNotice());
        // Appearing and disappearing need at least one signal each; further ones are allowed.
        QVERIFY(spy.count() >= 2);
    }

    // Maps each dictation state to what the overlay does. A hide delay of 0 and no hide at all are
    // different answers: idle hides at once, while recording stays up until another state arrives.
    void overlayFollowsDictation_data()
    {
        QTest::addColumn<DictationStateKind>("state");
        QTest::addColumn<bool>("show");
        QTest::addColumn<double>("hideAfter"); // -1: no hide
        QTest::newRow("disabled: hide at once") << DictationStateKind::disabled << false << 0.0;
        QTest::newRow("idle: hide at once") << DictationStateKind::idle << false << 0.0;
        QTest::newRow("recording: show") << DictationStateKind::recording << true << -1.0;
        QTest::newRow("transcribing: show") << DictationStateKind::transcribing << true << -1.0;
        // Entering this state neither shows nor hides the overlay; the notice about the limit has
        // a reaction of its own, checked in the test below.
        QTest::newRow("limit reached: nothing") << DictationStateKind::limitReached << false << -1.0;
        QTest::newRow("error: show for two seconds") << DictationStateKind::error << true << 2.0;
    }
    void overlayFollowsDictation()
    {
        QFETCH(DictationStateKind, state);
        QFETCH(bool, show);
        QFETCH(double, hideAfter);
        // The table's negative marker becomes an empty optional. So -1.0 turns into nullopt, while
        // 0.0 stays a real delay of zero and 2.0 a delay of two seconds.
        const OverlayReaction expected{show, hideAfter < 0 ? std::nullopt : std::optional<double>(hideAfter)};
        QVERIFY(overlayReactionToState(state) == expected);
        // Does not depend on the row: the limit notice shows for five seconds.
        QVERIFY((overlayReactionToLimitNotice() == OverlayReaction{true, 5.0}));
    }

    // The screens load and bind without QML warnings in each branch of the gate.
    void screensLoadInEveryBranch_data()
    {
        // Three rows are enough because permissions do not affect the choice while onboarding is
        // unfinished.
        QTest::addColumn<bool>("onboardingDone");
        QTest::addColumn<bool>("granted");
        QTest::newRow("onboarding") << false << false;
        QTest::newRow("permissions gate") << true << false;
        QTest::newRow("main window") << true << true;
    }
    void screensLoadInEveryBranch()
    {
        QFETCH(bool, onboardingDone);
        QFETCH(bool, granted);
        if (onboardingDone)
            QSettings().setValue(QStringLiteral("onboardingDone"), true);
        Services services(granted ? allAvailable : PermissionAvailability{});
        RootGateViewModel gate(*services.permissions, services.settings);
        // The fake secret store keeps the test away from the user's real keyring.
        AuthManager auth(std::make_unique<FakeSecretStore>(), services.settings, services.network,
                         QStringLiteral("1.0.0"));
        testing::OnboardingFixture onboarding(services.settings, *services.permissions, auth,
                                              std::make_shared<FakeAudioDeviceSystem>());
        PermissionsGateViewModel permissionsGate(*services.permissions);
        MainWindowViewModel window(*services.permissions, services.updater, services.notifications);
        AppMenuViewModel menu(services.updater, services.notifications, gate);

        // Declared after the view models, so it is destroyed before them and its bindings do not
        // outlive what they read.
        QQmlApplicationEngine engine;
        QList<QQmlError> warnings;
        // Connected before load(), because many binding errors are reported while the root object
        // is being created.
        connect(&engine, &QQmlEngine::warnings, this, [&](const QList<QQmlError> &list) { warnings += list; });
        engine.addImportPath(QStringLiteral("qrc:/"));
        // The same six names that VeskApp passes. A property added there has to be added here too,
        // or the test no longer loads the screens as the application does.
        engine.setInitialProperties({{"rootGate", QVariant::fromValue(&gate)},
                                     {"onboarding", QVariant::fromValue(&onboarding.model)},
                                     {"permissionsGate", QVariant::fromValue(&permissionsGate)},
                                     {"mainWindow", QVariant::fromValue(&window)},
                                     {"menu", QVariant::fromValue(&menu)},
                                     {"updater", QVariant::fromValue(&services.updater)}});
        engine.load(QUrl(QStringLiteral("qrc:/Vesk/UI/qml/Main.qml")));
        // A failed load leaves the list empty, so this check also guards the first() below.
        QCOMPARE(engine.rootObjects().size(), 1);
        auto *root = qobject_cast<QQuickWindow *>(engine.rootObjects().first());
        QVERIFY(root);
        QVERIFY(QTest::qWaitForWindowExposed(root));
        // Lets bindings and items that settle only after the window is on screen report their
        // warnings too.
        QTest::qWait(100);
        // Printed before the check, so a failure shows the messages and not just that there were
        // some.
        for (const QQmlError &warning : warnings)
            qWarning() << warning.toString();
        QVERIFY(warnings.isEmpty());
        // The width tells which screen was really laid out: the two gates have exact widths, the
        // main window only a lower bound.
        if (gate.branch() == Branch::Onboarding) {
            QCOMPARE(root->width(), 560);
        } else if (gate.branch() == Branch::PermissionsGate) {
            QCOMPARE(root->width(), 520);
        } else {
            QVERIFY(root->width() >= 660);
        }
    }
};

// Loading QML windows needs a GUI application object, which this macro creates.
QTEST_MAIN(ViewModelsTest)
#include "ViewModels_test.moc"

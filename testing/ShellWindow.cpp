/*
 * Builds the shell's view models over fakes, loads the real Main.qml on top of them, and drives
 * the sidebar through the accessibility tree. A test constructs the shell, calls load, then hands
 * the returned window to openSection. Members refer to one another, so their declaration order
 * matters: the engine comes after the view models and is therefore destroyed before them.
 */
#include "testing/ShellWindow.h"

#include <QCoreApplication>
#include <QQuickWindow>
#include <QTest>

#include "Cloud/FakeSecretStore.h"
#include "Permissions/FakePermissionBackend.h"
#include "Recording/FakeAudioDeviceSystem.h"
#include "UI/Shell/LocalOnlyNetwork.h"
#include "testing/AccessibleTree.h"

namespace vesk::testing {
namespace {

std::unique_ptr<PermissionBackend> grantedEverything()
{
    auto backend = std::make_unique<FakePermissionBackend>();
    backend->availability = {true, true, true};
    return backend;
}

} // namespace

ShellWindow::PendingDeletes::~PendingDeletes()
{
    // A null receiver covers all objects of this thread, so pending deletions run here without a
    // return to the event loop.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

ShellWindow::ShellWindow(AppSettings &settings, MainWindowViewModel::PageFactory pages)
    : permissions(grantedEverything())
    , onboardingAccount(std::make_unique<FakeSecretStore>(), settings, network, QStringLiteral("1.0.0"))
    , checker(QUrl(), QStringLiteral("1.0.0"), &network)
    , updater(&checker)
    , gate(permissions, settings)
    // Its device catalogue has an audio system of its own: a system has one device-list listener.
    , onboarding(settings, permissions, onboardingAccount, std::make_shared<FakeAudioDeviceSystem>())
    , permissionsGate(permissions)
    , window(permissions, updater, notifications, std::move(pages))
    , menu(updater, notifications, gate)
{
    onboarding.afterDone = [this] { gate.completeOnboarding(); };
}

QQuickWindow *ShellWindow::load()
{
    // Connected before the load, because errors in Main.qml are reported while it loads.
    QObject::connect(&engine, &QQmlEngine::warnings, [this](const QList<QQmlError> &list) { warnings += list; });
    refuseRemoteLoads(engine);
    engine.addImportPath(QStringLiteral("qrc:/"));
    // These have to be set before load, which creates the root object with them.
    engine.setInitialProperties({{"rootGate", QVariant::fromValue(&gate)},
                                 {"onboarding", QVariant::fromValue(&onboarding.model)},
                                 {"permissionsGate", QVariant::fromValue(&permissionsGate)},
                                 {"mainWindow", QVariant::fromValue(&window)},
                                 {"menu", QVariant::fromValue(&menu)},
                                 {"updater", QVariant::fromValue(&updater)}});
    engine.load(QUrl(QStringLiteral("qrc:/Vesk/UI/qml/Main.qml")));
    return engine.rootObjects().isEmpty() ? nullptr : qobject_cast<QQuickWindow *>(engine.rootObjects().first());
}

QAccessibleInterface *ShellWindow::openSection(QQuickWindow *window, const QString &section)
{
    if (!QTest::qWaitForWindowExposed(window))
        return nullptr;
    QAccessibleInterface *root = QAccessible::queryAccessibleInterface(window);
    if (!root || !QTest::qWaitFor([&] { return findAccessible(root, section, QAccessible::ListItem) != nullptr; }))
        return nullptr;
    // Looked up again rather than kept from the wait; a failed press also gives null.
    return press(findAccessible(root, section, QAccessible::ListItem)) ? root : nullptr;
}

} // namespace vesk::testing

// The AI Integrations page in the real main window under Xvfb, with stand-ins of the agent
// programs and the real vesk-mcp on a test library: each state is checked through the
// accessibility tree as a screen reader sees it and saved as
// screenshots/ai-integrations-<state>.png in the test's build folder.
#include <QAccessible>
#include <QDir>
#include <QQuickWindow>
#include <QSettings>
#include <QTest>

#include "testing/FakeAgentPrograms.h"
#include "Settings/AppSettings.h"
#include "UI/Integrations/AIIntegrationsViewModel.h"
#include "testing/AccessibleTree.h"
#include "testing/Screenshot.h"
#include "testing/AppEnvironment.h"
#include "testing/LibraryFixture.h"
#include "testing/ShellWindow.h"
#include "testing/TemporaryFolder.h"

using namespace vesk;
using Client = MCPRegistrar::Client;

namespace {

/// The application's window; its AI Integrations page looks at the stand-in programs.
struct App {
    // Declared first, so destroyed last: the window's page factory reads this member through the
    // captured pointer, and the window below is gone before the programs' folder is.
    testing::FakeAgentPrograms machine;
    AppSettings settings;
    testing::ShellWindow shell{settings, [this](AppSection section) -> std::unique_ptr<QObject> {
                                if (section != AppSection::aiIntegrations)
                                    return nullptr;
                                MCPRegistrar::Setup setup = machine.setup();
                                // A hanging command keeps its waiting state long enough for a
                                // screenshot and still ends inside the 8 second waits of the test.
                                setup.commandTimeLimit = std::chrono::seconds(3);
                                return std::make_unique<AIIntegrationsViewModel>(setup);
                            }};

    // Null until the section has been opened, since the cast of a missing page or of another type
    // gives null. The test therefore waits for it before it takes a reference.
    AIIntegrationsViewModel *page() const { return qobject_cast<AIIntegrationsViewModel *>(shell.page()); }
};

using testing::countAccessible;
using testing::findAccessible;
using testing::press;

// Rows follow the order of the registrar's client list: 0 is claude, 1 is codex.
QString statusOf(const AIIntegrationsViewModel &page, int row)
{
    return page.clients().at(row).toMap().value("statusText").toString();
}

} // namespace

class AIIntegrationsScreensTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // The settings and data folders are redirected before a window exists, and processes
        // started later inherit the changed environment.
        testing::useAppSettingsIn(settingsFolder_.path());
        QSettings().setValue(QStringLiteral("onboardingDone"), true);
        QVERIFY(QDir().mkpath(QStringLiteral("screenshots")));
        // vesk-mcp reads this library.
        qputenv("XDG_DATA_HOME", QByteArray::fromStdString(dataFolder_.path().string()));
        std::filesystem::create_directories(dataFolder_.path() / "Vesk");
        library_ = std::make_unique<testing::LibraryFixture>(dataFolder_.path() / "Vesk" / "vesk.sqlite");
        // The test finds and presses everything through the accessibility tree, so it can't start
        // until Qt has accessibility switched on.
        QTRY_VERIFY(QAccessible::isActive());
    }

    // One long scenario in which every step starts from the state the step before it left, so
    // moving or removing a step changes what the later ones see.
    void everyStateOfThePage()
    {
        App app;
        // The application's own vesk-mcp, as if installed beside it.
        std::filesystem::remove(app.machine.server);
        std::filesystem::create_symlink(qEnvironmentVariable("VESK_MCP").toStdString(), app.machine.server);
        app.machine.install(Client::claude);
        app.machine.install(Client::codex);
        // Both programs take their time to answer the first check.
        app.machine.script(Client::claude, "get", "hang");
        // The page checks codex after claude has ended, so codex can still be taken away below
        // while claude hangs.
        app.machine.script(Client::codex, "get", "hang");

        QQuickWindow *window = app.shell.load();
        QVERIFY(window);
        QAccessibleInterface *root = testing::ShellWindow::openSection(window, "AI Integrations");
        QVERIFY(root);
        QTRY_VERIFY(app.page());
        AIIntegrationsViewModel &page = *app.page();
        QTRY_VERIFY(findAccessible(root, "Test bundled server", QAccessible::Button));
        QVERIFY(findAccessible(root, page.refreshHelp(), QAccessible::Button));
        QCOMPARE(countAccessible(root, QStringLiteral("Checking\u2026"), QAccessible::StaticText), 2);
        shoot(window, "checking");

        // Claude hung and is shown as an error with "Retry"; codex was not installed after all.
        std::filesystem::remove(app.machine.home.path() / "codex.get");
        std::filesystem::remove(app.machine.bin / "codex");
        QTRY_VERIFY_WITH_TIMEOUT(statusOf(page, 0).startsWith("Claude Code did not answer"), 8000);
        // Can be reached only once claude's check has timed out, because the two checks run one
        // after the other.
        QTRY_COMPARE(statusOf(page, 1), "Not installed on your PATH");
        QVERIFY(findAccessible(root, "Retry", QAccessible::Button));
        shoot(window, "error-and-not-installed");

        // Connect claude from its row.
        std::filesystem::remove(app.machine.home.path() / "claude.get");
        QVERIFY(press(findAccessible(root, "Retry", QAccessible::Button)));
        QTRY_COMPARE(statusOf(page, 0), "Not configured");
        QTRY_VERIFY(findAccessible(root, "Connect", QAccessible::Button));
        shoot(window, "not-configured");
        // The page doesn't notice this change by itself: row 1 still says not installed and has no
        // buttons, so the "Connect" pressed next is claude's.
        app.machine.install(Client::codex);
        app.machine.registerServer(Client::codex, "/opt/Vesk-0.0.9/vesk-mcp");
        QVERIFY(press(findAccessible(root, "Connect", QAccessible::Button)));
        QTRY_COMPARE(statusOf(page, 0), "Connected");
        // Checks both programs, which brings codex's new registration into row 1.
        QVERIFY(press(findAccessible(root, page.refreshHelp(), QAccessible::Button)));
        QTRY_COMPARE(statusOf(page, 1), "Wrong path: /opt/Vesk-0.0.9/vesk-mcp");
        QTRY_VERIFY(findAccessible(root, "Reconnect", QAccessible::Button));
        // One belongs to claude's connected row, the other stands beside "Reconnect" in codex's
        // row.
        QCOMPARE(countAccessible(root, "Disconnect", QAccessible::Button), 2);

        // The bundled server answers.
        QVERIFY(press(findAccessible(root, "Test bundled server", QAccessible::Button)));
        QTRY_VERIFY_WITH_TIMEOUT(page.hasTestResult(), 5000);
        // Version and tool count come from the real server, so this text has to change along with
        // them.
        QCOMPARE(page.testResultText(), QStringLiteral("\u2713 vesk-mcp v0.1.0 reachable \u00B7 3 tools"));
        QTRY_VERIFY(findAccessible(root, page.testResultText(), QAccessible::StaticText));
        shoot(window, "connected-wrong-path-test-passed");

        // A reconnect that hangs: the row's spinner, then the banner.
        app.machine.script(Client::codex, "add", "hang");
        QVERIFY(press(findAccessible(root, "Reconnect", QAccessible::Button)));
        QTRY_VERIFY(page.clients().at(1).toMap().value("busy").toBool());
        // The busy flag is the view model's; the pause lets the window draw the spinner before the
        // picture is taken.
        QTest::qWait(200);
        shoot(window, "busy");
        QTRY_VERIFY_WITH_TIMEOUT(!page.actionError().isEmpty(), 8000);
        QTRY_VERIFY(findAccessible(root, "Dismiss", QAccessible::Button));

        // A long status text, the missing server and a failed self-test.
        std::filesystem::remove(app.machine.home.path() / "codex.add");
        // The row shows "Exit 2: " and then this message, which is long enough to test the
        // two-line limit of error rows.
        app.machine.script(Client::codex, "get", "2", "",
                           "Error: failed to parse ~/.codex/config.toml: expected an equals, found a newline at line "
                           "12 column 5; the file was left unchanged and every other server entry is ignored until "
                           "it is fixed by hand or removed");
        // Removes the symlink and leaves the built server it points to in place. Claude's
        // registration still names this path.
        std::filesystem::remove(app.machine.server);
        QVERIFY(press(findAccessible(root, page.refreshHelp(), QAccessible::Button)));
        // Codex is checked last, so once its text has changed claude's row is up to date too.
        QTRY_VERIFY(statusOf(page, 1).startsWith("Exit 2: Error: failed to parse"));
        QTRY_COMPARE(statusOf(page, 0), "Registered, but server binary missing");
        shoot(window, "banner-missing-binary-long-error");

        QVERIFY(press(findAccessible(root, "Dismiss", QAccessible::Button)));
        QTRY_COMPARE(page.actionError(), "");
        QVERIFY(press(findAccessible(root, "Test bundled server", QAccessible::Button)));
        // The passed result stays until the new one replaces it, so hasTestResult() is already
        // true and the text is what to wait for. The path differs from run to run, hence the
        // prefix.
        QTRY_VERIFY(page.testResultText().startsWith("Bundled vesk-mcp not found at "));
        shoot(window, "test-failed");

        window->resize(1440, 960);
        QTest::qWait(200);
        shoot(window, "large-size");
        window->resize(window->minimumWidth(), window->minimumHeight());
        QTest::qWait(200);
        shoot(window, "minimum-size");

        // Printed before the check so that a failing run's log names the QML warnings.
        for (const QQmlError &warning : app.shell.warnings)
            qWarning() << warning.toString();
        QVERIFY(app.shell.warnings.isEmpty());
    }

private:
    void shoot(QQuickWindow *window, const char *state)
    {
        testing::shootScreen(window, QStringLiteral("ai-integrations-%1").arg(QLatin1String(state)));
    }

    testing::TemporaryFolder settingsFolder_;
    testing::TemporaryFolder dataFolder_;
    // Declared after the folder that holds its database, so it is destroyed before that folder.
    std::unique_ptr<testing::LibraryFixture> library_;
};

// Makes an application object with GUI support, which the real window needs.
QTEST_MAIN(AIIntegrationsScreensTest)
#include "AIIntegrationsScreens_test.moc"

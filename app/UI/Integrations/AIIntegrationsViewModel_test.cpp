// The AI Integrations page on the real registrar, with stand-ins of the agent programs in a
// temporary home folder and stand-in servers for the self-test.
#include <memory>

#include <QTest>

#include "UI/Integrations/AIIntegrationsViewModel.h"
#include "testing/FakeAgentPrograms.h"

using namespace vesk;
using Client = MCPRegistrar::Client;
using Tint = AIIntegrationsViewModel::Tint;

namespace {

// Reads the rows anew at each call, so a waiting check sees later changes. An unknown id gives an
// empty map, from which the helpers below read an empty text, false or no buttons.
QVariantMap rowOf(const AIIntegrationsViewModel &page, const QString &id)
{
    for (const QVariant &row : page.clients())
        if (row.toMap().value("id").toString() == id)
            return row.toMap();
    return {};
}

QString statusOf(const AIIntegrationsViewModel &page, const QString &id)
{
    return rowOf(page, id).value("statusText").toString();
}

bool busy(const AIIntegrationsViewModel &page, const QString &id)
{
    return rowOf(page, id).value("busy").toBool();
}

/// The row's buttons in order, a prominent one marked with "*".
QStringList buttonsOf(const AIIntegrationsViewModel &page, const QString &id)
{
    QStringList titles;
    for (const QVariant &button : rowOf(page, id).value("buttons").toList())
        titles.append(button.toMap().value("title").toString() +
                      (button.toMap().value("prominent").toBool() ? "*" : ""));
    return titles;
}

// Waits for one line, then writes the answers to requests 1 and 2 together: version 1.0 and a
// single tool. The sleep keeps the process and its output open after that, and exec puts it in the
// shell's own process instead of a child.
const std::string healthyServer = "#!/bin/sh\nread l\n"
                                  R"(echo '{"jsonrpc":"2.0","id":1,"result":{"serverInfo":{"version":"1.0"}}}')"
                                  "\n"
                                  R"(echo '{"jsonrpc":"2.0","id":2,"result":{"tools":[{"name":"search"}]}}')"
                                  "\nexec sleep 60\n";

} // namespace

class AIIntegrationsViewModelTest : public QObject {
    Q_OBJECT

private slots:
    void showingThePageChecksBothPrograms()
    {
        testing::FakeAgentPrograms machine;
        machine.install(Client::claude);
        AIIntegrationsViewModel page(machine.setup());
        QCOMPARE(page.clients().size(), 2);
        QCOMPARE(rowOf(page, "claude").value("name"), "Claude Code");
        QCOMPARE(rowOf(page, "codex").value("name"), "Codex CLI");
        // Before the first answers.
        for (const char *id : {"claude", "codex"}) {
            QCOMPARE(statusOf(page, id), QStringLiteral("Checking\u2026"));
            QVERIFY(rowOf(page, id).value("checking").toBool());
            QVERIFY(buttonsOf(page, id).isEmpty());
        }

        // Codex is checked after claude, so once it has its answer claude's row can be compared
        // without waiting.
        QTRY_COMPARE(statusOf(page, "codex"), "Not installed on your PATH");
        QCOMPARE(statusOf(page, "claude"), "Not configured");
        QCOMPARE(buttonsOf(page, "claude"), QStringList{"Connect*"});
        QCOMPARE(buttonsOf(page, "codex"), QStringList());
        QCOMPARE(rowOf(page, "codex").value("statusTint").value<Tint>(), Tint::Secondary);
        QCOMPARE(rowOf(page, "codex").value("statusSymbol"), "");
        QVERIFY(!rowOf(page, "codex").value("checking").toBool());
        // A status check costs exactly one call of the program, and showing the page makes no
        // other.
        QCOMPARE(machine.calls(Client::claude), QStringList{"mcp get vesk"});
    }

    // Each row sets up codex by three inputs, the registered path, the server's presence and an
    // error of the status command, and lists what the page must then show. An empty path means no
    // registration, an empty error a command that works.
    void eachStatusHasItsTextColourAndButtons_data()
    {
        QTest::addColumn<QString>("entry");      // the registered path; "<server>" for ours
        QTest::addColumn<bool>("serverPresent");
        QTest::addColumn<QString>("getError");   // a failing status command's error output
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("symbol");
        QTest::addColumn<Tint>("tint");
        QTest::addColumn<int>("lineLimit");
        QTest::addColumn<QStringList>("buttons");

        // Registered path and bundled server agree, and the file exists.
        QTest::newRow("connected") << "<server>" << true << QString() << "Connected" << "checkmark.circle.fill"
                                   << Tint::Green << 0 << QStringList{"Disconnect"};
        // The server is present but the registration names another path, which the row repeats to
        // the user.
        QTest::newRow("wrong path") << "/opt/old/vesk-mcp" << true << QString() << "Wrong path: /opt/old/vesk-mcp"
                                    << "exclamationmark.triangle.fill" << Tint::Orange << 0
                                    << QStringList{"Reconnect*", "Disconnect"};
        // The path is the right one and only the file is gone, so this differs from "connected" in
        // a single input.
        QTest::newRow("server gone") << "<server>" << false << QString() << "Registered, but server binary missing"
                                     << "exclamationmark.triangle.fill" << Tint::Orange << 0
                                     << QStringList{"Disconnect"};
        // The script makes the status command exit with 2, and the code and its error output
        // together form the text. This is the one state with a line limit.
        QTest::newRow("error") << QString() << true << "config file is broken" << "Exit 2: config file is broken"
                               << "exclamationmark.octagon.fill" << Tint::Red << 2 << QStringList{"Retry"};
        QTest::newRow("not configured") << QString() << true << QString() << "Not configured" << "" << Tint::Secondary
                                        << 0 << QStringList{"Connect*"};
    }

    void eachStatusHasItsTextColourAndButtons()
    {
        QFETCH(QString, entry);
        QFETCH(bool, serverPresent);
        QFETCH(QString, getError);
        QFETCH(QString, text);
        QFETCH(QString, symbol);
        QFETCH(Tint, tint);
        QFETCH(int, lineLimit);
        QFETCH(QStringList, buttons);

        testing::FakeAgentPrograms machine;
        machine.install(Client::codex);
        if (!entry.isEmpty())
            machine.registerServer(Client::codex, entry.replace("<server>", testing::text(machine.server)).toStdString());
        if (!getError.isEmpty())
            machine.script(Client::codex, "get", "2", "", getError.toStdString());
        // Removed before the page is made, so that its first check already finds the file missing.
        if (!serverPresent)
            std::filesystem::remove(machine.server);

        AIIntegrationsViewModel page(machine.setup());
        // "checking" is true for the unknown state alone, so this waits for the first answer
        // whatever it is, and a wrong state fails in the comparisons below with its text.
        QTRY_VERIFY(!rowOf(page, "codex").value("checking").toBool());
        const QVariantMap row = rowOf(page, "codex");
        QCOMPARE(row.value("statusText").toString(), text);
        QCOMPARE(row.value("statusSymbol").toString(), symbol);
        QCOMPARE(row.value("statusTint").value<Tint>(), tint);
        QCOMPARE(row.value("statusLineLimit").toInt(), lineLimit);
        QCOMPARE(buttonsOf(page, "codex"), buttons);
    }

    void connectAndDisconnectShowTheSpinnerThenTheNewStatus()
    {
        testing::FakeAgentPrograms machine;
        machine.install(Client::claude);
        AIIntegrationsViewModel page(machine.setup());
        QTRY_COMPARE(statusOf(page, "claude"), "Not configured");

        page.press("claude", "connect");
        // Compared without waiting: the mark is set before the operation first waits, so it is
        // there when press() returns.
        QVERIFY(busy(page, "claude"));
        QTRY_VERIFY(!busy(page, "claude"));
        // The mark is cleared after the registrar's connect has ended, and the new status must be
        // in by then; a spinner that went first would show the old buttons for a moment.
        QCOMPARE(statusOf(page, "claude"), "Connected");
        QCOMPARE(buttonsOf(page, "claude"), QStringList{"Disconnect"});
        QCOMPARE(page.actionError(), "");

        page.press("claude", "disconnect");
        QVERIFY(busy(page, "claude"));
        QTRY_COMPARE(statusOf(page, "claude"), "Not configured");
        QVERIFY(!busy(page, "claude"));
    }

    void aFailureShowsTheBannerUntilDismissedOrTheNextAttempt()
    {
        testing::FakeAgentPrograms machine;
        machine.install(Client::claude);
        // Adding the server exits with 1 and this message, which the banner repeats after "Claude
        // Code refused: ".
        machine.script(Client::claude, "add", "1", "", "MCP server vesk already exists in user config");
        AIIntegrationsViewModel page(machine.setup());
        QTRY_COMPARE(statusOf(page, "claude"), "Not configured");

        page.press("claude", "connect");
        QTRY_COMPARE(page.actionError(), "Claude Code refused: MCP server vesk already exists in user config");
        QVERIFY(!busy(page, "claude"));
        // A refused connect leaves the row as it was, with "Connect" to try again.
        QCOMPARE(statusOf(page, "claude"), "Not configured");
        page.dismissError();
        QCOMPARE(page.actionError(), "");

        page.press("claude", "connect");
        QTRY_VERIFY(!page.actionError().isEmpty());
        // The next attempt hides it at once, before it runs.
        page.press("claude", "disconnect");
        QCOMPARE(page.actionError(), "");
        // Lets the disconnect finish, so that its end doesn't clear the busy mark of the connect
        // started below.
        QTRY_VERIFY(!busy(page, "claude"));

        // "Retry" refreshes that program only: no spinner, the banner stays.
        machine.script(Client::claude, "get", "2", "", "broken");
        page.press("claude", "connect");
        QTRY_VERIFY(!page.actionError().isEmpty());
        // Refreshing doesn't touch the banner; it puts the row into the error state that offers
        // "Retry".
        page.refreshAll();
        QTRY_COMPARE(statusOf(page, "claude"), "Exit 2: broken");
        // With the script gone the next status check works again, so the retry has something new
        // to find.
        std::filesystem::remove(machine.home.path() / "claude.get");
        const QString banner = page.actionError();
        page.press("claude", "retry");
        QVERIFY(!busy(page, "claude"));
        QTRY_COMPARE(statusOf(page, "claude"), "Not configured");
        QCOMPARE(page.actionError(), banner);
    }

    void theOneBusyMarkGoesToTheLastRowStarted()
    {
        testing::FakeAgentPrograms machine;
        machine.install(Client::claude);
        machine.install(Client::codex);
        // Claude's connect stays open until its time limit, which lets codex start and finish in
        // the meantime.
        machine.script(Client::claude, "add", "hang");
        AIIntegrationsViewModel page(machine.setup());
        // Codex answers last, so both first checks are over before a button is pressed.
        QTRY_COMPARE(statusOf(page, "codex"), "Not configured");

        page.press("claude", "connect");
        QVERIFY(busy(page, "claude"));
        page.press("codex", "connect");
        // There is one mark for the whole page, so the second press moves it from claude to codex.
        QVERIFY(busy(page, "codex"));
        QVERIFY(!busy(page, "claude"));
        // codex ends first and clears the mark although claude still runs.
        QTRY_COMPARE(statusOf(page, "codex"), "Connected");
        QVERIFY(!busy(page, "codex") && !busy(page, "claude"));
        // The hung program ends as an error instead of a spinner for ever.
        QTRY_COMPARE(page.actionError(), "Claude Code did not answer within 1 second.");
    }

    void anOperationRunsToItsEndAfterThePageIsGone()
    {
        testing::FakeAgentPrograms machine;
        machine.install(Client::codex);
        auto page = std::make_unique<AIIntegrationsViewModel>(machine.setup());
        QTRY_COMPARE(statusOf(*page, "codex"), "Not configured");
        page->press("codex", "connect");
        // Destroyed right after the press with no event loop in between, so nearly all of the
        // connect happens without a page.
        page.reset();
        // One call is the page's first status check and three belong to the connect, the last of
        // them a status check that follows the change.
        QTRY_COMPARE(machine.calls(Client::codex).size(), 4);
        QCOMPARE(machine.calls(Client::codex).last(), "mcp get vesk");
        // The registration itself was written, so the calls did more than start.
        QVERIFY(std::filesystem::exists(machine.home.path() / "codex.entry"));
    }

    void theSelfTestShowsItsOutcome()
    {
        testing::FakeAgentPrograms machine;
        testing::writeFile(machine.server, healthyServer, true);
        AIIntegrationsViewModel page(machine.setup());
        QCOMPARE(page.testButtonTitle(), "Test bundled server");
        QVERIFY(!page.hasTestResult());

        page.runSelfTest();
        // The flag is set before runSelfTest() returns, so the button's title changes at once.
        QVERIFY(page.testInFlight());
        QCOMPARE(page.testButtonTitle(), QStringLiteral("Testing\u2026"));
        QTRY_VERIFY(!page.testInFlight());
        QVERIFY(page.hasTestResult());
        QVERIFY(page.testPassed());
        // Version and count are those of the script above. The word "tools" stays plural for a
        // count of 1.
        QCOMPARE(page.testResultText(), QStringLiteral("\u2713 vesk-mcp v1.0 reachable \u00B7 1 tools"));
        QCOMPARE(page.testResultSymbol(), "checkmark.circle.fill");
        QCOMPARE(page.testResultLineLimit(), 0);

        // A server that never answers: the first result stays while the second test runs.
        testing::writeFile(machine.server, "#!/bin/sh\nexec sleep 60\n", true);
        page.runSelfTest();
        QVERIFY(page.testInFlight());
        // testPassed() still speaks of the first run here, so testInFlight() is what tells that a
        // new one is under way.
        QVERIFY(page.testPassed());
        // The self-test gives up after 3 seconds, which 6 leave room for; the macro's usual 5
        // would be tighter on a slow machine.
        QTRY_VERIFY_WITH_TIMEOUT(!page.testInFlight(), 6000);
        QVERIFY(!page.testPassed());
        QCOMPARE(page.testResultText(), "vesk-mcp didn't respond within 3 seconds.");
        QCOMPARE(page.testResultSymbol(), "xmark.octagon.fill");
        QCOMPARE(page.testResultLineLimit(), 2);
        // A failed self-test is reported in its own result text and doesn't raise the banner,
        // which belongs to connect and disconnect.
        QCOMPARE(page.actionError(), "");
    }
};

// The view model needs an event loop but no window, so this test runs without a display.
QTEST_GUILESS_MAIN(AIIntegrationsViewModelTest)
#include "AIIntegrationsViewModel_test.moc"

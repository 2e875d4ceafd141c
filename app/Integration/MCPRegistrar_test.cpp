// The registrar against stand-ins of the agent programs in a temporary home folder
// (fake-agent-program.sh: the real programs' answers, arguments logged, scripted outcomes), and
// the self-test against the real vesk-mcp on a test library and against misbehaving servers.
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>

#include <fstream>

#include "Integration/MCPRegistrar.h"
#include "Integration/NodeProgramFolders.h"
#include "testing/FakeAgentPrograms.h"
#include "testing/LibraryFixture.h"
#include "testing/TaskWait.h"
#include "testing/TemporaryFolder.h"

using namespace vesk;
namespace fs = std::filesystem;
using Client = MCPRegistrar::Client;
using Kind = MCPRegistrar::Status::Kind;
using namespace std::chrono_literals;

Q_DECLARE_METATYPE(vesk::MCPRegistrar::Client)
Q_DECLARE_METATYPE(vesk::MCPRegistrar::Status::Kind)

namespace {

MCPRegistrar::Status status(Kind kind, const QString &payload = {})
{
    return {kind, payload};
}

// Takes a callable rather than a task, so that creating the task also happens inside the try
// block. Only a RegistrarError becomes text; any other exception passes through and fails the
// test. The text for no error matches no description, so a missing error shows up as a plain
// mismatch.
template <typename Operation>
QString thrownDescription(Operation operation)
{
    try {
        testing::waitForTask(operation());
    } catch (const RegistrarError &error) {
        return error.description();
    }
    return QStringLiteral("(nothing thrown)");
}

} // namespace

class MCPRegistrarTest : public QObject {
    Q_OBJECT

private slots:
    void theStatusFollowsTheProgramsAnswer_data()
    {
        QTest::addColumn<Client>("client");
        QTest::addColumn<bool>("installed");
        QTest::addColumn<QString>("entry");      // the registered path; "<server>" for ours
        QTest::addColumn<QStringList>("script"); // a scripted "mcp get": exit status, output, error output
        QTest::addColumn<Kind>("kind");
        QTest::addColumn<QString>("payload");    // "<server>" for our path

        // The message has 250 characters but 400 bytes in UTF-8, since each accented letter takes
        // two. Cutting after 200 characters leaves 150 letters and 50 x; cutting after 200 bytes
        // would leave 100 letters and no x.
        const QString longError = QStringLiteral("\u00e9").repeated(150) + QStringLiteral("x").repeated(100);
        QTest::newRow("not installed") << Client::claude << false << QString() << QStringList() << Kind::notInstalled
                                       << QString();
        QTest::newRow("claude, no entry") << Client::claude << true << QString() << QStringList() << Kind::notConfigured
                                          << QString();
        QTest::newRow("codex, no entry") << Client::codex << true << QString() << QStringList() << Kind::notConfigured
                                         << QString();
        QTest::newRow("claude, ours") << Client::claude << true << "<server>" << QStringList() << Kind::configured
                                      << "<server>";
        QTest::newRow("codex, ours") << Client::codex << true << "<server>" << QStringList() << Kind::configured
                                     << "<server>";
        // Nothing is registered and the standard output holds no path, so the status can come only
        // from the error output. The quotes around the path do not stop it from being recognised.
        QTest::newRow("our path in the error output only")
            << Client::claude << true << QString() << QStringList{"0", "vesk:", "Issue: spawn '<server>'"}
            << Kind::configured << "<server>";
        // Here the path goes on after ours ends, and in the next row it starts before ours begins.
        // Together they check both ends of the whole-path rule; either one would count as
        // configured if a substring were enough.
        QTest::newRow("an older copy beside ours") << Client::claude << true << "<server>-old" << QStringList()
                                                   << Kind::stalePath << "<server>-old";
        QTest::newRow("ours inside another path") << Client::claude << true << "/old<server>" << QStringList()
                                                  << Kind::stalePath << "/old<server>";
        QTest::newRow("elsewhere") << Client::codex << true << "/Applications/Vesk.app/Contents/MacOS/vesk-mcp"
                                   << QStringList() << Kind::stalePath
                                   << "/Applications/Vesk.app/Contents/MacOS/vesk-mcp";
        // The exit status 0 says that an entry exists, so it is stale rather than absent even
        // though no path can be read from the answer.
        QTest::newRow("no path at all") << Client::claude << true << QString()
                                        << QStringList{"0", "vesk: registered somewhere", ""} << Kind::stalePath
                                        << "<unknown>";
        // The exit status is decisive here: 1 means no entry, although the output names our own
        // server. Other failures, such as 2 and 3 below, become errors.
        QTest::newRow("exit 1 whatever it says") << Client::claude << true << QString()
                                                 << QStringList{"1", "<server>", "oops"} << Kind::notConfigured
                                                 << QString();
        QTest::newRow("failure, long message cut after 200 characters")
            << Client::codex << true << QString() << QStringList{"2", "", longError} << Kind::error
            << QStringLiteral("Exit 2: ") + QStringLiteral("\u00e9").repeated(150) + QStringLiteral("x").repeated(50);
        // The standard output "out" is not used as a substitute for the missing error message. The
        // prefix stays whole, with its trailing space. A failed "mcp add" is different: it does
        // fall back on the standard output.
        QTest::newRow("failure, nothing said") << Client::claude << true << QString() << QStringList{"3", "out", ""}
                                               << Kind::error << "Exit 3: ";
        // A command that runs out of time is an error status here, not an exception, because a
        // refresh does not throw for it.
        QTest::newRow("never answers") << Client::claude << true << QString() << QStringList{"hang", "", ""}
                                       << Kind::error << "Claude Code did not answer within 1 second.";
    }

    void theStatusFollowsTheProgramsAnswer()
    {
        QFETCH(Client, client);
        QFETCH(bool, installed);
        QFETCH(QString, entry);
        QFETCH(QStringList, script);
        QFETCH(Kind, kind);
        QFETCH(QString, payload);

        testing::FakeAgentPrograms machine;
        const QString server = testing::text(machine.server);
        if (installed)
            machine.install(client);
        // The server's path differs from run to run, so the table holds a placeholder that is
        // replaced only now, once the temporary folder exists. The replacement changes the fetched
        // copy, not the table.
        if (!entry.isEmpty())
            machine.registerServer(client, entry.replace("<server>", server).toStdString());
        if (!script.isEmpty())
            machine.script(client, "get", script[0].toStdString(), script[1].replace("<server>", server).toStdString(),
                           script[2].replace("<server>", server).toStdString());

        MCPRegistrar registrar(machine.setup());
        QCOMPARE(registrar.status(client), status(Kind::unknown));
        QSignalSpy changes(&registrar, &MCPRegistrar::statusChanged);
        testing::waitForTask(registrar.refresh(client));
        QCOMPARE(registrar.status(client), status(kind, payload.replace("<server>", server)));
        // One refresh announces its outcome once, with no signal for a state in between.
        QCOMPARE(changes.size(), 1);
        // A single command is enough for the status. Where the program is not installed, there is
        // no call to compare.
        if (installed)
            QCOMPARE(machine.calls(client), QStringList{"mcp get vesk"});
    }

    void anEntryOfAServerThatIsNotExecutableShowsTheBinaryMissing()
    {
        testing::FakeAgentPrograms machine;
        machine.install(Client::claude);
        machine.registerServer(Client::claude, machine.server.string());
        // The file stays where it is, so its existence alone must not count as configured. All
        // three bits are removed because on Linux root may execute a file as soon as one of them
        // is set.
        fs::permissions(machine.server, fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec,
                        fs::perm_options::remove);
        MCPRegistrar registrar(machine.setup());
        testing::waitForTask(registrar.refresh(Client::claude));
        QCOMPARE(registrar.status(Client::claude), status(Kind::binaryMissing, testing::text(machine.server)));
    }

    void programsAreFoundInTheFoldersFirstThenThroughTheLoginShell()
    {
        testing::FakeAgentPrograms machine;
        const fs::path tools = machine.home.path() / "tools";
        fs::create_directories(tools);
        // This folder is not among the search folders, so codex can be found only by way of the
        // login shell.
        fs::create_symlink(qEnvironmentVariable("VESK_FAKE_AGENT").toStdString(), tools / "codex");
        // Only the login profile puts "~/tools" on the command path.
        testing::writeFile(machine.home.path() / ".profile", "PATH=\"$HOME/tools:$PATH\"\n");
        // And claude is known to the login shell as an alias only: that text is tried as the
        // program and cannot start.
        testing::writeFile(machine.home.path() / ".bash_profile",
                  ". \"$HOME/.profile\"\nshopt -s expand_aliases\nalias claude='/opt/claude/bin/claude --verbose'\n");

        // Both shells have to find codex through the same profile, one by reading it directly and
        // the other by way of ".bash_profile".
        for (const fs::path shell : {"/bin/sh", "/bin/bash"}) {
            MCPRegistrar::Setup setup = machine.setup();
            setup.loginShell = shell;
            MCPRegistrar registrar(setup);
            testing::waitForTask(registrar.refresh(Client::codex));
            QCOMPARE(registrar.status(Client::codex), status(Kind::notConfigured));
        }
        QCOMPARE(machine.calls(Client::codex).size(), 2);

        MCPRegistrar::Setup setup = machine.setup();
        setup.loginShell = "/bin/bash";
        MCPRegistrar registrar(setup);
        testing::waitForTask(registrar.refresh(Client::claude));
        const MCPRegistrar::Status claude = registrar.status(Client::claude);
        QCOMPARE(claude.kind, Kind::error);
        // The exit code -1 stands for a child that did not start. Only the beginning is compared,
        // because the reason after it comes from the system.
        QVERIFY2(claude.text.startsWith("Exit -1: spawn failed: "), qPrintable(claude.text));

        // A program in one of the folders is taken from there; the shell is not asked.
        machine.install(Client::claude);
        // This shell does not exist, so asking it could not find the program. The expected status
        // can therefore only come from the search folders.
        setup.loginShell = machine.home.path() / "no-shell";
        MCPRegistrar direct(setup);
        testing::waitForTask(direct.refresh(Client::claude));
        QCOMPARE(direct.status(Client::claude), status(Kind::notConfigured));
    }

    // Agent programs installed through nvm, the usual way on Linux, are found although the
    // login shell never reads nvm's lines: Debian's stock .bashrc stops at once when the shell
    // is not interactive.
    void programsUnderAPerUserNodeAreFound()
    {
        testing::FakeAgentPrograms machine;
        const fs::path home = machine.home.path();
        for (const char *name : {".profile", ".bashrc"})
            fs::copy_file(fs::path("/etc/skel") / name, home / name);
        // The lines are appended, as nvm's installer does, and so stand after the point where the
        // stock file returns for a shell that is not interactive.
        std::ofstream(home / ".bashrc", std::ios::app)
            << "\nexport NVM_DIR=\"$HOME/.nvm\"\n"
               "[ -s \"$NVM_DIR/nvm.sh\" ] && \\. \"$NVM_DIR/nvm.sh\"  # This loads nvm\n"
               "[ -s \"$NVM_DIR/bash_completion\" ] && \\. \"$NVM_DIR/bash_completion\"  # This loads nvm bash_completion\n";
        const fs::path versions = home / ".nvm/versions/node";
        // If this file were read, codex would be on the command path. It makes the setup true to
        // life, but the program has to be found without it.
        testing::writeFile(home / ".nvm/nvm.sh", "PATH=\"$NVM_DIR/versions/node/v20.0.0/bin:$PATH\"\n");
        fs::create_directories(versions / "v20.0.0/bin");
        fs::create_symlink(qEnvironmentVariable("VESK_FAKE_AGENT").toStdString(), versions / "v20.0.0/bin/codex");
        // An older version's copy that does not work: the newest version is taken first.
        testing::writeFile(versions / "v9.11.2/bin/codex", "#!/bin/sh\nexit 7\n", true);

        // The search folders are a plain list filled during this call, so the version folders have
        // to exist before it. The server and the shell are then replaced, while the folders stay
        // those of the application.
        MCPRegistrar::Setup setup = MCPRegistrar::Setup::system();
        setup.serverPath = machine.server;
        setup.loginShell = "/bin/bash";
        MCPRegistrar registrar(setup);
        testing::waitForTask(registrar.refresh(Client::codex));
        QCOMPARE(registrar.status(Client::codex), status(Kind::notConfigured));
        QCOMPARE(machine.calls(Client::codex), QStringList{"mcp get vesk"});
    }

    void nodeFoldersComeFromNpmVoltaAndNvmNewestFirst()
    {
        testing::FakeAgentPrograms machine;
        const fs::path home = machine.home.path();
        const QByteArray savedPrefix = qgetenv("NPM_CONFIG_PREFIX");
        // The variable takes precedence over ".npmrc", as the second half of the test shows, so a
        // value from the developer's own environment would spoil the first comparison.
        qunsetenv("NPM_CONFIG_PREFIX");
        // The prefix is not on the first line, has spaces around its equals sign and contains a
        // variable. All of that has to be handled to arrive at ".npm-packages/bin" in the home
        // folder.
        testing::writeFile(home / ".npmrc", "fund=false\nprefix = ${HOME}/.npm-packages\n");
        // The versions are created out of order, and "system" has no version number, so it must
        // not appear in the result.
        for (const char *folder : {".npm-packages/bin", ".volta/bin", ".nvm/versions/node/v9.11.2/bin",
                                   ".nvm/versions/node/v20.0.0/bin", ".nvm/versions/node/v18.19.1/bin",
                                   ".nvm/versions/node/system/bin"})
            fs::create_directories(home / folder);
        // The order matters because the first folder that holds a program wins: npm's prefix, then
        // Volta, then nvm's versions compared as numbers, 20 before 18 before 9.
        const std::vector<fs::path> expected = {home / ".npm-packages/bin", home / ".volta/bin",
                                                home / ".nvm/versions/node/v20.0.0/bin",
                                                home / ".nvm/versions/node/v18.19.1/bin",
                                                home / ".nvm/versions/node/v9.11.2/bin"};
        QCOMPARE(nodeProgramFolders(home), expected);

        // Without the variable ".npm-packages/bin" would come first, so finding Volta's folder at
        // the front shows that the variable wins and that "bin" is added to its value.
        qputenv("NPM_CONFIG_PREFIX", QByteArray::fromStdString((home / ".volta").string()));
        QCOMPARE(nodeProgramFolders(home).front(), home / ".volta/bin");
        if (savedPrefix.isNull())
            qunsetenv("NPM_CONFIG_PREFIX");
        else
            qputenv("NPM_CONFIG_PREFIX", savedPrefix);

        // The folder ".npm-packages/bin" still exists, but with ".npmrc" gone nothing points to it
        // any more. Folders that do not exist are left out, so the list ends up empty.
        fs::remove_all(home / ".nvm");
        fs::remove_all(home / ".volta");
        fs::remove(home / ".npmrc");
        QCOMPARE(nodeProgramFolders(home), std::vector<fs::path>{});
    }

    void connectRegistersWithTheCommandLineEachProgramAccepts_data()
    {
        QTest::addColumn<Client>("client");
        QTest::addColumn<QStringList>("calls");
        // The removal names the same scope as the addition. The "--" ends the program's own
        // options, so what follows is taken as the server's command.
        QTest::newRow("claude") << Client::claude
                                << QStringList{"mcp remove vesk -s user", "mcp add vesk -s user -- <server>",
                                               "mcp get vesk"};
        // codex has no scope option.
        QTest::newRow("codex") << Client::codex
                               << QStringList{"mcp remove vesk", "mcp add vesk -- <server>", "mcp get vesk"};
    }

    void connectRegistersWithTheCommandLineEachProgramAccepts()
    {
        QFETCH(Client, client);
        QFETCH(QStringList, calls);
        testing::FakeAgentPrograms machine;
        machine.install(client);
        // A stale entry is re-pointed at this server.
        machine.registerServer(client, "/elsewhere/vesk-mcp");
        MCPRegistrar registrar(machine.setup());

        // No refresh is called here: connecting ends with its own, which is the third expected
        // call.
        testing::waitForTask(registrar.connectClient(client));
        QCOMPARE(registrar.status(client), status(Kind::configured, testing::text(machine.server)));
        calls.replaceInStrings("<server>", testing::text(machine.server));
        QCOMPARE(machine.calls(client), calls);

        testing::waitForTask(registrar.disconnectClient(client));
        QCOMPARE(registrar.status(client), status(Kind::notConfigured));
        // Nothing left to remove: no failure either.
        testing::waitForTask(registrar.disconnectClient(client));
        QCOMPARE(registrar.status(client), status(Kind::notConfigured));
        // Skips the three calls of connecting. Each disconnect then adds a removal and a status
        // query, so the second one still refreshes although its removal found nothing.
        QCOMPARE(machine.calls(client).mid(3), (QStringList{calls[0], "mcp get vesk", calls[0], "mcp get vesk"}));
    }

    void failedOperationsThrowAndLeaveTheStatus()
    {
        testing::FakeAgentPrograms machine;
        MCPRegistrar registrar(machine.setup());
        // An error about finding the program uses the command name "claude", while the later ones
        // use the display name "Claude Code".
        QCOMPARE(thrownDescription([&] { return registrar.connectClient(Client::claude); }),
                 "claude CLI not found on your shell PATH.");
        QCOMPARE(thrownDescription([&] { return registrar.disconnectClient(Client::codex); }),
                 "codex CLI not found on your shell PATH.");

        machine.install(Client::claude);
        testing::waitForTask(registrar.refresh(Client::claude));
        QCOMPARE(registrar.status(Client::claude), status(Kind::notConfigured));

        // An add that fails with nothing on its error output reports its output, trimmed.
        machine.script(Client::claude, "add", "1", "  \\nNot allowed here\\n", "");
        QCOMPARE(thrownDescription([&] { return registrar.connectClient(Client::claude); }),
                 "Claude Code refused: Not allowed here");
        // With something on both outputs, the error output is the one reported.
        machine.script(Client::claude, "add", "1", "ignored", "Permission denied: ~/.claude.json\\n");
        try {
            testing::waitForTask(registrar.connectClient(Client::claude));
            QFAIL("nothing thrown");
        } catch (const RegistrarError &error) {
            QCOMPARE(error.kind(), RegistrarError::Kind::cliFailed);
            // The message keeps its final line feed; only the description is trimmed.
            QCOMPARE(error.message(), "Permission denied: ~/.claude.json\n");
        }
        // A removal that ends with status 2 is a real refusal, unlike one that merely finds no
        // entry.
        machine.script(Client::claude, "remove", "2", "", "error: unexpected argument\\n");
        QCOMPARE(thrownDescription([&] { return registrar.disconnectClient(Client::claude); }),
                 "Claude Code refused: error: unexpected argument");
        machine.script(Client::claude, "remove", "hang");
        QElapsedTimer clock;
        clock.start();
        QCOMPARE(thrownDescription([&] { return registrar.disconnectClient(Client::claude); }),
                 "Claude Code did not answer within 1 second.");
        // The time limit is 1 second, so 5 seconds leave room for a slow machine and still show
        // that the hanging child is not waited for.
        QVERIFY(clock.elapsed() < 5000);
        // No refresh followed any failure.
        QCOMPARE(machine.calls(Client::claude).count("mcp get vesk"), 1);
        QCOMPARE(registrar.status(Client::claude), status(Kind::notConfigured));
    }

    void theSelfTestTalksToTheRealServer()
    {
        testing::TemporaryFolder data;
        const QByteArray savedData = qgetenv("XDG_DATA_HOME");
        qputenv("XDG_DATA_HOME", QByteArray::fromStdString(data.path().string()));
        fs::create_directories(data.path() / "Vesk");
        // The library has to be complete before the server starts, because the server finds it
        // through the data folder set above.
        testing::LibraryFixture library(data.path() / "Vesk" / "vesk.sqlite");
        library.add(testing::LibraryFixture::item("5e1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d", MediaKind::recording,
                                                  1'780'000'000));

        // No search folders are needed, since the self-test starts the server by its path. The 1
        // second limits the agent programs' commands; the self-test has its own limit of 3
        // seconds.
        MCPRegistrar registrar({qEnvironmentVariable("VESK_MCP").toStdString(), {}, "/bin/sh", 1s});
        QSignalSpy working(&registrar, &MCPRegistrar::isWorkingChanged);
        QElapsedTimer clock;
        clock.start();
        const QString line = testing::waitForTask(registrar.runSelfTest());
        // Staying below the 3 seconds shows that the test ended because the replies were there,
        // not because its time was up.
        QVERIFY(clock.elapsed() < 2500);
        QCOMPARE(line, QStringLiteral("\u2713 vesk-mcp v0.1.0 reachable \u00B7 3 tools"));
        QCOMPARE(registrar.lastTestResult(), line);
        // The flag changes once when the test starts and once when it ends.
        QCOMPARE(working.size(), 2);
        QVERIFY(!registrar.isWorking());
        qputenv("XDG_DATA_HOME", savedData);
    }

    void theSelfTestSurvivesMisbehavingServers_data()
    {
        QTest::addColumn<QString>("server"); // the script of a stand-in server
        QTest::addColumn<QString>("result"); // the result line, or the description of what it threw
        QTest::addColumn<int>("atLeastMs");
        QTest::addColumn<int>("atMostMs");

        const QString init = R"({"jsonrpc":"2.0","id":1,"result":{"serverInfo":{"name":"s","version":"9.9"}}})";
        const QString tools = R"({"jsonrpc":"2.0","id":2,"result":{"tools":[{"name":"a"},{"name":"b"}]}})";
        // The lower bound lies a little under the 3 seconds to allow for timer tolerance; the
        // upper one leaves room for a busy machine.
        QTest::newRow("silent") << "exec sleep 60" << "vesk-mcp didn't respond within 3 seconds." << 2900 << 6000;
        // The reply to the second request never comes, so the full time passes. What has arrived
        // by then still counts: the result is a success with the version and 0 tools, not a
        // timeout error.
        QTest::newRow("only initialize") << "read l; echo '" + init + "'; exec sleep 60"
                                         << QStringLiteral("\u2713 vesk-mcp v9.9 reachable \u00B7 0 tools") << 2900
                                         << 6000;
        // The server takes one byte of the request and exits. The error is the same as for a
        // silent server, but it comes early, since the end of the output leaves nothing to wait
        // for.
        QTest::newRow("exits at once") << "head -c 1 >/dev/null" << "vesk-mcp didn't respond within 3 seconds." << 0
                                       << 2000;
        // The later line overwrites what the earlier ones set, also past the second line feed.
        QTest::newRow("all replies in one write")
            << "read l; printf '%s\\n%s\\n%s\\n' '" + init + "' '" + tools +
                   R"(' '{"jsonrpc":"2.0","id":3,"result":{"tools":[{},{},{}]}}'; exec sleep 60)"
            << QStringLiteral("\u2713 vesk-mcp v9.9 reachable \u00B7 3 tools") << 0 << 2000;
        // The first reply carries 9000 bytes of filler and has to be put together before it can be
        // parsed. The server then reads the other two request lines before it lists the tools, so
        // it also depends on the whole request being delivered. The raw strings need their own
        // delimiter because the script itself contains a bracket followed by a quote.
        QTest::newRow("replies longer than 4096 bytes")
            << R"sh(read l; printf '{"jsonrpc":"2.0","id":1,"result":{"serverInfo":{"version":"1.2","notes":"%s"}}}\n' )sh"
               R"sh("$(head -c 9000 /dev/zero | tr '\0' n)"; read l; read l; echo ')sh" +
                   tools + "'; exec sleep 60"
            << QStringLiteral("\u2713 vesk-mcp v1.2 reachable \u00B7 2 tools") << 0 << 2000;
        // Neither line gives a version or tools, so both defaults appear in the result. Two lines
        // end the wait early even without a usable reply, whereas the single good line of "only
        // initialize" does not.
        QTest::newRow("errors and noise only")
            << R"(read l; echo 'not json'; echo '{"jsonrpc":"2.0","id":1,"error":{"code":-1,"message":"no"}}'; exec sleep 60)"
            << QStringLiteral("\u2713 vesk-mcp vunknown reachable \u00B7 0 tools") << 0 << 2000;
    }

    void theSelfTestSurvivesMisbehavingServers()
    {
        QFETCH(QString, server);
        QFETCH(QString, result);
        QFETCH(int, atLeastMs);
        QFETCH(int, atMostMs);

        testing::FakeAgentPrograms machine;
        testing::writeFile(machine.server, "#!/bin/sh\n" + server.toStdString() + "\n", true);
        MCPRegistrar registrar(machine.setup());
        QElapsedTimer clock;
        clock.start();
        QString outcome;
        try {
            outcome = testing::waitForTask(registrar.runSelfTest());
        } catch (const RegistrarError &error) {
            // A misbehaving server may end the test only with this kind of error. A failure to
            // start or write would be a std::system_error, which is not caught here and fails the
            // test.
            QCOMPARE(error.kind(), RegistrarError::Kind::testTimeout);
            outcome = error.description();
        }
        QCOMPARE(outcome, result);
        QVERIFY2(clock.elapsed() >= atLeastMs && clock.elapsed() <= atMostMs, qPrintable(QString::number(clock.elapsed())));
        // The flag has to be cleared on both ways out, the result and the exception.
        QVERIFY(!registrar.isWorking());
    }

    void aFailedSelfTestKeepsTheLastSuccess()
    {
        testing::FakeAgentPrograms machine;
        testing::writeFile(machine.server,
                  "#!/bin/sh\nread l\necho '{\"id\":1,\"result\":{\"serverInfo\":{\"version\":\"2.0\"}}}'\n"
                  "echo '{\"id\":2,\"result\":{\"tools\":[]}}'\nexec sleep 60\n",
                  true);
        MCPRegistrar registrar(machine.setup());
        const QString first = testing::waitForTask(registrar.runSelfTest());
        QCOMPARE(first, QStringLiteral("\u2713 vesk-mcp v2.0 reachable \u00B7 0 tools"));

        // With the file gone the test fails before any server can be started, so the error names
        // the path instead of reporting a timeout.
        fs::remove(machine.server);
        try {
            testing::waitForTask(registrar.runSelfTest());
            QFAIL("nothing thrown");
        } catch (const RegistrarError &error) {
            QCOMPARE(error.kind(), RegistrarError::Kind::serverMissing);
            QCOMPARE(error.description(), "Bundled vesk-mcp not found at " + testing::text(machine.server) +
                                              ". This usually means a build without vesk-mcp beside vesk-app.");
        }
        // The result line describes the last success, so a later failure neither clears nor
        // replaces it.
        QCOMPARE(registrar.lastTestResult(), first);
        QVERIFY(!registrar.isWorking());
    }

    void theRequestIsThreeCompactLines()
    {
        const std::string &request = MCPRegistrar::selfTestRequest();
        // The three lines have 163, 54 and 46 bytes, 263 together, and their line feeds make it
        // 266.
        QCOMPARE(request.size(), 266u);
        const QList<QByteArray> lines = QByteArray::fromStdString(request).split('\n');
        QCOMPARE(lines.size(), 4);
        QCOMPARE(lines[0].size(), 163);
        QCOMPARE(lines[1].size(), 54);
        QCOMPARE(lines[2].size(), 46);
        // The empty fourth part shows that the last line ends with a line feed too, without which
        // a server reading by lines would keep waiting for its end.
        QVERIFY(lines[3].isEmpty());
    }

    void commandPathsAreReadFromTheProgramsOutput_data()
    {
        QTest::addColumn<QString>("output");
        QTest::addColumn<QString>("path"); // empty: none
        QTest::newRow("claude") << "vesk:\n  Type: stdio\n  Command: /opt/vesk/vesk-mcp\n" << "/opt/vesk/vesk-mcp";
        QTest::newRow("codex") << "vesk\n  enabled: true\n  command: /usr/lib/vesk/vesk-mcp\n  args: -"
                               << "/usr/lib/vesk/vesk-mcp";
        // Split at white space and ":", the last piece begins with a quote and not with "/", so it
        // is no absolute path. Our own path is still recognised in quotes, as the status row with
        // the error output shows.
        QTest::newRow("quoted path is skipped") << "Issue: ENOENT posix_spawn '/gone/vesk-mcp'" << "";
        // The pieces are "Command", "/a/b" and "/c"; the first one that begins with "/" is taken.
        QTest::newRow("colon ends it") << "Command:/a/b:/c" << "/a/b";
        // A path with a space is cut at it, so the text shown for a stale entry may be only the
        // beginning of its path.
        QTest::newRow("space ends it") << "/home/me/My Apps/vesk-mcp" << "/home/me/My";
        QTest::newRow("none") << "nothing here" << "";
    }

    void commandPathsAreReadFromTheProgramsOutput()
    {
        QFETCH(QString, output);
        QFETCH(QString, path);
        // No path and an empty one compare as equal here, which lets the table use an empty string
        // for none.
        QCOMPARE(MCPRegistrar::extractCommandPath(output).value_or(QString()), path);
    }
};

QTEST_GUILESS_MAIN(MCPRegistrarTest)
#include "MCPRegistrar_test.moc"

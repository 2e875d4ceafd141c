// The registrar with the real claude and codex programs (testing/agent-programs, installed by
// scripts/setup) in a temporary home folder: what they write into their configuration files.
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

#include "Integration/MCPRegistrar.h"
#include "testing/FakeAgentPrograms.h"
#include "testing/TaskWait.h"

using namespace vesk;
using Client = MCPRegistrar::Client;
using Kind = MCPRegistrar::Status::Kind;
namespace fs = std::filesystem;

// Takes an entry through its whole life with an installed agent program: absent, registered by an
// older copy, replaced by this copy, removed, and removed once more. Two registrars share one home
// folder but keep separate statuses, so a change made by one is seen by the other only after a
// refresh. After connecting and disconnecting, the program's configuration file is read as well,
// which checks the derived status against what was really written. The folders and environment
// variables have to be in place before the first command.
Q_DECLARE_METATYPE(vesk::MCPRegistrar::Client)

namespace {

QByteArray contents(const fs::path &file)
{
    QFile in(QString::fromStdString(file.string()));
    return in.open(QIODevice::ReadOnly) ? in.readAll() : QByteArray();
}

/// The command of the server "vesk" in the program's configuration; empty when it has none.
QString registeredCommand(Client client, const fs::path &home)
{
    // A missing or unreadable file needs no check of its own: each step of the chain then yields
    // an empty object, and the last one an empty string.
    if (client == Client::claude) {
        const QJsonObject config = QJsonDocument::fromJson(contents(home / ".claude.json")).object();
        return config.value("mcpServers").toObject().value("vesk").toObject().value("command").toString();
    }
    const QString config = QString::fromUtf8(contents(home / ".codex" / "config.toml"));
    const qsizetype table = config.indexOf("[mcp_servers.vesk]");
    if (table < 0)
        return {};
    // The search starts at the table's heading, so that another server's command further up is not
    // taken. The 11 added to the position is the length of the searched text up to and including
    // its opening quote; the value ends at the next quote.
    const qsizetype key = config.indexOf("command = \"", table);
    const qsizetype end = config.indexOf('"', key + 11);
    return key < 0 || end < 0 ? QString() : config.mid(key + 11, end - key - 11);
}

/// Restores an environment variable when it goes.
struct EnvironmentChange {
    QByteArray name;
    QByteArray saved;
    bool wasSet;
    // Members are initialised in the order of their declaration, so the name is there before it is
    // used for the lookup, and the old value is saved before the body overwrites it. The flag
    // tells a variable set to nothing from one not set.
    EnvironmentChange(QByteArray variable, const QByteArray &value)
        : name(std::move(variable))
        , saved(qgetenv(name.constData()))
        , wasSet(qEnvironmentVariableIsSet(name.constData()))
    {
        qputenv(name.constData(), value);
    }
    ~EnvironmentChange()
    {
        if (wasSet)
            qputenv(name.constData(), saved);
        else
            qunsetenv(name.constData());
    }
};

} // namespace

class MCPRegistrarAgentsTest : public QObject {
    Q_OBJECT

private slots:
    void registersWithTheRealProgram_data()
    {
        QTest::addColumn<Client>("client");
        QTest::newRow("claude") << Client::claude;
        QTest::newRow("codex") << Client::codex;
    }

    void registersWithTheRealProgram()
    {
        QFETCH(Client, client);
        testing::FakeAgentPrograms machine;
        const fs::path home = machine.home.path();
        fs::create_directories(home / "tmp");
        fs::create_directories(home / ".codex");
        // Quiet and local: no telemetry, and codex's helper files outside the system's /tmp.
        EnvironmentChange telemetry("CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC", "1");
        EnvironmentChange temporary("TMPDIR", QByteArray::fromStdString((home / "tmp").string()));
        EnvironmentChange codexHome("CODEX_HOME", QByteArray::fromStdString((home / ".codex").string()));

        MCPRegistrar::Setup setup = machine.setup();
        setup.searchFolders = {qEnvironmentVariable("VESK_AGENT_PROGRAMS").toStdString()};
        setup.commandTimeLimit = std::chrono::seconds(60);
        MCPRegistrar registrar(setup);
        const QString server = testing::text(machine.server);
        // An older copy, whose path begins with this one's.
        MCPRegistrar::Setup oldSetup = setup;
        // This appends to the file name without a separator, giving "vesk-mcp-old" in the same
        // folder. A plain substring search for this server's path would take that entry for its
        // own.
        oldSetup.serverPath += "-old";
        testing::writeFile(oldSetup.serverPath, "#!/bin/sh\nexit 0\n", true);
        MCPRegistrar old(oldSetup);

        testing::waitForTask(registrar.refresh(client));
        QCOMPARE(registrar.status(client).kind, Kind::notConfigured);

        testing::waitForTask(old.connectClient(client));
        // The other registrar made the change, so this one still holds its earlier status until it
        // asks the program again.
        testing::waitForTask(registrar.refresh(client));
        QCOMPARE(registrar.status(client), (MCPRegistrar::Status{Kind::stalePath, testing::text(oldSetup.serverPath)}));

        // Connecting replaces the old entry.
        testing::waitForTask(registrar.connectClient(client));
        QCOMPARE(registrar.status(client), (MCPRegistrar::Status{Kind::configured, server}));
        QCOMPARE(registeredCommand(client, home), server);

        testing::waitForTask(registrar.disconnectClient(client));
        QCOMPARE(registrar.status(client).kind, Kind::notConfigured);
        QCOMPARE(registeredCommand(client, home), QString());
        // Nothing left to remove is no failure.
        testing::waitForTask(registrar.disconnectClient(client));
        QCOMPARE(registrar.status(client).kind, Kind::notConfigured);
    }
};

QTEST_GUILESS_MAIN(MCPRegistrarAgentsTest)
#include "MCPRegistrarAgents_test.moc"

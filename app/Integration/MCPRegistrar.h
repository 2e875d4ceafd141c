#pragma once

#include <array>
#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <QObject>
#include <QString>

#include <QCoro/QCoroTask>

namespace vesk {

/// The errors of the registrar's operations, each with its fixed English description.
class RegistrarError : public std::runtime_error {
public:
    enum class Kind {
        cliNotFound,   ///< "<command> CLI not found on your shell PATH."
        cliFailed,     ///< "<program> refused: <its message, trimmed>"
        cliTimedOut,   ///< "<program> did not answer within <n> seconds."
        serverMissing, ///< "Bundled vesk-mcp not found at <path>. …"
        testTimeout,   ///< "vesk-mcp didn't respond within 3 seconds."
    };

    static RegistrarError cliNotFound(const QString &command);
    static RegistrarError cliFailed(const QString &displayName, const QString &message);
    static RegistrarError cliTimedOut(const QString &displayName, std::chrono::milliseconds limit);
    static RegistrarError serverMissing(const std::filesystem::path &path);
    static RegistrarError testTimeout();

    Kind kind() const { return kind_; }
    /// The program's message of `cliFailed`, untrimmed.
    const QString &message() const { return message_; }
    QString description() const { return QString::fromStdString(what()); }

private:
    RegistrarError(Kind kind, const QString &description, QString message = {});

    Kind kind_;
    QString message_;
};

/// Registers the MCP server vesk-mcp (beside the application) with the agent programs
/// `claude` and `codex` through their own "mcp" subcommands, derives each program's status from
/// their answers, and tests the server itself. It never edits the programs' configuration: the
/// programs' own records are the only record of a registration.
///
/// Programs are looked up afresh for every operation: in the usual install folders first, then
/// through the user's login shell ("<shell> -lc 'command -v <name>'"), which sets up the command
/// path the way the user's terminal has it. Every child process runs on a worker thread within
/// a time limit, so a hung program ends as an error instead of a wait for ever.
///
/// Lives on the UI thread. Operations may overlap; of two refreshes of one program the one that
/// ends last decides. Callers that may go away while an operation runs keep the registrar alive
/// (it is held by a shared pointer) for the operation's length.
class MCPRegistrar : public QObject {
    Q_OBJECT

public:
    enum class Client { claude, codex };

    struct Status {
        enum class Kind {
            configured,    ///< the entry names this server, and it is executable (`text`: its path)
            stalePath,     ///< the entry names another server (`text`: its path or "<unknown>")
            binaryMissing, ///< the entry names this server, which is not executable (`text`: its path)
            error,         ///< the status command failed (`text`: what it said)
            unknown,       ///< not derived yet (never stored)
            notInstalled,  ///< the program was not found
            notConfigured, ///< the program has no entry "vesk"
        };
        Kind kind = Kind::unknown;
        QString text;
        friend bool operator==(const Status &, const Status &) = default;
    };

    /// Where the registrar looks. `system()` is the application's; tests point it elsewhere.
    struct Setup {
        /// The vesk-mcp that is registered and tested: the one beside the application.
        std::filesystem::path serverPath;
        /// Searched in order for the programs before the login shell is asked.
        std::vector<std::filesystem::path> searchFolders;
        /// The user's login shell ($SHELL, else the account's shell).
        std::filesystem::path loginShell;
        std::chrono::milliseconds commandTimeLimit{std::chrono::seconds(30)};

        static Setup system();
    };

    static constexpr std::array<Client, 2> allClients{Client::claude, Client::codex};
    /// The command name, also the client's id: "claude", "codex".
    static QString rawValue(Client client);
    /// "Claude Code", "Codex CLI".
    static QString displayName(Client client);
    static QString serverName() { return QStringLiteral("vesk"); }
    static constexpr std::chrono::seconds testTimeLimit{3};

    explicit MCPRegistrar(Setup setup, QObject *parent = nullptr);

    /// The last derived status of a program; `unknown` before its first refresh.
    Status status(Client client) const;
    /// The result line of the last successful self-test.
    std::optional<QString> lastTestResult() const { return lastTestResult_; }
    bool isWorking() const { return isWorking_; }
    const Setup &setup() const { return setup_; }

    /// Derives the program's status and stores it; never fails (a failure is a status).
    QCoro::Task<> refresh(Client client);
    /// Registers the server with the program (an old entry is removed first), then refreshes
    /// it. Throws RegistrarError (cliNotFound, cliFailed, cliTimedOut).
    QCoro::Task<> connectClient(Client client);
    /// Removes the program's entry (none there is no failure), then refreshes it. Throws
    /// RegistrarError (cliNotFound, cliFailed, cliTimedOut).
    QCoro::Task<> disconnectClient(Client client);
    /// Starts the server, performs the MCP handshake, lists its tools and returns
    /// "✓ vesk-mcp v<version> reachable · <n> tools". Throws RegistrarError (serverMissing,
    /// testTimeout) or std::system_error when the server cannot be started or written to.
    QCoro::Task<QString> runSelfTest();

    /// The three newline-ended JSON-RPC lines of the self-test (266 bytes).
    static const std::string &selfTestRequest();
    /// The self-test's result line from the server's output (its version and tool count).
    static QString selfTestResult(const QString &output);
    /// The first absolute path in a text split at white space and ":".
    static std::optional<QString> extractCommandPath(const QString &text);
    /// Whether `path` stands whole in `text`: not as part of a longer path such as
    /// "<path>-old" or "/old<path>".
    static bool mentionsWholePath(const QString &text, const QString &path);

signals:
    void statusChanged(vesk::MCPRegistrar::Client client);
    void lastTestResultChanged();
    void isWorkingChanged();

private:
    struct ProcessResult {
        int exitCode = -1; ///< -1: the child did not start
        bool timedOut = false;
        QString standardOutput;
        QString standardError;
    };

    QCoro::Task<std::optional<std::filesystem::path>> resolveAbsolutePath(QString name);
    QCoro::Task<ProcessResult> runCapturing(std::filesystem::path program, std::vector<std::string> arguments);
    std::vector<std::string> removeArguments(Client client) const;
    std::vector<std::string> addArguments(Client client) const;
    void setStatus(Client client, Status status);
    void setWorking(bool working);

    Setup setup_;
    std::map<Client, Status> statuses_;
    std::optional<QString> lastTestResult_;
    bool isWorking_ = false;
};

} // namespace vesk

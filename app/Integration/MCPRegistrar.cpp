/*
 * Registers the bundled server with two agent programs by running their own `mcp` commands, and
 * tests it by speaking to it directly. refresh, connectClient and disconnectClient find the
 * program with resolveAbsolutePath and run it through runCapturing; the last two end in refresh,
 * so the status comes from what the program reports, not from what was asked of it. Blocking work
 * runs on pool threads while the coroutines wait. Expected states become a Status, while failed
 * actions are thrown as RegistrarError.
 */
#include "Integration/MCPRegistrar.h"

#include <algorithm>
#include <pwd.h>
#include <system_error>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFuture>
#include <QPointer>
#include <QStringDecoder>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoro/QCoroFuture>

#include <nlohmann/json.hpp>

#include "Integration/NodeProgramFolders.h"
#include "Models/BoundedJson.h"
#include "Platform/ChildProcess.h"

namespace fs = std::filesystem;

namespace vesk {
namespace {

using namespace std::chrono_literals;

/// Output as text; output that is not valid UTF-8 counts as none.
QString decodeUtf8(const std::string &bytes)
{
    // Stateless makes a sequence cut off at the end an error, instead of keeping it for a next
    // call.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // decode does its work when converted to a QString, so hasError says something only after this
    // line.
    QString text = decoder.decode(QByteArrayView(bytes.data(), qsizetype(bytes.size())));
    return decoder.hasError() ? QString() : text;
}

/// The first `count` characters (code points, not bytes or UTF-16 units) of a text.
QString firstCharacters(const QString &text, qsizetype count)
{
    // Counts characters but advances in UTF-16 units. For "a", an emoji and "b" with a count of 2,
    // end goes 0, 1, 3, so the surrogate pair stays whole; left(2) would split it.
    qsizetype end = 0;
    for (qsizetype taken = 0; end < text.size() && taken < count; ++taken)
        end += text.at(end).isHighSurrogate() && end + 1 < text.size() ? 2 : 1;
    return text.left(end);
}

bool isExecutableFile(const fs::path &path)
{
    std::error_code error;
    // access grants X_OK for folders that can be entered, hence the test for a regular file. A
    // path that cannot be examined counts as not executable.
    return fs::is_regular_file(path, error) && ::access(path.c_str(), X_OK) == 0;
}

QString secondsText(std::chrono::milliseconds limit)
{
    // Whole seconds, rounded down: 1500 ms reads "1 second".
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(limit).count();
    return seconds == 1 ? QStringLiteral("1 second") : QStringLiteral("%1 seconds").arg(seconds);
}

fs::path userLoginShell()
{
    const QString fromEnvironment = qEnvironmentVariable("SHELL");
    if (!fromEnvironment.isEmpty() && isExecutableFile(fromEnvironment.toStdString()))
        return fromEnvironment.toStdString();
    // The record lies in a static buffer that a later call may overwrite; returning a path copies
    // the text out of it in time.
    if (const passwd *account = ::getpwuid(::getuid()); account && account->pw_shell && *account->pw_shell)
        return account->pw_shell;
    return "/bin/sh";
}

/// A character that can go on a file name, so that a path followed or preceded by it is part
/// of a longer one.
bool continuesPath(QChar c)
{
    // The full stop is in the set because of endings such as ".bak"; mentionsWholePath makes the
    // exception for one that closes a sentence.
    return c.isLetterOrNumber() || c.isMark() || QStringLiteral("/._-+~@%#").contains(c);
}

} // namespace

// Errors ---------------------------------------------------------------------------------------

RegistrarError::RegistrarError(Kind kind, const QString &description, QString message)
    : std::runtime_error(description.toStdString())
    , kind_(kind)
    , message_(std::move(message))
{
}

RegistrarError RegistrarError::cliNotFound(const QString &command)
{
    return {Kind::cliNotFound, command + QStringLiteral(" CLI not found on your shell PATH.")};
}

RegistrarError RegistrarError::cliFailed(const QString &displayName, const QString &message)
{
    // The description gets the trimmed text to stay one neat sentence; message_ keeps the output
    // as the program printed it.
    return {Kind::cliFailed, displayName + QStringLiteral(" refused: ") + message.trimmed(), message};
}

RegistrarError RegistrarError::cliTimedOut(const QString &displayName, std::chrono::milliseconds limit)
{
    return {Kind::cliTimedOut, displayName + QStringLiteral(" did not answer within ") + secondsText(limit) +
                                   QLatin1Char('.')};
}

RegistrarError RegistrarError::serverMissing(const fs::path &path)
{
    return {Kind::serverMissing, QStringLiteral("Bundled vesk-mcp not found at ") + QString::fromStdString(path.string()) +
                                     QStringLiteral(". This usually means a build without vesk-mcp beside vesk-app.")};
}

RegistrarError RegistrarError::testTimeout()
{
    // The number is written out here and does not follow testTimeLimit, so a change of that limit
    // needs a change here as well.
    return {Kind::testTimeout, QStringLiteral("vesk-mcp didn't respond within 3 seconds.")};
}

// Setup ----------------------------------------------------------------------------------------

MCPRegistrar::Setup MCPRegistrar::Setup::system()
{
    const fs::path home = QDir::homePath().toStdString();
    Setup setup;
    // applicationDirPath needs an existing QCoreApplication, so this cannot be called before the
    // application object is made.
    setup.serverPath = fs::path(QCoreApplication::applicationDirPath().toStdString()) / "vesk-mcp";
    // The order is the precedence: the first folder with an executable of the right name wins, and
    // the Node folders appended below come after these.
    setup.searchFolders = {"/home/linuxbrew/.linuxbrew/bin",
                           "/usr/local/bin",
                           home / ".npm-global/bin",
                           home / ".bun/bin",
                           home / ".local/bin",
                           home / ".cargo/bin",
                           home / ".deno/bin",
                           home / ".asdf/shims",
                           home / ".local/share/mise/shims",
                           home / ".local/share/fnm/aliases/default/bin"};
    // Agent programs are npm packages, most often installed under a per-user Node whose
    // folders only an interactive shell's start-up files put on the command path.
    for (auto &folder : nodeProgramFolders(home))
        setup.searchFolders.push_back(std::move(folder));
    setup.loginShell = userLoginShell();
    return setup;
}

// Registrar ------------------------------------------------------------------------------------

MCPRegistrar::MCPRegistrar(Setup setup, QObject *parent)
    : QObject(parent)
    , setup_(std::move(setup))
{
}

QString MCPRegistrar::rawValue(Client client)
{
    // Serves as the program's file name as well as in messages, so it has to match the real
    // command. Whatever is not claude counts as codex here and in the functions below; a further
    // client needs its own case in each.
    return client == Client::claude ? QStringLiteral("claude") : QStringLiteral("codex");
}

QString MCPRegistrar::displayName(Client client)
{
    return client == Client::claude ? QStringLiteral("Claude Code") : QStringLiteral("Codex CLI");
}

MCPRegistrar::Status MCPRegistrar::status(Client client) const
{
    const auto found = statuses_.find(client);
    return found == statuses_.end() ? Status{} : found->second;
}

void MCPRegistrar::setStatus(Client client, Status status)
{
    // The first status of a client is signalled even when it equals the default that status()
    // returned until then.
    const auto stored = statuses_.find(client);
    if (stored != statuses_.end() && stored->second == status)
        return;
    statuses_[client] = std::move(status);
    emit statusChanged(client);
}

void MCPRegistrar::setWorking(bool working)
{
    if (isWorking_ == working)
        return;
    isWorking_ = working;
    emit isWorkingChanged();
}

std::vector<std::string> MCPRegistrar::removeArguments(Client client) const
{
    // codex has no scope option: "-s user" makes it stop with a usage error.
    if (client == Client::codex)
        return {"mcp", "remove", serverName().toStdString()};
    // The scope has to be the one addArguments uses, or the entry made there would not be the one
    // removed.
    return {"mcp", "remove", serverName().toStdString(), "-s", "user"};
}

std::vector<std::string> MCPRegistrar::addArguments(Client client) const
{
    const std::string name = serverName().toStdString();
    if (client == Client::codex)
        return {"mcp", "add", name, "--", setup_.serverPath.string()};
    // "--" ends the program's own options, so what follows is taken as the command to start.
    return {"mcp", "add", name, "-s", "user", "--", setup_.serverPath.string()};
}

QCoro::Task<std::optional<fs::path>> MCPRegistrar::resolveAbsolutePath(QString name)
{
    const fs::path command = name.toStdString();
    // Tried first because it needs no child process. The login shell is asked just when none of
    // these folders has the program, since its start-up files may extend the PATH.
    for (const fs::path &folder : setup_.searchFolders) {
        if (isExecutableFile(folder / command))
            co_return folder / command;
    }
    // Named: g++ 12 cannot build a coroutine's argument from a braced list inside co_await.
    std::vector<std::string> arguments{"-lc", "command -v " + command.string()};
    const ProcessResult answer = co_await runCapturing(setup_.loginShell, std::move(arguments));
    if (answer.exitCode != 0 || answer.timedOut)
        co_return std::nullopt;
    const QString found = answer.standardOutput.trimmed();
    if (found.isEmpty())
        co_return std::nullopt;
    // Whatever the shell said (an alias definition too) is tried as the program.
    co_return fs::path(found.toStdString());
}

QCoro::Task<MCPRegistrar::ProcessResult> MCPRegistrar::runCapturing(fs::path program, std::vector<std::string> arguments)
{
    // Copied before the lambda, which captures values only, so the pool thread never touches the
    // registrar.
    const auto limit = setup_.commandTimeLimit;
    QFuture<ProcessResult> running = QtConcurrent::run([program = std::move(program), arguments = std::move(arguments),
                                                        limit]() -> ProcessResult {
        try {
            const ChildResult result = runChild(program, arguments, limit);
            return {result.exitStatus, result.timedOut, decodeUtf8(result.standardOutput),
                    decodeUtf8(result.standardError)};
        } catch (const std::system_error &error) {
            // A program that cannot be started looks like one that failed, so callers need no
            // second error path: refresh shows "Exit -1: spawn failed: …", and resolveAbsolutePath
            // finds nothing.
            return {-1, false, {}, QStringLiteral("spawn failed: ") + QString::fromStdString(error.code().message())};
        }
    });
    // The wait suspends this coroutine, not the thread, so the caller's event loop keeps running
    // while the child works.
    ProcessResult result = co_await running;
    co_return result;
}

QCoro::Task<> MCPRegistrar::refresh(Client client)
{
    const std::optional<fs::path> program = co_await resolveAbsolutePath(rawValue(client));
    if (!program) {
        setStatus(client, {Status::Kind::notInstalled, {}});
        co_return;
    }
    std::vector<std::string> arguments{"mcp", "get", serverName().toStdString()};
    const ProcessResult result = co_await runCapturing(*program, std::move(arguments));
    // Tested before the exit code, because a program that was stopped at the limit has given no
    // answer of its own to interpret.
    if (result.timedOut) {
        setStatus(client, {Status::Kind::error, RegistrarError::cliTimedOut(displayName(client), setup_.commandTimeLimit)
                                                    .description()});
        co_return;
    }
    // An exit code of 1 is read as "no such entry"; other codes except 0 are shown as errors.
    if (result.exitCode == 1) {
        setStatus(client, {Status::Kind::notConfigured, {}});
        co_return;
    }
    if (result.exitCode != 0) {
        setStatus(client, {Status::Kind::error, QStringLiteral("Exit %1: ").arg(result.exitCode) +
                                                    firstCharacters(result.standardError, 200)});
        co_return;
    }
    const QString serverPath = QString::fromStdString(setup_.serverPath.string());
    // The entry may be printed on either stream. The path must stand whole, or an entry for a
    // longer path that contains this one would pass as configured.
    if (mentionsWholePath(result.standardOutput, serverPath) || mentionsWholePath(result.standardError, serverPath)) {
        // The entry can be right while the file it names is gone or not executable, which gets a
        // status of its own.
        const bool present = isExecutableFile(setup_.serverPath);
        setStatus(client, {present ? Status::Kind::configured : Status::Kind::binaryMissing, serverPath});
        co_return;
    }
    // The line feed keeps the last word of one stream from running into the first word of the
    // other.
    const auto actual = extractCommandPath(result.standardOutput + QLatin1Char('\n') + result.standardError);
    setStatus(client, {Status::Kind::stalePath, actual.value_or(QStringLiteral("<unknown>"))});
}

QCoro::Task<> MCPRegistrar::connectClient(Client client)
{
    const std::optional<fs::path> program = co_await resolveAbsolutePath(rawValue(client));
    if (!program)
        throw RegistrarError::cliNotFound(rawValue(client));
    // An entry of the same name would make `add` fail (claude) or be kept beside (older
    // programs): it goes first, whatever the answer.
    co_await runCapturing(*program, removeArguments(client));
    const ProcessResult added = co_await runCapturing(*program, addArguments(client));
    // Each throw from here on skips the refresh, so the stored status stays as it was before the
    // call.
    if (added.timedOut)
        throw RegistrarError::cliTimedOut(displayName(client), setup_.commandTimeLimit);
    if (added.exitCode != 0)
        throw RegistrarError::cliFailed(displayName(client),
                                        added.standardError.isEmpty() ? added.standardOutput : added.standardError);
    // Exit code 0 is not taken as proof: the entry is read back and checked against the server
    // path.
    co_await refresh(client);
}

QCoro::Task<> MCPRegistrar::disconnectClient(Client client)
{
    const std::optional<fs::path> program = co_await resolveAbsolutePath(rawValue(client));
    if (!program)
        throw RegistrarError::cliNotFound(rawValue(client));
    // Unlike in connectClient, the answer to the removal matters here, since removing is the whole
    // task.
    const ProcessResult removed = co_await runCapturing(*program, removeArguments(client));
    if (removed.timedOut)
        throw RegistrarError::cliTimedOut(displayName(client), setup_.commandTimeLimit);
    // 1: there was no entry to remove (claude).
    if (removed.exitCode != 0 && removed.exitCode != 1)
        throw RegistrarError::cliFailed(displayName(client), removed.standardError.isEmpty() ? removed.standardOutput
                                                                                             : removed.standardError);
    co_await refresh(client);
}

// Self-test ------------------------------------------------------------------------------------

const std::string &MCPRegistrar::selfTestRequest()
{
    // One message per line, as the line feed is what separates them. The two with an id get a
    // reply; the notification has none, which is why runSelfTest waits for two lines.
    static const std::string request =
        R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-11-25","capabilities":{},)"
        R"("clientInfo":{"name":"vesk-self-test","version":"0.1.0"}}})"
        "\n"
        R"({"jsonrpc":"2.0","method":"notifications/initialized"})"
        "\n"
        R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})"
        "\n";
    return request;
}

QString MCPRegistrar::selfTestResult(const QString &output)
{
    QString version = QStringLiteral("unknown");
    qsizetype tools = 0;
    // Each line is judged alone, and one that is not JSON is passed over, so stray output between
    // the replies does no harm. Version and tools come from whichever reply carries them: 0.3.0
    // and five tools give "v0.3.0 reachable · 5 tools".
    for (const QString &line : output.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        nlohmann::json document;
        try {
            document = parseBoundedJson(line.toStdString());
        } catch (const DecodingError &) {
            continue;
        }
        // On a value that is not an object find returns end, so a bare number or an array is
        // skipped like an error reply.
        const auto result = document.find("result");
        if (result == document.end() || !result->is_object())
            continue;
        if (const auto serverInfo = result->find("serverInfo"); serverInfo != result->end()) {
            if (const auto text = serverInfo->find("version"); text != serverInfo->end() && text->is_string())
                version = QString::fromStdString(text->get<std::string>());
        }
        // One entry that is not an object leaves the count as it was; an empty list counts as zero
        // tools.
        const auto list = result->find("tools");
        if (list != result->end() && list->is_array()
            && std::all_of(list->begin(), list->end(), [](const nlohmann::json &tool) { return tool.is_object(); }))
            tools = qsizetype(list->size());
    }
    return QStringLiteral("\u2713 vesk-mcp v") + version + QStringLiteral(" reachable \u00B7 ") + QString::number(tools) +
           QStringLiteral(" tools");
}

QCoro::Task<QString> MCPRegistrar::runSelfTest()
{
    setWorking(true);
    // Set back on every way out, the thrown ones included; the registrar outlives the call.
    struct WorkingMark {
        MCPRegistrar *registrar;
        ~WorkingMark() { registrar->setWorking(false); }
    } mark{this};

    // Comes after the mark, so this throw resets the working flag too.
    if (!isExecutableFile(setup_.serverPath))
        throw RegistrarError::serverMissing(setup_.serverPath);
    // Shared with the pool thread, whose copy keeps the process object alive for as long as the
    // lambda runs.
    auto server = std::make_shared<ChildProcess>(setup_.serverPath, std::vector<std::string>{},
                                                 ChildProcess::Options{.pipeInput = true});
    server->write(selfTestRequest());
    // A fixed point in time, not a duration, so output arriving in pieces does not extend the
    // wait.
    const auto deadline = ChildProcess::Clock::now() + testTimeLimit;

    QFuture<std::string> reading = QtConcurrent::run([server, deadline] {
        // The two replies (to "initialize" and "tools/list") end in the two line feeds; the
        // notification between them gets none.
        const auto twoReplies = [](std::string_view text) { return std::count(text.begin(), text.end(), '\n') >= 2; };
        if (server->readOutputs(deadline, twoReplies) == ChildProcess::ReadEnd::deadline) {
            server->terminate();
            // What it wrote before it ended still counts.
            server->readOutputs(ChildProcess::Clock::now() + 1s, twoReplies);
        }
        // The server waits for more input: every test ends it.
        server->terminate();
        // Follows terminate so that the ended child is collected; the output is taken after that.
        server->wait(1s);
        return server->standardOutput();
    });
    const std::string output = co_await reading;

    const QString text = decodeUtf8(output);
    // No output and output that is not UTF-8 both arrive here as an empty text and share one
    // error.
    if (text.isEmpty())
        throw RegistrarError::testTimeout();
    const QString line = selfTestResult(text);
    // Reached on success alone: after a failed test the previous line remains.
    lastTestResult_ = line;
    emit lastTestResultChanged();
    co_return line;
}

// Texts ----------------------------------------------------------------------------------------

std::optional<QString> MCPRegistrar::extractCommandPath(const QString &text)
{
    // Words end at white space or a colon, and the first one starting with "/" is the answer.
    // "Command: /opt/vesk-mcp" gives "Command", an empty word and then the path.
    QString word;
    for (const QChar c : text) {
        if (c.isSpace() || c == QLatin1Char(':')) {
            if (word.startsWith(QLatin1Char('/')))
                return word;
            word.clear();
        } else {
            word.append(c);
        }
    }
    // The last word has no separator after it and so is still untested when the loop ends.
    if (word.startsWith(QLatin1Char('/')))
        return word;
    return std::nullopt;
}

bool MCPRegistrar::mentionsWholePath(const QString &text, const QString &path)
{
    // indexOf finds an empty text everywhere, so without this an empty path could count as
    // mentioned.
    if (path.isEmpty())
        return false;
    // A hit inside a longer path does not end the search, as a whole one may follow. For /a/m,
    // "/b/a/m" fails at the start and "/a/m2" or "/a/m.bak" at the end, while "/a/m." and "(/a/m)"
    // count.
    for (qsizetype at = text.indexOf(path); at >= 0; at = text.indexOf(path, at + 1)) {
        const qsizetype end = at + path.size();
        const bool startsClean = at == 0 || !continuesPath(text.at(at - 1));
        // A sentence's full stop after the path does not make it a longer one.
        const bool endsClean = end == text.size() || !continuesPath(text.at(end)) ||
                               (text.at(end) == QLatin1Char('.') && (end + 1 == text.size() || text.at(end + 1).isSpace()));
        if (startsClean && endsClean)
            return true;
    }
    return false;
}

} // namespace vesk

#pragma once

#include <filesystem>
#include <fstream>
#include <string>

#include <QByteArray>
#include <QString>
#include <QStringList>

#include "Integration/MCPRegistrar.h"
#include "testing/TemporaryFolder.h"

namespace vesk::testing {

inline void writeFile(const std::filesystem::path &path, const std::string &text, bool executable = false)
{
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path) << text;
    if (executable)
        std::filesystem::permissions(path, std::filesystem::perms::owner_all, std::filesystem::perm_options::add);
}

inline QString text(const std::filesystem::path &path)
{
    return QString::fromStdString(path.string());
}

/// A temporary home folder (HOME points at it while the object lives) with stand-ins of the
/// agent programs in "~/bin" (fake-agent-program.sh, whose path the tests get in
/// VESK_FAKE_AGENT) and a vesk-mcp in "~/app", and a registrar setup that looks there only.
struct FakeAgentPrograms {
    using Client = MCPRegistrar::Client;

    TemporaryFolder home;
    std::filesystem::path bin = home.path() / "bin";
    std::filesystem::path server = home.path() / "app" / "vesk-mcp";
    QByteArray savedHome = qgetenv("HOME");

    FakeAgentPrograms()
    {
        qputenv("HOME", QByteArray::fromStdString(home.path().string()));
        writeFile(server, "#!/bin/sh\nexit 0\n", true);
    }
    ~FakeAgentPrograms() { qputenv("HOME", savedHome); }

    /// Commands get one second before they count as hung.
    MCPRegistrar::Setup setup() const
    {
        return {server, {home.path() / "empty", bin}, "/bin/sh", std::chrono::seconds(1)};
    }

    void install(Client client) const
    {
        std::filesystem::create_directories(bin);
        std::filesystem::create_symlink(qEnvironmentVariable("VESK_FAKE_AGENT").toStdString(),
                                        bin / MCPRegistrar::rawValue(client).toStdString());
    }
    /// The program's registered server.
    void registerServer(Client client, const std::string &path) const
    {
        writeFile(home.path() / (MCPRegistrar::rawValue(client).toStdString() + ".entry"), path);
    }
    /// The outcome of one subcommand: exit status ("hang": none), output, error output.
    void script(Client client, const std::string &subcommand, const std::string &status, const std::string &out = {},
                const std::string &err = {}) const
    {
        writeFile(home.path() / (MCPRegistrar::rawValue(client).toStdString() + "." + subcommand),
                  status + "\n" + out + "\n" + err + "\n");
    }
    /// The program's calls, one line of arguments each.
    QStringList calls(Client client) const
    {
        std::ifstream in(home.path() / (MCPRegistrar::rawValue(client).toStdString() + ".log"));
        QStringList lines;
        for (std::string line; std::getline(in, line);)
            lines.append(QString::fromStdString(line));
        return lines;
    }
};

} // namespace vesk::testing

/*
 * Runs the installer once for each starting state of a temporary home and checks the result, the
 * link, the log and the files that must survive. Qt Test calls installIfNeeded_data for the rows;
 * installIfNeeded then builds the state, notes the old link, runs the installer with a memory sink
 * attached and compares.
 */
#include <fstream>

#include <QTest>

#include "Integration/CLIInstaller.h"
#include "Log/Log.h"
#include "testing/TemporaryFolder.h"

using namespace vesk;
namespace fs = std::filesystem;
using Kind = CLIInstaller::InstallResult::Kind;

// Lets Kind be a column type for addColumn and QFETCH.
Q_DECLARE_METATYPE(vesk::CLIInstaller::InstallResult::Kind)

namespace {

void writeFile(const fs::path &path, const std::string &text)
{
    // Makes the missing parent folders too, so a caller can name a path in a folder that does not
    // exist yet.
    fs::create_directories(path.parent_path());
    // The stream is a temporary, so the text is written and the file closed when the statement
    // ends.
    std::ofstream(path) << text;
}

std::string readFile(const fs::path &path)
{
    // A file that cannot be opened reads as an empty text, which makes the comparisons below fail
    // instead of throwing.
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

} // namespace

// The initial states of "~/.local/bin/vesk" in a temporary home folder, and what one run makes of them.
class CLIInstallerTest : public QObject {
    Q_OBJECT

    enum class Before {
        nothing,           // no ~/.local at all
        linkToTool,        // a link to the tool beside the application
        // Makes the installer resolve the target from the link's folder before it compares.
        relativeLinkToTool,
        linkElsewhere,     // a link to another, existing file (the application moved)
        // The target is missing, yet the link still occupies the name.
        danglingLink,
        regularFile,
        folder,
        binIsAFile,        // ~/.local/bin is a file, so the folder cannot be made
    };

private slots:
    void installIfNeeded_data()
    {
        // Before travels as an int because no metatype is declared for it; the switch casts it
        // back.
        QTest::addColumn<int>("before");
        QTest::addColumn<bool>("toolPresent");
        QTest::addColumn<Kind>("expected");
        QTest::addColumn<bool>("linkPointsAtTool");
        QTest::addColumn<QString>("logLine");

        QTest::newRow("fresh home") << int(Before::nothing) << true << Kind::installed << true << "Installed vesk CLI: ";
        // An empty log line means that the run must log nothing at all.
        QTest::newRow("second launch") << int(Before::linkToTool) << true << Kind::alreadyInstalled << true << "";
        QTest::newRow("relative link") << int(Before::relativeLinkToTool) << true << Kind::alreadyInstalled << true
                                       << "";
        QTest::newRow("application moved") << int(Before::linkElsewhere) << true << Kind::installed << true
                                           << "Installed vesk CLI: ";
        QTest::newRow("dangling link") << int(Before::danglingLink) << true << Kind::installed << true
                                       << "Installed vesk CLI: ";
        QTest::newRow("user's own file") << int(Before::regularFile) << true << Kind::failed << false
                                         << "CLI install failed: ";
        QTest::newRow("user's own folder") << int(Before::folder) << true << Kind::failed << false
                                           << "CLI install failed: ";
        QTest::newRow("bin is a file") << int(Before::binIsAFile) << true << Kind::failed << false
                                       << "CLI install failed: ";
        // The missing tool is noticed before the link is looked at, so even a link that leads
        // elsewhere stays.
        QTest::newRow("no tool, old link kept") << int(Before::linkElsewhere) << false << Kind::skipped << false
                                                << "Bundled vesk-cli not found at ";
    }

    void installIfNeeded()
    {
        QFETCH(int, before);
        QFETCH(bool, toolPresent);
        QFETCH(Kind, expected);
        QFETCH(bool, linkPointsAtTool);
        QFETCH(QString, logLine);

        testing::TemporaryFolder folder;
        const fs::path home = folder.path() / "home";
        const fs::path tool = folder.path() / "bundle" / "vesk-cli";
        const fs::path link = home / ".local" / "bin" / "vesk";
        const fs::path other = folder.path() / "old-bundle" / "vesk-cli";
        // Makes the home folder alone, so that "fresh home" starts without .local.
        fs::create_directories(home);
        if (toolPresent)
            writeFile(tool, "tool");
        // Written for every row, so that a link to it is valid and the last check can show that
        // replacing the link spared its target.
        writeFile(other, "old tool");

        switch (Before(before)) {
        case Before::nothing:
            break;
        case Before::linkToTool:
            fs::create_directories(link.parent_path());
            fs::create_symlink(tool, link);
            break;
        case Before::relativeLinkToTool:
            fs::create_directories(link.parent_path());
            // The link's folder lies three levels below the temporary folder, which gives
            // ../../../bundle/vesk-cli.
            fs::create_symlink(fs::relative(tool, link.parent_path()), link);
            break;
        case Before::linkElsewhere:
            fs::create_directories(link.parent_path());
            fs::create_symlink(other, link);
            break;
        case Before::danglingLink:
            fs::create_directories(link.parent_path());
            fs::create_symlink(folder.path() / "gone" / "vesk-cli", link);
            break;
        case Before::regularFile:
            writeFile(link, "the user's own script");
            break;
        case Before::folder:
            // Creating the parent of notes.txt makes a folder with the link's own name, and one
            // that is not empty.
            writeFile(link / "notes.txt", "the user's own notes");
            break;
        case Before::binIsAFile:
            writeFile(link.parent_path(), "not a folder");
            break;
        }
        // Noted before the run. It is dereferenced for skipped and alreadyInstalled, whose rows
        // all start with a link.
        const auto linkBefore = fs::is_symlink(fs::symlink_status(link))
                                        ? std::optional(fs::read_symlink(link))
                                        : std::nullopt;

        auto sink = std::make_shared<log::MemorySink>();
        // Attached around the run alone, so the entries are those of the installer. It is removed
        // before the checks because a failing QCOMPARE returns at once and would leave it
        // attached.
        log::addSink(sink);
        const CLIInstaller::InstallResult result = CLIInstaller(tool, home).installIfNeeded();
        log::removeSink(sink);

        QCOMPARE(result.kind, expected);
        QCOMPARE(result.error.operator bool(), expected == Kind::failed);
        // The link test goes first, so read_symlink is not called on something else. Joining a
        // folder with an absolute target gives the target unchanged, so the expression serves both
        // kinds of link.
        const bool pointsAtTool = fs::is_symlink(fs::symlink_status(link))
                               && fs::equivalent(link.parent_path() / fs::read_symlink(link), tool);
        QCOMPARE(pointsAtTool, linkPointsAtTool);

        const auto entries = sink->entries();
        if (logLine.isEmpty()) {
            QVERIFY(entries.empty());
        } else {
            QCOMPARE(entries.size(), std::size_t(1));
            QVERIFY2(QString::fromStdString(entries[0].message).startsWith(logLine), entries[0].message.c_str());
            QCOMPARE(QString::fromStdString(entries[0].logger), QStringLiteral("com.getvesk.app/CLIInstaller"));
        }
        if (expected == Kind::installed) {
            // The row can hold just the start of the line; the paths are known only now.
            QCOMPARE(QString::fromStdString(entries[0].message),
                     QString::fromStdString("Installed vesk CLI: " + link.string() + " \u2192 " + tool.string()));
            QVERIFY(fs::read_symlink(link).is_absolute());
        }

        // What belongs to the user is never removed; an untouched link keeps its destination.
        if (Before(before) == Before::regularFile)
            QCOMPARE(readFile(link), std::string("the user's own script"));
        if (Before(before) == Before::folder)
            QCOMPARE(readFile(link / "notes.txt"), std::string("the user's own notes"));
        if (Before(before) == Before::binIsAFile)
            QCOMPARE(readFile(link.parent_path()), std::string("not a folder"));
        // Compares the stored destination as text, so a relative link that was rewritten as an
        // absolute one would fail here.
        if (expected == Kind::skipped || expected == Kind::alreadyInstalled)
            QCOMPARE(fs::read_symlink(link), *linkBefore);
        QCOMPARE(readFile(other), std::string("old tool"));
    }
};

QTEST_GUILESS_MAIN(CLIInstallerTest)
#include "CLIInstaller_test.moc"

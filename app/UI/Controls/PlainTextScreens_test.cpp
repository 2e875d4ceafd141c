// Every text element of the screens shows what it is bound to as plain text. The screens' texts
// come from the view models, and most of them carry data from outside the program (titles,
// file names, devices, a server's errors): a text element that guesses its format would draw
// markup in them and fetch the images it names, and a control that reads mnemonics would make
// an "&" in them a keyboard shortcut. The house components (PlainLabel, PlainComboBox,
// PlainMenuItem, PlainDialog, PlainTextField and the window's shared tooltip) show plain text,
// and `Mnemonic.literal` gives a control its text; this scan finds a screen that does otherwise.

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <regex>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "testing/TestEnvironment.h"

namespace {

struct Fault {
    std::string file;
    int line;
    std::string what;
    bool operator==(const Fault &) const = default;
};

std::ostream &operator<<(std::ostream &out, const Fault &fault)
{
    return out << fault.file << ':' << fault.line << ": " << fault.what;
}

/// Elements that stand for themselves because their text is fixed, with the reason.
struct Exception {
    std::string file;
    std::string element;
};
const std::vector<Exception> exceptions = {
    // The verification message: fixed bold markup around the address, which the view model
    // escapes before it is shown as styled text.
    {"OnboardingVerifyStep.qml", "Label"},
    // "Delete from Disk" with its icon: a fixed title.
    {"ModelCard.qml", "MenuItem"},
};

// The component that stands in for each guessing element, in whose file that element is used.
const std::map<std::string, std::string> houseComponent = {
    {"Label", "PlainLabel.qml"},     {"Text", "PlainLabel.qml"},         {"ComboBox", "PlainComboBox.qml"},
    {"MenuItem", "PlainMenuItem.qml"}, {"Dialog", "PlainDialog.qml"},     {"ToolTip", "Main.qml"},
    {"TextArea", ""},                 {"TextField", "PlainTextField.qml"},
};

// Controls that read "&x" in their `text` (a menu: in its `title`) as the shortcut Alt+x.
const std::set<std::string> mnemonicControls = {
    "Button",       "ToolButton",     "RoundButton",    "DelayButton",   "TabButton",  "CheckBox",
    "RadioButton",  "Switch",         "ItemDelegate",   "CheckDelegate", "RadioDelegate", "SwitchDelegate",
    "SwipeDelegate", "MenuItem",      "MenuBarItem",    "Action",        "Menu",       "BusyButton",
    "PlainMenuItem",
};

bool excepted(const std::string &file, const std::string &element)
{
    for (const Exception &exception : exceptions)
        if (exception.file == file && exception.element == element)
            return true;
    // The combo box's entries are menu items with a plain label inside.
    return (element == "MenuItem" && file == "PlainComboBox.qml") || houseComponent.at(element) == file;
}

/// The text of the block that opens on `lines[first]`, up to its closing brace.
std::string blockFrom(const std::vector<std::string> &lines, size_t first)
{
    std::string block;
    int depth = 0;
    for (size_t i = first; i < lines.size(); ++i) {
        for (char c : lines[i]) {
            depth += c == '{';
            depth -= c == '}';
        }
        block += lines[i] + '\n';
        if (depth <= 0)
            break;
    }
    return block;
}

/// Whether a control's text, as written after "text:", reads no shortcut: a fixed text without a
/// lone "&", or a text given through `Mnemonic.literal`.
bool readsNoShortcut(const std::string &value)
{
    static const std::regex fixed(R"re(^(qsTr\()?"(([^"&\\]|\\.|&&)*)"\)?\s*(//.*)?$)re");
    return std::regex_match(value, fixed) || value.starts_with("Mnemonic.literal(");
}

/// The `text:` (a menu's `title:`) of every control that reads mnemonics, unless it reads no
/// shortcut. The element a property belongs to is the innermost one open at it.
std::vector<Fault> mnemonicFaults(const std::string &file, const std::vector<std::string> &lines)
{
    static const std::regex opening(R"(([A-Z][\w.]*)\s*\{)");
    static const std::regex property(R"((text|title):\s*)");
    std::vector<Fault> faults;
    std::vector<std::string> open;  // element names; "" for a block of script
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::string &line = lines[i];
        for (size_t at = 0; at < line.size(); ++at) {
            if (line.compare(at, 2, "//") == 0)
                break;
            std::smatch match;
            const std::string rest = line.substr(at);
            const bool startsWord = at == 0 || std::string_view(" \t{;").find(line[at - 1]) != std::string_view::npos;
            if (startsWord && std::regex_search(rest, match, property, std::regex_constants::match_continuous)) {
                const std::string name = match[1];
                const std::string owner = open.empty() ? "" : open.back();
                std::string value = rest.substr(size_t(match.length(0)));
                value = value.substr(0, value.find_first_of(";}") == std::string::npos ? value.size()
                                                                                       : value.find_first_of(";}"));
                while (!value.empty() && value.back() == ' ')
                    value.pop_back();
                const bool reads = name == "title" ? owner == "Menu" : owner != "Menu" && mnemonicControls.contains(owner);
                if (reads && !readsNoShortcut(value))
                    faults.push_back({file, int(i) + 1, owner + " " + name + " without Mnemonic.literal"});
                at += size_t(match.length(0)) - 1;
                continue;
            }
            if (line[at] == '}') {
                if (!open.empty())
                    open.pop_back();
            } else if (line[at] == '{') {
                open.push_back("");
            } else if (std::isupper(static_cast<unsigned char>(line[at]))
                       && (at == 0 || !(std::isalnum(static_cast<unsigned char>(line[at - 1])) || line[at - 1] == '.'))
                       && std::regex_search(rest, match, opening, std::regex_constants::match_continuous)) {
                open.push_back(match[1]);
                at += size_t(match.length(0)) - 1;
            }
        }
    }
    return faults;
}

std::vector<Fault> plainTextFaults(const std::string &file, const std::string &source)
{
    static const std::regex guessing(
        R"((^|[\s:])(Label|Text|ComboBox|MenuItem|Dialog|ToolTip|TextArea|TextField)\s*\{)");
    static const std::regex textEdit(R"((^|[\s:])TextEdit\s*\{)");
    static const std::regex format(R"(textFormat:\s*(Text|TextEdit)\.(\w+))");

    std::vector<std::string> lines;
    std::istringstream in(source);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);

    std::vector<Fault> faults;
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::string &line = lines[i];
        const int number = int(i) + 1;
        std::smatch match;
        if (std::regex_search(line, match, guessing) && !excepted(file, match[2]))
            faults.push_back({file, number, match[2].str() + " instead of the plain-text component"});
        if (std::regex_search(line, textEdit)
            && blockFrom(lines, i).find("textFormat: TextEdit.PlainText") == std::string::npos)
            faults.push_back({file, number, "TextEdit without textFormat: TextEdit.PlainText"});
        if (std::regex_search(line, match, format) && match[2] != "PlainText" && !excepted(file, "Label"))
            faults.push_back({file, number, "textFormat " + match[2].str()});
        if (line.find("placeholderText:") != std::string::npos && file != "PlainTextField.qml")
            faults.push_back({file, number, "placeholderText instead of PlainTextField's placeholder"});
    }
    const std::vector<Fault> mnemonics = mnemonicFaults(file, lines);
    faults.insert(faults.end(), mnemonics.begin(), mnemonics.end());
    std::sort(faults.begin(), faults.end(), [](const Fault &a, const Fault &b) { return a.line < b.line; });
    return faults;
}

std::string fileText(const std::filesystem::path &path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

struct Case {
    const char *name;
    const char *file;
    const char *source;
    std::vector<int> faultLines;
};

TEST(PlainTextScreens, findsEveryGuessingTextElement)
{
    const std::vector<Case> cases = {
        {"a plain label", "Page.qml", "PlainLabel {\n    text: page.model.title\n}\n", {}},
        {"a label bound to data", "Page.qml", "Item {\n    Label {\n        text: page.model.title\n    }\n}\n", {2}},
        {"a label as a content item", "Page.qml", "Button {\n    contentItem: Label { text: parent.text }\n}\n", {2}},
        {"a component on a label", "Page.qml", "Item {\n    component Title: Label {}\n}\n", {2}},
        {"a bare text", "Page.qml", "Text {\n    text: page.model.name\n}\n", {1}},
        {"a combo box of data", "Page.qml", "ComboBox {\n    model: page.model.devices\n}\n", {1}},
        {"a plain combo box", "Page.qml", "PlainComboBox {\n    model: page.model.devices\n}\n", {}},
        {"a menu item", "Page.qml", "Menu {\n    MenuItem { text: page.model.app }\n}\n", {2, 2}},
        {"a delegate menu item", "Page.qml", "Instantiator {\n    delegate: MenuItem {}\n}\n", {2}},
        {"a dialog with a title", "Page.qml", "Dialog {\n    title: page.model.errorTitle\n}\n", {1}},
        {"a confirmation", "Page.qml", "ConfirmDialog {\n    title: page.model.deleteTitle\n}\n", {}},
        {"a tooltip of its own", "Page.qml", "Button {\n    ToolTip {\n        text: page.model.help\n    }\n}\n", {2}},
        {"an attached tooltip", "Page.qml", "Button {\n    ToolTip.text: page.model.help\n}\n", {}},
        {"rich text", "Page.qml", "PlainLabel {\n    textFormat: Text.RichText\n}\n", {2}},
        {"Markdown", "Page.qml", "TextEdit {\n    textFormat: TextEdit.MarkdownText\n}\n", {1, 2}},
        {"a plain text edit", "Page.qml", "TextEdit {\n    text: notes\n    textFormat: TextEdit.PlainText\n}\n", {}},
        {"a text edit that guesses", "Page.qml", "TextEdit {\n    text: notes\n    textFormat: TextEdit.AutoText\n}\n", {1, 3}},
        {"a text area", "Page.qml", "TextArea {\n    text: notes\n}\n", {1}},
        {"the house label itself", "PlainLabel.qml", "Label {\n    textFormat: Text.PlainText\n}\n", {}},
        {"the styled verification message", "OnboardingVerifyStep.qml",
         "Label {\n    textFormat: Text.StyledText\n}\n", {}},
        {"a styled text elsewhere", "OnboardingAuthStep.qml", "PlainLabel {\n    textFormat: Text.StyledText\n}\n", {2}},
        {"names that only end in a type", "Page.qml", "ConfirmDialog {}\nFileDialog {}\nSmallLabel {}\n", {}},
        {"a text field", "Page.qml", "TextField {\n    text: page.model.title\n}\n", {1}},
        {"a placeholder of the style", "Page.qml", "PlainTextField {\n    placeholderText: page.model.file\n}\n", {2}},
        {"a plain placeholder", "Page.qml", "PlainTextField {\n    placeholder: page.model.file\n}\n", {}},
        {"the house text field itself", "PlainTextField.qml", "TextField {\n    placeholderText: \"\"\n}\n", {}},
        {"a delegate showing data", "Page.qml", "ItemDelegate {\n    text: row.name\n}\n", {2}},
        {"a button with a help text", "Page.qml", "Button {\n    text: page.model.retranscribeHelp\n}\n", {2}},
        {"a button's text given plainly", "Page.qml", "Button {\n    text: Mnemonic.literal(page.model.help)\n}\n", {}},
        {"a fixed text", "Page.qml", "Button { text: \"Cancel\" }\nButton { text: qsTr(\"Q&&A\") }\n", {}},
        {"a fixed text with a shortcut", "Page.qml", "ToolButton {\n    text: \"Quit & Relaunch\"\n}\n", {2}},
        {"a menu item on one line", "Page.qml", "Menu {\n    PlainMenuItem { text: modelData.name }\n}\n", {2}},
        {"a menu's title", "Page.qml", "Menu {\n    title: window.menu.fileMenuTitle\n}\n", {2}},
        {"an action", "Page.qml", "Action {\n    text: window.menu.quitTitle\n}\n", {2}},
        {"a label inside a button", "Page.qml",
         "Button {\n    text: Mnemonic.literal(x)\n    contentItem: PlainLabel {\n        text: row.name\n    }\n}\n", {}},
        {"a script block inside a button", "Page.qml",
         "Button {\n    onClicked: {\n        text: 1\n    }\n    text: row.name\n}\n", {5}},
        {"a dialog's title", "Page.qml", "ConfirmDialog {\n    title: page.model.deleteTitle\n}\n", {}},
    };
    for (const Case &c : cases) {
        std::vector<int> lines;
        for (const Fault &fault : plainTextFaults(c.file, c.source))
            lines.push_back(fault.line);
        EXPECT_EQ(lines, c.faultLines) << c.name;
    }
}

TEST(PlainTextScreens, everyScreenShowsPlainText)
{
    std::vector<Fault> faults;
    int files = 0;
    for (const auto &entry : std::filesystem::recursive_directory_iterator(vesk::testing::environmentPath("VESK_UI_DIR"))) {
        if (entry.path().extension() != ".qml")
            continue;
        ++files;
        const auto found = plainTextFaults(entry.path().filename().string(), fileText(entry.path()));
        faults.insert(faults.end(), found.begin(), found.end());
    }
    EXPECT_GT(files, 30);
    for (const Fault &fault : faults)
        ADD_FAILURE() << fault;
}

TEST(PlainTextScreens, theSharedToolTipShowsPlainText)
{
    const std::string main = fileText(std::filesystem::path(vesk::testing::environmentPath("VESK_UI_DIR")) / "Shell" / "Main.qml");
    EXPECT_NE(main.find("ToolTip.toolTip.contentItem.textFormat = Text.PlainText"), std::string::npos);
}

} // namespace

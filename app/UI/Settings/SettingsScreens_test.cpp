// The Settings page in the real main window under Xvfb: each state is reached and checked
// through the accessibility tree and the keyboard, as a screen reader user would, and saved as
// screenshots/settings-<state>.png in the test's build folder.
#include <QDir>
#include <QNetworkAccessManager>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSettings>
#include <QTest>

#include "Cloud/AuthManager.h"
#include "Cloud/FakeSecretStore.h"
#include "Cloud/VocabularyAnalyzer.h"
#include "Database/DatabaseManager.h"
#include "Dictation/VocabularyStore.h"
#include "Recording/AudioRecorder.h"
#include "Recording/DeviceManager.h"
#include "Recording/FakeAudioDeviceSystem.h"
#include "Recording/FakeRecorderPlatform.h"
#include "Settings/AppSettings.h"
#include "Storage/StorageManager.h"
#include "Transcription/WhisperTranscriber.h"
#include "UI/Controls/FakeDesktopServices.h"
#include "UI/Settings/SettingsViewModel.h"
#include "testing/AccessibleTree.h"
#include "testing/Screenshot.h"
#include "testing/ShellWindow.h"
#include "testing/AppEnvironment.h"
#include "testing/DictationRecords.h"
#include "testing/MarkupBait.h"
#include "testing/TemporaryFolder.h"

using namespace vesk;
using testing::countAccessible;
using testing::findAccessible;
using testing::press;

namespace {

std::shared_ptr<FakeAudioDeviceSystem> builtInMicrophoneOnly()
{
    auto audio = std::make_shared<FakeAudioDeviceSystem>();
    audio->devices = {{1, "alsa_input.pci-0000_00_1f.3.analog-stereo", "Built-in Audio Analog Stereo", true}};
    return audio;
}

/// The application's window with its real services, except the audio devices (a built-in
/// microphone while the chosen USB headset is unplugged), the recorder's platform, the
/// permissions (all granted), the account (signed out) and the desktop (recorded).
struct App {
    testing::TemporaryFolder folder;
    StorageManager storage{folder.path() / "Vesk"};
    DatabaseManager database{storage.databaseURL()};
    MediaRepository repository{database.dbQueue()};
    AppSettings settings;
    std::shared_ptr<FakeAudioDeviceSystem> audio = builtInMicrophoneOnly();
    DeviceManager devices{audio, settings};
    AudioRecorder recorder{[this] { return storage.recordingsFolder(); }, std::make_unique<FakeRecorderPlatform>(),
                           settings};
    WhisperTranscriber whisper{settings, storage.root() / "whisper-models", QStringList{"en-US", "de-DE"}};
    QNetworkAccessManager network;
    AuthManager auth{std::make_unique<FakeSecretStore>(), settings, network, QStringLiteral("1.0.0")};
    VocabularyAnalyzer analyzer{settings, auth, network};
    VocabularyStore vocabulary{repository, analyzer};
    FakeDesktopServices desktop;
    testing::ShellWindow shell{settings, [this](AppSection section) -> std::unique_ptr<QObject> {
        if (section != AppSection::settings)
            return nullptr;
        return std::make_unique<SettingsViewModel>(
            SettingsViewModel::Services{storage, whisper, settings, devices, recorder, vocabulary, desktop});
    }};

    SettingsViewModel *page() const { return qobject_cast<SettingsViewModel *>(shell.page()); }
};

/// Types ASCII text into the window's focused item, key by key (Qt Test has no keyClicks for
/// a QWindow).
void type(QWindow *window, const QString &text)
{
    for (const QChar character : text)
        QTest::keyClick(window, character.toLatin1());
}

/// Scrolls the page's column so that its end is in view.
void scrollToEnd(QQuickWindow *window)
{
    auto *scroll = window->findChild<QQuickItem *>(QStringLiteral("settingsScroll"));
    QVERIFY(scroll);
    auto *flickable = scroll->property("contentItem").value<QQuickItem *>();
    QVERIFY(flickable);
    const qreal end = flickable->property("contentHeight").toReal() - flickable->height();
    flickable->setProperty("contentY", std::max<qreal>(0, end));
}

} // namespace

class SettingsScreensTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        testing::useAppSettingsIn(settingsFolder_.path());
        QSettings().setValue(QStringLiteral("onboardingDone"), true);
        // The chosen microphone is a USB headset that is not plugged in.
        QSettings().setValue(QStringLiteral("selectedMicrophoneUID"), QStringLiteral("usb-Jabra_Evolve2_65-00"));
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        QVERIFY(QDir().mkpath(QStringLiteral("screenshots")));
        QTRY_VERIFY(QAccessible::isActive());
    }

    void everyStateOfThePage()
    {
        App app;
        QQuickWindow *window = app.shell.load();
        QVERIFY(window);
        QAccessibleInterface *root = testing::ShellWindow::openSection(window, "Settings");
        QVERIFY(root);
        QTRY_VERIFY(app.page());
        SettingsViewModel &page = *app.page();

        // The missing microphone: chosen in the picker, and the warning below the box.
        QTRY_VERIFY(findAccessible(root, "Microphone", QAccessible::ComboBox));
        QAccessibleInterface *picker = findAccessible(root, "Microphone", QAccessible::ComboBox);
        QCOMPARE(picker->object()->property("displayText").toString(),
                 QString::fromUtf8("Unavailable (usb-Jabra_Evo\u2026)"));
        QVERIFY(findAccessible(root, page.microphoneWarning(), QAccessible::StaticText));
        QVERIFY(findAccessible(root, "Mic gain", QAccessible::Slider));
        QVERIFY(findAccessible(root, "Remove English", QAccessible::Button));
        QVERIFY(findAccessible(root, "Remove German", QAccessible::Button));
        shoot(window, "missing-microphone");

        // A language added from the menu joins the list in catalogue order.
        QVERIFY(press(findAccessible(root, "Add Language", QAccessible::Button)));
        QTRY_VERIFY(findAccessible(root, "French", QAccessible::MenuItem));
        QVERIFY(press(findAccessible(root, "French", QAccessible::MenuItem)));
        QTRY_VERIFY(findAccessible(root, "Remove French", QAccessible::Button));
        QCOMPARE(page.preferredLanguages().at(1).toMap().value("name").toString(), "French");
        QTRY_VERIFY(!findAccessible(root, "Afrikaans", QAccessible::MenuItem)); // the menu closed

        // Reveal opens the storage folder.
        QVERIFY(press(findAccessible(root, "Reveal", QAccessible::Button)));
        QCOMPARE(app.desktop.openedFolders, std::vector{app.storage.root()});

        // A half-typed address: Return keeps the saved one and the field says why.
        const QString saved = app.settings.proxyBaseURL();
        QAccessibleInterface *field = findAccessible(root, "Server URL", QAccessible::EditableText);
        QVERIFY(field);
        auto *fieldItem = qobject_cast<QQuickItem *>(field->object());
        QVERIFY(fieldItem);
        fieldItem->forceActiveFocus();
        QTRY_VERIFY(fieldItem->hasActiveFocus());
        QTest::keySequence(window, QKeySequence::SelectAll);
        type(window, QStringLiteral("https://"));
        QTest::keyClick(window, Qt::Key_Return);
        QTRY_VERIFY(!page.serverProblem().isEmpty());
        QVERIFY(findAccessible(root, page.serverProblem(), QAccessible::StaticText));
        QCOMPARE(app.settings.proxyBaseURL(), saved);
        shoot(window, "server-address-problem");

        // Finishing the address saves it and the problem goes.
        type(window, QStringLiteral("stt.example.org"));
        QTRY_VERIFY(page.serverProblem().isEmpty());
        QTest::keyClick(window, Qt::Key_Return);
        QCOMPARE(app.settings.proxyBaseURL(), "https://stt.example.org");

        // The vocabulary before any dictation.
        scrollToEnd(window);
        QTRY_VERIFY(findAccessible(root, page.vocabulary()->emptyText(), QAccessible::StaticText));
        shoot(window, "vocabulary-empty");

        // Two applications dictated into, with typed and suggested terms.
        for (int i = 0; i < 4; ++i)
            testing::addDictation(app.repository, "org.kde.kate", "Kate", "Refactor the QML loader in KWin");
        testing::addDictation(app.repository, "org.mozilla.firefox", "Firefox", "Search for Plasma release notes");
        app.repository.upsertLLMKeyword("KWin", 0.9, "org.kde.kate");
        app.repository.upsertLLMKeyword("QML", 0.7, "org.kde.kate");
        app.repository.upsertLLMKeyword("Kirigami", 0.4, "org.kde.kate");
        app.repository.setMeta(std::string(VocabularyStore::lastAnalyzedKeyPrefix) + "org.kde.kate",
                               VocabularyStore::formatSeconds(secondsSince1970(now()) - 3 * 3600));
        QTRY_VERIFY(findAccessible(root, "App", QAccessible::ComboBox));
        // Kate was chosen first and stays chosen when Firefox is listed before it.
        QAccessibleInterface *apps = findAccessible(root, "App", QAccessible::ComboBox);
        QTRY_COMPARE(apps->object()->property("displayText").toString(), "Kate");
        QCOMPARE(page.vocabulary()->appIndex(), 1);
        QAccessibleInterface *addField = findAccessible(root, "New keyword", QAccessible::EditableText);
        QVERIFY(addField);
        auto *addItem = qobject_cast<QQuickItem *>(addField->object());
        addItem->forceActiveFocus();
        QTRY_VERIFY(addItem->hasActiveFocus());
        type(window, QStringLiteral("  Plasma Mobile "));
        QTest::keyClick(window, Qt::Key_Return);
        QTRY_VERIFY(findAccessible(root, "Delete Plasma Mobile", QAccessible::Button));
        QCOMPARE(page.vocabulary()->newKeyword(), QString());
        QCOMPARE(countAccessible(root, "Delete KWin", QAccessible::Button), 1);
        QVERIFY(findAccessible(root, "Update from history", QAccessible::Button));
        QVERIFY(findAccessible(root, "More actions", QAccessible::Button));
        scrollToEnd(window);
        shoot(window, "vocabulary-terms");

        // Signed out, the analysis fails and says so.
        QVERIFY(press(findAccessible(root, "Update from history", QAccessible::Button)));
        QTRY_VERIFY(page.vocabulary()->showsAnalysisError());
        QTRY_VERIFY(findAccessible(root, "OK", QAccessible::Button));
        shoot(window, "vocabulary-analysis-failed");
        QVERIFY(press(findAccessible(root, "OK", QAccessible::Button)));
        QTRY_VERIFY(!app.vocabulary.lastAnalysisError());

        window->resize(1440, 960);
        QTest::qWait(200);
        shoot(window, "large-size");
        window->resize(window->minimumWidth(), window->minimumHeight());
        QTest::qWait(200);
        shoot(window, "minimum-size");

        for (const QQmlError &warning : app.shell.warnings)
            qWarning() << warning.toString();
        QVERIFY(app.shell.warnings.isEmpty());
    }

    // Quitting right after typing, before Return or leaving the field: the main window hands
    // the page its last chance as the application ends. A usable address is kept, a half-typed
    // one leaves the saved one alone.
    void quittingKeepsAUsableTypedAddress_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("stored");
        QTest::newRow("usable") << "https://stt.example.net " << "https://stt.example.net";
        QTest::newRow("half-typed") << "https://" << "https://saved.example.org";
        QTest::newRow("plain http elsewhere") << "http://stt.example.net" << "https://saved.example.org";
    }

    void quittingKeepsAUsableTypedAddress()
    {
        QFETCH(QString, typed);
        QFETCH(QString, stored);
        App app;
        app.settings.setProxyBaseURL(QStringLiteral("https://saved.example.org"));
        QQuickWindow *window = app.shell.load();
        QVERIFY(window);
        QAccessibleInterface *root = testing::ShellWindow::openSection(window, "Settings");
        QVERIFY(root);
        QTRY_VERIFY(findAccessible(root, "Server URL", QAccessible::EditableText));
        auto *field = qobject_cast<QQuickItem *>(findAccessible(root, "Server URL", QAccessible::EditableText)->object());
        QVERIFY(field);
        field->forceActiveFocus();
        QTRY_VERIFY(field->hasActiveFocus());
        QTest::keySequence(window, QKeySequence::SelectAll);
        type(window, typed);
        QTRY_COMPARE(app.page()->serverAddress(), typed);
        QCOMPARE(app.settings.proxyBaseURL(), "https://saved.example.org");

        app.shell.window.commitPage();
        QCOMPARE(app.settings.proxyBaseURL(), stored);
    }

    // An "&" in a term, an application or a microphone is a character: Alt and the letter after
    // it do nothing, also with the menu open, and the page shows and names each as typed.
    void anAmpersandIsACharacter_data()
    {
        QTest::addColumn<QString>("menu");  // the combo box to open first; empty: none
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("key");
        QTest::newRow("a term") << "" << "AT&T" << int(Qt::Key_T);
        QTest::newRow("a microphone") << "Microphone" << "Mic & Cam" << int(Qt::Key_Space);
        QTest::newRow("a microphone's letter") << "Microphone" << "Mic &Cam" << int(Qt::Key_C);
        QTest::newRow("an application") << "App" << "R&D Tools" << int(Qt::Key_D);
    }

    void anAmpersandIsACharacter()
    {
        QFETCH(QString, menu);
        QFETCH(QString, text);
        QFETCH(int, key);
        App app;
        app.audio->changeDevices({{1, "alsa_input.pci-0000_00_1f.3.analog-stereo", "Built-in Audio Analog Stereo", true},
                                  {2, "alsa_input.usb-cam", text, false}});
        testing::addDictation(app.repository, "org.example.tools", text.toStdString(), "Deploy the cluster");
        testing::addDictation(app.repository, "org.example.editor", "Editor", "Refactor the loader");
        app.vocabulary.add(text.toStdString(), "org.example.tools");
        QQuickWindow *window = app.shell.load();
        QVERIFY(window);
        QAccessibleInterface *root = testing::ShellWindow::openSection(window, "Settings");
        QVERIFY(root);
        QTRY_VERIFY(app.page());
        QTRY_VERIFY(findAccessible(root, "App", QAccessible::ComboBox));
        const std::optional<std::string> selectedApp = app.page()->vocabulary()->selectedBundleID();
        const QString microphone = app.devices.selectedDeviceUID();
        QObject *popup = nullptr;
        if (!menu.isEmpty()) {
            // The application's box is at the page's end: its list opens beside it in view.
            if (menu == QLatin1String("App"))
                scrollToEnd(window);
            QObject *box = findAccessible(root, menu, QAccessible::ComboBox)->object();
            popup = box->property("popup").value<QObject *>();
            QVERIFY(popup);
            QMetaObject::invokeMethod(popup, "open");
            QTRY_VERIFY(popup->property("opened").toBool());
            QVERIFY(findAccessible(root, text, QAccessible::MenuItem));
        } else {
            scrollToEnd(window);
            QTRY_VERIFY(findAccessible(root, QStringLiteral("Delete ") + text, QAccessible::Button));
        }
        QTRY_VERIFY(testing::showsAsText(window, text));

        // The keyboard reaches the window that has the focus.
        window->requestActivate();
        QVERIFY(QTest::qWaitForWindowActive(window));
        QTest::keyClick(window, Qt::Key(key), Qt::AltModifier);
        QTest::qWait(200);
        QCOMPARE(app.vocabulary.keywords("org.example.tools").size(), std::size_t(1));
        QCOMPARE(app.page()->vocabulary()->selectedBundleID(), selectedApp);
        QCOMPARE(app.devices.selectedDeviceUID(), microphone);
        if (popup)
            QVERIFY(popup->property("opened").toBool());
        // A combo box's open list has no accessible name of its own: saved without the check.
        if (menu.isEmpty())
            shoot(window, "ampersand");
        else
            QVERIFY(testing::saveScreenshot(window, QStringLiteral("settings-ampersand-%1-menu").arg(menu.toLower())));
        QVERIFY(app.shell.warnings.isEmpty());
    }

    // A microphone, applications and terms named like markup are shown as they stand, in the
    // menus too; nothing is fetched.
    void outsideTextIsShownAsText()
    {
        testing::MarkupBait bait;
        App app;
        const QString device = bait.around(QStringLiteral("USB Mic"));
        app.audio->changeDevices({{1, "alsa_input.pci-0000_00_1f.3.analog-stereo", "Built-in Audio Analog Stereo", true},
                                  {2, "alsa_input.usb-markup", device, false}});
        const QString appName = bait.around(QStringLiteral("Editor"));
        const QString term = bait.around(QStringLiteral("Kubernetes"));
        testing::addDictation(app.repository, "org.example.editor", appName.toStdString(), "Deploy the cluster");
        app.repository.upsertLLMKeyword(term.toStdString(), 0.9, "org.example.editor");
        QQuickWindow *window = app.shell.load();
        QVERIFY(window);
        QAccessibleInterface *root = testing::ShellWindow::openSection(window, "Settings");
        QVERIFY(root);
        QTRY_VERIFY(app.page());
        const auto shownAsText = [&] {
            QTest::qWait(100);
            QCOMPARE(testing::textsDrawnAsMarkup(window), QStringList());
            QCOMPARE(bait.requests(), 0);
        };

        // Each menu open, its entries on screen.
        for (const char *name : {"Microphone", "App"}) {
            QTRY_VERIFY2(findAccessible(root, name, QAccessible::ComboBox), name);
            QObject *menu = findAccessible(root, name, QAccessible::ComboBox)->object();
            auto *popup = menu->property("popup").value<QObject *>();
            QVERIFY(popup);
            QMetaObject::invokeMethod(popup, "open");
            QTRY_VERIFY(popup->property("opened").toBool());
            QTRY_VERIFY(testing::showsAsText(window, QString::fromUtf8(name) == QLatin1String("App") ? appName : device));
            shownAsText();
            QMetaObject::invokeMethod(popup, "close");
            QTRY_VERIFY(!popup->property("visible").toBool());
        }
        scrollToEnd(window);
        QTRY_VERIFY(testing::showsAsText(window, term));
        QVERIFY(findAccessible(root, term, QAccessible::StaticText));
        shownAsText();
        QVERIFY(app.shell.warnings.isEmpty());
    }

private:
    void shoot(QQuickWindow *window, const char *state)
    {
        testing::shootScreen(window, QStringLiteral("settings-%1").arg(QLatin1String(state)));
    }

    testing::TemporaryFolder settingsFolder_;
};

QTEST_MAIN(SettingsScreensTest)
#include "SettingsScreens_test.moc"

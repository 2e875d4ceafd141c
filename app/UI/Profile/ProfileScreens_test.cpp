// The Profile page in the real main window under Xvfb, on the account manager against the fake
// cloud service: signed out with an error, signed in with the verification banner and the
// resend countdown, and with both balances. Each state is driven and checked through the
// accessibility tree and saved as screenshots/profile-<state>.png in the test's build folder.
#include <QDir>
#include <QJsonObject>
#include <QPointer>
#include <QQuickWindow>
#include <QTest>

#include "UI/Profile/ProfileViewModel.h"
#include "testing/AccessibleTree.h"
#include "testing/CloudTestAccount.h"
#include "testing/MarkupBait.h"
#include "testing/Screenshot.h"
#include "testing/ShellWindow.h"

using namespace vesk;
using testing::findAccessible;
using testing::press;

namespace {

const QString email = QStringLiteral("ada@example.com");
const QString password = QStringLiteral("correct horse");

/// The application's window on the account against the fake service; the permissions are
/// granted and onboarding is done, so the main window opens on its first section, Profile.
struct App {
    testing::CloudTestAccount account;
    testing::ShellWindow shell{(account.settings.setOnboardingDone(), account.settings),
                               [this](AppSection section) -> std::unique_ptr<QObject> {
        if (section != AppSection::profile)
            return nullptr;
        return std::make_unique<ProfileViewModel>(ProfileViewModel::Services{
            *account.auth, account.settings, eventLoopTimers(), &QDateTime::currentDateTimeUtc});
    }};

    ProfileViewModel *page() const { return qobject_cast<ProfileViewModel *>(shell.page()); }
};

} // namespace

class ProfileScreensTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        QVERIFY(QDir().mkpath(QStringLiteral("screenshots")));
        // The accessibility bus is up (with-accessibility-bus.sh): Qt Quick builds the tree.
        QTRY_VERIFY(QAccessible::isActive());
    }

    void everyStateOfThePage()
    {
        App app;
        app.account.signOut();
        QQuickWindow *window = app.shell.load();
        QVERIFY(window);
        QVERIFY(QTest::qWaitForWindowExposed(window));
        QAccessibleInterface *root = QAccessible::queryAccessibleInterface(window);
        QVERIFY(root);
        QTRY_VERIFY(app.page());
        ProfileViewModel &page = *app.page();

        // Signed out: the empty form with its placeholders, and a wrong password's message.
        QTRY_VERIFY(findAccessible(root, "Email", QAccessible::EditableText));
        // Qt gives a password field no name; its placeholder is the description.
        QVERIFY(findAccessible(root, "Password", QAccessible::EditableText, QAccessible::Description));
        QVERIFY(findAccessible(root, "Show the account creation form", QAccessible::PageTab));
        QVERIFY(findAccessible(root, "Forgot password?", QAccessible::Button));
        shoot(window, "signed-out");
        page.form()->setAuthEmail(email);
        page.form()->setAuthPassword(QStringLiteral("not my password"));
        QVERIFY(press(findAccessible(root, "Sign In", QAccessible::Button)));
        QTRY_VERIFY(findAccessible(root, "Incorrect email or password", QAccessible::StaticText));
        shoot(window, "signed-out-error");

        // Signed in to an account whose address is not verified yet; "Resend" starts the wait.
        app.account.service.setAccountStatus(
            email, QJsonObject{{"emailVerified", false},
                               {"remainingSeconds", 600},
                               {"limits", QJsonObject{{"dictation", QJsonObject{{"remainingSeconds", 1680}}},
                                                      {"file", QJsonObject{{"usedSeconds", 600}}}}}});
        page.form()->setAuthPassword(password);
        QVERIFY(press(findAccessible(root, "Sign In", QAccessible::Button)));
        QTRY_VERIFY(findAccessible(root, "Signed in", QAccessible::StaticText));
        QVERIFY(findAccessible(root, email, QAccessible::StaticText));
        QTRY_VERIFY(findAccessible(root, "Verify your email", QAccessible::StaticText));
        QTRY_VERIFY(!app.account.auth->accountLoading());
        QVERIFY(press(findAccessible(root, "Resend", QAccessible::Button)));
        QTRY_VERIFY(findAccessible(root, "300s", QAccessible::StaticText)
                    || findAccessible(root, "299s", QAccessible::StaticText));
        QVERIFY(!findAccessible(root, "Resend", QAccessible::Button));
        QVERIFY(findAccessible(root, "Dictation: 28 min remaining", QAccessible::StaticText));
        QVERIFY(findAccessible(root, "Files: Unlimited", QAccessible::StaticText));
        shoot(window, "verify-cooldown");
        const QSize size = window->size();
        window->resize(1440, 960);
        QTest::qWait(200);
        shoot(window, "verify-cooldown-large-size");
        window->resize(window->minimumWidth(), window->minimumHeight());
        QTest::qWait(200);
        shoot(window, "verify-cooldown-minimum-size");
        window->resize(size);

        // The address verified: "I've verified my email" takes the banner away.
        app.account.service.setAccountStatus(
            email, QJsonObject{{"emailVerified", true},
                               {"remainingSeconds", 37080},
                               {"limits", QJsonObject{{"dictation", QJsonObject{{"remainingSeconds", 1680}}},
                                                      {"file", QJsonObject{{"remainingSeconds", 35400}}}}}});
        QVERIFY(press(findAccessible(root, "I've verified my email", QAccessible::Button)));
        QTRY_VERIFY(!findAccessible(root, "Verify your email", QAccessible::StaticText));
        QTRY_VERIFY(findAccessible(root, "Files: 590 min remaining", QAccessible::StaticText));
        QVERIFY(findAccessible(root, "Refresh", QAccessible::Button));
        shoot(window, "balances");

        // "Sign Out": the form, with the address still in its field.
        QVERIFY(press(findAccessible(root, "Sign Out", QAccessible::Button)));
        QTRY_VERIFY(findAccessible(root, "Email", QAccessible::EditableText));
        QCOMPARE(page.form()->authEmail(), email);
        QVERIFY(!app.account.auth->isAuthenticated());

        for (const QQmlError &warning : app.shell.warnings)
            qWarning() << warning.toString();
        QVERIFY(app.shell.warnings.isEmpty());
    }

    // The service's HTML error page and an address that looks like markup are shown as they
    // stand; nothing is fetched.
    void outsideTextIsShownAsText()
    {
        testing::MarkupBait bait;
        App app;
        app.account.signOut();
        QQuickWindow *window = app.shell.load();
        QVERIFY(window);
        QVERIFY(QTest::qWaitForWindowExposed(window));
        QAccessibleInterface *root = QAccessible::queryAccessibleInterface(window);
        QTRY_VERIFY(app.page());
        ProfileViewModel &page = *app.page();
        const auto shownAsText = [&] {
            QTest::qWait(100);
            QCOMPARE(testing::textsDrawnAsMarkup(window), QStringList());
            QCOMPARE(bait.requests(), 0);
        };

        app.account.service.script("POST", "/auth/login",
                                   testing::FakeReply::text(502, bait.around("<h1>Bad Gateway</h1>").toUtf8()));
        page.form()->setAuthEmail(email);
        page.form()->setAuthPassword(password);
        QVERIFY(press(findAccessible(root, "Sign In", QAccessible::Button)));
        QTRY_VERIFY(page.form()->authError().contains(bait.around("<h1>Bad Gateway</h1>")));
        QTRY_VERIFY(testing::showsAsText(window, page.form()->authError()));
        shownAsText();

        const QString address = QStringLiteral("<b>ada</b>&amp;@example.com");
        app.account.service.addAccount(address, password);
        page.form()->setAuthEmail(address);
        QVERIFY(press(findAccessible(root, "Sign In", QAccessible::Button)));
        QTRY_VERIFY(findAccessible(root, "Signed in", QAccessible::StaticText));
        QTRY_VERIFY(testing::showsAsText(window, address));
        shownAsText();
        QVERIFY(app.shell.warnings.isEmpty());
    }

private:
    void shoot(QQuickWindow *window, const char *state)
    {
        testing::shootScreen(window, QStringLiteral("profile-%1").arg(QLatin1String(state)),
                             std::chrono::milliseconds(200));
    }
};

QTEST_MAIN(ProfileScreensTest)
#include "ProfileScreens_test.moc"

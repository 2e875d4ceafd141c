// glib names a struct member "signals", which Qt defines as a keyword; glib comes first.
#include <libsecret/secret.h>

#include <csignal>
#include <functional>

#include <QElapsedTimer>
#include <QNetworkAccessManager>
#include <QProcess>
#include <QTest>
#include <QTimer>

#include "Cloud/ExchangeError.h"
#include "Cloud/AuthManager.h"
#include "Cloud/SecretServiceStore.h"
#include "Cloud/SecretStoreTestHome.h"
#include "Settings/AppSettings.h"
#include "testing/AppEnvironment.h"
#include "testing/FakeCloudService.h"
#include "testing/PrivateSessionBus.h"
#include "testing/TaskWait.h"
#include "testing/TemporaryFolder.h"
#include "testing/TestEnvironment.h"

using namespace vesk;

namespace {

int storedItemCount()
{
    GHashTable *attributes = g_hash_table_new(g_str_hash, g_str_equal);
    g_hash_table_insert(attributes, gpointer("service"), gpointer("com.getvesk.credentials"));
    g_hash_table_insert(attributes, gpointer("account"), gpointer("auth.token"));
    GList *items = secret_service_search_sync(nullptr, nullptr, attributes, SECRET_SEARCH_ALL, nullptr, nullptr);
    const int count = int(g_list_length(items));
    g_list_free_full(items, g_object_unref);
    g_hash_table_unref(attributes);
    return count;
}

/// A throw-away gnome-keyring, unlocked with its password, on the test's private session bus;
/// stopped when the object goes. A keyring started again in the same home opens the same
/// stored items.
class Keyring {
public:
    bool start()
    {
        daemon_.setProcessEnvironment(QProcessEnvironment::systemEnvironment());
        daemon_.start(QStringLiteral("gnome-keyring-daemon"),
                      {QStringLiteral("--foreground"), QStringLiteral("--unlock"), QStringLiteral("--components=secrets")});
        if (!daemon_.waitForStarted())
            return false;
        daemon_.write("throw-away-password");
        daemon_.closeWriteChannel();
        for (int attempt = 0; attempt < 200; ++attempt) {
            if (serviceIsUp())
                return true;
            QTest::qWait(50);
        }
        return false;
    }
    void stop()
    {
        if (daemon_.state() == QProcess::NotRunning)
            return;
        ::kill(pid_t(daemon_.processId()), SIGCONT);
        daemon_.terminate();
        daemon_.waitForFinished();
        // libsecret keeps its connection to the daemon that is gone; the next call connects anew.
        secret_service_disconnect();
        // The bus forgets the name a moment after the daemon is gone.
        for (int attempt = 0; attempt < 200 && serviceIsUp(); ++attempt)
            QTest::qWait(50);
    }
    ~Keyring() { stop(); }
    pid_t pid() const { return pid_t(daemon_.processId()); }

    static bool serviceIsUp()
    {
        QProcess query;
        query.start(QStringLiteral("dbus-send"),
                    {QStringLiteral("--session"), QStringLiteral("--print-reply"),
                     QStringLiteral("--dest=org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                     QStringLiteral("org.freedesktop.DBus.NameHasOwner"), QStringLiteral("string:org.freedesktop.secrets")});
        query.waitForFinished();
        return query.readAllStandardOutput().contains("boolean true");
    }
    /// Locks the default collection: reads and writes need the password again, and with no
    /// one to ask (no display), the keyring refuses them.
    static bool lockDefaultCollection()
    {
        QProcess lock;
        lock.start(QStringLiteral("dbus-send"),
                   {QStringLiteral("--session"), QStringLiteral("--print-reply"),
                    QStringLiteral("--dest=org.freedesktop.secrets"), QStringLiteral("/org/freedesktop/secrets"),
                    QStringLiteral("org.freedesktop.Secret.Service.Lock"),
                    QStringLiteral("array:objpath:/org/freedesktop/secrets/aliases/default")});
        lock.waitForFinished();
        return lock.exitCode() == 0;
    }

private:
    QProcess daemon_;
};

/// The scripted Secret Service of testing/: it stores items until it is told to refuse new
/// ones, while it still searches, reads and deletes; stopped when the object goes.
class WriteRefusingKeyring {
public:
    bool start()
    {
        daemon_.start(QString::fromStdString(testing::environmentPath("VESK_WRITE_REFUSING_SECRET_SERVICE")), {});
        return daemon_.waitForStarted() && waitForLine("ready");
    }
    /// From now on every new item or changed secret is refused.
    bool refuseWrites()
    {
        ::kill(pid_t(daemon_.processId()), SIGUSR1);
        return waitForLine("refusing");
    }
    ~WriteRefusingKeyring()
    {
        daemon_.terminate();
        daemon_.waitForFinished();
        secret_service_disconnect();
    }

private:
    bool waitForLine(const QByteArray &line)
    {
        while (daemon_.state() == QProcess::Running) {
            if (daemon_.canReadLine())
                return daemon_.readLine().trimmed() == line;
            daemon_.waitForReadyRead(10000);
        }
        return false;
    }

    QProcess daemon_;
};

/// The longest time the event loop went without turning while `work` ran to its end; its
/// outcome ("ok" or the error's text) goes to `outcome`.
std::chrono::milliseconds longestStall(QCoro::Task<> work, QString &outcome)
{
    QElapsedTimer sinceLastTurn;
    sinceLastTurn.start();
    qint64 longest = 0;
    QTimer beat;
    QObject::connect(&beat, &QTimer::timeout, [&] { longest = std::max(longest, sinceLastTurn.restart()); });
    beat.start(5);
    try {
        testing::waitForTask(std::move(work));
        outcome = QStringLiteral("ok");
    } catch (const std::exception &error) {
        outcome = QString::fromUtf8(error.what());
    }
    return std::chrono::milliseconds(longest);
}

/// Ada signs in, `refuse` makes the keyring refuse what comes next, and Bob signs in on the same
/// account: that fails as the keyring's refusal, and Ada stays signed in with her token, which
/// goes to `adaToken`.
void signInAgainWhileRefused(AppSettings &settings, const std::function<bool()> &refuse, QByteArray &adaToken)
{
    testing::FakeCloudService service;
    QVERIFY(service.listen());
    adaToken = service.addAccount(QStringLiteral("ada@example.com"), QStringLiteral("pw1"));
    service.addAccount(QStringLiteral("bob@example.com"), QStringLiteral("pw2"));
    QNetworkAccessManager network;
    AuthManager auth(std::make_unique<SecretServiceStore>(), settings, network, QStringLiteral("9.9.9"));
    testing::waitForTask(auth.signIn(QStringLiteral("ada@example.com"), QStringLiteral("pw1"), service.baseURL()));
    QVERIFY(refuse());
    try {
        testing::waitForTask(auth.signIn(QStringLiteral("bob@example.com"), QStringLiteral("pw2"), service.baseURL()));
        QFAIL("the second sign-in passed although nothing could be stored");
    } catch (const cloud::ExchangeError &error) {
        QCOMPARE(error.kind(), cloud::ExchangeError::Kind::keyringUnavailable);
    }
    QVERIFY(auth.isAuthenticated());
    QCOMPARE(auth.userEmail(), std::optional<QString>("ada@example.com"));
    QCOMPARE(auth.loadFromKeychain(), std::optional(QString::fromLatin1(adaToken)));
}

/// The next start reads Ada's account and token.
void nextStartReadsAda(AppSettings &settings, const QByteArray &adaToken, AuthManager &restarted)
{
    QCOMPARE(testing::waitForTask(restarted.bearerToken()), std::optional(QString::fromLatin1(adaToken)));
    QVERIFY(restarted.isAuthenticated());
    QCOMPARE(restarted.userEmail(), std::optional<QString>("ada@example.com"));
    QCOMPARE(settings.userEmail(), std::optional<QString>("ada@example.com"));
}

} // namespace

// The case without a Secret Service runs in a program of its own: libsecret keeps its first
// connection to the session bus for the life of the process, so every case here shares one.
class SecretServiceStoreTest : public QObject {
    Q_OBJECT

    std::unique_ptr<testing::TemporaryFolder> folder;
    std::unique_ptr<testing::PrivateSessionBus> bus;

private slots:
    void initTestCase()
    {
        folder = std::make_unique<testing::TemporaryFolder>();
        testing::useTestHome(folder->path());
        testing::useAppSettingsIn(folder->path() / "settings");
        bus = std::make_unique<testing::PrivateSessionBus>();
        QVERIFY(bus->start());
        qputenv("DBUS_SESSION_BUS_ADDRESS", bus->address().toUtf8());
    }
    void cleanupTestCase()
    {
        bus.reset();
        folder.reset();
    }

    void keyringKeepsOneEncryptedItem()
    {
        Keyring keyring;
        QVERIFY(keyring.start());

        SecretServiceStore store;
        QCOMPARE(store.load(), std::nullopt);
        const QString first = QStringLiteral("first-token-4f1c9a");
        QVERIFY(store.save(first));
        QCOMPARE(store.load(), std::optional(first));

        const QString second = QStringLiteral("second-token-77d0e2");
        QVERIFY(store.save(second));
        QCOMPARE(store.load(), std::optional(second));
        QCOMPARE(storedItemCount(), 1);
        QVERIFY(!testing::anyFileContains(folder->path(), second.toStdString()));

        store.remove();
        QCOMPARE(store.load(), std::nullopt);
        QCOMPARE(storedItemCount(), 0);
        store.remove();
    }

    // Signing in again while the keyring refuses to store (its collection locked): the account
    // signed in before stays as it was, and its token is still the stored one at the next start.
    void refusedWriteKeepsTheSignedInAccount()
    {
        Keyring keyring;
        QVERIFY(keyring.start());
        AppSettings settings;
        QByteArray adaToken;
        signInAgainWhileRefused(settings, &Keyring::lockDefaultCollection, adaToken);
        if (QTest::currentTestFailed())
            return;
        // The next start, with the keyring unlocked again.
        keyring.stop();
        QVERIFY(keyring.start());
        QNetworkAccessManager network;
        AuthManager restarted(std::make_unique<SecretServiceStore>(), settings, network, QStringLiteral("9.9.9"));
        nextStartReadsAda(settings, adaToken, restarted);
        SecretServiceStore().remove();
        settings.setUserEmail(std::nullopt);
    }

    // A keyring that takes removals but refuses new items: signing in again fails and keeps
    // the account signed in before, and its token is the stored one at the next start. A store
    // that removed the old token before writing the new one would leave nothing.
    void refusedCreationKeepsTheStoredToken()
    {
        WriteRefusingKeyring keyring;
        QVERIFY(keyring.start());
        AppSettings settings;
        QByteArray adaToken;
        signInAgainWhileRefused(settings, [&] { return keyring.refuseWrites(); }, adaToken);
        if (QTest::currentTestFailed())
            return;
        QNetworkAccessManager network;
        AuthManager restarted(std::make_unique<SecretServiceStore>(), settings, network, QStringLiteral("9.9.9"));
        nextStartReadsAda(settings, adaToken, restarted);
        // Removal still works: signing out leaves nothing for the next start.
        restarted.signOut();
        QTRY_COMPARE(SecretServiceStore().load(), std::nullopt);
    }

    // A keyring daemon stopped (SIGSTOP) while the user signs in again: the sign-in gives up
    // after the request time-out, not libsecret's 25 s, with the keyring's text, and the account
    // stays. The write it gave up on ends once the daemon runs again; the token held before is
    // written back behind it, so the next start reads the account that was shown. A sign-out
    // the stopped daemon does not confirm says so as well.
    void stoppedKeyringDuringWritesKeepsMemoryAndKeyringTogether()
    {
        Keyring keyring;
        QVERIFY(keyring.start());
        testing::FakeCloudService service;
        QVERIFY(service.listen());
        const QByteArray adaToken = service.addAccount(QStringLiteral("ada@example.com"), QStringLiteral("pw1"));
        service.addAccount(QStringLiteral("bob@example.com"), QStringLiteral("pw2"));
        QNetworkAccessManager network;
        AppSettings settings;
        const auto timeout = std::chrono::milliseconds(800);
        const QString keyringText = cloud::ExchangeError(cloud::ExchangeError::Kind::keyringTimedOut).description();
        {
            AuthManager auth(std::make_unique<SecretServiceStore>(), settings, network, QStringLiteral("9.9.9"), timeout);
            testing::waitForTask(auth.signIn(QStringLiteral("ada@example.com"), QStringLiteral("pw1"), service.baseURL()));
            QCOMPARE(::kill(keyring.pid(), SIGSTOP), 0);
            QString outcome;
            QElapsedTimer signingIn;
            signingIn.start();
            const std::chrono::milliseconds stall = longestStall(
                auth.signIn(QStringLiteral("bob@example.com"), QStringLiteral("pw2"), service.baseURL()), outcome);
            QVERIFY2(signingIn.elapsed() < 5000, qPrintable(QString::number(signingIn.elapsed())));
            QVERIFY2(stall < std::chrono::milliseconds(100), qPrintable(QString::number(stall.count())));
            QCOMPARE(outcome, keyringText);
            QVERIFY(auth.isAuthenticated());
            QCOMPARE(auth.userEmail(), std::optional<QString>("ada@example.com"));
            QCOMPARE(auth.loadFromKeychain(), std::optional(QString::fromLatin1(adaToken)));
            QCOMPARE(::kill(keyring.pid(), SIGCONT), 0);
            // Going, the account waits for its keyring worker: the late write, then the write-back.
        }
        QCOMPARE(SecretServiceStore().load(), std::optional(QString::fromLatin1(adaToken)));
        QCOMPARE(storedItemCount(), 1);

        AuthManager restarted(std::make_unique<SecretServiceStore>(), settings, network, QStringLiteral("9.9.9"),
                              timeout);
        QCOMPARE(testing::waitForTask(restarted.bearerToken()), std::optional(QString::fromLatin1(adaToken)));
        QCOMPARE(restarted.userEmail(), std::optional<QString>("ada@example.com"));

        QCOMPARE(::kill(keyring.pid(), SIGSTOP), 0);
        restarted.signOut();
        QVERIFY(!restarted.isAuthenticated());
        QTRY_COMPARE_WITH_TIMEOUT(restarted.accountError(), std::optional(keyringText), 5000);
        QCOMPARE(::kill(keyring.pid(), SIGCONT), 0);
        QTRY_COMPARE_WITH_TIMEOUT(SecretServiceStore().load(), std::nullopt, 20000);
        settings.setUserEmail(std::nullopt);
    }

    // A keyring daemon that is stopped (SIGSTOP) does not freeze the window: the account is
    // made at once, a request waits for the token without stalling the event loop and gives up
    // with a clear error; once the daemon runs again the token arrives.
    void stoppedKeyringLeavesTheWindowResponsive()
    {
        Keyring keyring;
        QVERIFY(keyring.start());
        QVERIFY(SecretServiceStore().save(QStringLiteral("stored-token-5e2b")));
        testing::FakeCloudService service;
        QVERIFY(service.listen());
        QNetworkAccessManager network;
        AppSettings settings;
        settings.setUserEmail(QStringLiteral("ada@example.com"));

        QCOMPARE(::kill(keyring.pid(), SIGSTOP), 0);
        QElapsedTimer construction;
        construction.start();
        AuthManager auth(std::make_unique<SecretServiceStore>(), settings, network, QStringLiteral("9.9.9"),
                         std::chrono::milliseconds(800));
        QVERIFY(construction.elapsed() < 100);
        QString refresh;
        const std::chrono::milliseconds stall = longestStall(auth.refreshAccount(service.baseURL()), refresh);
        QVERIFY2(stall < std::chrono::milliseconds(100), qPrintable(QString::number(stall.count())));
        QCOMPARE(refresh, QStringLiteral("ok"));
        QCOMPARE(auth.accountError(), std::optional(cloud::ExchangeError(cloud::ExchangeError::Kind::keyringTimedOut).description()));
        QVERIFY(service.requests().isEmpty());

        QCOMPARE(::kill(keyring.pid(), SIGCONT), 0);
        QTRY_VERIFY_WITH_TIMEOUT(auth.tokenLoaded(), 20000);
        QCOMPARE(auth.loadFromKeychain(), std::optional<QString>("stored-token-5e2b"));
        SecretServiceStore().remove();
        settings.setUserEmail(std::nullopt);
    }
};

QTEST_GUILESS_MAIN(SecretServiceStoreTest)
#include "SecretServiceStore_test.moc"

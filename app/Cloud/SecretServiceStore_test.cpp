// glib names a struct member "signals", which Qt defines as a keyword; glib comes first.
#include <libsecret/secret.h>

#include <QProcess>
#include <QTest>

#include "Cloud/SecretServiceStore.h"
#include "Cloud/SecretStoreTestHome.h"
#include "testing/PrivateSessionBus.h"
#include "testing/TemporaryFolder.h"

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

} // namespace

// The case without a Secret Service runs in a program of its own: libsecret keeps its first
// connection to the session bus for the life of the process.
class SecretServiceStoreTest : public QObject {
    Q_OBJECT

private slots:
    // A throw-away gnome-keyring, unlocked, on a private session bus.
    void keyringKeepsOneEncryptedItem()
    {
        testing::TemporaryFolder folder;
        testing::useTestHome(folder.path());
        testing::PrivateSessionBus bus;
        QVERIFY(bus.start());
        qputenv("DBUS_SESSION_BUS_ADDRESS", bus.address().toUtf8());

        QProcess keyring;
        keyring.setProcessEnvironment(QProcessEnvironment::systemEnvironment());
        keyring.start(QStringLiteral("gnome-keyring-daemon"),
                      {QStringLiteral("--foreground"), QStringLiteral("--unlock"), QStringLiteral("--components=secrets")});
        QVERIFY(keyring.waitForStarted());
        keyring.write("throw-away-password");
        keyring.closeWriteChannel();
        const auto serviceIsUp = [] {
            QProcess query;
            query.start(QStringLiteral("dbus-send"),
                        {QStringLiteral("--session"), QStringLiteral("--print-reply"),
                         QStringLiteral("--dest=org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                         QStringLiteral("org.freedesktop.DBus.NameHasOwner"), QStringLiteral("string:org.freedesktop.secrets")});
            query.waitForFinished();
            return query.readAllStandardOutput().contains("boolean true");
        };
        QTRY_VERIFY_WITH_TIMEOUT(serviceIsUp(), 10000);

        SecretServiceStore store;
        QCOMPARE(store.load(), std::nullopt);
        const QString first = QStringLiteral("first-token-4f1c9a");
        QVERIFY(store.save(first));
        QCOMPARE(store.load(), std::optional(first));

        const QString second = QStringLiteral("second-token-77d0e2");
        QVERIFY(store.save(second));
        QCOMPARE(store.load(), std::optional(second));
        QCOMPARE(storedItemCount(), 1);
        QVERIFY(!testing::anyFileContains(folder.path(), second.toStdString()));

        store.remove();
        QCOMPARE(store.load(), std::nullopt);
        QCOMPARE(storedItemCount(), 0);
        store.remove();

        keyring.terminate();
        QVERIFY(keyring.waitForFinished());
    }
};

QTEST_GUILESS_MAIN(SecretServiceStoreTest)
#include "SecretServiceStore_test.moc"

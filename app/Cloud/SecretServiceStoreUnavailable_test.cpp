#include <QTest>

#include "Cloud/SecretServiceStore.h"
#include "Cloud/SecretStoreTestHome.h"
#include "testing/TemporaryFolder.h"

using namespace vesk;


// Without a Secret Service (here: no session bus at all) nothing is stored anywhere and
// nothing fails loudly. A program of its own: libsecret keeps its first session bus.
class SecretServiceStoreUnavailableTest : public QObject {
    Q_OBJECT

private slots:
    void withoutSecretServiceNothingIsStored()
    {
        testing::TemporaryFolder folder;
        testing::useTestHome(folder.path());
        qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/vesk-test-bus");

        SecretServiceStore store;
        QCOMPARE(store.load(), std::nullopt);
        QVERIFY(!store.save(QStringLiteral("token-without-keyring-5b2e")));
        QCOMPARE(store.load(), std::nullopt);
        store.remove();
        QVERIFY(!testing::anyFileContains(folder.path(), "token-without-keyring-5b2e"));
    }
};

QTEST_GUILESS_MAIN(SecretServiceStoreUnavailableTest)
#include "SecretServiceStoreUnavailable_test.moc"

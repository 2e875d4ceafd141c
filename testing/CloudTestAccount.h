#pragma once

#include <memory>

#include <QNetworkAccessManager>
#include <QSettings>

#include "Cloud/AuthManager.h"
#include "Cloud/FakeSecretStore.h"
#include "Settings/AppSettings.h"
#include "testing/AppEnvironment.h"
#include "testing/FakeCloudService.h"
#include "testing/TaskWait.h"
#include "testing/TemporaryFolder.h"

namespace vesk::testing {

/// For the tests of a cloud client: the fake cloud service on loopback, the settings pointing
/// at it and an account that is signed in with the fake's token. The settings live in a folder
/// of their own, so test programs running side by side never share them; lives on the test's
/// thread.
class CloudTestAccount {
public:
    static constexpr const char *appVersion = "9.9.9";

    CloudTestAccount() : settings((useAppSettingsIn(settingsFolder.path()), nullptr))
    {
        if (!service.listen())
            throw std::runtime_error("the fake cloud service cannot listen");
        token = service.addAccount(QStringLiteral("ada@example.com"), QStringLiteral("correct horse"));
        settings.setProxyBaseURL(service.baseURL());
        auto store = std::make_unique<FakeSecretStore>();
        secrets = store.get();
        store->save(QString::fromLatin1(token));
        auth = std::make_unique<AuthManager>(std::move(store), settings, network, QString::fromLatin1(appVersion));
        // Signed in as a test expects from its first line on: the token has been read.
        waitForTask(auth->bearerToken());
    }

    /// Forgets the token: the account is signed out, as after "Sign out".
    void signOut() { auth->signOut(); }

    TemporaryFolder settingsFolder;
    FakeCloudService service;
    QNetworkAccessManager network;
    AppSettings settings;
    QByteArray token;
    FakeSecretStore *secrets = nullptr;
    std::unique_ptr<AuthManager> auth;
};

} // namespace vesk::testing

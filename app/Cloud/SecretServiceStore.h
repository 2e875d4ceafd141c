#pragma once

#include <atomic>

#include "Cloud/SecretStore.h"

namespace vesk {

/// The token in the desktop's Secret Service (gnome-keyring, KWallet) through libsecret: one
/// password item with the attributes service "com.getvesk.credentials" and account
/// "auth.token", in the default collection. Without a reachable Secret Service nothing is
/// stored at all; there is no fallback file.
class SecretServiceStore final : public SecretStore {
public:
    std::optional<QString> load() const override;
    bool save(const QString &token) override;
    void remove() override;

private:
    // Without a Secret Service the failure of the lookup is logged once.
    mutable std::atomic<bool> lookupFailureLogged_ = false;
};

} // namespace vesk

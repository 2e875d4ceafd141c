#pragma once

#include <atomic>
#include <mutex>

#include "Cloud/SecretStore.h"

namespace vesk {

/// A secret store in memory that fails as the Secret Service does: `available` false behaves
/// like a desktop without one (nothing read, nothing stored), `refusesWrites` like a keyring
/// that will not store (a locked collection): a refused write keeps the token stored before.
class FakeSecretStore final : public SecretStore {
public:
    std::atomic<bool> available = true;
    std::atomic<bool> refusesWrites = false;

    std::optional<QString> load() const override
    {
        std::lock_guard lock(mutex_);
        if (!available)
            return std::nullopt;
        return token_;
    }
    bool save(const QString &token) override
    {
        std::lock_guard lock(mutex_);
        if (!available || refusesWrites)
            return false;
        token_ = token;
        ++saves_;
        return true;
    }
    void remove() override
    {
        std::lock_guard lock(mutex_);
        if (available)
            token_.reset();
    }
    int saves() const
    {
        std::lock_guard lock(mutex_);
        return saves_;
    }

private:
    mutable std::mutex mutex_;
    std::optional<QString> token_;
    int saves_ = 0;
};

} // namespace vesk

#pragma once

#include <mutex>

#include "Cloud/SecretStore.h"

namespace vesk {

/// A secret store in memory; `available` false behaves like a desktop without a Secret Service.
class FakeSecretStore final : public SecretStore {
public:
    bool available = true;

    std::optional<QString> load() const override
    {
        std::lock_guard lock(mutex_);
        return token_;
    }
    bool save(const QString &token) override
    {
        std::lock_guard lock(mutex_);
        if (!available)
            return false;
        token_ = token;
        ++saves_;
        return true;
    }
    void remove() override
    {
        std::lock_guard lock(mutex_);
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

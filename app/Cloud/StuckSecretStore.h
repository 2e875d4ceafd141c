#pragma once

#include <future>
#include <mutex>

#include "Cloud/SecretStore.h"

namespace vesk {

/// For tests: a secret store whose keyring does not answer until it is let go, as a stopped
/// daemon; then it answers every call, holding `token` at first and every token written after.
class StuckSecretStore final : public SecretStore {
public:
    StuckSecretStore(std::shared_future<void> answers, QString token)
        : answers_(std::move(answers))
        , token_(std::move(token))
    {
    }
    std::optional<QString> load() const override
    {
        answers_.wait();
        std::lock_guard lock(mutex_);
        return token_;
    }
    bool save(const QString &token) override
    {
        answers_.wait();
        std::lock_guard lock(mutex_);
        token_ = token;
        ++writes_;
        return true;
    }
    void remove() override
    {
        answers_.wait();
        std::lock_guard lock(mutex_);
        token_.reset();
        ++writes_;
    }
    /// The token held now, without waiting.
    std::optional<QString> heldToken() const
    {
        std::lock_guard lock(mutex_);
        return token_;
    }
    /// How many saves and removals have ended.
    int writes() const
    {
        std::lock_guard lock(mutex_);
        return writes_;
    }

private:
    std::shared_future<void> answers_;
    mutable std::mutex mutex_;
    std::optional<QString> token_;
    int writes_ = 0;
};

} // namespace vesk

#pragma once

#include <future>

#include "Cloud/SecretStore.h"

namespace vesk {

/// For tests: a secret store whose keyring does not answer until it is let go, as a stopped
/// daemon; then it holds `token` and takes every write.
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
        return token_;
    }
    bool save(const QString &) override
    {
        answers_.wait();
        return true;
    }
    void remove() override { answers_.wait(); }

private:
    std::shared_future<void> answers_;
    QString token_;
};

} // namespace vesk

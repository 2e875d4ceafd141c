#pragma once

#include <optional>

#include <QString>

namespace vesk {

/// Where the account's bearer token is kept between launches. The token is never written
/// anywhere else, and never in clear text. Safe to call from any thread; its calls may block
/// for as long as the keyring takes to answer, so they are made on a worker, never on the UI
/// thread.
class SecretStore {
public:
    virtual ~SecretStore() = default;

    /// The stored token, or nothing when none is stored or it cannot be read.
    virtual std::optional<QString> load() const = 0;
    /// Replaces the stored token; false when it could not be stored, and the token stored
    /// before, if any, stays as it was.
    virtual bool save(const QString &token) = 0;
    /// Forgets the token; quiet when there is none or the store cannot be reached.
    virtual void remove() = 0;
};

} // namespace vesk

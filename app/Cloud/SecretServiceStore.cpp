/*
 * Keeps one token in the desktop keyring through libsecret's blocking calls, so each method holds
 * its thread until the call ends. Lookup, store and clear pass the same schema and the same two
 * attributes, which is how they meet on one item. A failed lookup and an absent token both come
 * back as nullopt.
 */
#include "Cloud/SecretServiceStore.h"

#include <libsecret/secret.h>

#include "Log/Log.h"

namespace vesk {
namespace {

constexpr const char *serviceName = "com.getvesk.credentials";
constexpr const char *accountName = "auth.token";

const SecretSchema *tokenSchema()
{
    static const SecretSchema schema = {
        "com.getvesk.Credentials",
        SECRET_SCHEMA_NONE,
        {
            {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {nullptr, SecretSchemaAttributeType(0)},
        },
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    };
    return &schema;
}

// The message names the failure only; a token never reaches the log.
void logFailure(const char *operation, GError *error)
{
    // Takes over the error: the message is read before the free, and callers must not touch it
    // afterwards.
    log::logger("com.getvesk.auth", "SecretServiceStore")->warn("{} failed: {}", operation, error->message);
    g_error_free(error);
}

} // namespace

std::optional<QString> SecretServiceStore::load() const
{
    GError *error = nullptr;
    gchar *secret = secret_password_lookup_sync(tokenSchema(), nullptr, &error, "service", serviceName, "account",
                                                accountName, nullptr);
    if (error) {
        // exchange returns the old flag: the first failure finds false and is logged, later ones
        // find true and only free the error.
        if (!lookupFailureLogged_.exchange(true))
            logFailure("token lookup", error);
        else
            g_error_free(error);
        return std::nullopt;
    }
    if (!secret)
        return std::nullopt;
    const QByteArray bytes(secret);
    secret_password_free(secret);
    // fromUtf8 would put replacement characters in place of invalid bytes and yield a token that
    // was never stored, so such a secret counts as absent.
    if (!g_utf8_validate(bytes.constData(), bytes.size(), nullptr))
        return std::nullopt;
    return QString::fromUtf8(bytes);
}

bool SecretServiceStore::save(const QString &token)
{
    // Stored over the item in place, never removed first: a store that refuses the new token
    // keeps the old one, and the account signed in before stays usable.
    GError *error = nullptr;
    const QByteArray bytes = token.toUtf8();
    const gboolean stored =
        secret_password_store_sync(tokenSchema(), SECRET_COLLECTION_DEFAULT, "Vesk account token", bytes.constData(),
                                   nullptr, &error, "service", serviceName, "account", accountName, nullptr);
    if (error) {
        logFailure("token store", error);
        return false;
    }
    return stored;
}

void SecretServiceStore::remove()
{
    GError *error = nullptr;
    // Finding no item sets no error, so removing twice is quiet.
    secret_password_clear_sync(tokenSchema(), nullptr, &error, "service", serviceName, "account", accountName,
                               nullptr);
    if (error)
        logFailure("token removal", error);
}

} // namespace vesk

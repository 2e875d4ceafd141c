#include "Cloud/AuthError.h"

namespace vesk {

AuthError::AuthError(Kind kind, QString text)
    : kind_(kind)
    , text_(std::move(text))
    , what_(description().toStdString())
{
}

QString AuthError::description() const
{
    switch (kind_) {
    case Kind::serverError:
        return text_;
    case Kind::invalidURL:
        return QStringLiteral("Invalid proxy URL");
    case Kind::invalidResponse:
        return QStringLiteral("Invalid server response");
    case Kind::invalidCredentials:
        return QStringLiteral("Incorrect email or password");
    case Kind::emailTaken:
        return QStringLiteral("Email is already registered");
    case Kind::secretStoreUnavailable:
        return QStringLiteral("Could not save the sign-in in the system keyring. Make sure a keyring service "
                              "(such as GNOME Keyring or KWallet) is running and unlocked, then sign in again.");
    case Kind::secretStoreTimedOut:
        return QStringLiteral("The system keyring did not answer in time. Make sure it is running and unlocked, "
                              "then try again.");
    }
    return {};
}

} // namespace vesk

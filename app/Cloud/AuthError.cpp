/*
 * Gives each error kind its user-facing text.
 */
#include "Cloud/AuthError.h"

namespace vesk {

// what_ is built by description(), which reads kind_ and text_; members initialise in declaration
// order, so what_ must stay declared after both.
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
    }
    return {};
}

} // namespace vesk

#pragma once

#include <exception>
#include <string>

#include <QString>

namespace vesk {

/// The error of the account operations that the service's answer decides; description() is
/// what the screens show. An exchange that got no usable answer, the keyring's failures
/// included, fails with cloud::ExchangeError instead.
class AuthError : public std::exception {
public:
    enum class Kind {
        serverError,       ///< the carried text
        invalidURL,        ///< "Invalid proxy URL"
        invalidResponse,   ///< "Invalid server response"
        invalidCredentials,///< "Incorrect email or password"
        emailTaken,        ///< "Email is already registered"
    };

    explicit AuthError(Kind kind, QString text = {});
    static AuthError server(QString text) { return AuthError(Kind::serverError, std::move(text)); }

    Kind kind() const { return kind_; }
    QString description() const;
    const char *what() const noexcept override { return what_.c_str(); }

private:
    Kind kind_;
    QString text_;
    std::string what_;
};

} // namespace vesk

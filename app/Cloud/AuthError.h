#pragma once

#include <exception>
#include <string>

#include <QString>

namespace vesk {

/// The error of the account operations; description() is what the screens show.
class AuthError : public std::exception {
public:
    enum class Kind {
        serverError,       ///< the carried text
        invalidURL,        ///< "Invalid proxy URL"
        invalidResponse,   ///< "Invalid server response"
        invalidCredentials,///< "Incorrect email or password"
        emailTaken,        ///< "Email is already registered"
        secretStoreUnavailable, ///< the keyring refused to store the token
        secretStoreTimedOut,    ///< the keyring did not give the token in time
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

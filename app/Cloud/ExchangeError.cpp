/*
 * Turns a failed exchange into text fit for the user. Each error starts from its kind's standard
 * sentence or a more precise text, passes it through shownServerText once, and keeps the result
 * both as a QString and as a std::string, so description() and what() say the same.
 */
#include "Cloud/ExchangeError.h"

#include "Cloud/ServerText.h"

namespace vesk::cloud {
namespace {

QString standardText(ExchangeError::Kind kind)
{
    switch (kind) {
    case ExchangeError::Kind::transport:
        return QStringLiteral("The cloud service could not be reached.");
    case ExchangeError::Kind::timedOut:
        return QStringLiteral("The request timed out.");
    case ExchangeError::Kind::tooLarge:
        return QStringLiteral("The cloud service's answer was too large.");
    case ExchangeError::Kind::cutShort:
        return QStringLiteral("The connection closed before the whole answer arrived.");
    case ExchangeError::Kind::unreadableAnswer:
        return QStringLiteral("The cloud service's answer could not be read.");
    case ExchangeError::Kind::answerNotKept:
        return QStringLiteral("The cloud service's answer could not be stored while it arrived.");
    case ExchangeError::Kind::keyringUnavailable:
        return QStringLiteral("Could not save the sign-in in the system keyring. Make sure a keyring service "
                              "(such as GNOME Keyring or KWallet) is running and unlocked, then sign in again.");
    case ExchangeError::Kind::keyringTimedOut:
        return QStringLiteral("The system keyring did not answer in time. Make sure it is running and unlocked, "
                              "then try again.");
    }
    // Reached only by a value outside the enumerators. Without a default case, the compiler can
    // warn when a new kind has no sentence.
    return {};
}

} // namespace

// The initializers run in the order the header declares the members, so description_ must stay
// ahead of what_, which is built from it.
ExchangeError::ExchangeError(Kind kind, QString text)
    : kind_(kind)
    , description_(shownServerText(text.isEmpty() ? standardText(kind) : std::move(text)))
    , what_(description_.toStdString())
{
}

ExchangeError ExchangeError::unreadable(const QString &where)
{
    return ExchangeError(Kind::unreadableAnswer, QStringLiteral("The cloud service's answer could not be read: ") + where);
}

} // namespace vesk::cloud

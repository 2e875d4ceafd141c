#pragma once

#include <exception>
#include <string>

#include <QString>

namespace vesk::cloud {

/// A request to the cloud service that got no answer the client can use, whatever stood in
/// its way: the one error of the exchange, so that a caller that catches it has met every way
/// an exchange can fail. description() and what() are what the user is shown: at most an error
/// line long and without control characters (shownServerText), since the network layer's texts
/// can carry what a server sent.
class ExchangeError : public std::exception {
public:
    enum class Kind {
        transport,          ///< no connection, refused, TLS; the network layer's description
        timedOut,           ///< "The request timed out." (a reply the network layer cancelled
                            ///< counts here: its own silence limit ends a reply that way)
        tooLarge,           ///< "The cloud service's answer was too large."
        cutShort,           ///< "The connection closed before the whole answer arrived."
        unreadableAnswer,   ///< not JSON, or not of the form the request expects; names where
        answerNotKept,      ///< the answer could not be written where it is kept while it arrives
        keyringUnavailable, ///< the keyring refused to store the token
        keyringTimedOut,    ///< the keyring did not answer in time
    };

    /// `text` replaces the kind's own text where a more precise one is known.
    explicit ExchangeError(Kind kind, QString text = {});
    /// unreadableAnswer, saying where the answer went wrong ("missing key \"token\"", "not
    /// valid JSON at byte 12"), never quoting it.
    static ExchangeError unreadable(const QString &where);

    Kind kind() const { return kind_; }
    QString description() const { return description_; }
    const char *what() const noexcept override { return what_.c_str(); }

private:
    Kind kind_;
    QString description_;
    std::string what_;
};

} // namespace vesk::cloud

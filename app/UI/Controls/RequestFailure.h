#pragma once

#include <optional>

#include <QCoro/QCoroTask>
#include <QString>

namespace vesk {

/// Waits for an account request; nothing when it succeeded, else the text the user is shown,
/// which everything the account operations throw carries (AuthError, the network's own
/// description, an answer of the wrong form).
QCoro::Task<std::optional<QString>> requestFailure(QCoro::Task<> request);

} // namespace vesk

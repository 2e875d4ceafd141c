#pragma once

#include <utility>

#include <QByteArray>
#include <QString>

#include <nlohmann/json.hpp>

#include "Cloud/ExchangeError.h"
#include "Models/JsonFields.h"

namespace vesk::cloud {

/// Parses an answer body of the cloud service. Throws ExchangeError unreadableAnswer, naming
/// where it went wrong, when it is not JSON or nests deeper than outside JSON may
/// (Models/BoundedJson.h).
nlohmann::json parseAnswer(const QByteArray &body);

/// Parses an answer body and reads it with `decode` (which throws DecodingError,
/// Models/JsonFields.h, for an answer of another form); either failure is ExchangeError
/// unreadableAnswer.
template <typename Decode>
auto decodeAnswer(const QByteArray &body, Decode &&decode)
{
    const nlohmann::json json = parseAnswer(body);
    try {
        return std::forward<Decode>(decode)(json);
    } catch (const DecodingError &error) {
        throw ExchangeError::unreadable(QString::fromStdString(error.what()));
    }
}

} // namespace vesk::cloud

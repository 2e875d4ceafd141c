#pragma once

#include <QByteArray>

#include <nlohmann/json.hpp>

namespace vesk::cloud {

/// Parses an answer body of the cloud service. Throws DecodingError (Models/JsonFields.h) when
/// it is not JSON or nests deeper than outside JSON may (Models/BoundedJson.h).
nlohmann::json parseAnswer(const QByteArray &body);

} // namespace vesk::cloud

/*
 * Turns the bounded parser's DecodingError into an ExchangeError, so an unreadable answer body
 * reaches callers as the cloud code's own error.
 */
#include "Cloud/CloudJson.h"

#include <string_view>

#include "Models/BoundedJson.h"

namespace vesk::cloud {

nlohmann::json parseAnswer(const QByteArray &body)
{
    try {
        return parseBoundedJson(std::string_view(body.constData(), static_cast<std::size_t>(body.size())));
    } catch (const DecodingError &error) {
        throw ExchangeError::unreadable(QString::fromStdString(error.what()));
    }
}

} // namespace vesk::cloud

#include "Cloud/CloudJson.h"

#include <string_view>

#include "Models/BoundedJson.h"

namespace vesk::cloud {

nlohmann::json parseAnswer(const QByteArray &body)
{
    return parseBoundedJson(std::string_view(body.constData(), static_cast<std::size_t>(body.size())));
}

} // namespace vesk::cloud

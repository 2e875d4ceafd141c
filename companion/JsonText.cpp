#include "companion/JsonText.h"

namespace vesk::companion {

std::string encodeJson(const nlohmann::json &value, JsonLayout layout)
{
    // nlohmann::json keeps object members in a sorted map and never escapes "/".
    return value.dump(layout == JsonLayout::pretty ? 2 : -1, ' ', false, nlohmann::json::error_handler_t::replace);
}

} // namespace vesk::companion

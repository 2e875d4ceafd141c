#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace vesk {

/// The key matching of the older library's sidecar files. A key whose inner part (the key
/// without its leading and trailing underscores) holds an underscore is split there, empty
/// pieces dropped; the first piece is lower-cased, every further piece gets an upper-case first
/// letter and lower-case rest, and the leading and trailing underscores stay: "duration_ms" and
/// "Duration_MS" both give "durationMs". Any other key is kept as it is.
std::string convertFromSnakeCase(std::string_view key);

/// Parses JSON text and converts the keys of every object in it with convertFromSnakeCase.
/// When two keys of one object convert to the same name, the first in the file wins.
/// Throws DecodingError (Models/JsonFields.h) when the text is not JSON or nests too deep
/// (Models/BoundedJson.h).
nlohmann::json parseWithSnakeCaseKeys(std::string_view text);

} // namespace vesk

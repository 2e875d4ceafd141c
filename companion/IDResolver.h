#pragma once

#include <string>
#include <string_view>

#include "companion/ProgramTexts.h"
#include "Database/Database.h"

namespace vesk::companion {

/// Turns a full item id or an id prefix of at least four characters, in any case, into the
/// id of one media item, inside the caller's read. Throws LibraryError::notFound or
/// LibraryError::ambiguousPrefix (carrying the text as typed), or the database layer's error.
/// In a prefix, "%" and "_" keep their LIKE meaning.
std::string resolveItemId(db::Connection &connection, std::string_view typed, const ProgramTexts &texts);

} // namespace vesk::companion

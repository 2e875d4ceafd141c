/*
 * Checks that the file is there before opening it, so a missing library gets its own error.
 */
#include "companion/Bootstrap.h"

#include <system_error>

#include "companion/LibraryError.h"

namespace vesk::companion {

std::shared_ptr<db::Database> openDatabase(const StorageManager &storage, const ProgramTexts &texts)
{
    const auto path = storage.databaseURL();
    // With an error code exists does not throw; a failed check counts as missing.
    std::error_code error;
    if (!std::filesystem::exists(path, error))
        throw LibraryError::databaseMissing(path, texts);
    return db::Database::open(path, db::Database::Mode::readOnly);
}

} // namespace vesk::companion

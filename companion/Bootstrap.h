#pragma once

#include <memory>

#include "companion/ProgramTexts.h"
#include "Database/Database.h"
#include "Storage/StorageManager.h"

namespace vesk::companion {

/// Opens the library database of `storage` read-only: never creates, migrates or configures
/// it. Throws LibraryError::databaseMissing when the file does not exist, and the database
/// layer's error when it exists but cannot be opened (not a database, no permission).
std::shared_ptr<db::Database> openDatabase(const StorageManager &storage, const ProgramTexts &texts);

} // namespace vesk::companion

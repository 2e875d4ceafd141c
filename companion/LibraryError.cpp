/*
 * Builds the message for each case of LibraryError; the constructor is private, so code elsewhere
 * creates these errors through the three factories.
 */
#include "companion/LibraryError.h"

#include "companion/TypedText.h"

namespace vesk::companion {

LibraryError LibraryError::databaseMissing(const std::filesystem::path &database, const ProgramTexts &texts)
{
    return LibraryError(Case::databaseMissing,
                        "Vesk database not found at " + database.string() + ". " + texts.databaseMissingAdvice);
}

LibraryError LibraryError::notFound(std::string_view typed)
{
    return LibraryError(Case::notFound, "No media item found for id '" + typedText(typed) + "'.");
}

LibraryError LibraryError::ambiguousPrefix(std::string_view typed, const std::vector<std::string> &ids,
                                           const ProgramTexts &texts)
{
    std::string message = "Prefix '" + typedText(typed) + "' is ambiguous (" + std::to_string(ids.size()) +
                          " matches): ";
    // At most five ids are listed. With six, the ellipsis text follows the fifth id directly,
    // without a separator, so it must bring its own.
    for (std::size_t index = 0; index < ids.size() && index < 5; ++index) {
        if (index > 0)
            message += ", ";
        message += ids[index];
    }
    if (ids.size() >= 6)
        message += texts.ambiguityEllipsis;
    return LibraryError(Case::ambiguousPrefix, message);
}

} // namespace vesk::companion

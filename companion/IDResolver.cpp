/*
 * Finds the one item that a typed id stands for. The text is lower-cased and its characters
 * counted, and the count picks the way: 36 is an exact lookup, fewer than four is refused without
 * a query, and other lengths are searched as a prefix. Errors quote the text as typed, not the
 * lowered one.
 */
#include "companion/IDResolver.h"

#include <memory>
#include <vector>

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "companion/LibraryError.h"
#include "Models/UnicodeText.h"

namespace vesk::companion {
namespace {

struct LowerCased {
    std::string text;
    std::size_t characters = 0; // user-perceived characters (grapheme clusters)
};

LowerCased lowerCase(std::string_view typed)
{
    LowerCased result;
    bool ascii = true;
    // Unsigned, because a byte from 0x80 up may be negative as a plain char and would pass for
    // ASCII.
    for (const unsigned char c : typed)
        ascii = ascii && c < 0x80;
    if (ascii) {
        for (const char c : typed)
            result.text += (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
        // CR LF is one character.
        result.characters = typed.size();
        // For example "ab\r\ncd" has six bytes but five characters.
        for (std::size_t i = 1; i < typed.size(); ++i) {
            if (typed[i - 1] == '\r' && typed[i] == '\n')
                --result.characters;
        }
        return result;
    }

    result.text = lowercased(typed);
    const auto unicode = icu::UnicodeString::fromUTF8(result.text);

    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> characters(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    // Without the iterator code points are counted, so a letter with a separate accent counts as
    // two.
    if (U_FAILURE(status)) {
        result.characters = std::size_t(unicode.countChar32());
        return result;
    }
    characters->setText(unicode);
    characters->first();
    while (characters->next() != icu::BreakIterator::DONE)
        ++result.characters;
    return result;
}

} // namespace

std::string resolveItemId(db::Connection &connection, std::string_view typed, const ProgramTexts &texts)
{
    const auto lower = lowerCase(typed);

    // The length of a UUID written with its four hyphens.
    if (lower.characters == 36) {
        auto statement = connection.prepare("SELECT id FROM media_item WHERE id = ?");
        statement.bindAll(lower.text);
        if (statement.step())
            return statement.row().get<std::string>("id");
        throw LibraryError::notFound(typed);
    }
    if (lower.characters < 4)
        throw LibraryError::notFound(std::string(typed) + " (prefix must be at least 4 chars)");

    // Six rows are enough: five to show and one to tell that there are more.
    auto statement = connection.prepare("SELECT id FROM media_item WHERE id LIKE ? LIMIT 6");
    statement.bindAll(lower.text + "%");
    std::vector<std::string> ids;
    while (statement.step())
        ids.push_back(statement.row().get<std::string>("id"));
    if (ids.empty())
        throw LibraryError::notFound(typed);
    if (ids.size() > 1)
        throw LibraryError::ambiguousPrefix(typed, ids, texts);
    return ids.front();
}

} // namespace vesk::companion

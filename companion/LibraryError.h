#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "companion/ProgramTexts.h"

namespace vesk::companion {

/// A failure to reach the library or one item of it. what() is the text the programs show.
class LibraryError : public std::runtime_error {
public:
    enum class Case { databaseMissing, notFound, ambiguousPrefix };

    static LibraryError databaseMissing(const std::filesystem::path &database, const ProgramTexts &texts);
    /// `typed`: the id as the user or agent gave it; its control characters are shown escaped.
    static LibraryError notFound(std::string_view typed);
    /// `ids`: two to six matching ids, in the order the database gave them.
    static LibraryError ambiguousPrefix(std::string_view typed, const std::vector<std::string> &ids,
                                        const ProgramTexts &texts);

    Case which() const { return case_; }

private:
    LibraryError(Case which, const std::string &message) : std::runtime_error(message), case_(which) {}

    Case case_;
};

} // namespace vesk::companion

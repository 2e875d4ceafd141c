#include "cli/IntegerOption.h"

#include <charconv>

#include <CLI/CLI.hpp>

namespace vesk::cli {

std::optional<std::int64_t> decimalInteger(std::string_view text)
{
    const bool hasSign = !text.empty() && (text.front() == '+' || text.front() == '-');
    const std::string_view digits = text.substr(hasSign ? 1 : 0);
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos)
        return std::nullopt;
    // from_chars takes a minus sign but no plus sign.
    const char *begin = text.front() == '+' ? digits.data() : text.data();
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(begin, text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

CLI::Option *addIntegerOption(CLI::App &command, const std::string &name, std::int64_t &value,
                              const std::string &help)
{
    // The parser's own conversion reads a leading 0 as octal and 0x as hexadecimal, so the text
    // is taken as it stands and converted here; the check runs before the conversion.
    const CLI::Validator decimal(
        [](std::string &text) { return decimalInteger(text) ? std::string() : "not a decimal integer: " + text; },
        "");
    return command
        .add_option_function<std::string>(
            name, [&value](const std::string &text) { value = *decimalInteger(text); }, help)
        ->type_name("INT")
        ->check(decimal)
        ->default_str(std::to_string(value));
}

} // namespace vesk::cli

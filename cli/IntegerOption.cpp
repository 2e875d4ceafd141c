#include "cli/IntegerOption.h"

#include <charconv>

namespace vesk::cli {
namespace {

bool isPlainDecimal(const std::string &text)
{
    std::string_view digits(text);
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-'))
        digits.remove_prefix(1);
    if (digits.empty() || (digits.size() > 1 && digits.front() == '0'))
        return false;
    for (const char c : digits) {
        if (c < '0' || c > '9')
            return false;
    }
    std::int64_t value = 0;
    const char *begin = text.data() + (text.front() == '+' ? 1 : 0);
    const auto [end, error] = std::from_chars(begin, text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size();
}

} // namespace

CLI::Option *addIntegerOption(CLI::App &command, const std::string &name, std::int64_t &value,
                              const std::string &help)
{
    const CLI::Validator plainDecimal(
        [](std::string &text) { return isPlainDecimal(text) ? std::string() : "not a decimal integer: " + text; },
        "");
    return command.add_option(name, value, help)->check(plainDecimal)->capture_default_str();
}

} // namespace vesk::cli

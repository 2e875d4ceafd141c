#include "Output.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <ctime>

#include <unistd.h>

#include "JsonText.h"

namespace vesk::cli::Output {
namespace {

void writeAll(int descriptor, const std::string &text)
{
    std::size_t written = 0;
    while (written < text.size()) {
        const ssize_t result = ::write(descriptor, text.data() + written, text.size() - written);
        if (result < 0 && errno == EINTR)
            continue;
        if (result <= 0)
            return;
        written += std::size_t(result);
    }
}

} // namespace

std::string encodeJSON(const nlohmann::json &value)
{
    return companion::encodeJson(value, companion::JsonLayout::pretty);
}

void writeError(const std::string &message, bool json, const std::string &code)
{
    const std::string text =
        json ? encodeJSON({{"error", code}, {"message", message}}) + "\n" : "error: " + message + "\n";
    writeAll(STDERR_FILENO, text);
}

void writeOut(const std::string &text)
{
    writeAll(STDOUT_FILENO, text);
}

std::string shortDate(double secondsSince1970)
{
    // Years 1 to 9999 at most, whatever the library holds.
    constexpr double earliest = -62135596800.0, latest = 253402300799.0;
    const double clamped = std::isnan(secondsSince1970) ? 0.0 : std::clamp(secondsSince1970, earliest, latest);
    const auto time = std::time_t(std::floor(clamped));
    std::tm local{};
    localtime_r(&time, &local);
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d", local.tm_year + 1900, local.tm_mon + 1,
                  local.tm_mday, local.tm_hour, local.tm_min);
    return text;
}

std::string duration(std::int64_t milliseconds)
{
    const long long totalSeconds = milliseconds / 1000;
    char text[64];
    if (milliseconds < 3600000)
        std::snprintf(text, sizeof text, "%lld:%02lld", totalSeconds / 60, totalSeconds % 60);
    else
        std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", static_cast<long long>(milliseconds / 3600000),
                      (totalSeconds % 3600) / 60, totalSeconds % 60);
    return text;
}

} // namespace vesk::cli::Output

/*
 * Turns values into the tool's text and puts that text on the two standard streams. Both writers
 * go through one loop over the raw write call, which keeps on until the text is whole or the
 * system reports an error. A failure on standard output is thrown so that it can change the exit
 * status, while one on standard error is dropped.
 */
#include "cli/Output.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <system_error>

#include <unistd.h>

#include "companion/JsonText.h"
#include "Models/Timestamp.h"
#include "Models/Transcript.h"

namespace vesk::cli::Output {
namespace {

/// False when the text could not be written whole; errno then tells why.
bool writeAll(int descriptor, const std::string &text)
{
    std::size_t written = 0;
    while (written < text.size()) {
        const ssize_t result = ::write(descriptor, text.data() + written, text.size() - written);
        // A signal came before any byte was written, so the same rest is tried again.
        if (result < 0 && errno == EINTR)
            continue;
        if (result <= 0) {
            // A result of zero sets no errno, and writeOut needs one for its exception.
            if (result == 0)
                errno = EIO;
            return false;
        }
        written += std::size_t(result);
    }
    return true;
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
    if (!writeAll(STDOUT_FILENO, text))
        throw std::system_error(errno, std::generic_category(), "cannot write to standard output");
}

std::string shortDate(double secondsSince1970)
{
    // Years 1 to 9999 at most, whatever the library holds.
    const auto time = std::time_t(std::floor(withinCalendarYears(secondsSince1970)));
    // Floor matters below zero: -0.5 becomes -1, still 1969 in UTC, where the cast alone would
    // give 0.
    std::tm local{};
    localtime_r(&time, &local);
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d", local.tm_year + 1900, local.tm_mon + 1,
                  local.tm_mday, local.tm_hour, local.tm_min);
    return text;
}

std::string duration(std::int64_t milliseconds)
{
    return clockTime(milliseconds);
}

} // namespace vesk::cli::Output

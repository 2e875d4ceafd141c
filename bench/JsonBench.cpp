// The reading of JSON from outside (Models/BoundedJson.h) on 1, 2, 4 and 8 MB of the shapes
// slowest to read: many empty objects, empty arrays, zeros, and members holding empty objects,
// parsed whole and with the order of members kept. Prints the median time of five readings of
// each and the time per megabyte, which stays level when the reading is linear. Run by hand,
// with other sizes in kilobytes if need be:
//   vesk_json_bench [kilobytes...]

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "Models/BoundedJson.h"
#include "bench/BenchSupport.h"

namespace {

/// About `bytes` of one container holding the smallest values of `shape`.
std::string manySmallValues(std::size_t bytes, const std::string &shape)
{
    const bool members = shape == "members";
    std::string text = members ? "{" : "[";
    for (std::size_t index = 0; text.size() < bytes; ++index) {
        if (index > 0)
            text += ',';
        text += members ? "\"" + std::to_string(index) + "\":{}" : shape;
    }
    return text + (members ? "}" : "]");
}

template <typename Parse>
double medianMilliseconds(const std::string &text, Parse parse)
{
    std::vector<double> times;
    for (int run = 0; run < 5; ++run) {
        const auto start = std::chrono::steady_clock::now();
        const auto value = parse(text);
        times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        if (value.empty())
            std::printf("(nothing read)\n");
    }
    return bench::median(times);
}

} // namespace

int main(int argc, char **argv)
{
    std::vector<double> sizes{1, 2, 4, 8};
    if (argc > 1)
        sizes.clear();
    for (int index = 1; index < argc; ++index)
        sizes.push_back(std::stod(argv[index]) / 1024);
    std::printf("%-8s %-8s %6s %10s %10s\n", "shape", "reading", "MB", "ms", "ms/MB");
    for (const std::string shape : {"{}", "[]", "0", "members"}) {
        for (const double megabytes : sizes) {
            const std::string text = manySmallValues(std::size_t(megabytes * 1024 * 1024), shape);
            const double whole = medianMilliseconds(text, [](const std::string &t) { return vesk::parseBoundedJson(t); });
            const double ordered =
                medianMilliseconds(text, [](const std::string &t) { return vesk::parseBoundedOrderedJson(t); });
            std::printf("%-8s %-8s %6.3g %10.1f %10.1f\n", shape.c_str(), "whole", megabytes, whole, whole / megabytes);
            std::printf("%-8s %-8s %6.3g %10.1f %10.1f\n", shape.c_str(), "ordered", megabytes, ordered,
                        ordered / megabytes);
            std::fflush(stdout);
        }
    }
}

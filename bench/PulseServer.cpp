#include "bench/PulseServer.h"

#include <cstdlib>

#include "bench/BenchSupport.h"

namespace bench {

namespace {

/// The benchmarks run by hand, where CTest does not name the tests' script: it is taken through
/// the build tree's link to testing/ (it finds its pulse-test.pa beside itself).
const std::filesystem::path &withScriptNamed(const std::filesystem::path &folder)
{
    const std::string script = buildTreeFile("include/testing/testing/pulse-test-server.sh").string();
    setenv("VESK_PULSE_TEST_SERVER", script.c_str(), 0);
    return folder;
}

} // namespace

PulseServer::PulseServer() : server_(withScriptNamed(folder_.path())) {}

} // namespace bench

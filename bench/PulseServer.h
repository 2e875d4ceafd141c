#pragma once

#include <string>

#include "testing/TemporaryFolder.h"

namespace bench {

/// The tests' private headless PulseAudio server in a fresh folder of its own, for as long as
/// the object lives; PULSE_SERVER points this process at it. Throws std::runtime_error when
/// it does not start.
class PulseServer {
public:
    PulseServer();
    ~PulseServer();
    PulseServer(const PulseServer &) = delete;
    PulseServer &operator=(const PulseServer &) = delete;

private:
    // The tests' script, through the build tree's link to testing/ (it finds its pulse-test.pa
    // beside itself).
    std::string script_;
    vesk::testing::TemporaryFolder folder_;
};

} // namespace bench

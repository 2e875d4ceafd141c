#pragma once

#include "testing/PulseTestTools.h"
#include "testing/TemporaryFolder.h"

namespace bench {

/// The tests' private headless PulseAudio server (testing::OwnPulseServer) in a fresh folder of
/// its own, for as long as the object lives; PULSE_SERVER points this process at it. Throws
/// std::runtime_error when it does not start.
class PulseServer {
public:
    PulseServer();

private:
    vesk::testing::TemporaryFolder folder_;
    vesk::testing::OwnPulseServer server_;
};

} // namespace bench

#include "bench/PulseServer.h"

#include <cstdlib>
#include <stdexcept>

#include "bench/BenchSupport.h"

namespace bench {

PulseServer::PulseServer() : script_(buildTreeFile("include/testing/testing/pulse-test-server.sh").string())
{
    if (std::system((script_ + " start " + folder_.path().string()).c_str()) != 0)
        throw std::runtime_error("the PulseAudio server did not start");
    setenv("PULSE_SERVER", ("unix:" + (folder_.path() / "run" / "pulse" / "native").string()).c_str(), 1);
}

PulseServer::~PulseServer()
{
    std::system((script_ + " stop " + folder_.path().string()).c_str());
}

} // namespace bench

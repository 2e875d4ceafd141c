#pragma once

#include <cstdlib>
#include <stdexcept>
#include <string>

namespace vesk::testing {

/// A value that CTest hands the test program in its environment (ENVIRONMENT of vesk_gtest and
/// vesk_qtest): the path of a program, script or data folder the test uses. Paths come at run
/// time rather than compiled in, so that a compile does not depend on where the checkout is.
/// Throws when the variable is missing, as when the program is started by hand without it.
inline std::string environmentPath(const char *name)
{
    const char *value = std::getenv(name);
    if (!value || !*value)
        throw std::runtime_error(std::string(name) + " is not set: run the test through ctest");
    return value;
}

} // namespace vesk::testing

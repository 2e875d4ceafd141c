#include "UI/ControlRules.h"

#include <algorithm>
#include <cmath>

namespace vesk {

double ControlRules::levelFraction(double level)
{
    const double scaled = 3.0 * level;
    if (!(scaled > 0))
        return 0;
    return std::min(1.0, scaled);
}

bool ControlRules::sliderFollows(double sliderValue, double boundValue)
{
    // Both are single-precision values on their way in.
    return std::abs(float(sliderValue) - float(boundValue)) > 0.0001f;
}

} // namespace vesk

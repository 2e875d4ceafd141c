/*
 * Stateless arithmetic for the level bar and the slider; the spoken percentage is made from the
 * drawn fraction, so the two agree.
 */
#include "UI/Controls/ControlRules.h"

#include "Platform/Formatters.h"

#include <algorithm>
#include <cmath>

namespace vesk {

double ControlRules::levelFraction(double level)
{
    const double scaled = 3.0 * level;
    // Negated so that NaN also gives 0.
    if (!(scaled > 0))
        return 0;
    return std::min(1.0, scaled);
}

QString ControlRules::levelText(double level)
{
    return format::percent(levelFraction(level));
}

bool ControlRules::sliderFollows(double sliderValue, double boundValue)
{
    // Both are single-precision values on their way in.
    return std::abs(float(sliderValue) - float(boundValue)) > 0.0001f;
}

} // namespace vesk

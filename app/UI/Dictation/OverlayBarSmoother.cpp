/*
 * Moves each bar towards its level with a critically damped spring, carrying value and velocity
 * over from one step to the next.
 */
#include "UI/Dictation/OverlayBarSmoother.h"

#include <algorithm>

namespace vesk {

const OverlayBarSmoother::Values &OverlayBarSmoother::step(const QList<float> &target, double seconds)
{
    if (!lastTime_) {
        lastTime_ = seconds;
        return values_;
    }
    const double elapsed = seconds - *lastTime_;
    lastTime_ = seconds;
    // The earlier time is already stored, so the next call measures from it.
    if (elapsed < 0)
        return values_;
    const float dt = std::min(float(elapsed), maximumStep);
    // Written as a negation so that NaN is turned away along with zero.
    if (!(dt > 0))
        return values_;

    for (int i = 0; i < bandCount; ++i) {
        const float goal = i < target.size() ? std::clamp(target[i], 0.0f, 1.0f) : 0.0f;
        const float current = values_[i];
        const float velocity = velocities_[i];
        // 2 / 0.04 gives 50 for rising, 2 / 0.13 about 15.4 for falling.
        const float omega = goal > current ? 2.0f / riseSmoothTime : 2.0f / fallSmoothTime;
        const float x = omega * dt;
        // Approximates exp(-x). From rest at 0 towards 1 with dt 0.016, x is 0.8, e about 0.449
        // and the new value 1 - 1.8 * 0.449, about 0.19.
        const float e = 1.0f / (1.0f + x + 0.48f * x * x + 0.235f * x * x * x);
        const float change = current - goal;
        const float temp = (velocity + omega * change) * dt;
        velocities_[i] = (velocity - omega * temp) * e;
        values_[i] = goal + (change + temp) * e;
    }
    return values_;
}

} // namespace vesk

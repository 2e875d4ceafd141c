#pragma once

#include <array>
#include <optional>

#include <QList>

namespace vesk {

/// Follows the ten published level bands (which change ten times a second) at the frame rate
/// of the level bars: critically damped, rising fast and falling slowly, without overshoot
/// correction. All arithmetic in 32-bit floats, as the bars draw them.
class OverlayBarSmoother {
public:
    static constexpr int bandCount = 10;
    static constexpr float riseSmoothTime = 0.04f;
    static constexpr float fallSmoothTime = 0.13f;
    /// A frame after a longer pause advances the smoothing by this much only.
    static constexpr float maximumStep = 0.1f;

    using Values = std::array<float, bandCount>;

    /// Advances to `seconds` (any fixed origin) towards `target` (missing bands count as 0,
    /// each clamped to 0…1) and returns the smoothed levels. The first call, and a call with
    /// an earlier time, only take the time.
    const Values &step(const QList<float> &target, double seconds);

    const Values &values() const { return values_; }

private:
    Values values_{};
    Values velocities_{};
    std::optional<double> lastTime_;
};

} // namespace vesk

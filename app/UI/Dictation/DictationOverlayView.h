#pragma once

#include <array>
#include <optional>

#include <QColor>
#include <QList>
#include <QRectF>
#include <QString>

#include "Dictation/DictationState.h"
#include "UI/Dictation/OverlayBarSmoother.h"

class QPainter;

namespace vesk {

/// What the overlay draws in one frame.
struct DictationOverlayFrame {
    DictationStateKind state = DictationStateKind::idle;
    /// The smoothed level bands (recording only).
    OverlayBarSmoother::Values levels{};
    /// "auto" or a language code.
    QString languageCode;
    /// The lit dot of the progress animation (transcribing and error).
    int currentDot = 0;
    /// Shown with a warning sign in place of the status when not empty.
    QString notice;
};

/// Draws the dictation overlay: a black 168 × 40 capsule at the bottom centre of its 300 × 120
/// panel with the status in the middle (static bars, level bars, "Transcribing" or "Error"
/// with progress dots, or "Limit reached") and the language badge at its right end, or a
/// notice in place of both.
namespace DictationOverlayView {

inline constexpr QSizeF panelSize{300, 120};
inline constexpr qreal controlBarHeight = 40;
inline constexpr qreal compactWidth = 168;
inline constexpr qreal compactCornerRadius = 20;
inline constexpr int barCount = 19;
inline constexpr int centerIndex = 9;
inline constexpr qreal barWidth = 2;
inline constexpr qreal minBarHeight = 2.5;
inline constexpr qreal maxBarHeight = 28;
inline constexpr int dotCount = 5;
/// Seconds per step of the progress dots.
inline constexpr double dotStepSeconds = 0.18;
/// The cross-fade between two status views.
inline constexpr double transitionSeconds = 0.2;

/// The capsule within the panel.
QRectF capsuleRect();
/// The heights of the 19 level bars: bar i shows band |i − 9|, clamped to 0…1.
std::array<qreal, barCount> barHeights(const OverlayBarSmoother::Values &levels);
/// The next lit dot: 0 … dotCount, then −1 (all dark), then 0 again.
int nextDot(int currentDot);
/// "auto", or the code in upper case.
QString badgeText(const QString &languageCode);
QColor badgeColor(const QString &languageCode);
/// The ease-in-out curve of the cross-fade at `progress` 0…1.
qreal easeInOut(qreal progress);

/// Paints the whole panel (transparent but for the capsule). While the status changes, the
/// view of `leaving` fades out and the frame's fades in over the transition's `progress` 0…1.
void paint(QPainter &painter, const DictationOverlayFrame &frame, const std::optional<DictationOverlayFrame> &leaving = {},
           qreal progress = 1);

} // namespace DictationOverlayView

} // namespace vesk

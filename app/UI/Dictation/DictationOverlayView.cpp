/*
 * Draws the dictation overlay: a black capsule at the bottom of the panel with bars, a label over
 * dots or a warning, and a language badge. `paint` is the entry. It works out where the content
 * has to end and lets `paintStatus` choose what to draw, twice while one frame fades into the
 * next. The drawing helpers take an opacity, which carries the fade down to each shape. Nothing is
 * kept between calls: the caller supplies levels, dot and progress.
 */
#include "UI/Dictation/DictationOverlayView.h"

#include <algorithm>
#include <cmath>

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

namespace vesk::DictationOverlayView {

namespace {

const QColor white(255, 255, 255);
const QColor orange(255, 149, 0);

QFont systemFont(qreal pixelSize, QFont::Weight weight)
{
    QFont font;
    // Qt takes pixel sizes as whole numbers, so a fraction is rounded here and not cut.
    font.setPixelSize(int(std::lround(pixelSize)));
    font.setWeight(weight);
    return font;
}

void fillRoundedRect(QPainter &painter, const QRectF &rect, qreal radius, QColor color, qreal opacity)
{
    // Multiplies the alpha the colour already has, so a half transparent colour at opacity 0.5
    // ends at a quarter.
    color.setAlphaF(float(color.alphaF() * opacity));
    QPainterPath path;
    path.addRoundedRect(rect, radius, radius);
    painter.fillPath(path, color);
}

/// A row of equal bars centred in `bar`, each of its own height, centred vertically.
void paintBars(QPainter &painter, const QRectF &bar, const qreal *heights, int count, QColor color, qreal opacity)
{
    // The gaps are as wide as the bars, so three bars take five bar widths and each step to the
    // next bar is two.
    const qreal width = count * barWidth + (count - 1) * barWidth;
    qreal x = bar.center().x() - width / 2;
    for (int i = 0; i < count; ++i) {
        const QRectF rect(x, bar.center().y() - heights[i] / 2, barWidth, heights[i]);
        fillRoundedRect(painter, rect, barWidth / 2, color, opacity);
        x += 2 * barWidth;
    }
}

/// The left edge of content `width` wide: centred in the bar, unless that would run into the
/// language badge, which starts at `rightLimit` (wide system fonts); then it ends just before it.
qreal contentLeft(const QRectF &bar, qreal width, qreal rightLimit)
{
    constexpr qreal gap = 6;
    const qreal centred = bar.center().x() - width / 2;
    if (centred + width <= rightLimit - gap)
        return centred;
    // With the centre at 60, a width of 80 and a limit of 90, centred content would end at 100, so
    // it starts at 4 and ends at 84. The left bound near the rounded end wins over the limit when
    // the content is too wide for both.
    return std::max(bar.left() + compactCornerRadius / 2, rightLimit - gap - width);
}

/// The label over the progress dots, in `color`.
void paintProcessing(QPainter &painter, const QRectF &bar, qreal rightLimit, const QString &label, const QColor &color,
                     int currentDot, qreal opacity)
{
    QFont font = systemFont(11, QFont::Medium);
    QFontMetricsF metrics(font);
    // Shrinks to at most half its size when it does not fit.
    const qreal available = bar.width();
    if (metrics.horizontalAdvance(label) > available) {
        // A label of 150 in a space of 100 gets int(11 * 0.667), which is 7 pixels. Half the size
        // would give 5, so 6 is the smallest that comes out.
        font.setPixelSize(std::max(6, int(11 * std::max(0.5, available / metrics.horizontalAdvance(label)))));
        metrics = QFontMetricsF(font);
    }
    constexpr qreal spacing = 4;
    constexpr qreal dotSize = 3;
    constexpr qreal dotSpacing = 2;
    const qreal height = metrics.height() + spacing + dotSize;
    const qreal top = bar.center().y() - height / 2;

    const qreal rowWidth = dotCount * dotSize + (dotCount - 1) * dotSpacing;
    const qreal width = std::max(metrics.horizontalAdvance(label), rowWidth);
    // The wider of label and dots is placed, and both are then centred on its middle.
    const qreal centre = contentLeft(bar, width, rightLimit) + width / 2;

    QColor text = color;
    text.setAlphaF(float(opacity));
    painter.setFont(font);
    painter.setPen(text);
    painter.drawText(QRectF(centre - width / 2 - 1, top, width + 2, metrics.height()), Qt::AlignCenter, label);

    qreal x = centre - rowWidth / 2;
    const qreal y = top + metrics.height() + spacing;
    for (int i = 0; i < dotCount; ++i) {
        // Dots up to and including `currentDot` are bright, so -1 leaves them all dim.
        fillRoundedRect(painter, QRectF(x, y, dotSize, dotSize), dotSize / 2, color,
                        opacity * (i <= currentDot ? 0.85 : 0.25));
        x += dotSize + dotSpacing;
    }
}

void paintWarning(QPainter &painter, const QRectF &bar, qreal rightLimit, const QString &label, qreal opacity)
{
    QFont font = systemFont(11, QFont::DemiBold);
    QFontMetricsF metrics(font);
    constexpr qreal icon = 12;
    constexpr qreal spacing = 6;
    // Clear of the capsule's rounded ends.
    const qreal available = bar.width() - 2 * compactCornerRadius - icon - spacing;
    if (metrics.horizontalAdvance(label) > available) {
        // Works as in `paintProcessing` but stops shrinking sooner: 0.7 of 11 is cut to 7, so 8 is
        // the smallest size.
        font.setPixelSize(std::max(8, int(11 * std::max(0.7, available / metrics.horizontalAdvance(label)))));
        metrics = QFontMetricsF(font);
    }
    const qreal width = icon + spacing + metrics.horizontalAdvance(label);
    const qreal left = contentLeft(bar, width, rightLimit);
    QColor color = orange;
    color.setAlphaF(float(opacity));

    // An exclamation mark cut out of a filled circle.
    const QRectF circle(left, bar.center().y() - icon / 2, icon, icon);
    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
    painter.drawEllipse(circle);
    // The mark is painted in the black of the capsule, which makes it look cut out; it has to
    // follow if the capsule's colour changes.
    QColor cut(0, 0, 0);
    cut.setAlphaF(float(opacity));
    painter.setBrush(cut);
    // In the circle of 12 the stroke runs from 2.6 to 7.2 and the dot below from 8.2 to 10.2.
    painter.drawRoundedRect(QRectF(circle.center().x() - 0.9, circle.top() + 2.6, 1.8, 4.6), 0.9, 0.9);
    painter.drawEllipse(QRectF(circle.center().x() - 1, circle.bottom() - 3.8, 2, 2));
    painter.setBrush(Qt::NoBrush);

    painter.setFont(font);
    painter.setPen(color);
    painter.drawText(QRectF(left + icon + spacing, bar.top(), metrics.horizontalAdvance(label) + 1, bar.height()),
                     Qt::AlignVCenter | Qt::AlignLeft, label);
}

} // namespace

QRectF capsuleRect()
{
    // Centred across the panel and flush with its bottom edge.
    return QRectF((panelSize.width() - compactWidth) / 2, panelSize.height() - controlBarHeight, compactWidth,
                  controlBarHeight);
}

std::array<qreal, barCount> barHeights(const OverlayBarSmoother::Values &levels)
{
    std::array<qreal, barCount> heights{};
    for (int i = 0; i < barCount; ++i) {
        // The distance from the middle bar picks the band, so the picture is symmetrical: the
        // middle shows band 0 and its two neighbours both show band 1. A bar without a band stays
        // at the minimum height, and levels outside 0 to 1 are clamped.
        const int band = std::abs(i - centerIndex);
        const qreal level = band < int(levels.size()) ? std::clamp(qreal(levels[band]), 0.0, 1.0) : 0.0;
        heights[i] = minBarHeight + (maxBarHeight - minBarHeight) * level;
    }
    return heights;
}

int nextDot(int currentDot)
{
    // Runs one step past the last dot and then back to -1. With three dots that is -1, 0, 1, 2, 3:
    // none lit for one step, all lit for two.
    return currentDot + 1 <= dotCount ? currentDot + 1 : -1;
}

QString badgeText(const QString &languageCode)
{
    return languageCode == QLatin1String("auto") ? languageCode : languageCode.toUpper();
}

QColor badgeColor(const QString &languageCode)
{
    if (languageCode == QLatin1String("auto"))
        return orange;
    QColor color = white;
    color.setAlphaF(0.5f);
    return color;
}

qreal easeInOut(qreal progress)
{
    const qreal t = std::clamp(progress, 0.0, 1.0);
    // Starts and ends slowly: a progress of 0.25 gives about 0.16, and 0.5 stays 0.5.
    return t * t * (3 - 2 * t);
}

namespace {

void paintStatus(QPainter &painter, const DictationOverlayFrame &frame, qreal rightLimit, qreal opacity)
{
    const QRectF bar = capsuleRect();
    // A notice takes the place of whatever the state would show.
    if (!frame.notice.isEmpty()) {
        paintWarning(painter, bar, rightLimit, frame.notice, opacity);
        return;
    }
    switch (frame.state) {
    case DictationStateKind::disabled:
    case DictationStateKind::idle: {
        // At rest the bars all stand at the minimum height, fainter than while recording.
        std::array<qreal, barCount> heights;
        heights.fill(minBarHeight);
        paintBars(painter, bar, heights.data(), barCount, white, 0.5 * opacity);
        return;
    }
    case DictationStateKind::recording: {
        const std::array<qreal, barCount> heights = barHeights(frame.levels);
        paintBars(painter, bar, heights.data(), barCount, white, 0.85 * opacity);
        return;
    }
    case DictationStateKind::transcribing:
        paintProcessing(painter, bar, rightLimit, QStringLiteral("Transcribing"), white, frame.currentDot, opacity);
        return;
    case DictationStateKind::limitReached:
        paintWarning(painter, bar, rightLimit, QStringLiteral("Limit reached"), opacity);
        return;
    case DictationStateKind::error:
        paintProcessing(painter, bar, rightLimit, QStringLiteral("Error"), orange, frame.currentDot, opacity);
        return;
    }
}

} // namespace

void paint(QPainter &painter, const DictationOverlayFrame &frame, const std::optional<DictationOverlayFrame> &leaving,
           qreal progress)
{
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF bar = capsuleRect();
    fillRoundedRect(painter, bar, compactCornerRadius, QColor(0, 0, 0), 1.0);
    const QFont font = systemFont(11, QFont::DemiBold);
    const QString badge = badgeText(frame.languageCode);
    // The 18 is the margin right of the badge and has to match the one used when the badge is
    // drawn below.
    const qreal badgeLeft = bar.right() - 18 - QFontMetricsF(font).horizontalAdvance(badge);

    // A notice needs the whole capsule: the language badge gives way to it.
    const bool notice = !frame.notice.isEmpty();
    const qreal rightLimit = notice ? bar.right() - 18 : badgeLeft;
    // Without a frame to leave, the new one is drawn in full at once. Otherwise the two opacities
    // add up to 1.
    const qreal shown = leaving ? easeInOut(progress) : 1.0;
    if (leaving && shown < 1)
        paintStatus(painter, *leaving, rightLimit, 1 - shown);
    // Drawn after the leaving frame and so on top of it. Both use the limit of the new frame,
    // while the capsule and the badge take no part in the fade.
    paintStatus(painter, frame, rightLimit, shown);
    if (notice)
        return;

    painter.setFont(font);
    painter.setPen(badgeColor(frame.languageCode));
    painter.drawText(bar.adjusted(0, 0, -18, 0), Qt::AlignRight | Qt::AlignVCenter, badge);
}

} // namespace vesk::DictationOverlayView

#include <QTest>

#include "Platform/FakeTimers.h"
#include "UI/Dictation/DictationOverlayView.h"
#include "UI/Dictation/DictationOverlayWindow.h"
#include "UI/Dictation/OverlayBarSmoother.h"

using namespace vesk;

class DictationOverlayTest : public QObject {
    Q_OBJECT

private:
    static constexpr double frame = 0.016;

private slots:
    // A jump from 0 to 1 at 60 frames a second rises fast; a drop from 1 to 0 falls slowly.
    void smootherFollowsTheLevels()
    {
        OverlayBarSmoother smoother;
        const QList<float> up(10, 1.0f);
        double t = 100;
        QCOMPARE(smoother.step(up, t)[0], 0.0f); // the first call only takes the time
        const float expectedRise[] = {0.19f, 0.48f, 0.69f};
        for (const float expected : expectedRise) {
            t += frame;
            QVERIFY2(std::abs(smoother.step(up, t)[0] - expected) < 0.01f, qPrintable(QString::number(smoother.values()[0])));
        }
        for (int i = 0; i < 200; ++i)
            smoother.step(up, t += frame);
        QVERIFY(std::abs(smoother.values()[9] - 1.0f) < 1e-3f);

        const QList<float> down(10, 0.0f);
        for (int i = 0; i < 7; ++i)
            smoother.step(down, t += frame);
        QVERIFY2(std::abs(smoother.values()[0] - 0.49f) < 0.01f, qPrintable(QString::number(smoother.values()[0])));
    }

    // Time going backwards only takes the time; a long pause advances 0.1 s only; missing and
    // out-of-range bands are taken as 0 and clamped.
    void smootherSteps()
    {
        OverlayBarSmoother a;
        OverlayBarSmoother b;
        const QList<float> target{2.0f, -1.0f};
        a.step(target, 10);
        b.step(target, 10);
        a.step(target, 15);   // a pause of five seconds
        b.step(target, 10.1); // 0.1 s
        QCOMPARE(a.values(), b.values());
        QVERIFY(a.values()[0] > 0.85f && a.values()[0] < 0.9f); // 0.1 s of the rise
        QCOMPARE(a.values()[1], 0.0f);
        QCOMPARE(a.values()[5], 0.0f);

        const OverlayBarSmoother::Values before = a.values();
        a.step({1, 1, 1, 1, 1, 1, 1, 1, 1, 1}, 14); // earlier than the last time
        QCOMPARE(a.values(), before);
        a.step({1, 1, 1, 1, 1, 1, 1, 1, 1, 1}, 14); // no time passed
        QCOMPARE(a.values(), before);
        a.step({1, 1, 1, 1, 1, 1, 1, 1, 1, 1}, 14.016);
        QVERIFY(a.values()[1] > 0);
    }

    // Bar i shows band |i − 9|: all at rest are 2.5 high; band 0 alone lifts only the centre.
    void barsMirrorTheBands()
    {
        OverlayBarSmoother::Values levels{};
        for (const qreal height : DictationOverlayView::barHeights(levels))
            QCOMPARE(height, 2.5);
        levels[0] = 1.0f;
        const auto heights = DictationOverlayView::barHeights(levels);
        QCOMPARE(heights[9], 28.0);
        QCOMPARE(heights[8], 2.5);
        QCOMPARE(heights[10], 2.5);
        levels = {};
        levels[9] = 0.5f;
        levels[3] = 7.0f;
        const auto mirrored = DictationOverlayView::barHeights(levels);
        QCOMPARE(mirrored[0], 2.5 + 25.5 * 0.5);
        QCOMPARE(mirrored[18], 2.5 + 25.5 * 0.5);
        QCOMPARE(mirrored[6], 28.0);
        QCOMPARE(mirrored[12], 28.0);
    }

    void dotsCycle()
    {
        QList<int> cycle{0};
        for (int i = 0; i < 7; ++i)
            cycle << DictationOverlayView::nextDot(cycle.back());
        QCOMPARE(cycle, (QList<int>{0, 1, 2, 3, 4, 5, -1, 0}));
    }

    void languageBadge_data()
    {
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("orange");
        QTest::newRow("auto") << "auto" << "auto" << true;
        QTest::newRow("de") << "de" << "DE" << false;
        QTest::newRow("pt") << "pt" << "PT" << false;
    }
    void languageBadge()
    {
        QFETCH(QString, code);
        QFETCH(QString, text);
        QFETCH(bool, orange);
        QCOMPARE(DictationOverlayView::badgeText(code), text);
        const QColor color = DictationOverlayView::badgeColor(code);
        QCOMPARE(color == QColor(255, 149, 0), orange);
        QCOMPARE(color.alphaF() < 0.6f, !orange);
    }

    // 300 × 120, centred at the bottom of the work area and 24 above it; at the origin with
    // no screen.
    void panelFrame_data()
    {
        QTest::addColumn<QRect>("area");
        QTest::addColumn<QRect>("expected");
        QTest::newRow("full HD, panel at the bottom") << QRect(0, 0, 1920, 1040) << QRect(810, 896, 300, 120);
        QTest::newRow("second screen, panel at the top") << QRect(1920, 40, 1280, 984) << QRect(2410, 880, 300, 120);
        QTest::newRow("no screen") << QRect() << QRect(0, 0, 300, 120);
    }
    void panelFrame()
    {
        QFETCH(QRect, area);
        QFETCH(QRect, expected);
        const std::optional<QRect> available = area.isNull() ? std::nullopt : std::optional<QRect>(area);
        QCOMPARE(DictationOverlayWindowController::frameFor(available), expected);
    }

    // show() and hide(after:) with a clock the test moves.
    void delayedHide()
    {
        FakeTimers timers;
        DictationOverlayWindowController overlay(timers.factory());
        // No controller yet: nothing is built, but the overlay counts as shown.
        overlay.show();
        QVERIFY(overlay.isVisible());
        QVERIFY(!overlay.panel());

        overlay.hide(2);
        timers.advance(std::chrono::milliseconds(1500));
        overlay.show(); // cancels the pending hide
        timers.advance(std::chrono::seconds(5));
        QVERIFY(overlay.isVisible());

        overlay.hide(2);
        timers.advance(std::chrono::seconds(1));
        overlay.hide(5); // replaces the pending hide
        timers.advance(std::chrono::milliseconds(4999));
        QVERIFY(overlay.isVisible());
        timers.advance(std::chrono::milliseconds(1));
        QVERIFY(!overlay.isVisible());

        overlay.show();
        overlay.hide(0);
        QVERIFY(!overlay.isVisible());
        overlay.show();
        overlay.hide(-1);
        QVERIFY(!overlay.isVisible());
        overlay.hide(0); // hidden already: nothing
        QVERIFY(!overlay.isVisible());

        // The reactions of the policy.
        overlay.apply(overlayReactionToState(DictationStateKind::error));
        QVERIFY(overlay.isVisible());
        timers.advance(std::chrono::seconds(2));
        QVERIFY(!overlay.isVisible());
        overlay.apply(overlayReactionToLimitNotice());
        overlay.apply(overlayReactionToState(DictationStateKind::limitReached));
        timers.advance(std::chrono::milliseconds(4999));
        QVERIFY(overlay.isVisible());
        timers.advance(std::chrono::milliseconds(1));
        QVERIFY(!overlay.isVisible());
    }
};

QTEST_MAIN(DictationOverlayTest)
#include "DictationOverlay_test.moc"

/*
 * Implements the timer interface on a Qt timer and supplies the factory that makes such timers.
 * Each one takes its callback at construction and fires only while its thread runs an event loop.
 */
#include "Platform/Timer.h"

#include <QObject>
#include <QTimer>

namespace vesk {

namespace {

class EventLoopTimer final : public Timer {
public:
    explicit EventLoopTimer(std::function<void()> onTimeout)
    {
        QObject::connect(&timer_, &QTimer::timeout, std::move(onTimeout));
    }

    void start(std::chrono::milliseconds interval, bool repeating) override
    {
        // Set on each start, so one timer can alternate between single and repeating use.
        timer_.setSingleShot(!repeating);
        timer_.start(interval);
    }
    void stop() override { timer_.stop(); }
    bool isActive() const override { return timer_.isActive(); }
    std::chrono::milliseconds interval() const override { return timer_.intervalAsDuration(); }

private:
    QTimer timer_;
};

} // namespace

TimerFactory eventLoopTimers()
{
    return [](std::function<void()> onTimeout) -> std::unique_ptr<Timer> {
        return std::make_unique<EventLoopTimer>(std::move(onTimeout));
    };
}

} // namespace vesk

#include "Recording/PulseAudioDeviceSystem.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "Platform/Pulse/PulseContext.h"
#include "Recording/OutputDeviceMonitor.h"
#include "testing/PulseTestTools.h"
#include "testing/SoundServerRelay.h"
#include "testing/TemporaryFolder.h"
#include "testing/TimeTaken.h"

namespace vesk {
namespace {

using namespace std::chrono_literals;

bool listed(const std::vector<AudioInputDevice> &devices, const QString &uid)
{
    return std::any_of(devices.begin(), devices.end(), [&](const AudioInputDevice &d) { return d.uid == uid; });
}

/// Counts the calls of a device list listener, which come on the audio system's thread.
class ListenerCalls {
public:
    std::function<void()> listener()
    {
        return [this] {
            std::lock_guard lock(mutex_);
            ++calls_;
            called_.notify_all();
        };
    }

    int count()
    {
        std::lock_guard lock(mutex_);
        return calls_;
    }

    bool waitForCallAfter(int seen, std::chrono::milliseconds timeout)
    {
        std::unique_lock lock(mutex_);
        return called_.wait_for(lock, timeout, [&] { return calls_ > seen; });
    }

private:
    std::mutex mutex_;
    std::condition_variable called_;
    int calls_ = 0;
};

/// Plugs a source in and takes it out again, each heard of and seen in the list, then removes
/// the listener, after which no call arrives.
void expectFollowsDevicesUntilRemoved(PulseAudioDeviceSystem &system, ListenerCalls &calls)
{
    ASSERT_FALSE(listed(system.inputDevices(), "hot_mic"));
    int seen = calls.count();
    vesk::testing::LoadedModule source("module-remap-source", "source_name=hot_mic master=test_mic_feed.monitor channels=1");
    ASSERT_TRUE(calls.waitForCallAfter(seen, 5s));
    EXPECT_TRUE(listed(system.inputDevices(), "hot_mic"));

    seen = calls.count();
    source.unload();
    ASSERT_TRUE(calls.waitForCallAfter(seen, 5s));
    EXPECT_FALSE(listed(system.inputDevices(), "hot_mic"));

    EXPECT_TRUE(system.setDeviceListListener(nullptr));
    seen = calls.count();
    vesk::testing::LoadedModule again("module-remap-source", "source_name=hot_mic2 master=test_mic_feed.monitor channels=1");
    EXPECT_FALSE(calls.waitForCallAfter(seen, 300ms));
}

TEST(PulseAudioDeviceSystem, ListsSourcesThatAreNotMonitors)
{
    PulseAudioDeviceSystem system;
    const auto devices = system.inputDevices();
    const auto mic = std::find_if(devices.begin(), devices.end(), [](const AudioInputDevice &d) { return d.uid == "test_mic"; });
    ASSERT_NE(mic, devices.end());
    EXPECT_EQ(mic->name, "Test_Mic");
    EXPECT_FALSE(mic->isBuiltIn);
    for (const AudioInputDevice &device : devices)
        EXPECT_FALSE(device.uid.endsWith(".monitor")) << device.uid.toStdString();
    EXPECT_EQ(system.defaultInputDeviceUid(), std::optional(QStringLiteral("test_mic")));
}

TEST(PulseAudioDeviceSystem, BuiltInSourcesAreMarked)
{
    vesk::testing::LoadedModule source("module-remap-source",
                                       "source_name=laptop_mic master=test_mic_feed.monitor channels=1 "
                                       "'source_properties=\"device.description=Laptop_Mic device.bus=pci\"'");
    PulseAudioDeviceSystem system;
    const auto devices = system.inputDevices();
    const auto mic = std::find_if(devices.begin(), devices.end(), [](const AudioInputDevice &d) { return d.uid == "laptop_mic"; });
    ASSERT_NE(mic, devices.end());
    EXPECT_EQ(mic->name, "Laptop_Mic");
    EXPECT_TRUE(mic->isBuiltIn);
}

TEST(PulseAudioDeviceSystem, FollowsDevicesAsTheyComeAndGo)
{
    PulseAudioDeviceSystem system;
    ListenerCalls calls;
    ASSERT_TRUE(system.setDeviceListListener(calls.listener()));
    expectFollowsDevicesUntilRemoved(system, calls);
}

// The listener is reported as watching only when the server agreed to tell of its sources; a
// refusal leaves the list itself readable.
TEST(PulseAudioDeviceSystem, WatchesDevicesOnlyWhenTheServerAgrees)
{
    using Subscriptions = vesk::testing::SoundServerRelay::Subscriptions;
    struct Case {
        const char *what;
        Subscriptions answer;
        bool watching;
        bool listing;
    };
    const Case cases[] = {
        {"answered", Subscriptions::answered, true, true},
        {"refused", Subscriptions::refused, false, true},
        {"unanswered", Subscriptions::unanswered, false, false},
    };
    for (const Case &c : cases) {
        const vesk::testing::TemporaryFolder folder;
        const vesk::testing::SoundServerRelay relay(folder.path(), c.answer);
        ListenerCalls calls; // outlives the system, which may still call its listener while it ends
        PulseAudioDeviceSystem system;
        ASSERT_TRUE(listed(system.inputDevices(), "test_mic")) << c.what;
        EXPECT_EQ(system.setDeviceListListener(calls.listener()), c.watching) << c.what;
        EXPECT_EQ(listed(system.inputDevices(), "test_mic"), c.listing) << c.what;
        if (c.watching)
            expectFollowsDevicesUntilRemoved(system, calls);
        else
            system.setDeviceListListener(nullptr);
    }
}

TEST(PulseAudioDeviceSystem, RouteComesFromTheDefaultSink)
{
    struct Case {
        const char *properties;
        AudioOutputRoute route;
    };
    const Case cases[] = {
        {"device.description=Plain", AudioOutputRoute::unknown},
        {"device.bus=pci device.form_factor=internal", AudioOutputRoute::speakers},
        {"device.bus=usb", AudioOutputRoute::headphones},
        {"device.bus=bluetooth", AudioOutputRoute::headphones},
    };
    auto system = std::make_shared<PulseAudioDeviceSystem>();
    const OutputDeviceMonitor monitor(system);
    EXPECT_EQ(monitor.currentRoute(), AudioOutputRoute::unknown);   // test_speaker, a null sink
    for (const Case &c : cases) {
        vesk::testing::LoadedModule sink("module-null-sink",
                                         std::string("sink_name=route_sink norewinds=1 'sink_properties=\"") + c.properties + "\"'");
        vesk::testing::pactl("set-default-sink route_sink");
        EXPECT_EQ(monitor.currentRoute(), c.route) << c.properties;
        vesk::testing::pactl("set-default-sink test_speaker");
    }
}

// A server that stops answering costs one query the answer time, not every query after it:
// the rest answer empty at once, the listener hears of the loss, and the devices come back
// by themselves once the server answers again.
TEST(PulseAudioDeviceSystem, StoppedServerHoldsUpOneQueryOnly)
{
    static constexpr long long answerMs = platform::PulseContext::answerTimeout.count();
    const vesk::testing::TemporaryFolder folder;
    vesk::testing::OwnPulseServer server(folder.path() / "pulse");
    ListenerCalls calls; // outlives the system, which may still call its listener while it ends
    auto system = std::make_shared<PulseAudioDeviceSystem>();
    const OutputDeviceMonitor monitor(system);
    ASSERT_TRUE(listed(system->inputDevices(), "test_mic"));
    ASSERT_TRUE(system->setDeviceListListener(calls.listener()));

    server.freeze();
    int seen = calls.count();
    const long long first = vesk::testing::millisecondsTaken([&] { EXPECT_TRUE(system->inputDevices().empty()); });
    EXPECT_GE(first, answerMs - 100);
    EXPECT_LT(first, answerMs + 1500);
    EXPECT_GT(calls.count(), seen);

    const long long later = vesk::testing::millisecondsTaken([&] {
        EXPECT_TRUE(system->inputDevices().empty());
        EXPECT_EQ(system->defaultInputDeviceUid(), std::nullopt);
        EXPECT_EQ(monitor.currentRoute(), AudioOutputRoute::unknown);
    });
    EXPECT_LT(later, 1000);

    server.thaw();
    seen = calls.count();
    const auto deadline = std::chrono::steady_clock::now() + platform::PulseContext::answerTimeout
                          + PulseAudioDeviceSystem::reconnectInterval + 5s;
    while (!listed(system->inputDevices(), "test_mic") && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(50ms);
    EXPECT_TRUE(listed(system->inputDevices(), "test_mic"));
    EXPECT_EQ(system->defaultInputDeviceUid(), std::optional(QStringLiteral("test_mic")));
    EXPECT_GT(calls.count(), seen);
}

// A listener given while the server hangs cannot be subscribed then; it is kept, subscribed on
// the next connection and hears of devices from there on, until its owner removes it.
TEST(PulseAudioDeviceSystem, ListenerGivenWhileTheServerHangsFollowsDevicesOnceItAnswers)
{
    const vesk::testing::TemporaryFolder folder;
    vesk::testing::OwnPulseServer server(folder.path() / "pulse");
    PulseAudioDeviceSystem system;
    ASSERT_TRUE(listed(system.inputDevices(), "test_mic"));
    ListenerCalls calls;

    server.freeze();
    EXPECT_FALSE(system.setDeviceListListener(calls.listener()));
    const int seen = calls.count();
    server.thaw();
    // The server's return is the first thing it hears.
    ASSERT_TRUE(calls.waitForCallAfter(seen, platform::PulseContext::answerTimeout + PulseAudioDeviceSystem::reconnectInterval + 5s));
    EXPECT_TRUE(listed(system.inputDevices(), "test_mic"));
    expectFollowsDevicesUntilRemoved(system, calls);
}

} // namespace
} // namespace vesk

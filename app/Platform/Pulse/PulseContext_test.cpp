// The connection to a server that stops answering in the middle of its work: the operation
// it leaves unanswered ends the connection, so that no later call waits for it again. A
// subscription holds only when the server agreed to it.
#include "Platform/Pulse/PulseContext.h"

#include <thread>

#include <gtest/gtest.h>

#include "testing/PulseTestTools.h"
#include "testing/SoundServerRelay.h"
#include "testing/TemporaryFolder.h"
#include "testing/TimeTaken.h"

namespace vesk::platform {
namespace {

// Makes a small round trip to the server. The reply's content is ignored; the callback only wakes
// await(), whose result tells whether an answer came.
bool askServerInfo(PulseContext &pulse)
{
    return pulse.await(pa_context_get_server_info(
        pulse.context(), [](pa_context *, const pa_server_info *, void *userdata) { static_cast<PulseContext *>(userdata)->signal(); },
        &pulse));
}

TEST(PulseContext, UnansweredOperationEndsTheConnection)
{
    static constexpr long long answerMs = PulseContext::answerTimeout.count();
    const vesk::testing::TemporaryFolder folder;
    vesk::testing::OwnPulseServer server(folder.path() / "pulse");
    PulseContext pulse("Vesk context test");
    int losses = 0;
    std::thread::id lossThread;
    // Held for the whole test, as await() and setOnDisconnected() require; the waits release it
    // for the event thread. Being declared after the context, it is released before the context is
    // destroyed.
    PulseContext::Lock lock(pulse);
    pulse.setOnDisconnected([&] {
        ++losses;
        lossThread = std::this_thread::get_id();
    });
    // Shows that the server answers before it is frozen, so the failure that follows comes from
    // the freeze.
    ASSERT_TRUE(askServerInfo(pulse));

    server.freeze();
    const long long first = vesk::testing::millisecondsTaken([&] { EXPECT_FALSE(askServerInfo(pulse)); });
    // With a 3000 ms limit the call must take from 2900 to just under 4500 ms, so it neither fails
    // early nor waits twice.
    EXPECT_GE(first, answerMs - 100);
    EXPECT_LT(first, answerMs + 1500);
    EXPECT_FALSE(pulse.connected());
    EXPECT_EQ(pulse.lastError(), "the sound server did not answer");
    EXPECT_EQ(losses, 1);
    // The loss is reported from inside await(), hence on the thread that waited and not on the
    // event thread.
    EXPECT_EQ(lossThread, std::this_thread::get_id());

    // The connection is gone, so this request fails without another full wait, and the loss is not
    // reported again.
    const long long later = vesk::testing::millisecondsTaken([&] { EXPECT_FALSE(askServerInfo(pulse)); });
    EXPECT_LT(later, 1000);
    EXPECT_EQ(losses, 1);
    // The callback refers to locals that are destroyed before the context is.
    pulse.setOnDisconnected(nullptr);
}

TEST(PulseContext, SubscriptionHoldsOnlyWhenTheServerAgrees)
{
    using Subscriptions = vesk::testing::SoundServerRelay::Subscriptions;
    // One kind of reply to the subscription request, with the result, connection state and
    // lastError() text expected after it.
    struct Case {
        const char *what;
        Subscriptions answer;
        bool subscribed;
        bool connectedAfter;
        std::string error;
    };
    const Case cases[] = {
        {"answered", Subscriptions::answered, true, true, "OK"},
        {"refused", Subscriptions::refused, false, true, pa_strerror(PA_ERR_ACCESS)},
        {"unanswered", Subscriptions::unanswered, false, false, PulseContext::noAnswer},
    };
    for (const Case &c : cases) {
        const vesk::testing::TemporaryFolder folder;
        const vesk::testing::SoundServerRelay relay(folder.path(), c.answer);
        PulseContext pulse("Vesk context test");
        PulseContext::Lock lock(pulse);
        // Each relay must answer this ordinary request first, so the cases differ in the
        // subscription alone.
        ASSERT_TRUE(askServerInfo(pulse)) << c.what;
        bool subscribed = false;
        const long long taken =
            vesk::testing::millisecondsTaken([&] { subscribed = pulse.subscribe(PA_SUBSCRIPTION_MASK_SOURCE); });
        EXPECT_EQ(subscribed, c.subscribed) << c.what;
        EXPECT_EQ(pulse.connected(), c.connectedAfter) << c.what;
        EXPECT_EQ(pulse.lastError(), c.error) << c.what;
        // Holds for the unanswered case too, which may use the full 3000 ms plus a margin of 1500.
        EXPECT_LT(taken, PulseContext::answerTimeout.count() + 1500) << c.what;
        // A refusal is the server's answer to that question only.
        EXPECT_EQ(askServerInfo(pulse), c.connectedAfter) << c.what;
    }
}

} // namespace
} // namespace vesk::platform

// The connection to a server that stops answering in the middle of its work: the operation
// it leaves unanswered ends the connection, so that no later call waits for it again.
#include "Platform/Pulse/PulseContext.h"

#include <thread>

#include <gtest/gtest.h>

#include "testing/PulseTestTools.h"
#include "testing/TemporaryFolder.h"
#include "testing/TimeTaken.h"

namespace vesk::platform {
namespace {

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
    PulseContext::Lock lock(pulse);
    pulse.setOnDisconnected([&] {
        ++losses;
        lossThread = std::this_thread::get_id();
    });
    ASSERT_TRUE(askServerInfo(pulse));

    server.freeze();
    const long long first = vesk::testing::millisecondsTaken([&] { EXPECT_FALSE(askServerInfo(pulse)); });
    EXPECT_GE(first, answerMs - 100);
    EXPECT_LT(first, answerMs + 1500);
    EXPECT_FALSE(pulse.connected());
    EXPECT_EQ(pulse.lastError(), "the sound server did not answer");
    EXPECT_EQ(losses, 1);
    EXPECT_EQ(lossThread, std::this_thread::get_id());

    const long long later = vesk::testing::millisecondsTaken([&] { EXPECT_FALSE(askServerInfo(pulse)); });
    EXPECT_LT(later, 1000);
    EXPECT_EQ(losses, 1);
    pulse.setOnDisconnected(nullptr);
}

} // namespace
} // namespace vesk::platform

/*
 * Tests for Context, checking that cancellation reaches descendants but never ancestors or
 * siblings, that Wait and WaitDone end when another thread cancels, and how OnCancel registrations
 * behave. They cover callbacks that run once, callbacks that run at once when the context is
 * already cancelled, and registrations that are destroyed or moved. Each test builds its own root,
 * so no state is shared between tests.
 */
#include "base/context.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace base {
namespace {

using namespace std::chrono_literals;

TEST(Context, CancellationFlowsDownNotUp) {
    Context root = Context::Root();
    Context child = root.Child();
    Context grandchild = child.Child();
    Context sibling = root.Child();

    child.Cancel();
    EXPECT_TRUE(child.Done());
    EXPECT_TRUE(grandchild.Done());
    EXPECT_FALSE(root.Done());
    EXPECT_FALSE(sibling.Done());
    // Err() yields a Result<void>, so it tests false once the context holds the cancellation
    // error.
    ASSERT_FALSE(child.Err());
    EXPECT_TRUE(child.Err().error().Is(kCancelled));
    EXPECT_EQ(child.Err().error().Message(), "context canceled");
    // The root is untouched by the child's cancel, so its Err() still holds a value.
    EXPECT_TRUE(root.Err().has_value());

    root.Cancel();
    EXPECT_TRUE(sibling.Done());
    // A child made from a cancelled parent starts cancelled.
    EXPECT_TRUE(root.Child().Done());
}

TEST(Context, WaitEndsOnCancelFromAnotherThread) {
    Context root = Context::Root();
    Context child = root.Child();
    // Nothing has cancelled yet, so the 1ms wait times out and reports false.
    EXPECT_FALSE(child.Wait(1ms));
    std::jthread canceller([&] {
        std::this_thread::sleep_for(20ms);
        root.Cancel();
    });
    // The cancel reaches the child through its parent, and the wait ends after about 20ms, well
    // short of the hour.
    EXPECT_TRUE(child.Wait(std::chrono::hours(1)));
    // Already cancelled: returns at once, also for "forever".
    EXPECT_TRUE(child.Wait(std::chrono::nanoseconds::max()));
    child.WaitDone();
}

TEST(Context, OnCancelRunsOnceAndAtOnceWhenAlreadyCancelled) {
    Context ctx = Context::Root();
    std::atomic<int> runs{0};
    auto reg = ctx.OnCancel([&] { ++runs; });
    EXPECT_EQ(runs, 0);
    ctx.Cancel();
    // A second Cancel is ignored, so the count stays at one.
    ctx.Cancel();
    EXPECT_EQ(runs, 1);

    int late = 0;
    // Runs synchronously on this thread, which is why a plain int is enough here.
    auto lateReg = ctx.OnCancel([&] { ++late; });
    EXPECT_EQ(late, 1);
}

TEST(Context, DestroyedRegistrationNeverRuns) {
    Context root = Context::Root();
    Context child = root.Child();
    int runs = 0;
    {
        // Destroyed at the end of this block, before any cancel, so it never adds its 1: the total
        // is 10, not 11.
        auto reg = child.OnCancel([&] { ++runs; });
    }
    Context::Registration kept = child.OnCancel([&] { runs += 10; });
    // Moving hands the registration over, and the callback still runs on cancel.
    Context::Registration moved = std::move(kept);
    root.Cancel();
    EXPECT_EQ(runs, 10);
}

TEST(Context, ManyShortLivedChildrenOfOneRoot) {
    // Each finished child must unregister from its parent.
    Context root = Context::Root();
    // Each child is destroyed at the end of its iteration. If any stayed linked to the root, 10000
    // of them would pile up until the root is cancelled.
    for (int i = 0; i < 10000; ++i) {
        Context c = root.Child();
        ASSERT_FALSE(c.Done());
    }
    root.Cancel();
}

}  // namespace
}  // namespace base

#include "kestrix_gui_core/utils/freed_heap_release.h"

#include <QTest>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

using namespace kestrix;
using namespace std::chrono_literals;

namespace {

constexpr auto kShortSettle = 20ms;
constexpr int kWaitMs = 10000;

struct CountingRelease {
    std::shared_ptr<int> calls = std::make_shared<int>(0);
    FreedHeapRelease::Release function() const
    {
        return [calls = calls] { ++*calls; };
    }
};

void settleSeveralTimes()
{
    QTest::qWait(int(5 * kShortSettle.count()));
}

// Work that finishes while a release is pending (a 3D view's first frame soon after its page opened) leaves its
// garbage after that release: one more follows, however many requests came in between, and nothing after it
// until the next request.
TEST(FreedHeapReleaseTest, RequestsWhileSettlingAddOneMoreReleaseAndALaterRequestArmsTheNext)
{
    CountingRelease counting;
    FreedHeapRelease release(counting.function(), kShortSettle);

    release.request();
    release.request();
    release.request();
    ASSERT_TRUE(QTest::qWaitFor([&] { return *counting.calls == 2; }, kWaitMs));
    settleSeveralTimes();
    EXPECT_EQ(*counting.calls, 2);

    release.request();
    ASSERT_TRUE(QTest::qWaitFor([&] { return *counting.calls == 3; }, kWaitMs));
    settleSeveralTimes();
    EXPECT_EQ(release.releases(), 3);
}

TEST(FreedHeapReleaseTest, NothingIsReleasedBeforeTheWorkHasSettled)
{
    CountingRelease counting;
    FreedHeapRelease release(counting.function(), 1h);

    release.request();
    QTest::qWait(50);
    EXPECT_EQ(*counting.calls, 0);
}

} // namespace

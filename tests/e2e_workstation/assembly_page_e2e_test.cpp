/*
 * Runs one-click planning of the assembly task page against fakes on the test network and checks
 * both the page's status text and the requests the fakes recorded. The fixture starts the services
 * and selects the arm first, so the page state reaches them through the selected robot and its
 * default service address.
 */
#include "kestrix_gui_core/screens/workstation/assembly_task_screen.h"

#include "support/event_loop_wait.h"
#include "support/qt_test_printers.h"
#include "task_page_network.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace kestrix {
namespace {

using testing::waitOnEventLoop;

constexpr auto kPatience = 20s;

using AssemblyPageEndToEnd = test::TaskPageNetwork;

TEST_F(AssemblyPageEndToEnd, OneClickPlanningReachesThePlanThroughTheDefaultServiceAndTheArmsCaptureRuntime)
{
    AssemblyTaskScreenState state(scope.container());

    state.runOneClickPlanning();
    // Busy has to be set by the time the call returns, or the wait below would end at once and the
    // checks would run before planning.
    ASSERT_TRUE(state.busy());
    ASSERT_TRUE(waitOnEventLoop([&] { return !state.busy(); }, kPatience));
    EXPECT_EQ(state.statusMessage(), "一键规划完成，已生成装配关键帧") << state.errorMessageText().toStdString();
    EXPECT_TRUE(controller->gatewayFirstFrames().contains(
        QStringLiteral(R"({"type":"start_capture_runtime","sn":"KX6A-000123"})")));
    const QJsonObject scan = lastRequestBody("/api/point-cloud-grasp/scan");
    EXPECT_EQ(scan.value("deviceBaseUrl"), "http://" + address.toString() + ":8894");
    EXPECT_EQ(scan.value("sessionHint"), kSerial);
    EXPECT_FALSE(workstation->server().requestsFor("/api/assembly/plan-process").isEmpty());
}

} // namespace
} // namespace kestrix

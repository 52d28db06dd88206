/*
 * Drives the print bed pickup page against fakes and checks how far one-click planning gets when
 * the printer is ready and when it is not. The catalogs are refreshed before planning in both
 * tests. Each action starts a task in the page state, and the recorded requests then show which
 * services it reached.
 */
#include "kestrix_gui_core/screens/workstation/print_bed_pickup_screen.h"

#include "support/event_loop_wait.h"
#include "support/json_object_edits.h"
#include "support/qt_test_printers.h"
#include "task_page_network.h"

#include <QJsonArray>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace kestrix {
namespace {

using test::FakeWorkstationService;
using test::withEntries;
using testing::waitOnEventLoop;

constexpr auto kPatience = 20s;
const QByteArray kScan = "/api/print-bed-pickup/scan";

using PrintBedPickupPageEndToEnd = test::TaskPageNetwork;

bool run(PrintBedPickupScreenState &state, void (PrintBedPickupScreenState::*action)())
{
    (state.*action)();
    // Returns false both when the action never became busy and when it outlasted the limit.
    // Without the first check an action that did nothing would count as finished.
    return state.busy() && waitOnEventLoop([&] { return !state.busy(); }, kPatience);
}

TEST_F(PrintBedPickupPageEndToEnd, OneClickPlanningPassesTheGateAndScansThroughTheArmsCaptureRuntime)
{
    PrintBedPickupScreenState state(scope.container());
    ASSERT_TRUE(run(state, &PrintBedPickupScreenState::refreshCatalogs));
    ASSERT_TRUE(run(state, &PrintBedPickupScreenState::runOneClickPlanning));
    EXPECT_EQ(state.statusMessage(), "打印板取件规划完成") << state.errorMessageText().toStdString();
    EXPECT_TRUE(state.planExecutable());
    EXPECT_TRUE(controller->gatewayFirstFrames().contains(
        QStringLiteral(R"({"type":"start_capture_runtime","sn":"KX6A-000123"})")));
    const QJsonObject scan = lastRequestBody(kScan);
    EXPECT_EQ(scan.value("deviceBaseUrl"), "http://" + address.toString() + ":8894");
    EXPECT_EQ(scan.value("printerId"), "printer-1");
    EXPECT_EQ(scan.value("sessionHint"), kSerial + "_printer-1");
    EXPECT_FALSE(workstation->server().requestsFor("/api/print-bed-pickup/check-ready").isEmpty());
}

TEST_F(PrintBedPickupPageEndToEnd, APrinterNotReadyStopsOneClickPlanningBeforeTheArmIsAsked)
{
    // Replies are read when the page asks, so this has to be in place before planning starts.
    workstation->replyWith("/api/print-bed-pickup/check-ready",
                           withEntries(FakeWorkstationService::readyCheckReply(),
                                       {{"ready", false}, {"reasons", QJsonArray{"bed too hot"}}}));
    PrintBedPickupScreenState state(scope.container());
    ASSERT_TRUE(run(state, &PrintBedPickupScreenState::refreshCatalogs));
    ASSERT_TRUE(run(state, &PrintBedPickupScreenState::runOneClickPlanning));
    EXPECT_EQ(state.errorMessage(), "Bad state: 打印机尚未进入可取件状态，请等待冷却或人工 mark ready");
    // The error text alone would not prove that the gate comes first; the missing scan and the
    // missing capture start do.
    EXPECT_TRUE(workstation->server().requestsFor(kScan).isEmpty());
    EXPECT_FALSE(controller->gatewayFirstFrames().contains(
        QStringLiteral(R"({"type":"start_capture_runtime","sn":"KX6A-000123"})")));
}

} // namespace
} // namespace kestrix

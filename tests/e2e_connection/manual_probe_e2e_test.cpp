/*
 * Runs the manual probe against a fake controller that listens on a test address. The address is
 * probed three times: for the first arm that answers, as a candidate list with the identity the
 * fake really has, and with the same list but a foreign controller id, which has to be refused.
 * The fake stays up throughout, and the expected values are read from its own options.
 */
#include "kestrix_gui_core/services/manual_robot_discovery_service.h"

#include "support/fake_controller.h"
#include "support/task_outcome.h"
#include "support/test_address_pool.h"

#include <gtest/gtest.h>

#include <memory>

using namespace kestrix;
using kestrix::test::runToOutcome;
using kestrix::testing::FakeController;

namespace {

std::unique_ptr<FakeController> startController(const QHostAddress &address)
{
    FakeController::Options options;
    options.address = address;
    options.gatewayPort = 8888;
    auto controller = std::make_unique<FakeController>(options);
    // A fatal assertion cannot be used in a function that returns a value, so a failed start is
    // recorded with its reason and the controller is returned all the same.
    EXPECT_TRUE(controller->start()) << controller->errorString().toStdString();
    return controller;
}

} // namespace

// The probe as the page runs it: a real discovery link to port 8888 of a controller address.
TEST(ManualProbeEndToEnd, ReadsTheArmOfAControllerOnItsAddressAndRefusesAnotherControllersIdentity)
{
    KESTRIX_TAKE_TEST_ADDRESS(address);
    std::unique_ptr<FakeController> controller = startController(address);
    const ManualRobotDiscoveryService service;

    auto first = runToOutcome(service.probeFirstArm(address.toString()));
    ASSERT_FALSE(first.error);
    EXPECT_EQ(first.value->ip, address.toString());
    EXPECT_EQ(first.value->serial, controller->options().serial);
    EXPECT_EQ(first.value->controllerId, controller->options().controllerId);

    auto wanted = runToOutcome(service.probeArmOnCandidates({address.toString()}, controller->options().controllerId,
                                                            controller->options().serial));
    ASSERT_FALSE(wanted.error);
    EXPECT_EQ(wanted.value->serial, controller->options().serial);

    // Only the controller id is foreign; address and serial are the real ones, so the refusal can
    // come from the id alone.
    auto other = runToOutcome(service.probeArmOnCandidates({address.toString()}, QStringLiteral("rdk-00000000000000aa"),
                                                           controller->options().serial));
    ASSERT_TRUE(other.error);
    try {
        other.rethrow();
    } catch (const ManualRobotDiscoveryException &failure) {
        EXPECT_EQ(failure.message(), QStringLiteral("设备身份不匹配：期望 rdk-00000000000000aa，实际 ") +
                                         controller->options().controllerId);
    }
}

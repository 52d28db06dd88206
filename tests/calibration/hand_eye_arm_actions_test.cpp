/*
 * Checks that the arm actions built from a real coordinator reach the controller as the commands a
 * calibration needs, and that a null coordinator yields actions that send nothing. The calibration
 * service calls the actions, the coordinator carries them over the bridge, and armCommands reads
 * back what the fake received.
 */
#include "kestrix_gui_core/services/calibration/hand_eye_calibration_controller.h"

#include "calibration_test_peers.h"
#include "coordinator/coordinator_test_support.h"
#include "support/qt_test_printers.h"

#include <gtest/gtest.h>

namespace kestrix::test {
namespace {

// The calibration's arm actions through a real coordinator on a fake controller's bridge (127.0.0.1).
class HandEyeArmActions : public testing::CoordinatorTest {
protected:
    // The arm commands of a calibration in the order the controller received them, with their owners.
    QStringList armCommands() const
    {
        // Only these three methods are kept, so other requests on the bridge do not disturb the
        // comparison.
        static const QStringList commands{"start_gravity_compensation", "cancel_operation", "enable_hold"};
        QStringList names;
        for (const QJsonObject &request : fake->bridgeRequests(QStringLiteral("api_request"))) {
            const QString method = request.value("method").toString();
            if (commands.contains(method)) {
                names.append(method);
            }
        }
        return names;
    }

    FakeCameraRuntime runtime;
};

TEST_F(HandEyeArmActions, ZeroGravityIsCancelledAndHeldThroughTheCoordinator)
{
    openSession();
    const auto service = calibrationService(runtime, 0, HandEyeCalibrationController::armActionsFor(coordinator.get()));
    const auto entered = runToOutcome(service->enterZeroGravityMode());
    ASSERT_TRUE(entered.value.has_value()) << calibrationFailure(entered).toStdString();
    const auto held = runToOutcome(service->enableHoldCurrent());
    ASSERT_TRUE(held.value.has_value()) << calibrationFailure(held).toStdString();
    // One enableHoldCurrent accounts for the last two commands: it cancels the running zero
    // gravity before it asks for the hold.
    EXPECT_EQ(armCommands(), (QStringList{"start_gravity_compensation", "cancel_operation", "enable_hold"}));
    EXPECT_EQ(HandEyeCalibrationController::owner(), "kestrix_gui:hand_eye_calibration");
}

TEST_F(HandEyeArmActions, WithoutACoordinatorNothingIsSent)
{
    const auto service = calibrationService(runtime, 0, HandEyeCalibrationController::armActionsFor(nullptr));
    // The missing coordinator surfaces as a failed call with a message, not as a silent success.
    EXPECT_EQ(calibrationFailure(service->enterZeroGravityMode()), "切换零重力模式失败，请确认设备连接正常");
    EXPECT_TRUE(armCommands().isEmpty());
}

} // namespace
} // namespace kestrix::test

/*
 * Drives GizmoPoseTargets through a connected fake arm and reads the resulting move_once requests
 * back from the controller's bridge. A scene pose passed to targetChanged goes through the command
 * coordinator and comes out as a pose target in the base frame, or is refused with an error or a
 * notice. The fixture has to connect first, because the targets object is built on the connected
 * container. Since requests arrive asynchronously, the tests wait for the newest move to carry a
 * particular x, and therefore use a new x wherever they expect a further move.
 */
#include "e2e_connect/connect_flow_fixture.h"

#include "kestrix_gui_core/communication/robot_communicator.h"
#include "kestrix_gui_core/models/arm_command_exception.h"
#include "kestrix_gui_core/models/arm_control_mode.h"
#include "kestrix_gui_core/models/speed_mode.h"
#include "kestrix_gui_core/providers/arm_command_error_providers.h"
#include "kestrix_gui_core/providers/manual_control_providers.h"
#include "kestrix_gui_core/providers/robot_state_providers.h"
#include "kestrix_gui_core/screens/interactive/gizmo_pose_targets.h"
#include "kestrix_gui_core/services/arm_command_coordinator.h"
#include "kestrix_gui_core/services/arm_command_coordinator_providers.h"
#include "kestrix_gui_core/services/robot_state_listener_provider.h"

#include "support/qt_test_printers.h"

#include <QJsonArray>
#include <QTest>

#include <functional>

namespace kestrix::e2e {
namespace {

// Runs the Qt event loop until the condition holds or the time is up, and returns whether it held.
// With a condition that stays false it is a fixed pause in which a wrongly sent request still has
// time to arrive.
bool eventually(const std::function<bool()> &condition, int ms = 10000)
{
    return QTest::qWaitFor(condition, ms);
}

// The gizmo's stream of pose targets on an arm that the connect flow reached at a test address, with the
// application's own providers and coordinator in between.
class GizmoTargetsEndToEnd : public ConnectFlowFixture {
protected:
    void TearDown() override
    {
        // The targets work on the container and call back into this fixture, so they go before the
        // arm is released.
        targets.reset();
        releaseConnectedArm();
    }

    bool connectArm(const QHostAddress &address, const QJsonObject &helloOverrides = {})
    {
        coordinator = connectArmWithSession(address, helloOverrides);
        if (!coordinator) {
            return false;
        }
        // Both callbacks write to fixture members: the first collects the operator's notices in
        // order, the second counts how often the view was asked to put its target back.
        targets = std::make_unique<GizmoPoseTargets>(
            container(), [this](const QString &text) { notices.append(text); }, [this] { ++stopsSynced; });
        return true;
    }

    QList<QJsonObject> moves()
    {
        // Filters the recorded bridge traffic on each call, so the result covers the whole test so
        // far, with the newest move last.
        QList<QJsonObject> params;
        for (const QJsonObject &request : controller().bridgeRequests(QStringLiteral("api_request"))) {
            if (request.value("method").toString() == "move_once") {
                params.append(request.value("params").toObject());
            }
        }
        return params;
    }

    bool newestMoveGoesTo(double x)
    {
        // Only the x coordinate identifies a move. The tolerance of 1e-6 m absorbs the float
        // rounding of the scene vector: 0.3f differs from 0.3 by about 1e-8.
        return eventually([&] {
            const QList<QJsonObject> sent = moves();
            return !sent.isEmpty() &&
                   std::abs(sent.last().value("target").toObject().value("position_m").toArray().at(0).toDouble() - x) <
                       1e-6;
        });
    }

    ArmCommandCoordinator *coordinator = nullptr;
    std::unique_ptr<GizmoPoseTargets> targets;
    QStringList notices;
    int stopsSynced = 0;
};

QJsonObject cartesianRequirements(double speedScale)
{
    // The whole object is compared, so an added or missing key fails the test too. Only
    // speed_scale follows the speed mode; the velocity, acceleration and jerk limits stay the same
    // in each mode.
    return {{"path", "CARTESIAN"},       {"mode", 1},
            {"speed_scale", speedScale}, {"limits_contract", "kestrix.tf_limits.v1"},
            {"max_vel", 0.125},          {"max_acc", 0.25},
            {"max_jerk", 1.25},          {"max_omega", 0.25},
            {"max_alpha", 0.5},          {"max_beta", 2.5}};
}

} // namespace

TEST_F(GizmoTargetsEndToEnd, ASceneMoveBecomesABasePoseTargetWithTheSpeedModesRequirements)
{
    KESTRIX_TAKE_TEST_ADDRESS(address);
    ASSERT_TRUE(connectArm(address));
    struct Row {
        QString mode;
        double scale;
    };
    double x = 0.3;
    for (const Row &row : {Row{kSpeedModeSafe, 0.15}, Row{kSpeedModeNormal, 0.5}, Row{kSpeedModeSport, 1.0}}) {
        SCOPED_TRACE(row.mode.toStdString());
        container().set(speedModeProvider, row.mode);
        targets->targetChanged(QVector3D(float(x), 0.2f, -0.1f), QQuaternion());
        // The expected value takes the same trip through float as the one that was sent.
        ASSERT_TRUE(newestMoveGoesTo(float(x)));
        const QJsonObject move = moves().last();
        const QJsonObject target = move.value("target").toObject();
        EXPECT_EQ(target.value("type").toString(), "POSE");
        EXPECT_EQ(target.value("frame").toString(), "base");
        EXPECT_EQ(target.value("tool_id").toString(), "gripper_standard");
        const QJsonArray position = target.value("position_m").toArray();
        // The scene's y axis points along the base's z axis: scene (x, 0.2, -0.1) becomes base (x,
        // 0.1, 0.2), that is base y = -scene z and base z = scene y.
        EXPECT_NEAR(position.at(1).toDouble(), 0.1, 1e-6);
        EXPECT_NEAR(position.at(2).toDouble(), 0.2, 1e-6);
        const QJsonArray orientation = target.value("orientation_xyzw").toArray();
        // The same quarter turn about x shows in the orientation: the identity in the scene
        // becomes (sin 45°, 0, 0, cos 45°), about (0.7071, 0, 0, 0.7071), in xyzw order.
        const double half = std::sqrt(0.5);
        for (int i = 0; i < 4; ++i) {
            EXPECT_NEAR(orientation.at(i).toDouble(), QList<double>({half, 0, 0, half})[i], 1e-6) << i;
        }
        EXPECT_EQ(move.value("requirements").toObject(), cartesianRequirements(row.scale));
        // A new x for each mode keeps the previous mode's move from satisfying the next wait.
        x += 0.01;
    }
    EXPECT_TRUE(targets->hasSession());
    EXPECT_TRUE(notices.isEmpty());
}

TEST_F(GizmoTargetsEndToEnd, PreciseModeSendsNothingAndReportsTheRefusal)
{
    KESTRIX_TAKE_TEST_ADDRESS(address);
    ASSERT_TRUE(connectArm(address));
    container().set(requestedArmControlModeProvider, ArmControlMode::precise);
    targets->targetChanged(QVector3D(0.3f, 0.2f, -0.1f), QQuaternion());
    targets->targetChanged(QVector3D(0.31f, 0.2f, -0.1f), QQuaternion());
    // Read without waiting: the refusal is already published when targetChanged returns.
    const std::optional<ArmCommandException> error = container().read(activeArmCommandErrorProvider);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), "tf_requires_dynamic");
    eventually([] { return false; }, 100);
    EXPECT_TRUE(moves().isEmpty());
    EXPECT_FALSE(targets->hasSession());
}

TEST_F(GizmoTargetsEndToEnd, AnArmWithoutAToolIdIsSentNothingAndTheOperatorIsToldOnce)
{
    KESTRIX_TAKE_TEST_ADDRESS(address);
    // An empty eef_name in the controller's hello is what leaves the connection without a tool id,
    // as the next check confirms.
    ASSERT_TRUE(connectArm(address, QJsonObject{{"eef_name", ""}}));
    ASSERT_TRUE(coordinator->connection().toolId().isEmpty());
    targets->targetChanged(QVector3D(0.3f, 0.2f, -0.1f), QQuaternion());
    targets->targetChanged(QVector3D(0.31f, 0.2f, -0.1f), QQuaternion());
    // Two targets give exactly one notice, so a drag does not repeat the message for each step.
    EXPECT_EQ(notices, QStringList{GizmoPoseTargets::kToolIdMissingText});
    eventually([] { return false; }, 100);
    EXPECT_TRUE(moves().isEmpty());
}

TEST_F(GizmoTargetsEndToEnd, StopIsSingleFlightCancelsTheStreamAndReleasesTheOwner)
{
    KESTRIX_TAKE_TEST_ADDRESS(address);
    ASSERT_TRUE(connectArm(address));
    EXPECT_TRUE(targets->stopGizmoMotion().isFinished()) << "without a session there is nothing to stop";

    targets->targetChanged(QVector3D(0.3f, 0.2f, -0.1f), QQuaternion());
    ASSERT_TRUE(newestMoveGoesTo(0.3));
    // Both calls are made before the event loop runs again, so the second meets a stop still in
    // flight and gets the same future.
    const SharedFuture<> first = targets->stopGizmoMotion();
    const SharedFuture<> second = targets->stopGizmoMotion();
    EXPECT_TRUE(first.sameAs(second));
    ASSERT_TRUE(eventually([&] { return first.isFinished(); }));
    EXPECT_FALSE(first.hasError());
    EXPECT_FALSE(targets->hasSession());
    EXPECT_EQ(stopsSynced, 1) << "the view puts the target back on the measured pose once";
    // This third call comes after the session has ended, so it also shows that stopping twice in a
    // row is allowed.
    EXPECT_FALSE(targets->stopGizmoMotion().sameAs(first)) << "a finished stop is not handed out again";

    // A new drag opens a new stream.
    targets->targetChanged(QVector3D(0.32f, 0.2f, -0.1f), QQuaternion());
    ASSERT_TRUE(newestMoveGoesTo(0.32));
    EXPECT_TRUE(targets->hasSession());
}

} // namespace kestrix::e2e

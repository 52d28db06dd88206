/*
 * Drives the joint page's state object on a connected fake arm and checks the bridge requests that
 * its buttons, sliders and end effector controls cause. Each test connects, opens the page and
 * enables the arm, in that order, since the page needs six joint states before it offers the
 * enable button and unlocks its controls only afterwards. Page state and controller requests both
 * change asynchronously, so nearly all checks wait on the event loop. The request record is
 * cumulative over a test, which is why the tests count requests or compare the newest one.
 */
#include "e2e_connect/connect_flow_fixture.h"

#include "kestrix_gui_core/communication/robot_communicator.h"
#include "kestrix_gui_core/models/speed_mode.h"
#include "kestrix_gui_core/providers/manual_control_providers.h"
#include "kestrix_gui_core/providers/robot_state_providers.h"
#include "kestrix_gui_core/screens/joint_control_screen.h"
#include "kestrix_gui_core/services/arm_command_coordinator.h"
#include "kestrix_gui_core/services/arm_command_coordinator_providers.h"
#include "kestrix_gui_core/services/robot_device_configs_notifier.h"
#include "kestrix_gui_core/services/robot_state_listener_provider.h"
#include "kestrix_gui_core/widgets/custom_end_effector_card_state.h"

#include "support/qt_test_printers.h"

#include <QJsonArray>
#include <QTest>

#include <functional>

using namespace std::chrono_literals;

namespace kestrix::e2e {
namespace {

using testing::FakeMotor;

// Keeps the Qt event loop running while it waits, since replies and state frames are delivered
// there. A condition that stays false turns it into a plain pause.
bool eventually(const std::function<bool()> &condition, int ms = 10000)
{
    return QTest::qWaitFor(condition, ms);
}

QJsonObject paramsOf(const QJsonObject &request)
{
    return request.value("params").toObject();
}

// The joint page of the joints tab on an arm that the connect flow reached at a test address, with
// the application's own providers, coordinator and state fan-out in between.
class JointPageEndToEnd : public ConnectFlowFixture {
protected:
    void TearDown() override
    {
        // Destroying the page can still send a request, such as the cancel of a running zero
        // gravity operation. The pause lets that traffic finish while the state fan-out and the
        // links still exist.
        page.reset();
        eventually([] { return false; }, 200);
        stateFanOut = {};
        // The published links belong to the providers; the shell's disconnect would dispose them.
        for (const auto &[slot, link] : container().read(communicatorBySlotProvider)) {
            delete link;
        }
    }

    // A connected arm whose joints start switched off and whose stops confirm.
    bool connectArm(const QHostAddress &address)
    {
        startController(address);
        // Set before the connection is made, so that the first states the page sees already show
        // the joints switched off.
        for (FakeMotor &joint : controller().arm().joints) {
            joint.enable = false;
        }
        controller().arm().stopState = QStringLiteral("CONFIRMED");
        connect(request());
        // The application's state fan-out runs while something listens to it, as the shell does.
        stateFanOut = container().listen(robotStateListenerProvider, [](const auto &) {});
        ArmCommandCoordinator *coordinator = container().read(activeArmCommandCoordinatorProvider);
        if (!coordinator) {
            return false;
        }
        // The coordinator opens its control session as soon as it exists; the operator's first
        // press comes after that.
        const SharedFuture<> session = coordinator->prepareSession();
        // The checks run in order: the session has to finish before its error is asked for, and
        // six joint states have to arrive before a page is opened. Each wait has its own limit of
        // 10 s, so a failing connection can take about 20 s to report.
        return eventually([&] { return session.isFinished(); }) && !session.hasError() &&
               eventually([&] { return container().read(activeJointStatesProvider).size() == 6; });
    }

    void useEndEffector(EndEffectorType type)
    {
        DeviceConfig::Fields fields;
        fields.endEffectorType = type;
        // Only the gripper gets a model here; the other types are described by their type alone.
        if (type == EndEffectorType::gripper) {
            fields.gripperModel = GripperModel::standardParallel;
        }
        // The configuration is filed under the connected controller's serial. It can be called
        // before the page opens or while it is open, and an open page then switches its end
        // effector controls.
        container().notifier(robotDeviceConfigsProvider)
            .observeConfigForSerial(DeviceConfig(fields), controller().options().serial);
    }

    void openPage()
    {
        // The container has to hold the joint states by now, because the sliders are set up
        // straight after construction.
        page = std::make_unique<JointControlScreenState>(container());
        page->initializeSliders();
    }

    void enable()
    {
        // A failed assertion ends only this helper and not the calling test. The texts after it
        // are evaluated on failure only and show which of the conditions for unlocking was not
        // met.
        ASSERT_TRUE(eventually([&] { return page->enableReleaseEnabled(); })) << "six " << page->hasSixJointStates();
        page->pressEnableRelease();
        ASSERT_TRUE(eventually([&] { return page->controlsUnlocked(); }))
            << "hold " << page->holdEnabled() << " enabling " << page->enabling() << " any " << page->anyJointEnabled()
            << " requests " << requestsFor("enable_hold").size() << " notice "
            << page->messenger()->currentLines().join("").toStdString();
    }

    QList<QJsonObject> requestsFor(const QString &method)
    {
        // Goes through all requests since the connection was made, oldest first. Nothing is
        // removed between steps, so a caller that repeats a method has to allow for the earlier
        // ones.
        QList<QJsonObject> requests;
        for (const QJsonObject &request : controller().bridgeRequests(QStringLiteral("api_request"))) {
            if (request.value("method").toString() == method) {
                requests.append(request);
            }
        }
        return requests;
    }

    bool reached(const QString &method, qsizetype count = 1)
    {
        // At least count requests, not exactly that many; a test that forbids extra ones has to
        // compare the size itself.
        return eventually([&] { return requestsFor(method).size() >= count; });
    }

    // Drags joint 2 in each speed mode; the newest target of each drag reaches the controller with the
    // mode's speed scale and code.
    void dragThroughTheSpeedModes()
    {
        struct Row {
            QString speedMode;
            ArmControlMode mode;
            double scale;
            int code;
        };
        // The last two columns are what the controller should receive: precise control is sent as
        // code 4 and dynamic control as code 1, while the scale follows the speed mode alone.
        const QList<Row> rows{{kSpeedModeSafe, ArmControlMode::precise, 0.15, 4},
                              {kSpeedModeNormal, ArmControlMode::dynamic, 0.5, 1},
                              {kSpeedModeSport, ArmControlMode::dynamic, 1.0, 1}};
        // Carried on from row to row: eight steps of 0.02 rad end the drags at about 0.16, 0.32
        // and 0.48. As each end value is new, the last move of the previous drag cannot pass for
        // the current one.
        double target = 0.0;
        for (const Row &row : rows) {
            SCOPED_TRACE(row.speedMode.toStdString());
            container().set(speedModeProvider, row.speedMode);
            container().set(requestedArmControlModeProvider, row.mode);
            page->beginJointDrag(2);
            for (int step = 0; step < 8; ++step) {
                target += 0.02;
                page->changeJoint(2, target);
            }
            page->endJointDrag(2);
            // The newest target wins: the drag ends on the last slider value.
            ASSERT_TRUE(eventually([&] {
                // Intermediate values may be skipped on the way, so only the last move is
                // compared. Joints are numbered from 1 on the page, which puts joint 2 at index 1
                // of q_rad.
                const QList<QJsonObject> moves = requestsFor("move_once");
                return !moves.isEmpty() &&
                       std::abs(paramsOf(moves.last()).value("target").toObject().value("q_rad").toArray().at(1).toDouble() -
                                target) < 1e-9;
            }));
            const QJsonObject last = paramsOf(requestsFor("move_once").last());
            EXPECT_EQ(last.value("target").toObject().value("type").toString(), "JOINT");
            const QJsonObject requirements = last.value("requirements").toObject();
            EXPECT_EQ(requirements.value("path").toString(), "JOINT");
            EXPECT_DOUBLE_EQ(requirements.value("speed_scale").toDouble(), row.scale);
            EXPECT_EQ(requirements.value("mode").toInt(), row.code);
        }
    }

    ProviderSubscription stateFanOut;
    std::unique_ptr<JointControlScreenState> page;
};

TEST_F(JointPageEndToEnd, EnableUnlocksTheSlidersAndDragsStreamJointTargets)
{
    KESTRIX_TAKE_TEST_ADDRESS(address);
    ASSERT_TRUE(connectArm(address));
    // A drag sends a new target while the arm may still be moving to the one before, so the
    // controller is told to let newer motions replace older ones.
    controller().setSupersedeArmMotions(true);
    openPage();
    EXPECT_FALSE(page->slidersEnabled());

    enable();
    ASSERT_TRUE(reached("enable_hold"));
    EXPECT_TRUE(page->slidersEnabled());
    // The helper's assertions return only from the helper; the wrapper passes a fatal failure on
    // to this test.
    ASSERT_NO_FATAL_FAILURE(dragThroughTheSpeedModes());
}

TEST_F(JointPageEndToEnd, ReleaseRightAfterDragsStopsAndDisables)
{
    KESTRIX_TAKE_TEST_ADDRESS(address);
    ASSERT_TRUE(connectArm(address));
    controller().setSupersedeArmMotions(true);
    openPage();
    enable();
    ASSERT_TRUE(reached("enable_hold"));
    ASSERT_NO_FATAL_FAILURE(dragThroughTheSpeedModes());

    // After the drags the release still stops and disables the arm.
    page->pressEnableRelease();
    // The request alone does not prove the result: the page also has to finish disabling, drop its
    // hold and see each joint reported as off.
    ASSERT_TRUE(reached("disable"));
    ASSERT_TRUE(eventually([&] { return !page->disabling() && !page->holdEnabled() && !page->anyJointEnabled(); }));
}

TEST_F(JointPageEndToEnd, ARefusedTargetLatchesInputOffUntilTheReleaseDisablesTheArm)
{
    KESTRIX_TAKE_TEST_ADDRESS(address);
    ASSERT_TRUE(connectArm(address));
    openPage();
    enable();
    // The rejection is installed after enabling, so it meets the slider's move and leaves the
    // enable sequence alone.
    controller().rejectMethod("move_once", "LIMIT_VIOLATION");
    page->changeJoint(1, 0.3);
    ASSERT_TRUE(eventually([&] { return page->jointInputRejected(); }));
    // The controller takes moves again from here, so the latch that the release clears below is
    // the page's own state.
    controller().acceptMethod("move_once");

    page->pressEnableRelease();
    ASSERT_TRUE(reached("disable"));
    ASSERT_TRUE(eventually([&] { return !page->disabling() && !page->holdEnabled() && !page->anyJointEnabled(); }));
    EXPECT_FALSE(page->jointInputRejected());
}

TEST_F(JointPageEndToEnd, ZeroGravityRunsUntilThePageCancelsItByItsOperationId)
{
    KESTRIX_TAKE_TEST_ADDRESS(address);
    ASSERT_TRUE(connectArm(address));
    openPage();
    enable();
    // The operation has to be still running when the page returns to normal, otherwise there would
    // be nothing to cancel.
    controller().setOperationScript(100000, "SUCCEEDED", true);
    ASSERT_TRUE(eventually([&] { return page->gravityEnabled(); }));
    page->pressZeroGravity();
    ASSERT_TRUE(eventually([&] { return page->controlMode() == JointControlScreenState::kZeroGravity; }));
    ASSERT_TRUE(reached("start_gravity_compensation"));
    // Pose moves are locked for as long as the arm is in zero gravity.
    EXPECT_FALSE(page->poseButtonsEnabled());
    page->pressNormal();
    ASSERT_TRUE(reached("cancel_operation"));
    // The cancel names the operation it ends, and the id travels as a JSON object rather than as a
    // plain string.
    EXPECT_TRUE(paramsOf(requestsFor("cancel_operation").last()).value("operation_id").isObject());
    ASSERT_TRUE(eventually([&] { return page->controlMode() == JointControlScreenState::kNormal; }));
}

TEST_F(JointPageEndToEnd, ClosingThePageInZeroGravityCancelsItsOperation)
{
    KESTRIX_TAKE_TEST_ADDRESS(address);
    ASSERT_TRUE(connectArm(address));
    openPage();
    enable();
    controller().setOperationScript(100000, "SUCCEEDED", true);
    page->pressZeroGravity();
    ASSERT_TRUE(eventually([&] { return page->controlMode() == JointControlScreenState::kZeroGravity; }));
    // No button is pressed here: destroying the page alone has to send the cancel. The wait that
    // follows reads only the controller's record, so it works without a page.
    page.reset();
    ASSERT_TRUE(reached("cancel_operation"));
}

TEST_F(JointPageEndToEnd, GripperScrewdriverAndCustomEndEffectorReachTheArm)
{
    KESTRIX_TAKE_TEST_ADDRESS(address);
    ASSERT_TRUE(connectArm(address));
    useEndEffector(EndEffectorType::gripper);
    openPage();
    ASSERT_EQ(page->endEffectorKind(), "gripper");
    // The hold stays running throughout, as it does while an operator works the tool.
    controller().setOperationScript(100000, "SUCCEEDED", true);
    enable();

    const QList<double> drag{0.2, 0.4, 0.6};
    for (double fraction : drag) {
        // Unlike the joint sliders, the gripper does not merge changes: the three fractions have
        // to arrive as three commands in the same order.
        page->changeGripper(fraction);
    }
    ASSERT_TRUE(reached("set_gripper", drag.size()));
    const DeviceConfig gripper = container().read(deviceConfigProvider);
    for (qsizetype i = 0; i < drag.size(); ++i) {
        // The slider works in fractions from 0 to 1 and the command in motor positions, so the
        // expected value is converted with the same device configuration that the page uses.
        EXPECT_DOUBLE_EQ(paramsOf(requestsFor("set_gripper").at(i)).value("target_pos").toDouble(),
                         gripper.gripperPercentToPosition(drag.at(i)));
    }
    EXPECT_EQ(requestsFor("set_gripper").size(), drag.size()) << "one command per slider change";

    useEndEffector(EndEffectorType::screwdriver);
    ASSERT_EQ(page->endEffectorKind(), "screwdriver");
    page->screwdriverForward();
    ASSERT_TRUE(reached("set_screwdriver"));
    EXPECT_DOUBLE_EQ(paramsOf(requestsFor("set_screwdriver").last()).value("target_vel").toDouble(), 2.0);
    page->screwdriverStop();
    // The forward command was the first request of this method, so the second one is the stop.
    ASSERT_TRUE(reached("set_screwdriver", 2));
    EXPECT_FALSE(paramsOf(requestsFor("set_screwdriver").last()).value("enable").toBool());
    // The stop waited for its own operation, beside the running hold, and nothing went wrong.
    eventually([] { return false; }, 300);
    EXPECT_FALSE(page->messenger()->hasCurrent()) << page->messenger()->currentLines().join("").toStdString();

    useEndEffector(EndEffectorType::custom4310);
    ASSERT_TRUE(eventually([&] { return page->customCard() != nullptr; }));
    CustomEndEffectorCardState *card = page->customCard();
    ASSERT_TRUE(eventually([&] { return card->canApply(); }));
    struct Row {
        QString mode;
        QString target;
        QString method;
        QString key;
        double value;
    };
    // The position row leaves the target text alone, so it checks the value the card starts with,
    // 1.105. The other two rows type a target. Each mode has its own method and its own key for
    // the value.
    const QList<Row> rows{{CustomEndEffectorCardState::kPosition, {}, "set_gripper", "target_pos", 1.105},
                          {CustomEndEffectorCardState::kVelocity, "-2.5", "set_screwdriver", "target_vel", -2.5},
                          {CustomEndEffectorCardState::kTorque, "1.25", "set_gripper_torque", "target_tau", 1.25}};
    for (const Row &row : rows) {
        SCOPED_TRACE(row.mode.toStdString());
        card->chooseMode(row.mode);
        if (!row.target.isEmpty()) {
            card->setTargetText(row.target);
        }
        // Earlier steps already used some of these methods: set_gripper was sent three times and
        // set_screwdriver twice. Only growth beyond the count taken here proves that this press
        // sent something.
        const qsizetype before = requestsFor(row.method).size();
        card->pressApply();
        // Waiting for pending to clear as well means that the error text below reflects the
        // finished command.
        ASSERT_TRUE(eventually([&] { return requestsFor(row.method).size() > before && !card->pending(); }));
        EXPECT_DOUBLE_EQ(paramsOf(requestsFor(row.method).last()).value(row.key).toDouble(), row.value);
        EXPECT_TRUE(card->errorText().isEmpty()) << card->errorText().toStdString();
        EXPECT_EQ(card->applyText(), QStringLiteral("更新目标"));
    }
    card->pressStop();
    ASSERT_TRUE(eventually([&] { return !card->stopping() && !card->active(); }));
    // The stop goes out through the method of the mode applied last, here torque, with enable set
    // to false.
    const QJsonObject stop = paramsOf(requestsFor("set_gripper_torque").last());
    EXPECT_FALSE(stop.value("enable").toBool());
    EXPECT_TRUE(card->errorText().isEmpty()) << card->errorText().toStdString();
}

} // namespace
} // namespace kestrix::e2e

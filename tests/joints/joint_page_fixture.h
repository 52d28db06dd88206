/*
 * Puts the joint page's state object on a real coordinator that talks to a fake arm, with no
 * window involved. SetUp() opens the session; a test then calls openPage() and, where the arm must
 * be held, enable(). Frames from the fake pass through the coordinator, whose signal triggers
 * feedStates(), which copies the fake's joints and tool into the providers the page reads.
 * Commands take the other way, from the page through the coordinator and a gate that a test can
 * hold shut.
 */
#pragma once

#include "coordinator/coordinator_test_support.h"

#include "kestrix_gui_core/providers/manual_control_providers.h"
#include "kestrix_gui_core/providers/robot_state_providers.h"
#include "kestrix_gui_core/screens/joint_control_screen.h"
#include "kestrix_gui_core/services/arm_command_coordinator_providers.h"
#include "kestrix_gui_core/services/robot_device_config_providers.h"

#include <QJsonArray>

namespace kestrix::testing {

// The joint page on a coordinator of a fake arm on 127.0.0.1; the arm streams state frames and the
// page sees them through the state providers, as the application's state fan-out would feed them.
class JointPageTest : public CoordinatorTest {
protected:
    void SetUp() override
    {
        CoordinatorTest::SetUp();
        // The joints start disabled, so that a test's own enable() is what brings them under hold.
        for (FakeMotor &joint : fake->arm().joints) {
            joint.enable = false;
        }
        fake->arm().stopState = QStringLiteral("CONFIRMED");
        fake->setStateRate(50);
        // The gate wraps the base fixture's link, and the coordinator is built on it before the
        // session opens, so that the session runs through the gate.
        gated = std::make_unique<GatedLink>(link.get());
        coordinator = makeCoordinator(connection(), gated.get());
        openSession();
    }

    void TearDown() override
    {
        // The page goes first, while the container, coordinator and link it needs for its closing
        // steps still exist.
        page.reset();
        // Let the page's closing steps reach the fake before it goes.
        waitUntil([] { return false; }, 100ms);
        fake->setStateRate(0);
        // The container holds a plain pointer to the coordinator, and the coordinator one to the
        // gate, so they are taken down in that order.
        container.reset();
        coordinator.reset();
        gated.reset();
        CoordinatorTest::TearDown();
    }

    // An earlier page has to be closed before this is called again, since the container it refers
    // to is replaced here.
    void openPage(DeviceConfig config = {}, const std::function<void(ArmConnection::Fields &)> &adjust = {})
    {
        std::vector<ProviderOverride> overrides;
        overrides.push_back(ProviderOverride::withValue<ArmCommandCoordinator *>(activeArmCommandCoordinatorProvider,
                                                                                 coordinator.get()));
        overrides.push_back(ProviderOverride::withValue(deviceConfigProvider, config));
        container = std::make_unique<ProviderContainer>(std::move(overrides));
        container->set(connectedArmsProvider, BySlot<ArmConnection>{{ArmSlot::left, connection(adjust)}});
        container->set(communicatorProvider, static_cast<RobotCommunicator *>(link.get()));
        setOperational(true);
        // The states are in the providers before the page is built, so initializeSliders() starts
        // from measured positions and not from an empty set.
        feedStates();
        stateFeed = QObject::connect(coordinator.get(), &ArmCommandCoordinator::stateFrameAccepted,
                                     [this] { feedStates(); });
        page = std::make_unique<JointControlScreenState>(*container);
        page->initializeSliders();
    }

    // Closes the page (as leaving the tab does) and lets its closing steps reach the fake.
    void closePage()
    {
        // Without this, a test that opens several pages would add one more feed with each.
        QObject::disconnect(stateFeed);
        page.reset();
        waitUntil([] { return false; }, 150ms);
    }

    void setOperational(bool operational)
    {
        ArmSessionStatus::Details details;
        details.motionReady = operational;
        const ArmSessionStatus status(operational ? ArmConnectionPhase::operational : ArmConnectionPhase::stale,
                                      operational ? QStringLiteral("operational") : QStringLiteral("state_timeout"),
                                      details);
        container->set(armSessionStatusBySlotProvider, BySlot<ArmSessionStatus>{{ArmSlot::left, status}});
    }

    // What the state fan-out does for the page: the fake arm's joints and tool into the providers.
    void feedStates()
    {
        // A frame can still arrive in TearDown() after the container is gone.
        if (!container) {
            return;
        }
        JointStates states;
        // Joints are numbered from 1 in the providers but from 0 in the fake: joints[4] becomes
        // joint 5.
        int joint = 1;
        for (const FakeMotor &motor : fake->arm().joints) {
            states.insert(joint++, MotorState(motor.position, motor.velocity, motor.torque, motor.enable, motor.mode));
        }
        container->notifier(jointStatesProvider).updateAll(states);
        BySlot<MotorState> tools;
        if (const std::optional<FakeMotor> &tool = fake->arm().gripper) {
            tools = tools.with(ArmSlot::left, MotorState(tool->position, tool->velocity, tool->torque, tool->enable,
                                                         tool->mode));
        }
        // Set only on a change, so that 50 frames a second do not announce an unchanged tool. An
        // arm without a tool yields an empty map.
        if (container->read(endEffectorStateBySlotProvider) != tools) {
            container->set(endEffectorStateBySlotProvider, tools);
        }
    }

    void enable()
    {
        awaitTask(page->enableArmHoldCurrent());
        // A failed ASSERT leaves only this helper; the calling test goes on.
        ASSERT_TRUE(page->holdEnabled());
        ASSERT_TRUE(page->controlsUnlocked());
    }

    static DeviceConfig configFor(EndEffectorType type)
    {
        DeviceConfig::Fields fields;
        fields.endEffectorType = type;
        if (type == EndEffectorType::gripper) {
            fields.gripperModel = GripperModel::standardParallel;
        }
        return DeviceConfig(fields);
    }

    static QJsonObject paramsOf(const QJsonObject &request) { return request.value("params").toObject(); }
    // Zero-based, so joint 1 is at(0). A request without a joint target gives an empty array.
    static QJsonArray qOf(const QJsonObject &request)
    {
        return paramsOf(request).value("target").toObject().value("q_rad").toArray();
    }

    std::unique_ptr<ProviderContainer> container;
    std::unique_ptr<JointControlScreenState> page;
    QMetaObject::Connection stateFeed;
    std::unique_ptr<GatedLink> gated;
};

} // namespace kestrix::testing

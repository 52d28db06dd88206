/*
 * Brings up two loopback arms and a provider scope so that a task page can run against them, and
 * reads back the moves an arm received. start() works in dependency order: peers first because
 * their ports go into the scope's overrides, then the arms' connections, the state listener, and
 * last the left arm's settings and the selected robot record. The other methods work on what
 * start() has built.
 */
#include "task_arm_rig.h"

#include "kestrix_gui_core/providers/robot_state_providers.h"
#include "kestrix_gui_core/providers/selected_robot_provider.h"
#include "kestrix_gui_core/services/camera/capture_runtime_service_provider.h"
#include "kestrix_gui_core/services/robot_device_config_providers.h"
#include "kestrix_gui_core/services/robot_state_listener_provider.h"

#include "camera/camera_test_peers.h"
#include "support/event_loop_wait.h"
#include "support/robot_state_fixture.h"

#include <QJsonArray>

#include <gtest/gtest.h>

namespace kestrix::test {

using namespace std::chrono_literals;
using testing::FakeControlCommandScript;

bool TaskArmRig::start()
{
    // The arms are started only if the settings folder exists, since the scope's configuration
    // service reads from that folder.
    if (!_settings.isValid() || !_arms.start(2)) {
        ADD_FAILURE() << "the settings folder or the arms did not start";
        return false;
    }
    // Scripted before the arms are published, so the answer is in place before a client can ask
    // for the runtime.
    _arms.fake(ArmSlot::left)
        .setControlCommandScript(QStringLiteral("start_capture_runtime"),
                                 {FakeControlCommandScript::Answer::Ack, {{"status", "ready"}}});
    // Built after the arms have started because the capture service needs the left arm's gateway
    // port.
    _scope = std::make_unique<ProviderScope>(std::vector<ProviderOverride>{
        ProviderOverride::withValue(robotDeviceConfigServiceProvider,
                                    RobotDeviceConfigService([folder = _settings.path()] { return folder; })),
        ProviderOverride::withValue(captureRuntimeServiceProvider,
                                    std::shared_ptr<CaptureRuntimeService>(
                                        captureService(_runtime.port(), _arms.fake(ArmSlot::left).gatewayPort()))),
    });
    ProviderContainer &scope = container();
    _arms.publish(scope, [](ArmSlot slot, ArmConnection::Fields &fields) {
        fields.toolId = slot == ArmSlot::left ? QStringLiteral("tool-left") : QStringLiteral("tool-right");
    });
    if (!_arms.waitForControlSessions(scope)) {
        ADD_FAILURE() << "the arms' control sessions did not open";
        return false;
    }
    // The subscription is kept in a member so that the listener stays in use after start()
    // returns. It is declared after _scope and is therefore released before it.
    _stateFanOut = scope.listen(robotStateListenerProvider, [](const auto &) {});
    testing::activateArm(scope, _arms.connection(ArmSlot::left), _arms.link(ArmSlot::left));
    // An open control session does not mean that a pose is known, so both slots are awaited here.
    const bool posesKnown = testing::waitOnEventLoop(
        [&] {
            const auto poses = scope.read(endEffectorPoseBySlotProvider);
            return poses.contains(ArmSlot::left) && poses.contains(ArmSlot::right);
        },
        20s);
    if (!posesKnown) {
        ADD_FAILURE() << "the arms' poses did not arrive";
        return false;
    }
    setLeftDeviceConfig(gripperConfig());
    OrderedTextMap robot;
    robot.set(QStringLiteral("ip"), _arms.connection(ArmSlot::left).ip());
    robot.set(QStringLiteral("serial"), _arms.connection(ArmSlot::left).serial());
    scope.set(selectedRobotProvider, std::optional<OrderedTextMap>(robot));
    return true;
}

// Files the settings under the left arm's serial, leaving the right arm's alone. It needs the
// scope, so start() must have built it.
void TaskArmRig::setLeftDeviceConfig(const DeviceConfig &config)
{
    container()
        .notifier(robotDeviceConfigsProvider)
        .observeConfigForSerial(config, _arms.connection(ArmSlot::left).serial());
}

QList<QList<double>> TaskArmRig::movePositions(ArmSlot slot) const
{
    QList<QList<double>> positions;
    for (const QJsonObject &request : _arms.requestsFor(slot, QStringLiteral("move_once"))) {
        QList<double> position;
        // A missing key along the path yields an empty position, so the result keeps one entry per
        // request: a move to (0.3, 0, 0.4) gives {0.3, 0, 0.4}.
        for (const QJsonValue &value :
             request.value("params").toObject().value("target").toObject().value("position_m").toArray()) {
            position.append(value.toDouble());
        }
        positions.append(position);
    }
    return positions;
}

DeviceConfig TaskArmRig::gripperConfig()
{
    DeviceConfig::Fields fields;
    fields.endEffectorType = EndEffectorType::gripper;
    fields.gripperModel = GripperModel::standardParallel;
    return DeviceConfig(fields);
}

} // namespace kestrix::test

// One inbound frame of a controller link, text or binary, through the frame decoder and, when it decodes to a
// state map, through the state fan-out of a published arm into the robot state providers.
#include "fuzz_input.h"

#include "kestrix_gui_core/communication/robot_transport_frame.h"
#include "kestrix_gui_core/models/arm_connection.h"
#include "kestrix_gui_core/providers/provider_container.h"
#include "kestrix_gui_core/providers/robot_state_providers.h"
#include "kestrix_gui_core/services/robot_state_subscription.h"

#include <optional>

using namespace kestrix;

namespace {

// The arm the corpus frames are for: serial "SN-L", runtime "0123456789abcdef0123456789abcdef", epoch
// "epoch-1", last accepted state_seq 10.
ArmConnection publishedArm()
{
    ArmConnection::Fields fields;
    fields.slot = ArmSlot::left;
    fields.ip = QStringLiteral("10.20.0.11");
    fields.serial = QStringLiteral("SN-L");
    fields.displayName = fields.serial;
    fields.resource = QStringLiteral("arm/left");
    fields.bridgeConnectionId = QStringLiteral("bridge-SN-L");
    fields.stateEpoch = QStringLiteral("epoch-1");
    fields.stateSeq = 10;
    fields.armId = QStringLiteral("arm-left");
    fields.runtimeId = QStringLiteral("0123456789abcdef0123456789abcdef");
    return ArmConnection(fields);
}

void publish(ProviderContainer &container, const ArmConnection &arm)
{
    container.set(activeArmSlotProvider, arm.slot());
    container.set(connectedArmsProvider, container.read(connectedArmsProvider).with(arm.slot(), arm));
    container.set(connectedArmInstancesProvider, container.read(connectedArmInstancesProvider).with(arm.armId(), arm));
    container.set(activeArmIdProvider, std::optional<QString>(arm.armId()));
}

void fanOut(const QJsonObject &state)
{
    // A fresh container per input keeps every run reproducible from its input alone.
    ProviderContainer container;
    const ArmConnection arm = publishedArm();
    publish(container, arm);
    RobotStateSubscription subscription(container, arm.slot(), arm.armId());
    subscription.handleStateMap(state);
    // The same frame again: the duplicate and sequence checks see a stored state.
    subscription.handleStateMap(state);
    subscription.stop();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::ensureApplication();
    decodeRobotTransportFrame(fuzz::bytesOf(data, size));
    const std::optional<QString> text = decodeRobotTransportFrame(fuzz::textOf(data, size));
    if (!text) {
        return 0;
    }
    const QJsonObject state = decodeRobotStateMap(*text);
    if (!state.isEmpty()) {
        fanOut(state);
    }
    return 0;
}

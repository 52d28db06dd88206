#pragma once

#include "kestrix_gui_core/communication/arm_operational_session.h"
#include "kestrix_gui_core/models/arm_connect_request.h"
#include "kestrix_gui_core/models/arm_session_status.h"
#include "kestrix_gui_core/models/device_config.h"
#include "kestrix_gui_core/models/product_arm.h"

#include <QString>

#include <optional>

namespace kestrix {

// What one connect attempt decided on its way: the request, the arm's device configuration and slot,
// what the providers held before it, and what the controller told it. Lives in the flow's coroutine
// for one attempt.
struct ArmConnectPlan {
    ArmConnectRequest request;
    DeviceConfig config;
    ArmSlot slot = ArmSlot::left;
    QString displayName;
    bool hadConnectedArm = false;
    QString previousStatusText;
    quint64 attemptId = 0;
    ArmSessionStatus connectingStatus;
    std::optional<QString> swVersion;
    std::optional<ProductArm> arm;
    std::optional<ArmOperationalSession> session;
};

} // namespace kestrix

#pragma once

#include "kestrix_gui_core/communication/request_robot_response.h"
#include "kestrix_gui_core/models/calibration/calibration_result.h"
#include "kestrix_gui_core/services/camera/runtime_control_exchange.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <optional>

namespace kestrix {

// Asks an arm's controller, over a short-lived link to its gateway, for the hand-eye calibration result in force
// on the arm. Never fails: whatever goes wrong (no link, no answer in time, an "error" reply, a malformed
// result) gives none. Keeps nothing between calls. Held by activeHandEyeResultServiceProvider.
class ActiveHandEyeResultService {
public:
    // None: defaultControlCommunicatorFactory (the gateway port, the serial not sent first).
    explicit ActiveHandEyeResultService(ControlLinkFactory linkFactory = {},
                                        std::chrono::milliseconds replyTimeout = kRobotResponseTimeout);

    // The link is closed again before the answer is returned.
    QCoro::Task<std::optional<CalibrationResult>> fetchActiveResult(QString ip, QString serial) const;

private:
    ControlLinkFactory _linkFactory;
    std::chrono::milliseconds _replyTimeout;
};

} // namespace kestrix

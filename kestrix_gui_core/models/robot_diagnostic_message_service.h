#pragma once

#include "kestrix_gui_core/models/robot_diagnostic_event.h"
#include "kestrix_gui_core/models/robot_diagnostic_message.h"

namespace kestrix {

// Turns controller diagnostic events into the Chinese notices the shell shows. Stateless:
// one shared instance serves every arm.
class RobotDiagnosticMessageService {
public:
    static const RobotDiagnosticMessageService &instance();

    // The notice of the event's code, whichever layer reported it; unknown codes get a
    // generic notice naming the layer.
    RobotDiagnosticMessage messageFor(const RobotDiagnosticEvent &event) const;
};

} // namespace kestrix

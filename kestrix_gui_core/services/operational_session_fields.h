#pragma once

#include "kestrix_gui_core/communication/arm_operational_session.h"
#include "kestrix_gui_core/models/arm_connection.h"

namespace kestrix {

// Copies what an accepted control session says about the arm's link into the fields of its
// ArmConnection: shared by the connect flow and the maintenance runtime, which build the same record.
void fillOperationalSessionFields(ArmConnection::Fields &fields, const ArmOperationalSession &session);

} // namespace kestrix

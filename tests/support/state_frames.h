#pragma once

#include "kestrix_gui_core/models/arm_connection.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QString>

namespace kestrix::testing {

// A "full_arm_state" object of the arm's current session with six valid joints, a pose and the
// given sequence number; tests change single fields of it.
QJsonObject fullArmState(const ArmConnection &connection, qint64 stateSeq, bool operational = true);

// The six joint entries of a state frame, joint i at position i / 10 rad.
QJsonArray sixJoints();

// The "state_frame" envelope the controller sends around a state object.
QJsonObject stateFrameEnvelope(const QJsonObject &state);

} // namespace kestrix::testing

#pragma once

#include "kestrix_gui_core/services/arm_command_wire.h"

#include <QJsonObject>
#include <QString>

namespace kestrix {

// What the controller's answers to opening and resuming a control session must hold before the
// coordinator uses the session. Stateless; used by `ArmCommandCoordinator`.
namespace ArmSessionHandshake {

// The session an accepted, fenced answer to "session_open" grants; otherwise fails with the answer's
// reason or "session_open_rejected".
ArmControlSession openedSession(const QJsonObject &reply, const QString &owner, const QString &runtimeId);
// Fails with the answer's reason or "session_resume_rejected" unless the answer resumes this very session.
void checkResumed(const QJsonObject &reply, const ArmControlSession &session);
// Refusals of a resume after which only a new session helps.
bool requiresReopen(const QString &code);

} // namespace ArmSessionHandshake

} // namespace kestrix

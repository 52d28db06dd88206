#pragma once

#include <QJsonObject>
#include <QList>
#include <QString>

namespace kestrix {

// What a state frame proves about stopping an arm: the tests a frame must pass before it may confirm
// a stop, a disable or an idle controller, and the operations it reports running. Stateless; used by
// `ArmCommandCoordinator` when it stops, parks, disables or reserves an arm.
namespace ArmStopEvidence {

// Whose feedback a frame must be: a source that lacks one of these can prove nothing.
struct FeedbackSource {
    QString runtimeId;
    QString stateEpoch;
    QString bridgeConnectionId;
};

// A complete frame of the source's fresh feedback, newer than the state sequence `after`.
bool isValidFeedback(const QJsonObject &state, qint64 after, const FeedbackSource &source);
// The stop is confirmed and no operation is running.
bool stopConfirmed(const QJsonObject &state);
bool endEffectorDisabled(const QJsonObject &state);
bool allJointsDisabled(const QJsonObject &state);
// Stopped, every joint and the tool off, and the arm reports itself disabled.
bool disabled(const QJsonObject &state);
// Raises "maintenance_fault_or_unknown" or "maintenance_runtime_not_idle"; else true.
bool maintenanceIdle(const QJsonObject &state);
// The operations a state frame reports running, each once.
QList<QJsonObject> activeOperations(const QJsonObject &state);
// Valid operation ids, each once by completion key, in the order given.
QList<QJsonObject> distinctOperations(const QList<QJsonObject> &operations);

} // namespace ArmStopEvidence

} // namespace kestrix

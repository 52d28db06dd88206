#pragma once

#include <QList>
#include <QMap>
#include <QString>

#include <optional>

namespace kestrix {

// The identity and capabilities of an arm's control session, as the controller introduced it in its
// accepted "session_hello" and confirmed with the first matching "full_arm_state". Produced once per
// successful handshake; the connect flow builds the arm's ArmConnection from it. A plain value.
struct ArmOperationalSession {
    // "connection_id" of the accepted hello: the bridge connection every state frame must name.
    QString connectionId;
    // "resource" of the accepted hello, trimmed.
    QString resource;
    // "state_epoch" and "state_seq" of the first accepted state.
    QString stateEpoch;
    qint64 stateSeq = 0;
    QString runtimeId;
    // "eef_name" of the hello, else of its "capabilities".
    QString eefName;
    QString anchorId;
    qint64 deviceTAnchor = 0;
    qint64 validForNs = 0;
    qint64 discreteTargetTtlNs = 0;
    qint64 streamTargetTtlNs = 0;
    std::optional<QString> tfLimitsContract;
    // The six Cartesian limit keys, or empty when the hello gave none valid.
    QMap<QString, double> cartesianLimits;
    // Six finite joint positions in radians when the hello gave exactly that.
    std::optional<QList<double>> initialJointPositionsRad;

    bool operator==(const ArmOperationalSession &other) const = default;
};

} // namespace kestrix

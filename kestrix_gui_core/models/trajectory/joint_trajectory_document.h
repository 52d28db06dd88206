#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <array>
#include <optional>

namespace kestrix {

// The six joint angles of one trajectory point in radians, joint 1 first.
using JointPositions = std::array<double, 6>;
// Points of a joint trajectory in time order, one recording period apart.
using JointTrajectoryPoints = QList<JointPositions>;

// A taught joint trajectory: its name and its validated points in radians. An immutable value held by the
// saved-trajectories store; its file form is the JSON object {"name", "points", "units"} (an export adds
// "created_at"), units always {"angle": "rad", "time": "s"}.
struct JointTrajectoryDocument {
    static constexpr qsizetype kMaxPoints = 200000;
    static constexpr qsizetype kMaxNameLength = 256; // UTF-16 code units, after trimming

    QString name;
    JointTrajectoryPoints points;

    // The name trimmed; FormatException "轨迹名称不能为空" or "轨迹名称过长" when it cannot name a trajectory.
    static QString validatedName(const QString &name);

    // Compact JSON text, keys in the order "name", "created_at" (only when given), "points", "units".
    // Every angle is written in its shortest form that reads back as the same double.
    QByteArray toJsonText(const std::optional<QString> &createdAt = std::nullopt) const;

    bool operator==(const JointTrajectoryDocument &) const = default;
};

} // namespace kestrix

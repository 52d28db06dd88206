#pragma once

#include "kestrix_gui_core/models/trajectory/joint_trajectory_document.h"

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>

namespace kestrix {

// The validating readers every joint trajectory passes before it moves an arm. Each checks in one pass and
// stops at the first fault with a FormatException whose Chinese message names the point (counted from 1)
// and the joint. Joint limits are inclusive and compared in radians: J1 and J4 ±180°, J2 and J3 ±125°,
// J5 and J6 ±90°. Accepted values are kept exactly as given.

// A list of 1 to 200000 points of six finite joint angles in radians. A number is taken as it is; any
// other value is read through its text form as a floating-point literal, so "0.5" is 0.5.
JointTrajectoryPoints parseJointTrajectoryPoints(const QJsonValue &points);
// The same checks for rows already held as numbers (a recording buffer).
JointTrajectoryPoints parseJointTrajectoryPoints(const QList<QList<double>> &rows);
JointTrajectoryPoints parseJointTrajectoryPoints(const JointTrajectoryPoints &points);

// The points of a trajectory document in radians: "units" must say {"angle": "rad" or "deg", "time": "s"};
// degrees must be JSON numbers and are converted (× π/180) before the limits apply. "name" and other keys
// are not examined.
JointTrajectoryPoints parseJointTrajectoryDocument(const QJsonValue &document);

// The top-level object of a trajectory file's bytes: FormatException when they are not JSON, or when the
// top level is not an object ("轨迹文件顶层格式错误").
QJsonObject parseJointTrajectoryFileObject(const QByteArray &json);

// A document as this application writes it (toJsonText): "name" must be a valid name and the points must
// pass parseJointTrajectoryDocument; "created_at" and other keys are ignored.
JointTrajectoryDocument parseStoredJointTrajectory(const QByteArray &json);

} // namespace kestrix

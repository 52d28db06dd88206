#pragma once

#include "kestrix_gui_core/models/arm_control_mode.h"
#include "kestrix_gui_core/models/speed_params.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QMap>
#include <QString>
#include <QStringList>

namespace kestrix {

class ArmConnection;

// The motion-limit contract of pose motions: how the Cartesian limits a controller advertises
// are read, and which limits a pose motion carries. Shared by the handshake, the command
// dispatch and the pose page.

inline const QString kTfLimitsContract = QStringLiteral("kestrix.tf_limits.v1");

// The Cartesian limit keys, in their fixed order.
inline const QStringList kCartesianLimitKeys{QStringLiteral("max_vel"),   QStringLiteral("max_acc"),
                                             QStringLiteral("max_jerk"),  QStringLiteral("max_omega"),
                                             QStringLiteral("max_alpha"), QStringLiteral("max_beta")};

// Fractions of the configured limits that a motion may use, with their labels.
inline const QMap<double, QString> kCartesianLimitProfiles{{0.25, QStringLiteral("配置上限的 25%")},
                                                           {0.5, QStringLiteral("配置上限的 50%")},
                                                           {1.0, QStringLiteral("配置上限的 100%")}};

// The profile pose motions use.
inline constexpr double kPoseMotionLimitProfile = 0.25;

// Plan modes of a pose motion.
inline constexpr int kJointSpacePlan = 0;
inline constexpr int kLinearCartesianPlan = 1;

// True when the command carries any of the Cartesian limit keys.
bool hasTfLimits(const QJsonObject &command);

// All six limits as finite numbers above zero, or an empty map: all or nothing.
QMap<QString, double> parseCartesianMotionLimits(const QJsonValue &value);

// The limits object laid over a pose motion's requirements; raises ArmCommandException with
// "tf_limits_capability_missing", "tf_requires_dynamic", "motion_limit_out_of_range",
// "tf_limits_configuration_missing" or "invalid_pose_plan_mode".
QJsonObject buildTfMotionLimits(const ArmConnection &connection, const SpeedParams &speed, int planMode, bool precise);

// The requirements of one manual pose motion: "path" ("JOINT" or "CARTESIAN"), "mode" (1 for a Cartesian
// line, whatever the control mode, else the control mode's code), "speed_scale" and the limits of
// `buildTfMotionLimits` under the control mode; raises as that does. One routine, so that every page that
// moves the end effector obeys the same limits.
QJsonObject buildPoseMotionRequirements(const ArmConnection &connection, const SpeedParams &speed, int planMode,
                                        ArmControlMode controlMode, double speedScale);

} // namespace kestrix

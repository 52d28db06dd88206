/*
 * Decides which motion limits a pose motion carries. buildPoseMotionRequirements sets path, mode
 * and speed scale, then merges in the result of buildTfMotionLimits, which checks the connection's
 * contract before choosing the joint-space or linear branch. Joint limits come from the given
 * speed parameters; linear ones are the connection's Cartesian limits scaled by the pose profile.
 * A refusal is thrown, so callers get no partly filled object.
 */
#include "kestrix_gui_core/models/tf_motion_limits.h"

#include "kestrix_gui_core/models/arm_command_exception.h"
#include "kestrix_gui_core/models/arm_connection.h"

#include <cmath>

namespace kestrix {

namespace {

// Turns the map back into JSON so that the connection's limits pass the same check as a raw value.
QJsonValue limitsAsJson(const QMap<QString, double> &limits)
{
    QJsonObject json;
    for (auto it = limits.cbegin(); it != limits.cend(); ++it) {
        json.insert(it.key(), it.value());
    }
    return json;
}

QJsonObject jointPlanLimits(const SpeedParams &speed, bool precise)
{
    QJsonObject limits{{QStringLiteral("limits_contract"), kTfLimitsContract}, {QStringLiteral("max_vel"), speed.vel}};
    // Precise joint motions carry only the contract and max_vel.
    if (!precise) {
        limits.insert(QStringLiteral("max_acc"), speed.acc);
        limits.insert(QStringLiteral("max_jerk"), speed.jerk);
    }
    return limits;
}

QJsonObject linearPlanLimits(const ArmConnection &connection, bool precise)
{
    if (precise) {
        throw ArmCommandException(QStringLiteral("tf_requires_dynamic"));
    }
    // The lookup needs an exactly equal double, so the profile constant must be one of the map's
    // keys.
    if (!kCartesianLimitProfiles.contains(kPoseMotionLimitProfile)) {
        throw ArmCommandException(QStringLiteral("motion_limit_out_of_range"));
    }
    const QMap<QString, double> configured = parseCartesianMotionLimits(limitsAsJson(connection.cartesianLimits()));
    if (configured.isEmpty()) {
        throw ArmCommandException(QStringLiteral("tf_limits_configuration_missing"));
    }
    QJsonObject limits{{QStringLiteral("limits_contract"), kTfLimitsContract}};
    for (const QString &key : kCartesianLimitKeys) {
        // With the profile at 0.25, a configured max_vel of 0.8 goes out as 0.2.
        limits.insert(key, configured.value(key) * kPoseMotionLimitProfile);
    }
    return limits;
}

} // namespace

bool hasTfLimits(const QJsonObject &command)
{
    // Presence alone counts: a key holding null still gives true.
    for (const QString &key : kCartesianLimitKeys) {
        if (command.contains(key)) {
            return true;
        }
    }
    return false;
}

QMap<QString, double> parseCartesianMotionLimits(const QJsonValue &value)
{
    if (!value.isObject()) {
        return {};
    }
    const QJsonObject json = value.toObject();
    QMap<QString, double> limits;
    for (const QString &key : kCartesianLimitKeys) {
        const QJsonValue limit = json.value(key);
        // One missing, non-numeric, non-finite or non-positive limit voids the set, so
        // linearPlanLimits can treat an empty map as unconfigured.
        if (!limit.isDouble() || !std::isfinite(limit.toDouble()) || !(limit.toDouble() > 0.0)) {
            return {};
        }
        limits.insert(key, limit.toDouble());
    }
    return limits;
}

QJsonObject buildTfMotionLimits(const ArmConnection &connection, const SpeedParams &speed, int planMode, bool precise)
{
    // Tested first, so joint-space motions need the contract too.
    if (connection.tfLimitsContract() != kTfLimitsContract) {
        throw ArmCommandException(QStringLiteral("tf_limits_capability_missing"));
    }
    switch (planMode) {
    case kJointSpacePlan:
        return jointPlanLimits(speed, precise);
    case kLinearCartesianPlan:
        return linearPlanLimits(connection, precise);
    default:
        throw ArmCommandException(QStringLiteral("invalid_pose_plan_mode"));
    }
}

QJsonObject buildPoseMotionRequirements(const ArmConnection &connection, const SpeedParams &speed, int planMode,
                                        ArmControlMode controlMode, double speedScale)
{
    const bool cartesian = planMode == kLinearCartesianPlan;
    QJsonObject requirements{{"path", cartesian ? "CARTESIAN" : "JOINT"},
                             {"mode", cartesian ? 1 : armControlModeCode(controlMode)},
                             {"speed_scale", speedScale}};
    // A precise control mode with a linear plan throws here, so the fixed mode 1 above never
    // replaces a precise request.
    const QJsonObject limits =
        buildTfMotionLimits(connection, speed, planMode, controlMode == ArmControlMode::precise);
    for (auto it = limits.begin(); it != limits.end(); ++it) {
        // insert would overwrite an existing key, but the limit keys are distinct from the three
        // set above.
        requirements.insert(it.key(), it.value());
    }
    return requirements;
}

} // namespace kestrix

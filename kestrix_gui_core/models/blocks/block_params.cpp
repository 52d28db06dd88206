/*
 * Turns loosely typed params into the checked map each block type keeps. normalized picks the rule
 * function for the type; that function reads its own keys, fills in defaults, throws on a bad
 * value and builds a new map, so unknown keys fall away. Joint moves resolve the joint number
 * first because the angle limits depend on it. Pose moves hand their checks to BlockPoseCommand.
 * The functions keep no state between calls.
 */
#include "kestrix_gui_core/models/blocks/block_params.h"

#include "kestrix_gui_core/models/arm_joint_limits.h"
#include "kestrix_gui_core/models/blocks/block_param_values.h"
#include "kestrix_gui_core/models/blocks/block_pose_command.h"
#include "kestrix_gui_core/models/speed_mode.h"
#include "kestrix_gui_core/utils/json_value_helpers.h"
#include "kestrix_gui_core/utils/kestrix_exception.h"

#include <cmath>

namespace kestrix::BlockParams {

namespace {

using namespace BlockParamValues;

// The lower bound doubles as the index stored when none is given.
constexpr qint64 kLowestTrajectoryIndex = -1;
constexpr qint64 kHighestTrajectoryIndex = 1000000;
// Compared with QString::size, so it counts UTF-16 code units: a character outside the basic plane
// uses two.
constexpr qsizetype kTrajectoryNameLimit = 256;
constexpr double kWaitLimitSeconds = 3600.0;

const QString kFiniteSuffix = QStringLiteral("必须是有限数值");

QVariant given(const OrderedVariantMap &params, const QString &key)
{
    return params.value(key);
}

double requireFinite(const QVariant &value, const QString &label)
{
    if (const std::optional<double> number = finiteNumber(value)) {
        return *number;
    }
    throw FormatException(label + kFiniteSuffix);
}

// The fallback covers only an absent key; a present value of the wrong kind throws instead of
// quietly turning into the default.
double finiteOr(const OrderedVariantMap &params, const QString &key, double fallback, const QString &label)
{
    const QVariant value = given(params, key);
    return isAbsent(value) ? fallback : requireFinite(value, label);
}

// The joint must already be a valid number, either the default 1 or one that passed jointNumber,
// because it selects the limits. Both limits are themselves allowed.
double jointAngle(const QVariant &value, int joint, const QString &label)
{
    const double angle = requireFinite(value, label);
    const auto [low, high] = armJointLimitRadians(joint);
    if (angle < low || angle > high) {
        throw FormatException(label + QStringLiteral("超出 J%1 的 ").arg(joint) + shortestReal(low) +
                              QStringLiteral(" rad 到 ") + shortestReal(high) + QStringLiteral(" rad 范围"));
    }
    return angle;
}

OrderedVariantMap allJointTargets(const QVariant &value)
{
    const std::optional<OrderedVariantMap> targets = object(value);
    if (!targets || targets->isEmpty()) {
        throw FormatException(QStringLiteral("联动关节目标格式错误"));
    }
    // With more entries than joints, at least one would be invalid or repeated, so the map is
    // refused before any entry is read.
    if (targets->size() > kArmJointCount) {
        throw FormatException(QStringLiteral("联动关节目标数量超过安全上限"));
    }
    OrderedVariantMap normalizedTargets;
    for (const auto &[key, target] : targets->entries()) {
        const int joint = jointNumber(key);
        // Keys are rewritten as plain numbers before the duplicate test, so two spellings that
        // jointNumber reads as the same joint are caught, and the stored map has one form of key.
        const QString jointKey = QString::number(joint);
        if (normalizedTargets.contains(jointKey)) {
            throw FormatException(QStringLiteral("联动关节目标重复: J%1").arg(joint));
        }
        normalizedTargets.insert(jointKey, jointAngle(target, joint, QStringLiteral("J%1 目标").arg(joint)));
    }
    return normalizedTargets;
}

OrderedVariantMap moveJoint(const OrderedVariantMap &params)
{
    const QVariant jointValue = given(params, QStringLiteral("jointId"));
    const int joint = isAbsent(jointValue) ? 1 : jointNumber(jointValue);
    const QVariant positionValue = given(params, QStringLiteral("position"));
    const double position =
        isAbsent(positionValue) ? 0.0 : jointAngle(positionValue, joint, QStringLiteral("关节目标"));
    OrderedVariantMap result{{QStringLiteral("jointId"), joint}, {QStringLiteral("position"), position}};
    const QVariant allJoints = given(params, QStringLiteral("allJoints"));
    // The key is added only when given, so a single-joint block has no "allJoints" at all, not an
    // empty one.
    if (!isAbsent(allJoints)) {
        result.insert(QStringLiteral("allJoints"), QVariant::fromValue(allJointTargets(allJoints)));
    }
    return result;
}

OrderedVariantMap moveToPose(const OrderedVariantMap &params)
{
    // Built only for its checks and then dropped: it throws on a bad number, a near-zero
    // quaternion or an unknown plan mode. The map below keeps the quaternion as given, so 2, 0, 0,
    // 0 stays that way here although the command would hold 1, 0, 0, 0.
    BlockPoseCommand::fromDocumentParams(params);
    const auto number = [&params](const char *key, double fallback) {
        const QVariant value = params.value(QLatin1String(key));
        // Dereferencing relies on the check above having refused every present value that is not
        // finite. The defaults passed here must match those in fromDocumentParams, or the pose
        // checked would differ from the pose stored.
        return isAbsent(value) ? fallback : *finiteNumber(value);
    };
    const QVariant planMode = params.value(QStringLiteral("planMode"));
    return {{QStringLiteral("x"), number("x", 0.0)},
            {QStringLiteral("y"), number("y", 0.0)},
            {QStringLiteral("z"), number("z", 0.2)},
            {QStringLiteral("qw"), number("qw", 1.0)},
            {QStringLiteral("qx"), number("qx", 0.0)},
            {QStringLiteral("qy"), number("qy", 0.0)},
            {QStringLiteral("qz"), number("qz", 0.0)},
            {QStringLiteral("planMode"), isAbsent(planMode) ? QStringLiteral("joint") : planMode.toString()}};
}

OrderedVariantMap gripper(const OrderedVariantMap &params)
{
    const double position = finiteOr(params, QStringLiteral("position"), 0.5, QStringLiteral("夹爪开合比例"));
    // Both ends are allowed. NaN cannot slip past these comparisons because finiteOr has already
    // refused it.
    if (position < 0.0 || position > 1.0) {
        throw FormatException(QStringLiteral("夹爪开合比例必须在 0 到 1 之间"));
    }
    return {{QStringLiteral("position"), position}};
}

OrderedVariantMap wait(const OrderedVariantMap &params)
{
    const double seconds = finiteOr(params, QStringLiteral("seconds"), 1.0, QStringLiteral("等待时长"));
    // Exactly 3600 seconds passes. The error text spells the limit out, so it has to change
    // together with the constant.
    if (seconds < 0.0 || seconds > kWaitLimitSeconds) {
        throw FormatException(QStringLiteral("等待时长必须在 0 到 3600 秒之间"));
    }
    return {{QStringLiteral("seconds"), seconds}};
}

OrderedVariantMap setSpeed(const OrderedVariantMap &params)
{
    const QVariant mode = given(params, QStringLiteral("mode"));
    if (isAbsent(mode)) {
        return {{QStringLiteral("mode"), kSpeedModeNormal}};
    }
    // The type test stops QVariant from converting some other kind of value into text that might
    // match a mode.
    if (mode.typeId() != QMetaType::QString || !speedModes().contains(mode.toString())) {
        throw FormatException(QStringLiteral("不支持的速度模式: ") + quoted(mode));
    }
    return {{QStringLiteral("mode"), mode.toString()}};
}

int trajectoryIndex(const QVariant &value)
{
    if (isAbsent(value)) {
        return static_cast<int>(kLowestTrajectoryIndex);
    }
    std::optional<double> index;
    if (const std::optional<qint64> whole = integer(value)) {
        // A real without a fraction counts as an index, so 3 and 3.0 both give 3 while 3.5 is
        // refused. Huge integers may be rounded as doubles, but they remain far outside the range
        // tested below.
        index = static_cast<double>(*whole);
    } else if (const std::optional<double> real = finiteNumber(value); real && *real == std::round(*real)) {
        index = *real;
    }
    if (!index) {
        throw FormatException(QStringLiteral("轨迹索引格式错误"));
    }
    // Bounding the value first ensures that the cast to int cannot overflow.
    if (*index < kLowestTrajectoryIndex || *index > kHighestTrajectoryIndex) {
        throw FormatException(QStringLiteral("轨迹索引超出允许范围"));
    }
    return static_cast<int>(*index);
}

OrderedVariantMap playTrajectory(const OrderedVariantMap &params)
{
    const int index = trajectoryIndex(given(params, QStringLiteral("trajectoryIndex")));
    const QVariant name = given(params, QStringLiteral("trajectoryName"));
    // The type is tested before the length, so a number is refused and not measured by its text
    // form. An absent name is stored as an empty string.
    if (!isAbsent(name) && (name.typeId() != QMetaType::QString || name.toString().size() > kTrajectoryNameLimit)) {
        throw FormatException(QStringLiteral("轨迹名称格式错误或过长"));
    }
    return {{QStringLiteral("trajectoryName"), isAbsent(name) ? QString() : name.toString()},
            {QStringLiteral("trajectoryIndex"), index}};
}

} // namespace

OrderedVariantMap defaults(BlockType type)
{
    // Running the empty map through the normal rules leaves one source for the defaults and gives
    // them the same key order as checked params.
    return normalized(type, {});
}

OrderedVariantMap normalized(BlockType type, const OrderedVariantMap &params)
{
    switch (type) {
    case BlockType::moveJoint:
        return moveJoint(params);
    case BlockType::moveToPose:
        return moveToPose(params);
    case BlockType::gripper:
        return gripper(params);
    case BlockType::wait:
        return wait(params);
    case BlockType::setSpeed:
        return setSpeed(params);
    case BlockType::playTrajectory:
        return playTrajectory(params);
    // These types hold no params, so whatever was given is dropped. Listing them instead of using
    // a default case lets compilers that check enum switches point out a newly added type.
    case BlockType::zeroGravity:
    case BlockType::backToZero:
    case BlockType::backToInitial:
        break;
    }
    return {};
}

int jointNumber(const QVariant &value)
{
    std::optional<double> number;
    if (const std::optional<qint64> whole = integer(value)) {
        number = static_cast<double>(*whole);
    } else if (const std::optional<double> real = finiteNumber(value); real && *real == std::trunc(*real)) {
        number = *real;
    } else if (value.typeId() == QMetaType::QString) {
        if (const std::optional<qint64> parsed = parseIntegerText(value.toString())) {
            number = static_cast<double>(*parsed);
        }
    }
    // The range is tested on the double, so an enormous value is refused before the int cast could
    // overflow.
    if (!number || *number < 1 || *number > kArmJointCount) {
        throw FormatException(QStringLiteral("关节编号无效: ") + quoted(value));
    }
    return static_cast<int>(*number);
}

} // namespace kestrix::BlockParams

/*
 * Holds a checked target pose and turns it into the JSON of a move command. Params from a document
 * pass through fromDocumentParams, and poses captured from numbers through
 * recordedBlockPoseParams; both end in the constructor, which requires finite positions and scales
 * the quaternion to unit length. Plan modes are translated between their text and enum forms here
 * too. toMoveOnceCommand can therefore rely on the stored pose and checks only its own arguments.
 */
#include "kestrix_gui_core/models/blocks/block_pose_command.h"

#include "kestrix_gui_core/models/blocks/block_param_values.h"
#include "kestrix_gui_core/utils/kestrix_exception.h"

#include <QJsonArray>

#include <cmath>

namespace kestrix {

namespace {

// Below this length a quaternion is treated as zero, since dividing by it would magnify rounding
// noise into an arbitrary orientation.
constexpr double kMinimumQuaternionNorm = 1e-9;

// Matched exactly, so "Joint" is refused. The params rules write the same "joint" text as their
// default, so a change here must be made there as well.
const QString kJointName = QStringLiteral("joint");
const QString kCartesianName = QStringLiteral("cartesian");

void requireFinitePosition(double value, const char *axis)
{
    if (!std::isfinite(value)) {
        throw FormatException(QLatin1String(axis) + QStringLiteral(" 位置必须是有限数值"));
    }
}

// Absent or null gives the fallback, anything else must be a finite number; the key itself opens
// the error text.
double documentNumber(const OrderedVariantMap &params, const QString &key, double fallback)
{
    const QVariant value = params.value(key);
    if (BlockParamValues::isAbsent(value)) {
        return fallback;
    }
    if (const std::optional<double> number = BlockParamValues::finiteNumber(value)) {
        return *number;
    }
    throw FormatException(key + QStringLiteral(" 必须是有限数值"));
}

} // namespace

BlockPoseCommand::BlockPoseCommand(double x, double y, double z, QuaternionRecord orientation, BlockPlanMode planMode)
    : _x(x), _y(y), _z(z), _planMode(planMode)
{
    requireFinitePosition(x, "X");
    requireFinitePosition(y, "Y");
    requireFinitePosition(z, "Z");
    // Plain squares on purpose: a component so large that they overflow is no orientation an arm reports.
    const QuaternionRecord &q = orientation;
    const double norm = std::sqrt(q.qw * q.qw + q.qx * q.qx + q.qy * q.qy + q.qz * q.qz);
    // The finite test is needed beside the comparison because NaN is not less than anything and
    // would otherwise pass. It also catches squares that overflowed to infinity.
    if (!std::isfinite(norm) || norm < kMinimumQuaternionNorm) {
        throw FormatException(QStringLiteral("位姿四元数必须是有限的非零向量"));
    }
    // Scales to unit length: 2, 0, 0, 0 has norm 2 and becomes 1, 0, 0, 0.
    _orientation = {q.qw / norm, q.qx / norm, q.qy / norm, q.qz / norm};
}

BlockPoseCommand BlockPoseCommand::fromDocumentParams(const OrderedVariantMap &params)
{
    const double x = documentNumber(params, QStringLiteral("x"), 0.0);
    const double y = documentNumber(params, QStringLiteral("y"), 0.0);
    const double z = documentNumber(params, QStringLiteral("z"), 0.2);
    // With no quaternion keys the result is the identity rotation. Each component defaults
    // separately, so giving only qx = 1 keeps qw = 1 and yields about 0.707, 0.707, 0, 0 after
    // scaling.
    const double qw = documentNumber(params, QStringLiteral("qw"), 1.0);
    const double qx = documentNumber(params, QStringLiteral("qx"), 0.0);
    const double qy = documentNumber(params, QStringLiteral("qy"), 0.0);
    const double qz = documentNumber(params, QStringLiteral("qz"), 0.0);
    const QVariant planMode = params.value(QStringLiteral("planMode"));
    return BlockPoseCommand(x, y, z, {qw, qx, qy, qz},
                            BlockParamValues::isAbsent(planMode) ? BlockPlanMode::joint : readPlanMode(planMode));
}

BlockPlanMode BlockPoseCommand::readPlanMode(const QVariant &value)
{
    // A value that is not text goes straight to the error, which quotes it as given.
    if (value.typeId() == QMetaType::QString) {
        const QString text = value.toString();
        if (text == kJointName) {
            return BlockPlanMode::joint;
        }
        if (text == kCartesianName) {
            return BlockPlanMode::cartesian;
        }
    }
    throw FormatException(QStringLiteral("未知的位姿规划模式: ") + BlockParamValues::quoted(value));
}

QString BlockPoseCommand::planModeName(BlockPlanMode mode)
{
    return mode == BlockPlanMode::cartesian ? kCartesianName : kJointName;
}

QJsonObject BlockPoseCommand::toMoveOnceCommand(const QString &toolId, double speedScale, int jointControlMode) const
{
    if (toolId.isEmpty()) {
        throw FormatException(QStringLiteral("设备未发布有效 tool_id"));
    }
    // Zero is refused and 1 is allowed; NaN needs the separate test because both comparisons would
    // be false for it.
    if (!std::isfinite(speedScale) || speedScale <= 0.0 || speedScale > 1.0) {
        throw FormatException(QStringLiteral("运动速度比例必须在 (0, 1] 范围内"));
    }
    const bool cartesian = _planMode == BlockPlanMode::cartesian;
    // The orientation array puts the scalar part last, while QuaternionRecord holds it first.
    // Reordering these elements would still compile but command a different rotation.
    const QJsonObject target{
        {QStringLiteral("type"), QStringLiteral("POSE")},
        {QStringLiteral("frame"), QStringLiteral("base")},
        {QStringLiteral("tool_id"), toolId},
        {QStringLiteral("position_m"), QJsonArray{_x, _y, _z}},
        {QStringLiteral("orientation_xyzw"),
         QJsonArray{_orientation.qx, _orientation.qy, _orientation.qz, _orientation.qw}},
    };
    // A Cartesian path fixes the mode at 1 and ignores jointControlMode, which applies to joint
    // paths only.
    const QJsonObject requirements{
        {QStringLiteral("path"), cartesian ? QStringLiteral("CARTESIAN") : QStringLiteral("JOINT")},
        {QStringLiteral("mode"), cartesian ? 1 : jointControlMode},
        {QStringLiteral("speed_scale"), speedScale},
    };
    return {{QStringLiteral("type"), QStringLiteral("move_once")},
            {QStringLiteral("target"), target},
            {QStringLiteral("requirements"), requirements}};
}

// Takes the quaternion before the position, the reverse of the BlockPoseCommand constructor. All
// seven are doubles, so arguments in the wrong order would compile unnoticed.
OrderedVariantMap recordedBlockPoseParams(const OrderedVariantMap &params, double qw, double qx, double qy, double qz,
                                          double x, double y, double z)
{
    const QVariant planMode = params.value(QStringLiteral("planMode"));
    // The command checks the pose and plan mode before anything is copied, so a bad recording
    // throws and yields no params.
    const BlockPoseCommand command(x, y, z, {qw, qx, qy, qz},
                                   BlockParamValues::isAbsent(planMode) ? BlockPlanMode::joint
                                                                        : BlockPoseCommand::readPlanMode(planMode));
    // Starting from a copy keeps the other keys, including planMode, which stays absent if it was
    // absent.
    OrderedVariantMap recorded = params;
    recorded.insert(QStringLiteral("x"), command.x());
    recorded.insert(QStringLiteral("y"), command.y());
    recorded.insert(QStringLiteral("z"), command.z());
    // Read back from the command, so the recorded quaternion is the unit-length one and not the
    // raw arguments.
    recorded.insert(QStringLiteral("qw"), command.orientation().qw);
    recorded.insert(QStringLiteral("qx"), command.orientation().qx);
    recorded.insert(QStringLiteral("qy"), command.orientation().qy);
    recorded.insert(QStringLiteral("qz"), command.orientation().qz);
    return recorded;
}

} // namespace kestrix

/*
 * Turns the loosely typed params of a block into checked numbers, joint numbers and joint angles,
 * and throws when a value cannot be read. Two private readers, one for reals and one for whole
 * numbers, try the `BlockParamValues` conversion first and then trimmed text; the public functions
 * build on them. For a joint move, the targets are read first and then laid over the arm's last
 * reported angles to give a full vector. No state is kept between calls.
 */
#include "kestrix_gui_core/services/blocks/block_execution_params.h"

#include "kestrix_gui_core/models/blocks/block_param_values.h"
#include "kestrix_gui_core/utils/kestrix_exception.h"

#include <QJsonArray>

#include <cmath>
#include <limits>

namespace kestrix::BlockExecutionParams {

namespace {

// Far beyond any motor number; keeps the conversion to int defined.
constexpr double kMaxCanId = 1e6;

std::optional<double> finiteReal(const QVariant &value)
{
    if (const std::optional<double> direct = BlockParamValues::finiteNumber(value)) {
        return direct;
    }
    if (value.typeId() != QMetaType::QString) {
        return std::nullopt;
    }
    bool ok = false;
    const double parsed = value.toString().trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(parsed)) {
        return std::nullopt;
    }
    return parsed;
}

std::optional<qint64> integral(const QVariant &value)
{
    if (const std::optional<qint64> exact = BlockParamValues::integer(value)) {
        return exact;
    }
    if (const std::optional<double> real = BlockParamValues::finiteNumber(value)) {
        // A real counts as whole when it has no fraction: 3.0 gives 3, 3.5 is refused. The bound
        // is tested before the cast, since casting a double outside the target's range is
        // undefined.
        if (std::trunc(*real) != *real || std::abs(*real) > static_cast<double>(std::numeric_limits<int>::max())) {
            return std::nullopt;
        }
        return static_cast<qint64>(*real);
    }
    if (value.typeId() == QMetaType::QString) {
        bool ok = false;
        // Text has to be written as an integer: "3" is accepted, "3.0" is not, although the number
        // 3.0 passes above.
        const qint64 parsed = value.toString().trimmed().toLongLong(&ok);
        if (ok) {
            return parsed;
        }
    }
    return std::nullopt;
}

} // namespace

double number(const OrderedVariantMap &params, const QString &key, double fallback, const QString &label)
{
    const QVariant value = params.value(key);
    if (BlockParamValues::isAbsent(value)) {
        return fallback;
    }
    if (const std::optional<double> real = finiteReal(value)) {
        return *real;
    }
    throw FormatException(label + QStringLiteral(" 必须是有限数值"));
}

int jointId(const QVariant &value)
{
    const std::optional<qint64> joint = integral(value);
    // The range is tested on the 64-bit value, so the narrowing to int below cannot change it.
    if (!joint || *joint < 1 || *joint > kArmJointCount) {
        throw FormatException(QStringLiteral("关节编号无效: ") + BlockParamValues::quoted(value));
    }
    return static_cast<int>(*joint);
}

QMap<int, double> allJointTargets(const OrderedVariantMap &params)
{
    const QVariant value = params.value(QStringLiteral("allJoints"));
    QMap<int, double> targets;
    if (BlockParamValues::isAbsent(value)) {
        return targets;
    }
    const std::optional<OrderedVariantMap> entries = BlockParamValues::object(value);
    if (!entries) {
        throw FormatException(QStringLiteral("联动关节目标格式错误"));
    }
    for (const auto &[key, angle] : entries->entries()) {
        const int joint = jointId(key);
        // The test uses the parsed number because different keys, such as "1" and " 1", can name
        // the same joint.
        if (targets.contains(joint)) {
            throw FormatException(QStringLiteral("联动关节目标重复: J%1").arg(joint));
        }
        const QString label = QStringLiteral("J%1 目标").arg(joint);
        // The angle is wrapped in a one-entry map to reuse `number`; a null angle therefore
        // becomes 0.0.
        targets.insert(joint, number(OrderedVariantMap{{QStringLiteral("v"), angle}}, QStringLiteral("v"), 0.0, label));
    }
    return targets;
}

std::array<double, kArmJointCount> completeJointVector(const std::optional<QJsonObject> &latestState,
                                                       const QMap<int, double> &targets)
{
    QMap<int, double> angles;
    if (latestState) {
        // Unusable elements are passed over. A joint lost this way is noticed by the completeness
        // test below, unless a target supplies its angle.
        for (const QJsonValue &element : latestState->value(QStringLiteral("joints")).toArray()) {
            const QJsonObject joint = element.toObject();
            const QJsonValue canId = joint.value(QStringLiteral("can_id"));
            const QJsonValue position = joint.value(QStringLiteral("position"));
            if (!element.isObject() || !canId.isDouble() || !position.isDouble() ||
                std::trunc(canId.toDouble()) != canId.toDouble() || std::abs(canId.toDouble()) > kMaxCanId) {
                continue;
            }
            angles.insert(static_cast<int>(canId.toDouble()), position.toDouble());
        }
    }
    for (auto target = targets.cbegin(); target != targets.cend(); ++target) {
        angles.insert(target.key(), target.value());
    }
    // Map keys are unique and sorted, so six keys from 1 to 6 can only be 1, 2, 3, 4, 5 and 6. The
    // size is tested first because `firstKey` needs a non-empty map.
    if (angles.size() != kArmJointCount || angles.firstKey() != 1 || angles.lastKey() != kArmJointCount) {
        throw FormatException(QStringLiteral("设备状态未提供完整六轴目标"));
    }
    std::array<double, kArmJointCount> vector{};
    for (int joint = 1; joint <= kArmJointCount; ++joint) {
        vector.at(static_cast<std::size_t>(joint - 1)) = angles.value(joint);
    }
    return vector;
}

} // namespace kestrix::BlockExecutionParams

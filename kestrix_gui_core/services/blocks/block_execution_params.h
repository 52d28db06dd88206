#pragma once

#include "kestrix_gui_core/models/arm_joint_count.h"
#include "kestrix_gui_core/utils/ordered_variant_map.h"

#include <QJsonObject>
#include <QMap>
#include <QString>
#include <QVariant>

#include <array>
#include <optional>

namespace kestrix {

// How the program executor reads a block's params when it runs it. More lenient than the block model on
// purpose: a number may also arrive as text that reads as a real, since a block may come from elsewhere
// than the editor. Each failure is a `FormatException` with the operator's text.
namespace BlockExecutionParams {

// A finite number, or a text that reads as a finite real; the default when absent or null. Else
// "<label> 必须是有限数值".
double number(const OrderedVariantMap &params, const QString &key, double fallback, const QString &label);

// A joint number 1 to 6: an integer, a finite integral real, or a text that reads as an integer. Else
// "关节编号无效: " and the value.
int jointId(const QVariant &value);

// The joint targets of "allJoints" (none when absent or null), by joint number; "联动关节目标格式错误" when
// it is no object, "联动关节目标重复: J<n>" for a joint named twice.
QMap<int, double> allJointTargets(const OrderedVariantMap &params);

// The six joint angles an arm is sent for `targets`: the current angles of the arm's latest state frame
// (each "joints" element with an integer "can_id" and a numeric "position"), overwritten by the targets.
// "设备状态未提供完整六轴目标" unless that names exactly joints 1 to 6.
std::array<double, kArmJointCount> completeJointVector(const std::optional<QJsonObject> &latestState,
                                                       const QMap<int, double> &targets);

} // namespace BlockExecutionParams

} // namespace kestrix

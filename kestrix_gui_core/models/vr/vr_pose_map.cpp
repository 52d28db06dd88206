/*
 * Builds VR poses from arm poses or hand records, writes them out as maps or JSON targets, and
 * computes the pose an end effector takes to follow a hand. The order of quaternion parts needs
 * care: the struct's fields and the positional initialisers here put w first, while Quat's
 * constructor and the orientation_xyzw array put it last.
 */
#include "kestrix_gui_core/models/vr/vr_pose_map.h"

#include "kestrix_gui_core/utils/kestrix_exception.h"

#include <QJsonArray>

namespace kestrix {

namespace {

double numberOr(const QVariantMap &record, const QString &key, double fallback)
{
    const auto found = record.constFind(key);
    // An entry that is present but null counts as absent.
    if (found == record.constEnd() || found->isNull()) {
        return fallback;
    }
    bool ok = false;
    const double value = found->toDouble(&ok);
    const int type = found->typeId();
    const bool numeric = type == QMetaType::Double || type == QMetaType::Float || type == QMetaType::Int ||
                         type == QMetaType::LongLong || type == QMetaType::UInt || type == QMetaType::ULongLong;
    if (!numeric || !ok) {
        throw FormatException(QStringLiteral("Invalid VR hand value: ") + key);
    }
    return value;
}

} // namespace

VrPoseMap VrPoseMap::fromPose(const Pose &pose)
{
    return {pose.x(), pose.y(), pose.z(), pose.qw(), pose.qx(), pose.qy(), pose.qz()};
}

VrPoseMap VrPoseMap::fromHandRecord(const QVariantMap &record)
{
    // Each key falls back on its own: a record with only "x" keeps that x and gets the identity
    // rotation through qw = 1.
    return {numberOr(record, QStringLiteral("x"), 0.0),  numberOr(record, QStringLiteral("y"), 0.0),
            numberOr(record, QStringLiteral("z"), 0.0),  numberOr(record, QStringLiteral("qw"), 1.0),
            numberOr(record, QStringLiteral("qx"), 0.0), numberOr(record, QStringLiteral("qy"), 0.0),
            numberOr(record, QStringLiteral("qz"), 0.0)};
}

QVariantMap VrPoseMap::toVariantMap() const
{
    return {{QStringLiteral("x"), x},   {QStringLiteral("y"), y},   {QStringLiteral("z"), z},
            {QStringLiteral("qw"), qw}, {QStringLiteral("qx"), qx}, {QStringLiteral("qy"), qy},
            {QStringLiteral("qz"), qz}};
}

QJsonObject VrPoseMap::poseTarget(const QString &toolId) const
{
    return {{QStringLiteral("type"), QStringLiteral("POSE")},
            {QStringLiteral("frame"), QStringLiteral("base")},
            {QStringLiteral("tool_id"), toolId},
            {QStringLiteral("position_m"), QJsonArray{x, y, z}},
            {QStringLiteral("orientation_xyzw"), QJsonArray{qx, qy, qz, qw}}};
}

VrPoseMap VrPoseMap::followTarget(const VrPoseMap &hand, const VrPoseMap &zeroHand, const VrPoseMap &zeroEef)
{
    // The order matters, as quaternion products do not commute. With hand equal to zeroHand the
    // first two factors cancel and the result is zeroEef's orientation. Position works by plain
    // differences: hand x 0.30, zeroed at 0.10, moves an end effector zeroed at 0.50 to 0.70.
    const Quat rotation = hand.quat() * zeroHand.quat().inverse() * zeroEef.quat();
    return {zeroEef.x + (hand.x - zeroHand.x),
            zeroEef.y + (hand.y - zeroHand.y),
            zeroEef.z + (hand.z - zeroHand.z),
            rotation.w(),
            rotation.x(),
            rotation.y(),
            rotation.z()};
}

} // namespace kestrix

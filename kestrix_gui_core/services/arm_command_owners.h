#pragma once

#include <QString>

namespace kestrix {

// Names of the command owners on an arm's coordinator. The control session itself belongs to the
// bare prefix; every page or flow acts under the prefix, a colon and its feature word, and releases
// that owner when it closes.
namespace ArmCommandOwners {

inline QString guiPrefix()
{
    return QStringLiteral("kestrix_gui");
}

// The prefix, a colon and a feature word such as "manual_joint" or "shutdown".
inline QString forFeature(const QString &feature)
{
    return guiPrefix() + QLatin1Char(':') + feature;
}

inline QString manualJoint()
{
    return forFeature(QStringLiteral("manual_joint"));
}
inline QString manualPose()
{
    return forFeature(QStringLiteral("manual_pose"));
}
inline QString blockProgram()
{
    return forFeature(QStringLiteral("block_program"));
}
inline QString manual3dGizmo()
{
    return forFeature(QStringLiteral("manual_3d_gizmo"));
}
inline QString customEndEffector()
{
    return forFeature(QStringLiteral("custom_eef"));
}
inline QString shutdown()
{
    return forFeature(QStringLiteral("shutdown"));
}
inline QString disconnect()
{
    return forFeature(QStringLiteral("disconnect"));
}
inline QString otaMaintenance()
{
    return forFeature(QStringLiteral("ota_maintenance"));
}
inline QString trajectoryPose()
{
    return forFeature(QStringLiteral("trajectory_pose"));
}
inline QString trajectoryTeaching()
{
    return forFeature(QStringLiteral("trajectory_teaching"));
}
inline QString assembly()
{
    return forFeature(QStringLiteral("assembly"));
}
inline QString printBedPickup()
{
    return forFeature(QStringLiteral("print_bed_pickup"));
}

} // namespace ArmCommandOwners

} // namespace kestrix

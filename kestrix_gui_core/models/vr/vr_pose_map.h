#pragma once

#include "kestrix_gui_core/models/pose.h"
#include "kestrix_gui_core/utils/quaternion_utils.h"

#include <QJsonObject>
#include <QString>
#include <QVariantMap>

namespace kestrix {

// A pose as VR teleoperation keeps it: position in metres and a unit orientation quaternion, in the
// arm's base frame. Holds a hand pose, the zero poses of a grip and the last pose target sent.
struct VrPoseMap {
    double x = 0.0;
    double y = 0.0;
    double z = 0.0;
    double qw = 1.0;
    double qx = 0.0;
    double qy = 0.0;
    double qz = 0.0;

    static VrPoseMap fromPose(const Pose &pose);
    // "x", "y", "z", "qw", "qx", "qy", "qz" of a hand record; absent entries give the identity at the
    // origin. A value that is not a number throws FormatException naming the key.
    static VrPoseMap fromHandRecord(const QVariantMap &record);

    Quat quat() const { return Quat(qx, qy, qz, qw); }
    QVariantMap toVariantMap() const;
    // The "move_once" target of this pose for the tool the controller advertised.
    QJsonObject poseTarget(const QString &toolId) const;

    // Where the end effector goes when the hand moved from `zeroHand` to `hand`: the same
    // displacement, and the hand's rotation since zeroing applied to the zero end-effector
    // orientation from the left. Not normalised again.
    static VrPoseMap followTarget(const VrPoseMap &hand, const VrPoseMap &zeroHand, const VrPoseMap &zeroEef);

    friend bool operator==(const VrPoseMap &, const VrPoseMap &) = default;
};

} // namespace kestrix

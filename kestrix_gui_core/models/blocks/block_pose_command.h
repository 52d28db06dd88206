#pragma once

#include "kestrix_gui_core/utils/ordered_variant_map.h"
#include "kestrix_gui_core/utils/quaternion_interpolation.h"

#include <QJsonObject>
#include <QString>
#include <QVariant>

namespace kestrix {

// How a pose move reaches its target: planned in joint space, or along a straight Cartesian path.
enum class BlockPlanMode { joint, cartesian };

// The validated end-effector target of a move-to-pose block (metres in the arm's base frame, a unit
// quaternion) and the one place where such a target becomes a "move_once" command. Used by the block
// model to check pose params, by the program executor and by the workstation tasks; it never sends
// anything itself. Every failure is a `FormatException` with the operator's text; nothing is partly built.
class BlockPoseCommand {
public:
    // Checks x, y, z for finiteness and the quaternion for a finite norm of at least 1e-9, then keeps the
    // position as given and the quaternion divided by its norm (the sign kept).
    BlockPoseCommand(double x, double y, double z, QuaternionRecord orientation, BlockPlanMode planMode);

    // Reads "x", "y", "z" (defaults 0, 0, 0.2), "qw", "qx", "qy", "qz" (defaults 1, 0, 0, 0) as finite numbers
    // and "planMode" (default "joint") from a block's params; a missing or null key takes its default.
    static BlockPoseCommand fromDocumentParams(const OrderedVariantMap &params);

    // The plan mode rule: exactly "joint" or "cartesian", anything else refused.
    static BlockPlanMode readPlanMode(const QVariant &value);
    static QString planModeName(BlockPlanMode mode);

    double x() const { return _x; }
    double y() const { return _y; }
    double z() const { return _z; }
    const QuaternionRecord &orientation() const { return _orientation; }
    BlockPlanMode planMode() const { return _planMode; }

    // The "move_once" command for the coordinator. A Cartesian path always goes with mode 1; a joint-planned
    // one with `jointControlMode` (the code of the arm's control mode). Refuses an empty tool id first,
    // then a speed scale that is not finite or outside (0, 1].
    QJsonObject toMoveOnceCommand(const QString &toolId, double speedScale, int jointControlMode = 1) const;

    friend bool operator==(const BlockPoseCommand &, const BlockPoseCommand &) = default;

private:
    double _x;
    double _y;
    double _z;
    QuaternionRecord _orientation;
    BlockPlanMode _planMode;
};

// A copy of a move-to-pose block's params with a pose taken from the arm written into it: every given entry
// kept in its place, "x", "y", "z" set to the position and "qw", "qx", "qy", "qz" to the normalised
// quaternion. The plan mode is checked but neither added nor changed. Refuses what `BlockPoseCommand` refuses.
OrderedVariantMap recordedBlockPoseParams(const OrderedVariantMap &params, double qw, double qx, double qy, double qz,
                                          double x, double y, double z);

} // namespace kestrix

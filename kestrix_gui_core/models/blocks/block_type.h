#pragma once

#include <QList>
#include <QString>

#include <optional>

namespace kestrix {

// What one block of a block program does. The declaration order is the order the editor's palette lists
// the types in; program files name a type by its enumerator name, case-sensitively.
enum class BlockType {
    moveJoint,
    moveToPose,
    gripper,
    wait,
    zeroGravity,
    backToZero,
    backToInitial,
    setSpeed,
    playTrajectory,
};

// Every type in declaration order.
const QList<BlockType> &allBlockTypes();

// The name a program file uses ("moveJoint", ...).
QString blockTypeName(BlockType type);

// The type of that exact name, or none.
std::optional<BlockType> blockTypeFromName(const QString &name);

// The types that move the arm and whose file form therefore declares its units.
bool isMotionBlockType(BlockType type);

} // namespace kestrix

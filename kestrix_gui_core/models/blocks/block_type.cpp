/*
 * Keeps one table of type and name pairs and answers the lookups from it by linear search, so
 * listing, naming and parsing cannot disagree.
 */
#include "kestrix_gui_core/models/blocks/block_type.h"

#include <QLatin1StringView>

#include <array>
#include <utility>

namespace kestrix {

namespace {

// The order here is the order `allBlockTypes` returns, so it has to follow the enum. The size is
// written out: with fewer entries than the size, the rest would be value-initialised pairs, that
// is `moveJoint` with an empty name.
constexpr std::array<std::pair<BlockType, QLatin1StringView>, 9> kNames{{
    {BlockType::moveJoint, QLatin1StringView("moveJoint")},
    {BlockType::moveToPose, QLatin1StringView("moveToPose")},
    {BlockType::gripper, QLatin1StringView("gripper")},
    {BlockType::wait, QLatin1StringView("wait")},
    {BlockType::zeroGravity, QLatin1StringView("zeroGravity")},
    {BlockType::backToZero, QLatin1StringView("backToZero")},
    {BlockType::backToInitial, QLatin1StringView("backToInitial")},
    {BlockType::setSpeed, QLatin1StringView("setSpeed")},
    {BlockType::playTrajectory, QLatin1StringView("playTrajectory")},
}};

} // namespace

const QList<BlockType> &allBlockTypes()
{
    // Built once, on the first call; later calls return a reference to the same list.
    static const QList<BlockType> types = [] {
        QList<BlockType> list;
        for (const auto &[type, name] : kNames) {
            list.append(type);
        }
        return list;
    }();
    return types;
}

QString blockTypeName(BlockType type)
{
    for (const auto &[candidate, name] : kNames) {
        if (candidate == type) {
            return name;
        }
    }
    // Reached only for a value without a table entry; the caller gets a null string, not an error.
    return {};
}

std::optional<BlockType> blockTypeFromName(const QString &name)
{
    for (const auto &[type, candidate] : kNames) {
        if (name == candidate) {
            return type;
        }
    }
    // An unknown name is reported as none, which leaves the choice of error to the caller.
    return std::nullopt;
}

bool isMotionBlockType(BlockType type)
{
    return type == BlockType::moveJoint || type == BlockType::moveToPose;
}

} // namespace kestrix

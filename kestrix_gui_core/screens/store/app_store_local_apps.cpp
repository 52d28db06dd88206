/*
 * Builds three fixed sample programs as plain data. Small helpers make the parameter maps,
 * numbered() turns ordered pairs of type and parameters into blocks, and a lambda adds the common
 * author and time stamps to each program.
 */
#include "kestrix_gui_core/screens/store/app_store_local_apps.h"

#include <utility>

namespace kestrix {

namespace {

// The store search also looks at the author, so typing this text keeps all three programs.
const QString kAuthor = QStringLiteral("本地精选");

// A pose block's given values; the block model completes the orientation.
OrderedVariantMap poseAt(double x, double y, double z, const char *planMode)
{
    return {{QStringLiteral("x"), x},
            {QStringLiteral("y"), y},
            {QStringLiteral("z"), z},
            {QStringLiteral("planMode"), QString::fromLatin1(planMode)}};
}

OrderedVariantMap seconds(double value)
{
    return {{QStringLiteral("seconds"), value}};
}

// Blocks of the given types and params, numbered "1", "2", ... in order.
QList<Block> numbered(const QList<std::pair<BlockType, OrderedVariantMap>> &steps)
{
    QList<Block> blocks;
    for (const auto &[type, params] : steps) {
        // The id is taken from the size before appending: an empty list gives "1", two blocks give
        // "3". Ids are unique within one program and start again in the next.
        blocks.append(Block(QString::number(blocks.size() + 1), type, params));
    }
    return blocks;
}

} // namespace

QList<Program> buildLocalStoreApps()
{
    // Read once, so that the programs share one instant for both of their stamps.
    const IsoDateTime now = IsoDateTime::now();
    const auto program = [&](const char *id, const char *name, const char *description, QList<Block> blocks) {
        // Ids are plain ASCII, but names and descriptions hold Chinese text and must be decoded as
        // UTF-8.
        return Program(QString::fromLatin1(id), QString::fromUtf8(name), kAuthor, std::move(blocks),
                       QString::fromUtf8(description), now, now);
    };
    // Program ids must stay distinct, because openLocalTask takes the first match. Step order sets
    // the block ids: in the first program z goes 0.18, 0.11, then 0.22, with the gripper block "4"
    // and the wait "5" before the last move.
    return {
        program("local_pick_place", "抓取演示", "移动到目标点，闭合夹爪，再抬起并回到上方等待位。",
                numbered({{BlockType::backToInitial, {}},
                          {BlockType::moveToPose, poseAt(0.18, 0.0, 0.18, "joint")},
                          {BlockType::moveToPose, poseAt(0.18, 0.0, 0.11, "joint")},
                          {BlockType::gripper, {{QStringLiteral("position"), 0.0}}},
                          {BlockType::wait, seconds(0.8)},
                          {BlockType::moveToPose, poseAt(0.18, 0.0, 0.22, "joint")}})),
        program("local_cartesian_line", "直线探点", "使用 Cartesian 规划做一次前进、停留、回退的直线探点动作。",
                numbered({{BlockType::setSpeed, {{QStringLiteral("mode"), QStringLiteral("safe")}}},
                          {BlockType::moveToPose, poseAt(0.22, 0.0, 0.18, "cartesian")},
                          {BlockType::wait, seconds(1.0)},
                          {BlockType::moveToPose, poseAt(0.26, 0.0, 0.18, "cartesian")},
                          {BlockType::wait, seconds(1.0)},
                          {BlockType::moveToPose, poseAt(0.22, 0.0, 0.18, "cartesian")}})),
        program("local_reset", "快速归位", "将机械臂回到初始位，再等待一小段时间方便继续操作。",
                numbered({{BlockType::backToInitial, {}}, {BlockType::wait, seconds(1.0)}})),
    };
}

} // namespace kestrix

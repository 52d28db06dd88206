/*
 * Copies the arm's current joint angles or pose, or a newly taught trajectory, into the selected
 * block. The recorders read the state, check that the selected block has the fitting type, change
 * a copy of its params and install the rebuilt block through `_replaceSelected`. Params they don't
 * touch carry over, apart from what `recordedBlockPoseParams` decides for poses. Teaching works in
 * two calls: opening notes the number of saved trajectories, closing compares it with the new
 * number.
 */
#include "kestrix_gui_core/screens/blocks/block_programming_screen.h"

#include "kestrix_gui_core/models/blocks/block_pose_command.h"
#include "kestrix_gui_core/providers/robot_state_providers.h"
#include "kestrix_gui_core/services/trajectory/saved_trajectories_provider.h"
#include "kestrix_gui_core/utils/kestrix_exception.h"

namespace kestrix {

namespace {

const QString kNoMoveJointBlock = QStringLiteral("请先选择一个关节移动积木");

} // namespace

void BlockProgrammingScreenState::_replaceSelected(const Block &block)
{
    if (_selected) {
        updateBlock(*_selected, block);
    }
}

// The pointer leads into the current program's block list, so use it before the program is
// replaced; the callers build their new block from it first.
const Block *BlockProgrammingScreenState::_selectedOfType(BlockType type) const
{
    if (!_selected || *_selected >= _program.blocks().size()) {
        return nullptr;
    }
    const Block &block = _program.blocks().at(*_selected);
    return block.type() == type ? &block : nullptr;
}

void BlockProgrammingScreenState::recordAllJoints()
{
    const JointStates states = _container.read(activeJointStatesProvider);
    if (states.isEmpty()) {
        showSnackBar(QStringLiteral("无法获取当前关节角度"));
        return;
    }
    const Block *block = _selectedOfType(BlockType::moveJoint);
    if (!block) {
        showSnackBar(kNoMoveJointBlock);
        return;
    }
    OrderedVariantMap joints;
    // Joints without a state are left out rather than filled in: if joint 4 is missing, the keys
    // are "1", "2", "3", "5" and "6".
    for (int joint = 1; joint <= 6; ++joint) {
        if (const MotorState *state = states.find(joint)) {
            joints.insert(QString::number(joint), state->position());
        }
    }
    OrderedVariantMap params = block->params();
    // The single-joint params are set as well, to joint 1, with position 0.0 when that joint has
    // no state.
    params.insert(QStringLiteral("jointId"), 1);
    const MotorState *first = states.find(1);
    params.insert(QStringLiteral("position"), first ? first->position() : 0.0);
    params.insert(QStringLiteral("allJoints"), QVariant::fromValue(joints));
    try {
        // The new block is built before `_replaceSelected` is entered, so if `copyWith` throws,
        // the old block stays.
        _replaceSelected(block->copyWith(params));
    } catch (const FormatException &error) {
        showSnackBar(QStringLiteral("当前关节姿态无效：") + error.message());
        return;
    }
    showSnackBar(QStringLiteral("已记录所有关节当前角度"));
}

void BlockProgrammingScreenState::recordJointAngle(int jointId)
{
    const JointStates states = _container.read(activeJointStatesProvider);
    const MotorState *state = states.find(jointId);
    if (!state) {
        showSnackBar(QStringLiteral("无法获取关节%1 当前角度").arg(jointId));
        return;
    }
    const Block *block = _selectedOfType(BlockType::moveJoint);
    if (!block) {
        showSnackBar(kNoMoveJointBlock);
        return;
    }
    OrderedVariantMap params = block->params();
    // A block that recorded all joints before would otherwise keep those angles beside the new
    // single one.
    params.remove(QStringLiteral("allJoints"));
    params.insert(QStringLiteral("jointId"), jointId);
    params.insert(QStringLiteral("position"), state->position());
    try {
        _replaceSelected(block->copyWith(params));
    } catch (const FormatException &error) {
        // The operator pressed a button; a silent refusal would look like a recording that worked.
        showSnackBar(QStringLiteral("当前关节姿态无效：") + error.message());
        return;
    }
    showSnackBar(QStringLiteral("已记录J%1 当前角度").arg(jointId));
}

void BlockProgrammingScreenState::recordCurrentPose()
{
    const std::optional<Pose> pose = _container.read(activeEndEffectorPoseProvider);
    if (!pose) {
        showSnackBar(QStringLiteral("无法获取当前位姿"));
        return;
    }
    const Block *block = _selectedOfType(BlockType::moveToPose);
    if (!block) {
        showSnackBar(QStringLiteral("请先选择一个位姿移动积木"));
        return;
    }
    try {
        // The arguments are positional: orientation first, starting with w, then the position.
        const OrderedVariantMap params = recordedBlockPoseParams(block->params(), pose->qw(), pose->qx(), pose->qy(),
                                                                 pose->qz(), pose->x(), pose->y(), pose->z());
        _replaceSelected(block->copyWith(params));
    } catch (const FormatException &error) {
        showSnackBar(QStringLiteral("当前位姿无效：") + error.message());
        return;
    }
    showSnackBar(QStringLiteral("已记录当前位姿"));
}

void BlockProgrammingScreenState::openTrajectoryTeaching()
{
    if (_teachingCountBefore) {
        return;
    }
    // The count doubles as the open flag, so 0 saved trajectories still differs from a closed
    // page.
    _teachingCountBefore = _container.read(savedTrajectoriesProvider).size();
    emit dialogsChanged();
}

void BlockProgrammingScreenState::trajectoryTeachingClosed()
{
    if (!_teachingCountBefore) {
        return;
    }
    const qsizetype before = *_teachingCountBefore;
    _teachingCountBefore.reset();
    emit dialogsChanged();
    const QList<JointTrajectoryDocument> trajectories = _container.read(savedTrajectoriesProvider);
    const Block *block = _selectedOfType(BlockType::playTrajectory);
    // Relies on new trajectories being added at the end: from 3 to 4, index 3 is chosen; from 3 to
    // 5, index 4. An equal or smaller count leaves the block alone.
    if (!block || trajectories.isEmpty() || trajectories.size() <= before) {
        return;
    }
    const QString name = trajectories.last().name;
    OrderedVariantMap params = block->params();
    params.insert(QStringLiteral("trajectoryIndex"), static_cast<int>(trajectories.size() - 1));
    params.insert(QStringLiteral("trajectoryName"), name);
    try {
        _replaceSelected(block->copyWith(params));
    } catch (const FormatException &) {
        // The block keeps its former choice, and no notice claims a selection.
        return;
    }
    showSnackBar(QStringLiteral("已选中新录制的轨迹：") + name);
}

} // namespace kestrix

/*
 * Keeps the program edited on the block page, its selection and the texts and palette that the
 * view shows. Adding, deleting, updating and reordering copy the block list, change the copy and
 * pass it to _install, which replaces the program, refreshes the row model and then signals.
 * Device configuration and the active command coordinator are followed through container
 * subscriptions. On destruction, control of the arm is handed to a task that outlives the page.
 */
#include "kestrix_gui_core/screens/blocks/block_programming_screen.h"

#include "kestrix_gui_core/diagnostics/app_log_providers.h"
#include "kestrix_gui_core/models/blocks/block_pose_command.h"
#include "kestrix_gui_core/providers/provider_scope.h"
#include "kestrix_gui_core/providers/robot_state_providers.h"
#include "kestrix_gui_core/screens/blocks/block_ui.h"
#include "kestrix_gui_core/services/arm_command_coordinator.h"
#include "kestrix_gui_core/services/arm_command_coordinator_providers.h"
#include "kestrix_gui_core/services/blocks/gravity_compensation_session.h"
#include "kestrix_gui_core/services/blocks/program_executor.h"
#include "kestrix_gui_core/services/robot_device_config_providers.h"
#include "kestrix_gui_core/utils/guarded_zone.h"
#include "kestrix_gui_core/widgets/diagnostic_snack_bar.h"

#include <QDateTime>
#include <QVariantMap>

namespace kestrix {

namespace {

bool hasGripper(const DeviceConfig &config)
{
    return config.endEffectorType() == EndEffectorType::gripper;
}

} // namespace

BlockProgrammingScreenState::BlockProgrammingScreenState(QObject *parent)
    : BlockProgrammingScreenState(ProviderScope::requireContainer(), std::nullopt, parent)
{
}

BlockProgrammingScreenState::BlockProgrammingScreenState(ProviderContainer &container,
                                                         std::optional<Program> initialProgram, QObject *parent)
    : QObject(parent), _container(container), _program(initialProgram ? *initialProgram : newProgram())
{
    _nameText = _program.name();
    _authorText = _program.author();
    _descriptionText = _program.description().value_or(QString());
    _hasGripper = hasGripper(container.read(deviceConfigProvider));
    _coordinator = container.read(activeArmCommandCoordinatorProvider);
    _subscriptions.push_back(container.listen(deviceConfigProvider, [this](const DeviceConfig &config) {
        // Other configuration changes leave the palette as it is, so only a gripper that appears
        // or disappears is signalled.
        if (hasGripper(config) != _hasGripper) {
            _hasGripper = hasGripper(config);
            emit paletteChanged();
        }
    }));
    _subscriptions.push_back(
        container.listen(activeArmCommandCoordinatorProvider, [this](ArmCommandCoordinator *coordinator) {
            _coordinator = coordinator;
            emit coordinatorChanged();
        }));
    _refreshRows();
}

BlockProgrammingScreenState::~BlockProgrammingScreenState()
{
    // The callbacks capture `this`, so they are dropped before the teardown starts.
    _subscriptions.clear();
    if (_executor || _gravitySession || _coordinator) {
        // Runs on after the page: an arm left moving or in zero gravity would have nobody to stop it.
        startGuarded(_disposeControl(std::move(_executor), _coordinator, std::move(_gravitySession),
                                     _container.read(appLogServiceProvider)));
    }
}

Program BlockProgrammingScreenState::newProgram()
{
    return Program(QString::number(QDateTime::currentMSecsSinceEpoch()), QStringLiteral("新程序"),
                   QStringLiteral("Anonymous"));
}

QVariantList BlockProgrammingScreenState::paletteItems() const
{
    QVariantList items;
    for (const BlockType type : allBlockTypes()) {
        // A device without a gripper is not offered the gripper block; blocks of that type already
        // in the program stay.
        if (type == BlockType::gripper && !_hasGripper) {
            continue;
        }
        // The type entry holds the name that addBlock(const QString &) looks up to get the
        // BlockType back.
        items.append(QVariantMap{{"type", blockTypeName(type)},
                                 {"label", BlockUi::label(type)},
                                 {"icon", BlockUi::icon(type)},
                                 {"color", BlockUi::typeColor(type)},
                                 {"key", QStringLiteral("blocks.add.") + blockTypeName(type)}});
    }
    return items;
}

bool BlockProgrammingScreenState::hasCoordinator() const
{
    return _coordinator != nullptr;
}

ArmCommandCoordinator *BlockProgrammingScreenState::coordinator() const
{
    return _coordinator;
}

QString BlockProgrammingScreenState::blockCountText() const
{
    return QStringLiteral("%1 个积木").arg(blockCount());
}

QString BlockProgrammingScreenState::selectedTypeLabel() const
{
    // The position is checked as well, so a selection beyond the end of the list yields an empty
    // label.
    if (!_selected || *_selected >= _program.blocks().size()) {
        return {};
    }
    return BlockUi::label(_program.blocks().at(*_selected).type());
}

void BlockProgrammingScreenState::setNameText(const QString &text)
{
    if (text != _nameText) {
        _nameText = text;
        emit nameTextChanged();
    }
}

QString BlockProgrammingScreenState::_newBlockId() const
{
    // Two blocks added within one millisecond would share an id, and with it their canvas row and keys.
    qint64 millis = QDateTime::currentMSecsSinceEpoch();
    // Checks the current program only, so ids are unique within it: with 1000 and 1001 taken at
    // time 1000, the result is 1002.
    const auto taken = [this](const QString &id) {
        return std::any_of(_program.blocks().cbegin(), _program.blocks().cend(),
                           [&](const Block &block) { return block.id() == id; });
    };
    while (taken(QString::number(millis))) {
        ++millis;
    }
    return QString::number(millis);
}

void BlockProgrammingScreenState::addBlock(BlockType type)
{
    OrderedVariantMap params = Block::getDefaultParams(type);
    // A pose block starts from the arm's present end-effector pose. When none is known, the type's
    // defaults remain.
    if (type == BlockType::moveToPose) {
        if (const std::optional<Pose> pose = _container.read(activeEndEffectorPoseProvider)) {
            params = recordedBlockPoseParams(params, pose->qw(), pose->qx(), pose->qy(), pose->qz(), pose->x(),
                                             pose->y(), pose->z());
        }
    }
    QList<Block> blocks = _program.blocks();
    blocks.append(Block(_newBlockId(), type, params));
    const auto selected = static_cast<int>(blocks.size()) - 1;
    _install(std::move(blocks), selected);
}

void BlockProgrammingScreenState::addBlock(const QString &typeName)
{
    if (const std::optional<BlockType> type = blockTypeFromName(typeName)) {
        addBlock(*type);
    }
}

void BlockProgrammingScreenState::deleteBlock(int position)
{
    if (position < 0 || position >= _program.blocks().size()) {
        return;
    }
    QList<Block> blocks = _program.blocks();
    blocks.removeAt(position);
    // Positions behind the removed block shift down by one, so the old selection could point at
    // another block; it is cleared.
    _install(std::move(blocks), std::nullopt);
}

void BlockProgrammingScreenState::deleteSelectedBlock()
{
    if (_selected) {
        deleteBlock(*_selected);
    }
}

void BlockProgrammingScreenState::updateBlock(int position, const Block &block)
{
    if (position < 0 || position >= _program.blocks().size()) {
        return;
    }
    QList<Block> blocks = _program.blocks();
    blocks[position] = block;
    // Replacing in place moves no block, so the selected position stays valid.
    _install(std::move(blocks), _selected);
}

void BlockProgrammingScreenState::reorderBlocks(int from, int to)
{
    const qsizetype count = _program.blocks().size();
    if (from < 0 || from >= count || to < 0 || to >= count) {
        return;
    }
    QList<Block> blocks = _program.blocks();
    // `to` is the final position, counted after the block was taken out: moving 0 to 2 in a,b,c,d
    // gives b,c,a,d. The last valid value, count - 1, appends.
    blocks.insert(to, blocks.takeAt(from));
    _install(std::move(blocks), to);
}

void BlockProgrammingScreenState::selectBlock(int position)
{
    if (position >= 0 && position < _program.blocks().size()) {
        _setSelected(position);
    }
}

void BlockProgrammingScreenState::showSnackBar(const QString &text)
{
    // Waiting notices are dropped first, so the new text does not queue behind them.
    while (_messenger.queuedCount() > 0) {
        _messenger.removeCurrentSnackBar();
    }
    showDiagnosticNotice(_messenger, kNoticeFamily, text, kNoticeDuration);
}

void BlockProgrammingScreenState::_install(QList<Block> blocks, std::optional<int> selected)
{
    _program = _program.copyWith(ProgramChanges{.blocks = std::move(blocks)});
    _selected = selected;
    // The row model is updated before the signals, so a handler reading it sees the new program.
    // selectionChanged goes out even for an unchanged index, because a different block may now sit
    // there.
    _refreshRows();
    emit programChanged();
    emit selectionChanged();
}

void BlockProgrammingScreenState::_setSelected(std::optional<int> selected)
{
    if (selected == _selected) {
        return;
    }
    _selected = selected;
    // The row model keeps its own copy of the selection, so it must be told too.
    _refreshRows();
    emit selectionChanged();
}

void BlockProgrammingScreenState::_refreshRows()
{
    // `_blocks` is the row model here, not the program's list. It also takes _running, so a change
    // of that flag shows in the rows only after this call.
    _blocks.show(_program.blocks(), selectedIndex(), _running);
}

} // namespace kestrix

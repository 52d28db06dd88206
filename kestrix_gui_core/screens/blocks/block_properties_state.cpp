/*
 * Turns the selected program block into the values its editors show, and turns edits back into a
 * changed block. The page's program and selection signals both lead to _follow, which re-reads the
 * block, swaps the provider subscription when the block's type changes and then tells the bindings
 * to read again. The getters work from the block as it stands at the call; only the arm texts and
 * the trajectory list are cached. Each edit copies the block's params, changes the copy and passes
 * through _apply to the page, whose signals bring the new block back through _follow.
 */
#include "kestrix_gui_core/screens/blocks/block_properties_state.h"

#include "kestrix_gui_core/providers/robot_state_providers.h"
#include "kestrix_gui_core/screens/blocks/block_programming_screen.h"
#include "kestrix_gui_core/services/trajectory/saved_trajectories_provider.h"
#include "kestrix_gui_core/utils/kestrix_exception.h"

#include <cmath>

namespace kestrix {

namespace {

// While this key holds entries a joint block describes a whole pose, so the single-joint edits
// below remove it.
const QString kAllJoints = QStringLiteral("allJoints");

QString threeDecimals(double value)
{
    // Fixed notation, so -0.5 reads "-0.500" and nearby values keep the same number of decimals
    // while the arm moves.
    return QString::number(value, 'f', 3);
}

// What an editor shows for a key the block does not store.
QVariant shownValue(BlockType type, const QString &key)
{
    static const QHash<QString, QVariant> joint{{"jointId", 1}, {"position", 0.0}};
    static const QHash<QString, QVariant> pose{{"x", 0.0}, {"y", 0.0}, {"z", 0.2}, {"planMode", "joint"}};
    switch (type) {
    case BlockType::moveJoint:
        return joint.value(key);
    case BlockType::moveToPose:
        return pose.value(key);
    case BlockType::gripper:
        return key == QLatin1String("position") ? QVariant(0.5) : QVariant();
    case BlockType::wait:
        return key == QLatin1String("seconds") ? QVariant(1.0) : QVariant();
    case BlockType::setSpeed:
        return key == QLatin1String("mode") ? QVariant(QStringLiteral("normal")) : QVariant();
    // The remaining types have no parameter shown this way. A trajectory block is among them: its
    // choice is published through trajectoryIndex instead.
    default:
        return {};
    }
}

// The union of the keys shownValue answers for. A key added there stays invisible to params()
// until it is listed here too; "position" serves both joint and gripper blocks.
const QStringList kShownKeys{"jointId", "position", "x", "y", "z", "planMode", "seconds", "mode"};

} // namespace

std::optional<int> resolveSelectedTrajectoryIndex(const OrderedVariantMap &params,
                                                  const QList<JointTrajectoryDocument> &trajectories)
{
    // An absent key yields an invalid variant, whose conversion fails, so the lookup goes on to
    // the name.
    const QVariant index = params.value(QStringLiteral("trajectoryIndex"));
    bool isInteger = false;
    const qlonglong position = index.toLongLong(&isInteger);
    const bool integral =
        isInteger && (index.typeId() != QMetaType::Double || std::floor(index.toDouble()) == position);
    // The range is checked in 64 bits, before the cast to int. With three trajectories a stored
    // index of 5 fails here, and the name "B" can still lead to position 1.
    if (index.isValid() && integral && position >= 0 && position < trajectories.size()) {
        return static_cast<int>(position);
    }
    const QString name = params.value(QStringLiteral("trajectoryName")).toString();
    // Without this test a block that stores no name would match a trajectory whose own name is
    // empty.
    if (!name.isEmpty()) {
        for (qsizetype at = 0; at < trajectories.size(); ++at) {
            if (trajectories.at(at).name == name) {
                return static_cast<int>(at);
            }
        }
    }
    return std::nullopt;
}

BlockPropertiesState::BlockPropertiesState(QObject *parent) : QObject(parent) {}

BlockPropertiesState::~BlockPropertiesState() = default;

void BlockPropertiesState::setPageState(BlockProgrammingScreenState *page)
{
    if (page == _page) {
        return;
    }
    // The old page must be let go before _page changes, or its signals would go on driving
    // _follow. On the first call the handles are empty and disconnecting them does nothing.
    disconnect(_programConnection);
    disconnect(_selectionConnection);
    _page = page;
    if (_page) {
        _programConnection =
            connect(_page, &BlockProgrammingScreenState::programChanged, this, &BlockPropertiesState::_follow);
        _selectionConnection =
            connect(_page, &BlockProgrammingScreenState::selectionChanged, this, &BlockPropertiesState::_follow);
    }
    emit pageStateChanged();
    // Runs for a null page too, so that the bindings drop the values of the previous block.
    _follow();
}

// Returns a copy, so callers can change its params without touching the program. The selection may
// briefly point past the end, for example index 3 once only three blocks are left, and that counts
// as no selection.
std::optional<Block> BlockPropertiesState::_block() const
{
    if (!_page || !_page->selectedBlock() || *_page->selectedBlock() >= _page->program().blocks().size()) {
        return std::nullopt;
    }
    return _page->program().blocks().at(*_page->selectedBlock());
}

void BlockPropertiesState::_follow()
{
    const std::optional<Block> block = _block();
    const std::optional<BlockType> type = block ? std::optional<BlockType>(block->type()) : std::nullopt;
    // Both sides are optional, so losing the selection also counts as a change of type. Edits
    // within one type keep the subscription, which avoids subscribing again on each slider step.
    if (type != _watchedType) {
        _watchedType = type;
        // Cleared before the new one is added, so the vector holds one subscription at most.
        _subscriptions.clear();
        if (_page && type == BlockType::moveJoint) {
            _subscriptions.push_back(
                _page->container().listen(activeJointStatesProvider, [this](const JointStates &) { _readArm(); }));
        } else if (_page && type == BlockType::moveToPose) {
            _subscriptions.push_back(_page->container().listen(activeEndEffectorPoseProvider,
                                                               [this](const std::optional<Pose> &) { _readArm(); }));
        } else if (_page && type == BlockType::playTrajectory) {
            // Read at once so that the list is filled before the signals below are sent; the
            // listener then keeps it current.
            _trajectories = _page->container().read(savedTrajectoriesProvider);
            _subscriptions.push_back(_page->container().listen(
                savedTrajectoriesProvider, [this](const QList<JointTrajectoryDocument> &trajectories) {
                    _trajectories = trajectories;
                    emit trajectoriesChanged();
                }));
        }
        // Also needed for types that show no arm values: both lists come out empty, which clears
        // the texts of the previous block.
        _readArm();
    }
    emit blockChanged();
    // trajectoryIndex depends on the block's params but notifies through this signal, so it must
    // be sent even when the saved list has not changed.
    emit trajectoriesChanged();
}

void BlockPropertiesState::_readArm()
{
    QStringList joints;
    QStringList pose;
    if (_page && _watchedType == BlockType::moveJoint) {
        const JointStates states = _page->container().read(activeJointStatesProvider);
        // One entry is added per joint whether or not it is reported, so entry n - 1 is always
        // joint n.
        for (int joint = 1; joint <= 6; ++joint) {
            const MotorState *state = states.find(joint);
            joints.append(state ? threeDecimals(state->position()) : QStringLiteral("--"));
        }
    }
    if (_page && _watchedType == BlockType::moveToPose) {
        const std::optional<Pose> current = _page->container().read(activeEndEffectorPoseProvider);
        // The zeros only keep the list at three entries when there is no pose; the loop then
        // writes "--" and never shows them.
        for (const double value :
             {current ? current->x() : 0.0, current ? current->y() : 0.0, current ? current->z() : 0.0}) {
            pose.append(current ? threeDecimals(value) : QStringLiteral("--"));
        }
    }
    // Compares the rounded texts, so a move from 0.12341 to 0.12344 sends no signal, as both read
    // "0.123".
    if (joints != _jointAngleTexts || pose != _poseTexts) {
        _jointAngleTexts = joints;
        _poseTexts = pose;
        emit armChanged();
    }
}

QString BlockPropertiesState::typeName() const
{
    const std::optional<Block> block = _block();
    return block ? blockTypeName(block->type()) : QString();
}

// A stored value is passed on as it is, and the fallback fills only absent keys. A pose block
// storing just x = 0.3 gives x 0.3, y 0.0, z 0.2 and planMode "joint".
QVariantMap BlockPropertiesState::params() const
{
    const std::optional<Block> block = _block();
    if (!block) {
        return {};
    }
    QVariantMap shown;
    for (const QString &key : kShownKeys) {
        const QVariant fallback = shownValue(block->type(), key);
        if (fallback.isValid()) {
            shown.insert(key, block->params().value(key, fallback));
        }
    }
    return shown;
}

int BlockPropertiesState::allJointsCount() const
{
    const std::optional<Block> block = _block();
    if (!block || block->type() != BlockType::moveJoint) {
        return 0;
    }
    // A missing "allJoints" converts to an empty map and so counts as 0.
    return static_cast<int>(block->params().value(kAllJoints).value<OrderedVariantMap>().size());
}

QString BlockPropertiesState::gripperPercentText() const
{
    // Goes through params() to share its fallback: an unset gripper reads "50%". Truncation makes
    // 0.29 read "28%", the same as the block's summary on the canvas.
    const double position = params().value(QStringLiteral("position"), 0.5).toDouble();
    return QString::number(static_cast<qint64>(std::trunc(position * 100))) + QLatin1Char('%');
}

QStringList BlockPropertiesState::trajectoryItems() const
{
    QStringList items;
    // _trajectories keeps its last content after another type is selected, so the type decides
    // whether it is shown.
    if (_watchedType != BlockType::playTrajectory) {
        return items;
    }
    for (const JointTrajectoryDocument &trajectory : _trajectories) {
        items.append(QStringLiteral("%1 (%2 点)").arg(trajectory.name).arg(trajectory.points.size()));
    }
    return items;
}

int BlockPropertiesState::trajectoryIndex() const
{
    const std::optional<Block> block = _block();
    if (!block || block->type() != BlockType::playTrajectory) {
        return -1;
    }
    // Resolved against the same list that trajectoryItems shows, so the result is a position among
    // those items.
    return resolveSelectedTrajectoryIndex(block->params(), _trajectories).value_or(-1);
}

// A block from _block() implies a live page and a valid selection, which is why both are
// dereferenced without a further test. After a successful update nothing is emitted here; the
// refresh relies on the page's own signals.
void BlockPropertiesState::_apply(OrderedVariantMap params)
{
    const std::optional<Block> block = _block();
    if (!block) {
        return;
    }
    try {
        _page->updateBlock(*_page->selectedBlock(), block->copyWith(params));
    } catch (const FormatException &) {
        // Dropped: the editors go on showing the stored value, which is what the block keeps.
        emit blockChanged();
    }
}

void BlockPropertiesState::chooseJoint(int jointId)
{
    if (const std::optional<Block> block = _block()) {
        OrderedVariantMap params = block->params();
        // Has to go, since a filled "allJoints" takes precedence over "jointId" in the block's
        // summary.
        params.remove(kAllJoints);
        params.insert(QStringLiteral("jointId"), jointId);
        _apply(std::move(params));
    }
}

void BlockPropertiesState::setJointTarget(double position)
{
    if (const std::optional<Block> block = _block()) {
        OrderedVariantMap params = block->params();
        params.remove(kAllJoints);
        params.insert(QStringLiteral("position"), position);
        _apply(std::move(params));
    }
}

// Leaves "allJoints" in place, so joint blocks are edited through chooseJoint and setJointTarget.
// The value is not checked here; a refusal surfaces in _apply.
void BlockPropertiesState::setParam(const QString &key, const QVariant &value)
{
    if (const std::optional<Block> block = _block()) {
        OrderedVariantMap params = block->params();
        params.insert(key, value);
        _apply(std::move(params));
    }
}

void BlockPropertiesState::chooseTrajectory(int position)
{
    const std::optional<Block> block = _block();
    if (!block || position < 0 || position >= _trajectories.size()) {
        return;
    }
    OrderedVariantMap params = block->params();
    params.insert(QStringLiteral("trajectoryIndex"), position);
    // The name is stored beside the index so that the choice can outlive a shorter list. If "A"
    // was saved at index 4 and the list shrinks to two with "A" first, the index fails and the
    // name resolves to 0. The canvas summary also shows this name.
    params.insert(QStringLiteral("trajectoryName"), _trajectories.at(position).name);
    _apply(std::move(params));
}

} // namespace kestrix

// The arm-model half of PointCloudSceneViewState: the selected arm's model at the base of the clouds, kept in step
// with the device configuration, its mount, its measured joints and its gripper opening.
#include "kestrix_gui_core/widgets/point_cloud_scene_view.h"

#include "kestrix_gui_core/providers/robot_state_providers.h"
#include "kestrix_gui_core/rendering/scene_view.h"
#include "kestrix_gui_core/scene/arm_mount_visual_pose.h"
#include "kestrix_gui_core/scene/arm_scene_model.h"
#include "kestrix_gui_core/scene/gltf_loader.h"
#include "kestrix_gui_core/scene/group.h"
#include "kestrix_gui_core/scene/mesh.h"
#include "kestrix_gui_core/scene/scene.h"
#include "kestrix_gui_core/scene/scene_tree_clone.h"
#include "kestrix_gui_core/services/arm_scene_model_loader.h"
#include "kestrix_gui_core/services/robot_device_config_providers.h"
#include "kestrix_gui_core/utils/guarded_zone.h"

namespace kestrix {

namespace {

// Marks the installed root: _installArmModel gives it this name and armModelsInScene counts the
// scene's children that carry it.
const QString kArmModelRootName = QStringLiteral("point_cloud_arm_model");

// Dark and translucent, so that the clouds stay visible through the arm.
std::shared_ptr<Material> armModelMaterial()
{
    auto material = Material::basic(QColor(0x11, 0x18, 0x27));
    material->transparent = true;
    material->opacity = 0.38;
    // Without depth writes the translucent arm does not fill the depth buffer, so whatever is
    // drawn behind it later is not cut away.
    material->depthWrite = false;
    material->side = MaterialSide::front;
    return material;
}

// Rethrows the stored exception to pick its text by type. The first matching handler wins, so the
// handlers run from the most specific type to the catch-all; the caller puts kArmModelFailedPrefix
// in front.
QString describeModelError(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const GltfLoadException &failure) {
        return QStringLiteral("模型文件错误: ") + failure.message();
    } catch (const KestrixException &failure) {
        return failure.message();
    } catch (const std::exception &failure) {
        return QStringLiteral("错误: ") + displayErrorText(failure);
    } catch (...) {
        return QStringLiteral("未知错误");
    }
}

QString number(double value)
{
    // 17 significant digits tell any two different doubles apart, so a tiny change of an axis
    // still changes the key; 0.1 becomes 0.10000000000000001.
    return QString::number(value, 'g', 17);
}

} // namespace

QString PointCloudSceneViewState::_armModelConfigKey(const std::optional<GripperVisualSpec> &spec,
                                                     const QString &assetPath)
{
    if (!spec) {
        return assetPath;
    }
    // Ten parts in a fixed order, for example "a.glb|L|R|1|0|0|-1|0|0|0.5" for jaws L and R that
    // move along +X and -X.
    return QStringList{assetPath,
                       spec->leftJawNodeName,
                       spec->rightJawNodeName,
                       number(spec->leftJawAxis.x),
                       number(spec->leftJawAxis.y),
                       number(spec->leftJawAxis.z),
                       number(spec->rightJawAxis.x),
                       number(spec->rightJawAxis.y),
                       number(spec->rightJawAxis.z),
                       number(spec->jawTravelMeters)}
        .join(QLatin1Char('|'));
}

int PointCloudSceneViewState::armModelsInScene() const
{
    int count = 0;
    if (_renderer && _renderer->scene()) {
        // Looks at direct children of the scene only, which is where _installArmModel adds the
        // root.
        for (const SceneNode *child : _renderer->scene()->children()) {
            count += child->name() == kArmModelRootName ? 1 : 0;
        }
    }
    return count;
}

void PointCloudSceneViewState::_followArmState()
{
    // Without a container there is nothing to follow; _buildArmModel and _applyArmModelPose return
    // early for the same reason.
    if (!_container) {
        return;
    }
    // The model's pose is read on every drawn frame; a new measurement asks for one.
    const auto tick = [this](const auto &) {
        if (_armModelRoot && _renderer) {
            _renderer->requestTick();
        }
    };
    // The std::function wrapper fixes the argument type of the generic lambda, which lets one tick
    // serve both providers.
    _subscriptions.push_back(
        _container->listen(activeJointStatesProvider, std::function<void(const JointStates &)>(tick)));
    _subscriptions.push_back(
        _container->listen(activeGripperStateProvider, std::function<void(const std::optional<MotorState> &)>(tick)));
    // A new configuration may need another model, which the build finds out, or only another mount
    // angle or jaw travel, which the next drawn frame picks up; hence both requests.
    _subscriptions.push_back(_container->listen(deviceConfigProvider, [this](const DeviceConfig &) {
        _requestBuild();
        if (_armModelRoot && _renderer) {
            _renderer->requestTick();
        }
    }));
}

// Compares what should be shown with what is there: switched on, it hands the current
// configuration to the sync; switched off, it schedules the removal of a shown or still loading
// model.
void PointCloudSceneViewState::_buildArmModel()
{
    if (!_container) {
        return;
    }
    if (_showArmModel) {
        const DeviceConfig config = _container->read(deviceConfigProvider);
        _syncArmModelConfiguration(gripperVisualSpecForDeviceConfig(config), resolveArmModelAssetPath(config));
        return;
    }
    // The flag keeps repeated builds before the frame ends from queueing the removal more than
    // once.
    if ((_armModelRoot || _pendingArmLoad) && !_armDisposeScheduled) {
        _armDisposeScheduled = true;
        _afterFrame([this] {
            _armDisposeScheduled = false;
            // The switch may have been turned on again while the step waited; the model then
            // stays.
            if (_showArmModel) {
                return;
            }
            // A load still running is dropped too: the model must not come back once switched off.
            ++_armLoadGeneration;
            _pendingArmLoad.reset();
            _disposeArmModel();
            _requestBuild();
        });
    }
}

// Decides whether a load is needed at all. It may be called on every build, because a shown,
// pending, failed or already scheduled configuration returns without doing anything.
void PointCloudSceneViewState::_syncArmModelConfiguration(const std::optional<GripperVisualSpec> &spec,
                                                          const QString &assetPath)
{
    const QString key = _armModelConfigKey(spec, assetPath);
    // The model pointer is checked along with the keys, so a matching key alone never counts as a
    // shown model.
    if (_loadedArmAssetPath == assetPath && _loadedArmConfigKey == key && _armModelRoot) {
        return;
    }
    // A load of this configuration is on its way already, or failed and shows its failure.
    if (_pendingArmLoad && _pendingArmLoad->first == assetPath && _pendingArmLoad->second == key) {
        return;
    }
    if (_failedArmConfigKey == key) {
        return;
    }
    // One scheduled step is enough even if the configuration changes again meanwhile, since the
    // step reads the configuration itself when it runs.
    if (_armSyncScheduled) {
        return;
    }
    _armSyncScheduled = true;
    _afterFrame([this] {
        _armSyncScheduled = false;
        if (!_showArmModel || !_container) {
            return;
        }
        // The configuration of this moment: a newer one may have arrived since the build.
        const DeviceConfig config = _container->read(deviceConfigProvider);
        _startArmModelLoad(gripperVisualSpecForDeviceConfig(config), resolveArmModelAssetPath(config));
    });
}

void PointCloudSceneViewState::_startArmModelLoad(std::optional<GripperVisualSpec> spec, QString assetPath, bool force)
{
    // The coroutine takes its arguments by value, so they stay alive in its frame after this call
    // has returned.
    startGuarded(_loadOrReloadArmModel(std::move(spec), std::move(assetPath), force));
}

// Removes the old model, awaits a copy of the new one and installs it, or records the failure. The
// members may change or the view may be destroyed during the await, so everything after it is
// checked again.
QCoro::Task<void> PointCloudSceneViewState::_loadOrReloadArmModel(std::optional<GripperVisualSpec> spec,
                                                                  QString assetPath, bool force)
{
    if (!_renderer) {
        co_return;
    }
    const QString key = _armModelConfigKey(spec, assetPath);
    // force skips only this shortcut, so the same configuration can be loaded again.
    if (!force && _loadedArmAssetPath == assetPath && _loadedArmConfigKey == key && _armModelRoot) {
        co_return;
    }
    _disposeArmModel();
    // Each load takes the next number. If load 1 is still reading when load 2 starts, load 1
    // resumes with 1 against a current 2 and gives up.
    const quint64 generation = ++_armLoadGeneration;
    // Set before the await, so that a build during the load finds this configuration pending and
    // does not start it again.
    _pendingArmLoad = std::pair(assetPath, key);
    // Turns null when the view is destroyed during the await; no member may be touched before it
    // has been checked.
    QPointer<PointCloudSceneViewState> self(this);
    try {
        QCoro::Task<std::unique_ptr<Group>> copying = _armModelCopy(assetPath);
        std::unique_ptr<Group> root = co_await std::move(copying);
        // A superseded load releases its copy here: at most one model, the newest, reaches the scene.
        if (!self || generation != _armLoadGeneration) {
            // _pendingArmLoad is left alone here, because by now it may describe the newer load.
            if (self) {
                emit armModelLoadFinished();
            }
            co_return;
        }
        _pendingArmLoad.reset();
        if (!_isMounted() || !_renderer) {
            co_return;
        }
        if (!root) {
            // Thrown inside the try, so an empty result takes the same path as a failed read and
            // shows its text.
            throw KestrixException(QStringLiteral("模型文件没有内容 (%1)").arg(assetPath));
        }
        _installArmModel(std::move(root), spec, assetPath);
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        // The failure of a superseded load is dropped; it must not clear the newer load's pending
        // entry or show an error for a model no longer wanted.
        if (self && generation == _armLoadGeneration) {
            _pendingArmLoad.reset();
            // Recorded before build(), so that a sync for this key returns early instead of
            // loading the same failing configuration over and over.
            _failedArmConfigKey = key;
            if (_isMounted()) {
                _errorText = kArmModelFailedPrefix + describeModelError(error);
                build();
            }
        }
    }
    if (self) {
        emit armModelLoadFinished();
    }
}

// Returns a separate copy of the asset's tree, parsing it only when no template is stored for the
// path. Two loads of one path that overlap both parse, and the later insert replaces the earlier
// template.
QCoro::Task<std::unique_ptr<Group>> PointCloudSceneViewState::_armModelCopy(QString assetPath)
{
    if (const std::shared_ptr<const Group> parsed = _armModelTemplates.value(assetPath)) {
        co_return cloneSceneTree(*parsed);
    }
    QPointer<PointCloudSceneViewState> self(this);
    // A local copy of the loader keeps the callable and its captures alive while its coroutine is
    // suspended, even if the view goes away.
    ArmModelLoader loader =
        _armModelLoader ? _armModelLoader : [](QString path) { return loadArmModelAsset(std::move(path)); };
    QCoro::Task<std::unique_ptr<Group>> parsing = loader(assetPath);
    std::unique_ptr<Group> parsedRoot = co_await std::move(parsing);
    // An empty result is not stored, so a later load parses the asset again; the caller turns the
    // null into an error.
    if (!parsedRoot) {
        co_return std::unique_ptr<Group>();
    }
    const std::shared_ptr<const Group> parsed(std::move(parsedRoot));
    // Only the bookkeeping needs the view. The copy below reads the local shared pointer and works
    // without it.
    if (self) {
        ++_armModelParses;
        _armModelTemplates.insert(assetPath, parsed);
    }
    co_return cloneSceneTree(*parsed);
}

// Expects a non-null root, a live renderer and no model in the scene; _loadOrReloadArmModel sees
// to all three before the call.
void PointCloudSceneViewState::_installArmModel(std::unique_ptr<Group> root,
                                                const std::optional<GripperVisualSpec> &spec, const QString &assetPath)
{
    root->setName(kArmModelRootName);
    root->setScale(QVector3D(1, 1, 1));
    root->setPosition(QVector3D(0, 0, 0));
    _applyArmModelMaterials(*root);
    // Joints and jaws are looked up before ownership moves to the scene. The raw pointers stay
    // valid because the move hands over the same nodes.
    _collectJointObjects(*root);
    _bindGripperNodes(spec, assetPath, *root);
    _armModelRoot = _renderer->scene()->add(std::move(root));
    _loadedArmAssetPath = assetPath;
    _loadedArmConfigKey = _armModelConfigKey(spec, assetPath);
    // Posed at once, so that the arm takes its mount angle and measured joints without waiting for
    // the next drawn frame.
    _applyArmModelPose();
    // The arm does not count for the bounds: the camera stays on the clouds.
    if (_baseCloud) {
        const PointCloudBounds bounds = _effectiveBounds(_baseCloud, _clusterCloud, _modelCloud);
        _frameCamera(bounds.center, bounds.maxDimension);
    }
    build();
}

void PointCloudSceneViewState::_applyArmModelMaterials(SceneNode &root)
{
    // Every mesh gets a material of its own: the parsed tree that the copy shares its materials with stays as
    // it was read.
    root.traverse([](SceneNode &node) {
        // The kind check is what makes the static_cast below valid.
        if (node.kind() != SceneNodeKind::mesh) {
            return;
        }
        auto &mesh = static_cast<Mesh &>(node);
        if (mesh.geometry()) {
            mesh.setMaterial(armModelMaterial());
        }
    });
}

void PointCloudSceneViewState::_collectJointObjects(SceneNode &root)
{
    _jointNodes.fill(nullptr);
    const QMap<int, SceneNode *> joints = ArmSceneModel::scanJointNodes(root);
    for (auto it = joints.constBegin(); it != joints.constEnd(); ++it) {
        // The joint number is the index: armJointNode reads slots 1 to 6 of the seven, and the
        // scan must not return a number above 6.
        _jointNodes[size_t(it.key())] = it.value();
    }
}

// Finds the two jaws by name and stores their rest positions. The spec counts as bound only when
// both are found; otherwise the jaws stay where the file put them.
void PointCloudSceneViewState::_bindGripperNodes(const std::optional<GripperVisualSpec> &spec, const QString &assetPath,
                                                 SceneNode &root)
{
    _leftJaw = nullptr;
    _rightJaw = nullptr;
    _leftJawRest.reset();
    _rightJawRest.reset();
    _boundGripperSpec.reset();
    // A spec that belongs to another asset names nodes of that asset, so no jaws are looked up in
    // this one.
    if (!spec || spec->assetPath != assetPath) {
        return;
    }
    // The whole tree is visited; if several nodes share a jaw name, the last one visited is kept.
    root.traverse([&](SceneNode &node) {
        if (node.name() == spec->leftJawNodeName) {
            _leftJaw = &node;
        } else if (node.name() == spec->rightJawNodeName) {
            _rightJaw = &node;
        }
    });
    if (_leftJaw) {
        // Must be read before any travel is applied, as it is the zero point of every later jaw
        // position.
        _leftJawRest = _leftJaw->position();
    }
    if (_rightJaw) {
        _rightJawRest = _rightJaw->position();
    }
    if (_leftJaw && _rightJaw) {
        _boundGripperSpec = spec;
    }
}

// Runs after every drawn frame: only the root, the six joints and the two jaws are touched, and a value that
// is already there changes nothing, so an arm at rest asks for no further frame.
void PointCloudSceneViewState::_applyArmModelPose()
{
    if (!_armModelRoot || !_container) {
        return;
    }
    const DeviceConfig config = _container->read(deviceConfigProvider);
    _armModelRoot->setPosition(QVector3D(0, 0, 0));
    _armModelRoot->setRotation(Euler(ArmMountVisualPose::forDeviceConfig(config).rotationX, 0, 0));
    _armModelRoot->updateMatrixWorld();
    const JointStates joints = _container->read(activeJointStatesProvider);
    for (const auto &[joint, state] : joints) {
        // Joint numbers without a node are skipped, and a joint missing from the measurement keeps
        // its last rotation.
        if (SceneNode *node = armJointNode(joint)) {
            ArmSceneModel::setJointRotation(*node, joint, state.position());
        }
    }
    if (!_boundGripperSpec) {
        return;
    }
    const std::optional<MotorState> gripper = _container->read(activeGripperStateProvider);
    // Without a measurement the travel is still computed, from an absent position, so the jaws are
    // set either way.
    const double travel =
        gripperJawTravelMetersFromPosition(config, gripper ? std::optional<double>(gripper->position()) : std::nullopt);
    _applyJawTravel(_leftJaw, _leftJawRest, _boundGripperSpec->leftJawAxis, travel);
    _applyJawTravel(_rightJaw, _rightJawRest, _boundGripperSpec->rightJawAxis, travel);
}

void PointCloudSceneViewState::_applyJawTravel(SceneNode *node, const std::optional<QVector3D> &rest,
                                               const GripperAxis &axis, double travel)
{
    if (!node || !rest) {
        return;
    }
    // Starts from the rest position, not the current one, so repeated calls do not add up: rest
    // (0, 2, 0), axis (0, 1, 0) and travel 0.5 give (0, 2.5, 0) every time. The axis is not
    // normalised, so its length scales the travel.
    node->setPosition(*rest + QVector3D(float(axis.x), float(axis.y), float(axis.z)) * float(travel));
    node->updateMatrixWorld();
}

void PointCloudSceneViewState::_disposeArmModel()
{
    // The model leaves the scene with its geometries and materials; without a renderer it is gone already.
    if (_armModelRoot && _renderer) {
        _armModelRoot->removeFromParent();
    }
    // The joint and jaw pointers lead into the removed tree and would dangle, so they are cleared
    // together with the root. Clearing the loaded path and key makes the next sync see nothing
    // loaded; the parsed templates stay for later copies.
    _armModelRoot = nullptr;
    _jointNodes.fill(nullptr);
    _leftJaw = nullptr;
    _rightJaw = nullptr;
    _leftJawRest.reset();
    _rightJawRest.reset();
    _boundGripperSpec.reset();
    _loadedArmAssetPath.reset();
    _loadedArmConfigKey.reset();
}

} // namespace kestrix

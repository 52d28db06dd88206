#pragma once

#include "kestrix_gui_core/utils/kestrix_exception.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>

namespace kestrix {

class Group;

// A model load that completed with nothing.
class ArmSceneModelLoadException : public KestrixException {
public:
    using KestrixException::KestrixException;
};

using ArmSceneModelLoad = std::function<QCoro::Task<std::unique_ptr<Group>>()>;

// Loads a model and hands it to `install` only while `isCurrent` holds: nothing is loaded when it
// is already false, a failure propagates only while it is true, and a model that arrives for a
// superseded view is released instead of installed. An empty load fails with "模型加载失败".
QCoro::Task<void> loadArmSceneModel(std::function<void(std::unique_ptr<Group>)> install,
                                    std::function<bool()> isCurrent, ArmSceneModelLoad load);

// Reads an application model asset (for example "packages/kestrix_gui_core/assets/models/arm.glb")
// on the thread pool; fails with GltfLoadException.
QCoro::Task<std::unique_ptr<Group>> loadArmModelAsset(QString assetPath);

} // namespace kestrix

/*
 * Loads a model tree without blocking the caller and hands it over only if the view still wants
 * it. loadArmSceneModel asks isCurrent before the load and again after it, since the view can
 * change while the coroutine is suspended; loadArmModelAsset is a load step that parses the file
 * in a background job.
 */
#include "kestrix_gui_core/services/arm_scene_model_loader.h"

#include "kestrix_gui_core/scene/gltf_loader.h"
#include "kestrix_gui_core/scene/group.h"
#include "kestrix_gui_core/utils/background_job.h"

#include <qcoro/qcorofuture.h>

namespace kestrix {

namespace {

// QFuture results must be copyable; the tree travels in a shared holder.
struct LoadedModel {
    std::unique_ptr<Group> root;
};

} // namespace

QCoro::Task<void> loadArmSceneModel(std::function<void(std::unique_ptr<Group>)> install,
                                    std::function<bool()> isCurrent, ArmSceneModelLoad load)
{
    if (!isCurrent()) {
        co_return;
    }
    std::unique_ptr<Group> model;
    try {
        QCoro::Task<std::unique_ptr<Group>> loading = load();
        model = co_await std::move(loading);
    } catch (...) {
        // A failed load for a view that has moved on ends quietly, as nobody is left to show the
        // error to.
        if (isCurrent()) {
            throw;
        }
        co_return;
    }
    if (!isCurrent()) {
        // Released here: the tree owns its geometries and materials, which go with it.
        model.reset();
        co_return;
    }
    if (!model) {
        throw ArmSceneModelLoadException(QStringLiteral("模型加载失败"));
    }
    // Nothing suspends between the last isCurrent check and this call, so the answer still holds
    // here.
    install(std::move(model));
}

QCoro::Task<std::unique_ptr<Group>> loadArmModelAsset(QString assetPath)
{
    const QString path = GltfLoader::resourcePathForAsset(assetPath);
    QFuture<std::shared_ptr<LoadedModel>> future = runBackgroundJob([path] {
        auto loaded = std::make_shared<LoadedModel>();
        loaded->root = GltfLoader::loadFile(path);
        return loaded;
    });
    std::shared_ptr<LoadedModel> loaded = co_await future;
    // Moves the tree out of the holder, which is left empty; the caller becomes the sole owner.
    co_return std::move(loaded->root);
}

} // namespace kestrix

#include "kestrix_gui_core/rendering/scene_view.h"

#include <QDir>
#include <QFileInfo>
#include <QLibrary>

#include <dlfcn.h>

namespace kestrix {

namespace {

using CreateSceneView = SceneView *(*)();

// Beside this library, whether it runs from the build folder or an installed one.
QString sceneLibraryPath()
{
    Dl_info info{};
    if (dladdr(reinterpret_cast<const void *>(&sceneLibraryPath), &info) == 0 || !info.dli_fname) {
        return QStringLiteral("libKestrixScene3D.so");
    }
    return QFileInfo(QString::fromLocal8Bit(info.dli_fname))
        .absoluteDir()
        .filePath(QStringLiteral("libKestrixScene3D.so"));
}

// Loaded once and never unloaded: views and the Quick 3D types they registered live as long as the process. A
// failed load is tried again by the next view (a static whose initialisation throws is initialised anew).
CreateSceneView sceneViewFactory()
{
    static const CreateSceneView create = [] {
        QLibrary library(sceneLibraryPath());
        library.setLoadHints(QLibrary::PreventUnloadHint);
        const auto resolved = reinterpret_cast<CreateSceneView>(library.resolve("kestrixCreateQuick3DSceneView"));
        if (!resolved) {
            throw SceneViewUnavailableException(QStringLiteral("3D 视图组件无法加载：%1").arg(library.errorString()));
        }
        return resolved;
    }();
    return create;
}

} // namespace

SceneView *SceneView::create()
{
    return sceneViewFactory()();
}

} // namespace kestrix

/*
 * Keeps the latest requested path and checks it again when the posted step runs, so a step for a
 * replaced path does nothing.
 */
#include "kestrix_gui_core/scene/model_reload_scheduler.h"

namespace kestrix {

ModelReloadScheduler::ModelReloadScheduler(std::function<void(std::function<void()>)> post,
                                           std::function<bool()> mounted, std::function<void(const QString &)> reload)
    : _post(std::move(post)), _mounted(std::move(mounted)), _reload(std::move(reload))
{
}

void ModelReloadScheduler::schedule(const QString &path)
{
    if (_pending == path) {
        return;
    }
    _pending = path;
    _post([this, path] {
        if (!_mounted() || _pending != path) {
            return;
        }
        // Cleared before reloading, so a schedule call made during the reload is not dropped.
        _pending.reset();
        _reload(path);
    });
}

} // namespace kestrix

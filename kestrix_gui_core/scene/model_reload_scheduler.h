#pragma once

#include <QString>

#include <functional>
#include <optional>

namespace kestrix {

// Collapses the model reloads that the 3D view's builds ask for into at most one per turn: a path
// already pending is not scheduled again, and a newer path replaces an older one before it runs, so
// A then B before the next frame loads only B. Owned by the 3D view's state.
class ModelReloadScheduler {
public:
    // `post` runs a step after the current frame; `mounted` tells whether the view still shows;
    // `reload` replaces the model.
    ModelReloadScheduler(std::function<void(std::function<void()>)> post, std::function<bool()> mounted,
                         std::function<void(const QString &)> reload);

    void schedule(const QString &path);
    const std::optional<QString> &pending() const { return _pending; }

private:
    std::function<void(std::function<void()>)> _post;
    std::function<bool()> _mounted;
    std::function<void(const QString &)> _reload;
    std::optional<QString> _pending;
};

} // namespace kestrix

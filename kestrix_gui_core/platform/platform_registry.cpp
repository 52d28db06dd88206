/*
 * Keeps a hash from channel to plug-in in step with a list of channels in order of first
 * registration.
 */
#include "kestrix_gui_core/platform/platform_registry.h"

namespace kestrix {

PlatformRegistry &PlatformRegistry::instance()
{
    static PlatformRegistry registry;
    return registry;
}

void PlatformRegistry::registerPlugin(const QString &channel, QObject *plugin)
{
    // Registering a channel again replaces its plug-in but keeps its place, without a duplicate
    // entry.
    if (!_plugins.contains(channel)) {
        _order.append(channel);
    }
    _plugins.insert(channel, plugin);
}

void PlatformRegistry::unregisterPlugin(const QString &channel)
{
    _plugins.remove(channel);
    _order.removeAll(channel);
}

bool PlatformRegistry::contains(const QString &channel) const
{
    // A QPointer turns null when its object is destroyed, so a channel whose plug-in is gone reads
    // as not contained.
    return !_plugins.value(channel).isNull();
}

QStringList PlatformRegistry::channels() const
{
    return _order;
}

} // namespace kestrix

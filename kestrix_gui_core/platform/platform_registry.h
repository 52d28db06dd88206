#pragma once

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>

namespace kestrix {

// Holds the native plug-ins the host registers under their channel names ("kestrix/mdns", ...).
// The application reaches a plug-in only through its abstract interface, looked up by name;
// tests register fakes in the same registry. The registry does not own the plug-ins: the host
// (or the test) keeps them alive for as long as they are registered.
class PlatformRegistry {
public:
    static PlatformRegistry &instance();

    void registerPlugin(const QString &channel, QObject *plugin);
    void unregisterPlugin(const QString &channel);
    bool contains(const QString &channel) const;
    QStringList channels() const;

    // The plug-in registered under `channel` if it implements `Interface`, else nullptr.
    template <class Interface>
    Interface *lookup(const QString &channel) const
    {
        return qobject_cast<Interface *>(_plugins.value(channel).data());
    }

private:
    QHash<QString, QPointer<QObject>> _plugins;
    QStringList _order;
};

} // namespace kestrix

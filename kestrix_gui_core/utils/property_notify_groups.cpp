/*
 * Pairs each given signal with the properties that name it as their NOTIFY signal, looked up once
 * at construction, and keeps the values last announced for them. A refresh reads every group again
 * and compares the lists before it emits.
 */
#include "kestrix_gui_core/utils/property_notify_groups.h"

namespace kestrix {

PropertyNotifyGroups::PropertyNotifyGroups(QObject &object, const QList<QMetaMethod> &notifySignals)
    : _object(object)
{
    // metaObject() is virtual: called while a base class constructor runs, it describes only that
    // base, and properties of derived classes would be missed.
    const QMetaObject *meta = object.metaObject();
    for (const QMetaMethod &signal : notifySignals) {
        Group group{signal, {}, {}};
        for (int index = 0; index < meta->propertyCount(); ++index) {
            const QMetaProperty property = meta->property(index);
            if (property.hasNotifySignal() && property.notifySignal() == signal) {
                group.properties.append(property);
            }
        }
        Q_ASSERT_X(!group.properties.isEmpty(), "PropertyNotifyGroups", "a signal that notifies no property");
        group.shown = _read(group);
        _groups.push_back(std::move(group));
    }
}

void PropertyNotifyGroups::refresh()
{
    // All values are read before any signal goes out: a slot that runs on a signal must not change what the
    // later groups compare against halfway.
    std::vector<bool> changed(_groups.size(), false);
    for (std::size_t index = 0; index < _groups.size(); ++index) {
        QVariantList values = _read(_groups[index]);
        if (values != _groups[index].shown) {
            // Stored before the signal goes out, so a slot that calls refresh() again finds this
            // change already recorded and does not announce it twice.
            _groups[index].shown = std::move(values);
            changed[index] = true;
        }
    }
    for (std::size_t index = 0; index < _groups.size(); ++index) {
        if (changed[index]) {
            _groups[index].signal.invoke(&_object, Qt::DirectConnection);
        }
    }
}

QVariantList PropertyNotifyGroups::_read(const Group &group) const
{
    QVariantList values;
    values.reserve(group.properties.size());
    for (const QMetaProperty &property : group.properties) {
        values.append(property.read(&_object));
    }
    return values;
}

} // namespace kestrix

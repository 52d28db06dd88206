#pragma once

#include <QList>
#include <QMetaMethod>
#include <QMetaProperty>
#include <QObject>
#include <QVariant>

#include <vector>

namespace kestrix {

// Announces a page state's properties by group: the properties that share a NOTIFY signal form a group, and
// `refresh()` emits a group's signal only when one of its values differs from what was last announced. A page
// recomputes on every state frame; without this, every frame would make the view evaluate every binding again.
// Lives on the page state's thread; the object must outlive it (a page state holds it as a member).
class PropertyNotifyGroups {
public:
    // `notifySignals`: the signals (e.g. QMetaMethod::fromSignal(&Page::modeChanged)) whose properties are
    // compared. The values at construction count as announced.
    PropertyNotifyGroups(QObject &object, const QList<QMetaMethod> &notifySignals);

    // Reads every grouped property and emits the signal of each group whose values changed.
    void refresh();

private:
    struct Group {
        QMetaMethod signal;
        QList<QMetaProperty> properties;
        QVariantList shown;
    };

    QVariantList _read(const Group &group) const;

    QObject &_object;
    std::vector<Group> _groups;
};

} // namespace kestrix

#include "kestrix_gui_core/diagnostics/diag.h"

#include <QQuickItem>

namespace kestrix {

void DiagAttached::setKey(const QString &key)
{
    if (key == _key) {
        return;
    }
    _key = key;
    emit keyChanged();
}

QString Diag::keyOf(const QObject *object)
{
    // The attached object is a child of the object it is attached to; looking it up this way
    // never creates one for an object that has no key.
    if (!object) {
        return {};
    }
    const auto *attached = object->findChild<DiagAttached *>(QString(), Qt::FindDirectChildrenOnly);
    return attached ? attached->key() : QString();
}

QObject *Diag::findByKey(QObject *root, const QString &key)
{
    if (!root) {
        return nullptr;
    }
    if (keyOf(root) == key) {
        return root;
    }
    if (auto *item = qobject_cast<QQuickItem *>(root)) {
        for (QQuickItem *child : item->childItems()) {
            if (QObject *found = findByKey(child, key)) {
                return found;
            }
        }
    }
    for (QObject *child : root->children()) {
        if (qobject_cast<QQuickItem *>(child) || qobject_cast<DiagAttached *>(child)) {
            continue; // items were walked above; the attached object is not a control
        }
        if (QObject *found = findByKey(child, key)) {
            return found;
        }
    }
    return nullptr;
}

} // namespace kestrix

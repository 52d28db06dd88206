#pragma once

#include <QMetaObject>
#include <QPointer>
#include <QQuickItem>
#include <QtQml/qqmlregistration.h>

#include <vector>

namespace kestrix {

// Focus wrapper of the 3D viewport: a focus scope that never holds the focus itself and lets the items
// inside it hold the focus only while the page (route) that shows the view is in front, or when the view
// is on no page at all. A covered page's viewport thus never keeps the keyboard. Owned by the QML tree of
// `Arm3DView`.
class ArmSceneFocusScope : public QQuickItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool descendantsFocusable READ descendantsFocusable NOTIFY descendantsFocusableChanged)

public:
    explicit ArmSceneFocusScope(QQuickItem *parent = nullptr);

    // Whether the route holding this scope is in front now.
    bool descendantsFocusable() const { return _descendantsFocusable; }

signals:
    void descendantsFocusableChanged();

protected:
    void itemChange(ItemChange change, const ItemChangeData &value) override;

private slots:
    void _onRouteMayHaveChanged() { _refresh(); }

private:
    void _followWindow(QQuickWindow *window);
    void _followRoute();
    void _followOverlay();
    void _refresh();
    bool _holdsActiveFocus() const;

    bool _descendantsFocusable = true;
    bool _refreshQueued = false;
    QPointer<QQuickWindow> _window;
    QMetaObject::Connection _windowFocusConnection;
    QMetaObject::Connection _stackConnection;
    std::vector<QMetaObject::Connection> _overlayConnections;
};

} // namespace kestrix

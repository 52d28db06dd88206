#pragma once

#include <QObject>
#include <QPointer>
#include <QQmlComponent>
#include <QtQml/qqmlregistration.h>

namespace kestrix {

// How a product plugs its own pages into the shell: three page builders, given by the product's
// root page and read by the shell whenever the tab is built. A missing builder means the product
// has no such page yet; the shell then shows its placeholder. The camera's floating preview comes the
// same way: the shell lays it over its page while the camera tab exists and is not the current one, and
// connects its `openCameraPage()` signal to the switch to the camera tab.
//
// The connection page built by `connectionPageBuilder` receives two properties after creation:
// `connectionPageKey` (ConnectionPageKey, into which it puts its ConnectionPageState) and
// `debugEnabled` (false in the product), and it emits `connected()` after a successful connection. Any product
// page that declares them receives `shellNavigator` (the StackView on which it pushes full pages) and
// `shellMessenger` (the shell's SnackBarMessenger, whose notices stay above those pages).
class ControlAppComposition : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(
        QQmlComponent *connectionPageBuilder READ connectionPageBuilder WRITE setConnectionPageBuilder NOTIFY changed)
    Q_PROPERTY(QQmlComponent *cameraPageBuilder READ cameraPageBuilder WRITE setCameraPageBuilder NOTIFY changed)
    Q_PROPERTY(QQmlComponent *appsPageBuilder READ appsPageBuilder WRITE setAppsPageBuilder NOTIFY changed)
    Q_PROPERTY(
        QQmlComponent *cameraOverlayBuilder READ cameraOverlayBuilder WRITE setCameraOverlayBuilder NOTIFY changed)

public:
    using QObject::QObject;

    QQmlComponent *connectionPageBuilder() const { return _connection; }
    void setConnectionPageBuilder(QQmlComponent *builder) { _replace(_connection, builder); }
    QQmlComponent *cameraPageBuilder() const { return _camera; }
    void setCameraPageBuilder(QQmlComponent *builder) { _replace(_camera, builder); }
    QQmlComponent *appsPageBuilder() const { return _apps; }
    void setAppsPageBuilder(QQmlComponent *builder) { _replace(_apps, builder); }
    QQmlComponent *cameraOverlayBuilder() const { return _cameraOverlay; }
    void setCameraOverlayBuilder(QQmlComponent *builder) { _replace(_cameraOverlay, builder); }

signals:
    void changed();

private:
    void _replace(QPointer<QQmlComponent> &slot, QQmlComponent *builder)
    {
        if (slot == builder) {
            return;
        }
        slot = builder;
        emit changed();
    }

    QPointer<QQmlComponent> _connection;
    QPointer<QQmlComponent> _camera;
    QPointer<QQmlComponent> _apps;
    QPointer<QQmlComponent> _cameraOverlay;
};

} // namespace kestrix

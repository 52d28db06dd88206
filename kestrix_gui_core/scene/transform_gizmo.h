#pragma once

#include "kestrix_gui_core/scene/scene_node.h"

#include <QColor>
#include <QHash>
#include <QPointF>
#include <QQuaternion>
#include <QString>
#include <QVector3D>

#include <functional>
#include <optional>

namespace kestrix {

class PerspectiveCamera;

// Translate/rotate handles drawn around an attached node, which the operator drags to move or
// turn it. The handles keep a constant size on screen. Picking runs against invisible handle
// meshes, one group per mode, whose single-axis handles are named "X", "Y" and "Z" (translate
// also has the plane handles "XY", "YZ", "XZ"); the visible handles are separate meshes with the
// same names. The gizmo must sit at the scene root (its own transform stays the identity).
// Owned by the scene it is added to; the camera and the attached node must outlive it or be
// detached first. Pointer positions are in normalised device coordinates (-1..1, y up).
class TransformGizmo : public SceneNode {
public:
    enum class Mode { translate, rotate, scale };
    enum class Space { world, local };
    enum class Event {
        change,
        axisChanged,
        mouseDown,
        mouseUp,
        draggingChanged,
        objectChange,
        modeChanged,
        spaceChanged
    };
    using Listener = std::function<void(Event)>;

    explicit TransformGizmo(PerspectiveCamera *camera);

    SceneNodeKind kind() const override { return SceneNodeKind::transformGizmo; }

    PerspectiveCamera *camera() const { return _camera; }
    SceneNode *object() const { return _object; }
    // Attaching shows the gizmo; detaching hides it and forgets the handle under the pointer.
    void attach(SceneNode *object);
    void detach();

    Mode mode() const { return _mode; }
    virtual void setMode(Mode mode);
    Space space() const { return _space; }
    virtual void setSpace(Space space);
    bool isEnabled() const { return _enabled; }
    void setEnabled(bool enabled);
    // Rotation steps in radians while dragging a ring; none turns freely.
    std::optional<double> rotationSnap() const { return _rotationSnap; }
    void setRotationSnap(std::optional<double> radians);
    double size() const { return _size; }
    void setSize(double size);

    // Name of the handle under the pointer or being dragged; empty when none.
    const QString &axis() const { return _axis; }
    bool isDragging() const { return _dragging; }

    // Poses as the last `updateMatrixWorld` computed them.
    const QVector3D &cachedWorldPosition() const { return _worldPosition; }
    const QQuaternion &cachedWorldQuaternion() const { return _worldQuaternion; }
    const QVector3D &cachedCameraPosition() const { return _cameraPosition; }
    const QQuaternion &cachedCameraQuaternion() const { return _cameraQuaternion; }
    // Unit vector from the gizmo towards the camera.
    const QVector3D &eye() const { return _eye; }

    SceneNode *pickGroup(Mode mode) const;
    SceneNode *handleGroup(Mode mode) const;

    // Reads the attached node's and the camera's world poses, then places, sizes, hides and
    // highlights the handles before updating the world matrices below.
    void updateMatrixWorld() override;

    void pointerHover(const QPointF &ndc);
    // Starts a drag when the primary button (0) goes down over a handle.
    virtual void pointerDown(const QPointF &ndc, int button);
    void pointerMove(const QPointF &ndc);
    void pointerUp(int button);

    int addListener(Listener listener);
    void removeListener(int id);

    static QString eventName(Event event);
    static QString modeName(Mode mode);
    static QString spaceName(Space space);

private:
    struct HandleLook {
        QColor color;
        double opacity;
    };

    void buildHandles();
    void placeHandles();
    void placeHandle(SceneNode &handle, const QQuaternion &orientation, float scale);
    void highlightHandle(SceneNode &handle);
    QVector3D planeNormal() const;
    std::optional<QVector3D> intersectPlane(const QPointF &ndc) const;
    void rotateObject(const QVector3D &pointEnd, const QVector3D &offset);
    void setAxis(const QString &axis);
    void setDragging(bool dragging);
    void emitEvent(Event event);

    PerspectiveCamera *_camera;
    SceneNode *_object = nullptr;
    Mode _mode = Mode::translate;
    Space _space = Space::world;
    bool _enabled = true;
    std::optional<double> _rotationSnap;
    double _size = 1.0;
    QString _axis;
    bool _dragging = false;

    SceneNode *_pickGroups[3] = {};
    SceneNode *_handleGroups[3] = {};
    QHash<const SceneNode *, HandleLook> _looks;

    QVector3D _worldPosition;
    QQuaternion _worldQuaternion;
    QQuaternion _worldQuaternionInverse;
    QQuaternion _parentQuaternionInverse;
    QVector3D _parentScale{1, 1, 1};
    QVector3D _cameraPosition;
    QQuaternion _cameraQuaternion;
    QVector3D _eye;

    QVector3D _positionStart;
    QQuaternion _quaternionStart;
    QVector3D _worldPositionStart;
    QVector3D _pointStart;

    QList<std::pair<int, Listener>> _listeners;
    int _nextListenerId = 1;
};

} // namespace kestrix

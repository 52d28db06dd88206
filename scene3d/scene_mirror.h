#pragma once

#include "kestrix_gui_core/scene/material.h"
#include "kestrix_gui_core/scene/scene_node.h"
#include "scene3d/scene_geometry.h"

#include <QByteArray>
#include <QMatrix4x4>
#include <QPointer>
#include <QQuaternion>
#include <QVector3D>
#include <QQuick3DObject>

#include <optional>

namespace kestrix {

class Geometry;

// What one graph node became in Quick 3D, and what was last written to it.
struct SceneMirror {
    QPointer<QQuick3DObject> object;
    QPointer<QObject> material;
    QPointer<SceneGeometry> geometry;
    SceneNodeKind kind = SceneNodeKind::node;
    MaterialKind materialKind = MaterialKind::basic;
    quint64 revision = ~quint64(0);
    // The transform and visibility last written to `object` (none before the first write): Quick 3D is
    // given a value only when it differs, so that an unchanged graph asks for no frame.
    struct Placement {
        QVector3D position;
        QVector3D scale;
        QQuaternion rotation;
        bool operator==(const Placement &) const = default;
    };
    std::optional<Placement> placement;
    std::optional<bool> writtenVisible;
    quint64 seenInPass = 0;
    QPointer<QQuick3DObject> parent;
    const Geometry *uploadedGeometry = nullptr;
    quint64 uploadedRevision = ~quint64(0);
    std::optional<Material> appliedMaterial;
    double appliedPointSize = 0.0;
    // Lines: the camera, viewport and placement the current ribbon was built for.
    QMatrix4x4 ribbonCamera;
    QMatrix4x4 ribbonLine;
    double ribbonFov = 0.0;
    double ribbonHeight = 0.0;
    double ribbonWidth = 0.0;
};

// Quick 3D sources of the mirrored objects, compiled once per view.
namespace scene_view_qml {
extern const QByteArray kNode;
extern const QByteArray kBasicModel;
extern const QByteArray kStandardModel;
extern const QByteArray kDirectionalLight;
} // namespace scene_view_qml

} // namespace kestrix

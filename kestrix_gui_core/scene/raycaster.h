#pragma once

#include "kestrix_gui_core/scene/ray.h"

#include <QList>
#include <QPointF>
#include <QVector3D>

#include <limits>

namespace kestrix {

class PerspectiveCamera;
class SceneNode;

// One crossing of a ray with a mesh triangle, in world coordinates.
struct RaycastHit {
    double distance = 0;
    QVector3D point;
    SceneNode *object = nullptr;
    int faceIndex = -1;
};

// Finds the mesh triangles a ray crosses, nearest first. Only meshes are hit; the material's
// face side decides which faces count. Hidden nodes are hit too, so that invisible pick
// handles work and callers filter by visibility when they need to. Reads the stored world
// matrices, which the caller keeps up to date.
class Raycaster {
public:
    Raycaster() = default;
    explicit Raycaster(const Ray &ray) : _ray(ray) {}

    const Ray &ray() const { return _ray; }
    void setRay(const Ray &ray) { _ray = ray; }
    // Ray from the camera through a point in normalised device coordinates (-1..1, y up).
    void setFromCamera(const QPointF &ndc, const PerspectiveCamera &camera);

    double near() const { return _near; }
    double far() const { return _far; }
    void setRange(double near, double far);

    QList<RaycastHit> intersectObject(SceneNode &object, bool recursive = true) const;
    QList<RaycastHit> intersectObjects(const QList<SceneNode *> &objects, bool recursive = true) const;

private:
    void collect(SceneNode &object, bool recursive, QList<RaycastHit> &hits) const;
    void intersectMesh(SceneNode &node, QList<RaycastHit> &hits) const;

    Ray _ray;
    double _near = 0.0;
    double _far = std::numeric_limits<double>::infinity();
};

} // namespace kestrix

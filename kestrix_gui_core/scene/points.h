#pragma once

#include "kestrix_gui_core/scene/geometry.h"
#include "kestrix_gui_core/scene/material.h"
#include "kestrix_gui_core/scene/scene_node.h"

#include <QByteArray>

#include <memory>

namespace kestrix {

// A point cloud: one dot per geometry position, optionally coloured per vertex. `pointSize` is
// in screen pixels. A cloud whose size is given in scene units (`metricPointSize`, metres) has its pixel size
// set by its owner from the camera distance. The geometry is large, so a renderer uploads it only when its
// revision moves.
class Points : public SceneNode {
public:
    Points(std::shared_ptr<Geometry> geometry, std::shared_ptr<Material> material, QString name = {});

    SceneNodeKind kind() const override { return SceneNodeKind::points; }

    const std::shared_ptr<Geometry> &geometry() const { return _geometry; }
    const std::shared_ptr<Material> &material() const { return _material; }
    double pointSize() const { return _pointSize; }
    void setPointSize(double pixels);
    // The geometry already in a renderer's vertex layout, packed where it was read (off the event loop), for the
    // geometry revision it was packed from; a renderer packs the geometry itself when it is absent or stale.
    const QByteArray &packedVertices() const { return _packedVertices; }
    quint64 packedRevision() const { return _packedRevision; }
    void setPackedVertices(QByteArray bytes, quint64 geometryRevision)
    {
        _packedVertices = std::move(bytes);
        _packedRevision = geometryRevision;
    }
    // 0 when the size is fixed in pixels.
    double metricPointSize() const { return _metricPointSize; }
    void setMetricPointSize(double metres) { _metricPointSize = metres; }

private:
    std::shared_ptr<Geometry> _geometry;
    std::shared_ptr<Material> _material;
    double _pointSize = 1.0;
    double _metricPointSize = 0.0;
    QByteArray _packedVertices;
    quint64 _packedRevision = 0;
};

} // namespace kestrix

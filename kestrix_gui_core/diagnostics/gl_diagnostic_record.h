#pragma once

#include <QString>
#include <QVariantMap>

#include <optional>

namespace kestrix {

enum class GlDiagnosticLevel { info, warning, error };

// One report of the 3D view's texture layer: texture created, resized, released, or a failure of
// one of those or of frame publication. Plain value.
struct GlDiagnosticRecord {
    GlDiagnosticLevel level = GlDiagnosticLevel::info;
    QString operation;
    QString message;
    std::optional<qint64> textureId;
    QVariantMap details;
};

} // namespace kestrix

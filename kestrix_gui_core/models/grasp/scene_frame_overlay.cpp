/*
 * Converts coordinate frames between the typed record and the variant maps that QML handles, and
 * decides whether a matrix is a usable pose. Parsing does not reject a frame: bad matrix cells
 * survive as empty rows, and isValidPoseMatrix is the separate step that refuses them.
 */
#include "kestrix_gui_core/models/grasp/scene_frame_overlay.h"

#include <algorithm>
#include <cmath>

namespace kestrix {

PoseMatrixRows poseMatrixRowsFromVariant(const QVariant &value)
{
    PoseMatrixRows rows;
    // A value that cannot be converted to a list gives an empty one, hence no rows.
    for (const QVariant &rowValue : value.toList()) {
        QList<double> row;
        for (const QVariant &cell : rowValue.toList()) {
            bool isNumber = false;
            // The conversion also accepts numeric text, so "1.5" counts as 1.5.
            const double number = cell.toDouble(&isNumber);
            // A cell that is not a number empties its row, which no valid pose has.
            if (!isNumber || !std::isfinite(number)) {
                // Stopping here matters: for [1, "a", 3, 4] the later cells would otherwise refill
                // the cleared row. The empty row is still appended below, so the row count stays
                // that of the input.
                row.clear();
                break;
            }
            row.append(number);
        }
        rows.append(row);
    }
    return rows;
}

bool isValidPoseMatrix(const std::optional<PoseMatrixRows> &matrix)
{
    if (!matrix || matrix->size() != 4) {
        return false;
    }
    for (const QList<double> &row : *matrix) {
        if (row.size() != 4 || !std::all_of(row.begin(), row.end(), [](double v) { return std::isfinite(v); })) {
            return false;
        }
    }
    return true;
}

SceneFrameOverlay SceneFrameOverlay::fromVariantMap(const QVariantMap &map)
{
    SceneFrameOverlay frame;
    frame.label = map.value(QStringLiteral("label")).toString();
    frame.matrix = poseMatrixRowsFromVariant(map.value(QStringLiteral("matrix")));
    frame.color = map.value(QStringLiteral("color")).value<QColor>();
    frame.scale = map.value(QStringLiteral("scale"), 1.0).toDouble();
    frame.showGhostGripper = map.value(QStringLiteral("showGhostGripper"), false).toBool();
    // An absent or null width stays unset, which keeps it apart from a width of 0.
    const QVariant width = map.value(QStringLiteral("ghostGripperWidthMm"));
    if (width.isValid() && !width.isNull()) {
        frame.ghostGripperWidthMm = width.toDouble();
    }
    return frame;
}

QVariantMap SceneFrameOverlay::toVariantMap() const
{
    QVariantList rows;
    for (const QList<double> &row : matrix) {
        QVariantList cells;
        for (double cell : row) {
            cells.append(cell);
        }
        // The explicit QVariant keeps the row nested; appending the bare list would select the
        // overload that concatenates, turning 4 rows of 4 into 16 loose cells.
        rows.append(QVariant(cells));
    }
    // An unset width is written as an invalid QVariant under its key, which fromVariantMap reads
    // back as unset.
    return {{QStringLiteral("label"), label},
            {QStringLiteral("matrix"), rows},
            {QStringLiteral("color"), color},
            {QStringLiteral("scale"), scale},
            {QStringLiteral("showGhostGripper"), showGhostGripper},
            {QStringLiteral("ghostGripperWidthMm"), ghostGripperWidthMm ? QVariant(*ghostGripperWidthMm) : QVariant()}};
}

QVariantList sceneFrameOverlaysToVariant(const QList<SceneFrameOverlay> &frames)
{
    QVariantList list;
    for (const SceneFrameOverlay &frame : frames) {
        list.append(frame.toVariantMap());
    }
    return list;
}

} // namespace kestrix

/*
 * Converts poses between the service's JSON and fixed-size matrices. at() and optionalAt() judge
 * the kind of the value under a key and hand objects to fromJson(), which is strict about elements
 * but keeps rows of uneven length. squareMatrix() then proves the 4 × 4 shape, so it belongs
 * between a parsed pose and poseMatrixJson().
 */
#include "kestrix_gui_core/models/workstation/assembly_pose_info.h"

#include "kestrix_gui_core/models/workstation/workstation_value_rules.h"

#include <QJsonArray>

namespace kestrix {
namespace {

using namespace WorkstationValueRules;

// Must match the outer size of AssemblyPoseMatrix, because squareMatrix() indexes that array up to
// this bound.
constexpr qsizetype kMatrixRows = 4;

// A wrong row count gives no rows rather than an error, so three rows read like none. Rows of 4,
// 4, 4 and 3 numbers are kept for squareMatrix() to turn down.
QList<QList<double>> matrixRows(const QJsonValue &value, const QString &poseKey)
{
    QList<QList<double>> rows;
    if (!value.isArray() || value.toArray().size() != kMatrixRows) {
        return rows;
    }
    for (const QJsonValue &row : value.toArray()) {
        rows.append(parseDoubleList(row, poseKey, ListElementRule::finiteNumbers));
    }
    return rows;
}

} // namespace

AssemblyPoseInfo AssemblyPoseInfo::fromJson(const QJsonObject &json, const QString &poseKey)
{
    AssemblyPoseInfo pose;
    pose.matrix = matrixRows(json.value(QStringLiteral("matrix")), poseKey);
    pose.translationXyz =
        parseDoubleList(json.value(QStringLiteral("translationXyz")), poseKey, ListElementRule::finiteNumbers);
    return pose;
}

AssemblyPoseInfo AssemblyPoseInfo::at(const QJsonObject &object, const QString &key)
{
    const QJsonValue value = object.value(key);
    if (value.isObject()) {
        return fromJson(value.toObject(), key);
    }
    if (value.isNull() || value.isUndefined()) {
        return AssemblyPoseInfo();
    }
    // Reached by a text, number, boolean or array. The call must not return, since no pose follows
    // it.
    failWrongType(key);
}

std::optional<AssemblyPoseInfo> AssemblyPoseInfo::optionalAt(const QJsonObject &object, const QString &key)
{
    // A value of the wrong kind gives none here, but a bad element inside an object still fails in
    // fromJson().
    const QJsonValue value = object.value(key);
    if (!value.isObject()) {
        return std::nullopt;
    }
    return fromJson(value.toObject(), key);
}

std::optional<AssemblyPoseMatrix> AssemblyPoseInfo::squareMatrix() const
{
    if (matrix.size() != kMatrixRows) {
        return std::nullopt;
    }
    AssemblyPoseMatrix square{};
    for (qsizetype row = 0; row < kMatrixRows; ++row) {
        // Checked before the columns are indexed, as a shorter row would be read past its end.
        if (matrix[row].size() != 4) {
            return std::nullopt;
        }
        for (qsizetype column = 0; column < 4; ++column) {
            square[row][column] = matrix[row][column];
        }
    }
    return square;
}

QJsonObject poseMatrixJson(const AssemblyPoseMatrix &matrix)
{
    QJsonArray rows;
    for (const std::array<double, 4> &row : matrix) {
        rows.append(QJsonArray{row[0], row[1], row[2], row[3]});
    }
    return QJsonObject{{QStringLiteral("matrix"), rows}};
}

} // namespace kestrix

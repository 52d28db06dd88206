#pragma once

#include <QJsonObject>
#include <QList>
#include <QString>

#include <array>
#include <optional>

// A pose of the workstation service as a homogeneous transform: four rows of four numbers, row-major, rotation in
// the upper-left 3 × 3, translation in metres in the last column, in the arm's base frame. The assembly and
// print-bed pickup replies share it, and the task pages move the arm to it.
namespace kestrix {

// A matrix written into a request: exactly four rows of four numbers.
using AssemblyPoseMatrix = std::array<std::array<double, 4>, 4>;

struct AssemblyPoseInfo {
    // Empty unless the reply held exactly four rows; row lengths are as given.
    QList<QList<double>> matrix;
    QList<double> translationXyz;

    // Reads the pose that stands under `poseKey` in its reply. Since a pose becomes a motion target, an element
    // that is neither a finite number nor a finite numeric text fails with "缺少或非法字段: <poseKey>" rather
    // than reading as some number.
    static AssemblyPoseInfo fromJson(const QJsonObject &json, const QString &poseKey);

    // The pose rule: an object is read, an absent or null value reads as an empty pose, any other kind fails
    // with a type error naming `key`.
    static AssemblyPoseInfo at(const QJsonObject &object, const QString &key);
    // The pose when the value is an object, else none.
    static std::optional<AssemblyPoseInfo> optionalAt(const QJsonObject &object, const QString &key);

    // The matrix when it is four rows of four numbers, else none.
    std::optional<AssemblyPoseMatrix> squareMatrix() const;
};

// {"matrix": the four rows}, as a request carries a pose.
QJsonObject poseMatrixJson(const AssemblyPoseMatrix &matrix);

} // namespace kestrix

#pragma once

#include "kestrix_gui_core/models/workstation/assembly_pose_info.h"

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// One assembly process of the service's catalogue: where the fixture stands, where the part ends up in it and
// the distances of the approach, insertion and retreat (millimetres). Immutable value.
namespace kestrix {

struct AssemblyProcessSpec {
    QString processId;
    QString displayName;
    std::optional<QString> partId;
    std::optional<QString> processSpecPath;
    std::optional<QString> cameraSource;
    AssemblyPoseInfo fixtureFrameInBase;
    AssemblyPoseInfo targetObjectPoseInFixture;
    double pregraspDistanceMm = 0.0;
    double liftDistanceMm = 0.0;
    double preplaceDistanceMm = 0.0;
    double insertionDistanceMm = 0.0;
    double placeRetreatDistanceMm = 0.0;
    QList<double> insertionAxisLocal;
    QStringList sequence;

    static AssemblyProcessSpec fromJson(const QJsonObject &json);
};

} // namespace kestrix

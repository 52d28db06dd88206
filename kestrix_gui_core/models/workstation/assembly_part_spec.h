#pragma once

#include "kestrix_gui_core/models/workstation/assembly_pose_info.h"

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// A part the workstation service can assemble or pick up, with its grasp templates. Paths name files on the
// workstation computer. Read by the assembly and the print-bed pickup clients alike; immutable values.
namespace kestrix {

struct AssemblyPartGraspFrame {
    std::optional<QString> frameId;
    std::optional<QString> label;
    bool enabled = true;              // off only when the service says false
    AssemblyPoseInfo eefPoseInObject; // the end-effector pose in the part frame

    static AssemblyPartGraspFrame fromJson(const QJsonObject &json);
};

struct AssemblyPartSpec {
    QList<AssemblyPartGraspFrame> graspFrames;
    QString partId;
    QString displayName;
    std::optional<QString> modelMeshPath;
    std::optional<QString> modelCloudPath;
    std::optional<QString> partSpecPath;
    std::optional<QString> preferredDetectionMode;
    QStringList cameraSources;
    QList<double> symmetryRotationsDeg;
    QList<double> graspPointOffsetInEef;
    QList<double> preferredApproachAxisLocal;
    QList<double> allowedGripperWidthMm;
    double collisionPaddingMm = 0.0;
    bool templateNeedsReview = false;
    bool ready = false;

    static AssemblyPartSpec fromJson(const QJsonObject &json);
};

} // namespace kestrix

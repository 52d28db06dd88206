#pragma once

#include "kestrix_gui_core/models/workstation/assembly_part_spec.h"
#include "kestrix_gui_core/models/workstation/assembly_pose_info.h"

#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>

// The service's estimate of where the printed part lies on the bed, in the arm's base frame, with the quality
// of the match and the files it used on the workstation computer. Immutable value.
namespace kestrix {

struct PrintBedPickupPoseEstimateResult {
    QString sessionId;
    std::optional<QString> printerId;
    std::optional<QString> recipeId;
    std::optional<QString> partId;
    std::optional<QString> cameraSource;
    std::optional<QString> poseSource;
    std::optional<QString> coarsePoseProvider;
    bool coarsePoseProviderReady = true; // off only when the service says false
    std::optional<QString> poseFallback;
    AssemblyPoseInfo objectPose;
    double confidence = 0.0;
    double fitness = 0.0;
    double rmse = 0.0;
    qint64 clusterRank = 0;
    QString scenePath;
    std::optional<QString> sceneSegmentedPath;
    QList<double> buildPlateRoi;
    std::optional<QJsonObject> buildPlateFilter;
    std::optional<QString> modelCloudPath;
    std::optional<QString> modelMeshPath;
    std::optional<QString> alignedModelPath;
    std::optional<QString> targetClusterPath;
    std::optional<QString> resultPath;
    AssemblyPartSpec part;

    static PrintBedPickupPoseEstimateResult fromJson(const QJsonObject &json);
};

} // namespace kestrix

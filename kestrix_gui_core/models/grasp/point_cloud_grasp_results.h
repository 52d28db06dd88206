#pragma once

#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>

// The replies of the point-cloud grasp endpoints of the local workstation service, read key by key in the order
// of their fields; the first key that breaks its rule ends the reading with a FormatException naming it
// ("缺少或非法字段: captureCount"). Paths name PLY files on this computer, written by the service. Numbers are
// kept in the service's units. Immutable values.
namespace kestrix {

struct PointCloudGraspServiceHealth {
    bool ok = false;                   // only the JSON literal true
    QString status;                    // "unknown" when missing
    std::optional<bool> open3dReady;   // only a JSON boolean
    std::optional<QString> message;

    static PointCloudGraspServiceHealth fromJson(const QJsonObject &json);
};

struct PointCloudScanCaptureInfo {
    qint64 captureIndex = 0;
    qint64 frameId = 0;

    static PointCloudScanCaptureInfo fromJson(const QJsonObject &json);
};

struct PointCloudScanResult {
    QList<PointCloudScanCaptureInfo> captures;
    QString sessionId;
    qint64 captureCount = 0;

    static PointCloudScanResult fromJson(const QJsonObject &json);
};

struct PointCloudReconstructionResult {
    QString sessionId;
    QString scenePath;
    QString generatedAt; // opaque; changes with every new result
    qint64 pointCount = 0;
    qint64 captureCount = 0;

    static PointCloudReconstructionResult fromJson(const QJsonObject &json);
};

struct PointCloudClusterInfo {
    qint64 rank = 0; // the cluster's identity for selection and fitting
    qint64 pointCount = 0;
    QList<double> centroidXyz;
    QList<double> extentXyz;
    QString path;

    static PointCloudClusterInfo fromJson(const QJsonObject &json);
};

struct PointCloudSegmentationResult {
    QList<PointCloudClusterInfo> clusters; // in the order of the reply
    QString sessionId;
    QString generatedAt;
    QString sceneSegmentedPath;
    qint64 clusterCount = 0; // as the service reports it, not compared with the list

    static PointCloudSegmentationResult fromJson(const QJsonObject &json);
};

struct PointCloudPoseFitResult {
    // Rows as given, shape unchecked: the scene view accepts only 4 × 4, row-major, metres, robot base frame.
    QList<QList<double>> matrix;
    QString sessionId;
    QString targetClusterPath;
    double finalFitness = 0.0;
    double finalInlierRmse = 0.0;
    QList<double> translationXyz;

    static PointCloudPoseFitResult fromJson(const QJsonObject &json);
};

} // namespace kestrix

#pragma once

#include "kestrix_gui_core/trajectory/trajectory_point.h"
#include "kestrix_gui_core/trajectory/trajectory_type.h"
#include "kestrix_gui_core/utils/ordered_variant_map.h"

#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QString>

namespace kestrix {

// A complete time-parameterised Cartesian trajectory made by the line or circle generator: its
// points (owned; shared cheaply between copies), kind, display name and creation time. The editor
// hands it to the pose page, whose executor plays it and whose playback bar shows its progress.
// Immutable value.
class Trajectory {
public:
    // Samples per second the generators size a path with.
    static constexpr double kSampleRate = 50.0;

    // Created now (local wall clock).
    Trajectory(QString name, QList<TrajectoryPoint> points, TrajectoryType type);
    Trajectory(QString name, QList<TrajectoryPoint> points, TrajectoryType type, qint64 createdAtEpochMicros);

    // Reads the form of toJson; raises FormatException naming the first key it cannot read.
    static Trajectory fromJson(const QJsonObject &json);
    // "points", "type", "sample_rate", "name", "created_at" (local ISO 8601 without a zone,
    // milliseconds, microseconds when there are any), in this order.
    OrderedVariantMap toJson() const;

    const QString &name() const { return _name; }
    const QList<TrajectoryPoint> &points() const { return _points; }
    TrajectoryType type() const { return _type; }
    double sampleRate() const { return kSampleRate; }
    qint64 createdAtEpochMicros() const { return _createdAtEpochMicros; }
    QDateTime createdAt() const;
    // Seconds: the time of the last point, 0 without points.
    double totalDuration() const;

    // "Trajectory(type: line, points: 25, duration: 4.76s, rate: 50.0Hz)".
    QString toString() const;

    friend bool operator==(const Trajectory &, const Trajectory &) = default;

private:
    QString _name;
    QList<TrajectoryPoint> _points;
    TrajectoryType _type;
    qint64 _createdAtEpochMicros;
};

} // namespace kestrix

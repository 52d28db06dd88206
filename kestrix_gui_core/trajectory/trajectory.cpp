/*
 * Holds a named list of timed points and converts it to and from JSON. Reading goes field by field
 * through small helpers that throw a FormatException naming the field, so a trajectory is built
 * only when the whole document has been accepted. The creation time is kept as microseconds since
 * the epoch: new trajectories take the current time, while loaded ones keep the stored one. The
 * keys in toJson and in the read helpers must stay in step, or saved documents no longer load.
 */
#include "kestrix_gui_core/trajectory/trajectory.h"

#include "kestrix_gui_core/utils/iso_date_time.h"
#include "kestrix_gui_core/utils/json_value_helpers.h"
#include "kestrix_gui_core/utils/kestrix_exception.h"
#include "kestrix_gui_core/utils/value_text.h"
#include "kestrix_gui_core/utils/wall_clock.h"

#include <QJsonArray>

namespace kestrix {

namespace {

FormatException badField(const QString &key)
{
    return FormatException(QStringLiteral("Trajectory field \"%1\" is missing or invalid").arg(key));
}

QList<TrajectoryPoint> readPoints(const QJsonObject &json)
{
    const QJsonValue value = json.value(QStringLiteral("points"));
    if (!value.isArray()) {
        throw badField(QStringLiteral("points"));
    }
    const QJsonArray array = value.toArray();
    QList<TrajectoryPoint> points;
    points.reserve(array.size());
    for (const QJsonValue &point : array) {
        // One element that is not an object rejects the whole document; skipping it would silently
        // change the path.
        if (!point.isObject()) {
            throw badField(QStringLiteral("points"));
        }
        points.append(TrajectoryPoint::fromJson(point.toObject()));
    }
    return points;
}

TrajectoryType readType(const QJsonObject &json)
{
    // A missing or non-string value becomes an empty string here and goes through the same name
    // lookup as the others.
    const std::optional<TrajectoryType> type = trajectoryTypeFromName(json.value(QStringLiteral("type")).toString());
    if (!type) {
        throw badField(QStringLiteral("type"));
    }
    return *type;
}

// The record cannot hold another rate, so a document with one would not read back as written.
void checkSampleRate(const QJsonObject &json)
{
    // An exact comparison without tolerance, as the value written is the constant itself.
    if (jsonFiniteNumber(json.value(QStringLiteral("sample_rate"))) != Trajectory::kSampleRate) {
        throw badField(QStringLiteral("sample_rate"));
    }
}

QString readName(const QJsonObject &json)
{
    const QJsonValue value = json.value(QStringLiteral("name"));
    // A missing key yields an undefined value, which is no string and so is rejected; an empty
    // name is accepted.
    if (!value.isString()) {
        throw badField(QStringLiteral("name"));
    }
    return value.toString();
}

qint64 readCreatedAt(const QJsonObject &json)
{
    const QJsonValue value = json.value(QStringLiteral("created_at"));
    // Text that does not parse and a value that is not a string both end as an empty optional, so
    // one check covers them.
    const std::optional<qint64> micros = value.isString() ? parseIsoDateTime(value.toString()) : std::nullopt;
    if (!micros) {
        throw badField(QStringLiteral("created_at"));
    }
    return *micros;
}

} // namespace

// For newly generated paths: stamps the current time and leaves the rest to the constructor below.
Trajectory::Trajectory(QString name, QList<TrajectoryPoint> points, TrajectoryType type)
    : Trajectory(std::move(name), std::move(points), type, currentEpochMicros())
{
}

Trajectory::Trajectory(QString name, QList<TrajectoryPoint> points, TrajectoryType type, qint64 createdAtEpochMicros)
    : _name(std::move(name)), _points(std::move(points)), _type(type), _createdAtEpochMicros(createdAtEpochMicros)
{
}

Trajectory Trajectory::fromJson(const QJsonObject &json)
{
    // The order of the reads decides which field is reported when several are bad: points, type,
    // sample_rate, name, then created_at.
    QList<TrajectoryPoint> points = readPoints(json);
    const TrajectoryType type = readType(json);
    checkSampleRate(json);
    QString name = readName(json);
    return Trajectory(std::move(name), std::move(points), type, readCreatedAt(json));
}

OrderedVariantMap Trajectory::toJson() const
{
    QVariantList points;
    points.reserve(_points.size());
    for (const TrajectoryPoint &point : _points) {
        points.append(QVariant::fromValue(point.toJson()));
    }
    return OrderedVariantMap{{QStringLiteral("points"), points},
                             {QStringLiteral("type"), enumName(_type)},
                             {QStringLiteral("sample_rate"), kSampleRate},
                             {QStringLiteral("name"), _name},
                             {QStringLiteral("created_at"), formatIsoDateTimeLocal(_createdAtEpochMicros)}};
}

QDateTime Trajectory::createdAt() const
{
    // The integer division drops what is finer than a millisecond, so 1234567 µs becomes 1234 ms.
    // toJson formats from the full microsecond value instead.
    return QDateTime::fromMSecsSinceEpoch(_createdAtEpochMicros / 1000, Qt::LocalTime);
}

double Trajectory::totalDuration() const
{
    // Point times count from the start of the trajectory, so the last one is the duration. This
    // relies on the points being in time order, which the constructors do not check.
    return _points.isEmpty() ? 0.0 : _points.constLast().timeFromStart();
}

QString Trajectory::toString() const
{
    return QStringLiteral("Trajectory(type: %1, points: %2, duration: %3s, rate: %4Hz)")
        .arg(enumName(_type), QString::number(_points.size()), QString::number(totalDuration(), 'f', 2),
             valueText(QVariant(kSampleRate)));
}

} // namespace kestrix

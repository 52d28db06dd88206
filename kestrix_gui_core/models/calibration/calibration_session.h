#pragma once

#include "kestrix_gui_core/utils/iso_date_time.h"

#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <optional>

// The calibration runtime's sampling session and the samples (image and arm pose pairs) it took. Immutable
// values.
namespace kestrix {

struct CalibrationSessionState {
    QString sessionId;
    QString status;
    qint64 acceptedSamples = 0;
    qint64 rejectedSamples = 0;
    // None when the runtime gave no start time or one that is no ISO 8601 date and time.
    std::optional<IsoDateTime> startedAt;

    static CalibrationSessionState fromJson(const QJsonObject &json);

    // The same session with the counts the workflow learnt from events.
    CalibrationSessionState withSampleCounts(qint64 accepted, qint64 rejected) const;

    friend bool operator==(const CalibrationSessionState &, const CalibrationSessionState &) = default;
};

struct CalibrationSampleSummary {
    QString sampleId;
    bool accepted = false;
    std::optional<double> score;
    QStringList reasons;

    static CalibrationSampleSummary fromJson(const QJsonObject &json);

    friend bool operator==(const CalibrationSampleSummary &, const CalibrationSampleSummary &) = default;
};

} // namespace kestrix

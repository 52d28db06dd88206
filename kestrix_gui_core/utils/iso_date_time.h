#pragma once

#include <QString>

#include <optional>

namespace kestrix {

// ISO 8601 extended texts of an instant given in microseconds since the epoch: milliseconds always,
// three more digits only when the microseconds are not zero ("2026-12-15T08:30:00.125Z").
QString formatIsoDateTimeUtc(qint64 microsSinceEpoch);
QString formatIsoDateTimeLocal(qint64 microsSinceEpoch); // local time, no zone designator

// Reads an ISO 8601 date or date-time (basic or extended form, optional fraction, "Z" or an offset;
// without a zone the time is local) into microseconds since the epoch; none when it is not one.
std::optional<qint64> parseIsoDateTime(const QString &text);

} // namespace kestrix

#pragma once

#include <QString>

#include <optional>

namespace kestrix {

// ISO 8601 extended texts of an instant given in microseconds since the epoch: milliseconds always,
// three more digits only when the microseconds are not zero ("2026-12-15T08:30:00.125Z").
QString formatIsoDateTimeUtc(qint64 microsSinceEpoch);
QString formatIsoDateTimeLocal(qint64 microsSinceEpoch); // local time, no zone designator

// Reads an ISO 8601 date or date-time (basic or extended form, optional fraction, "Z" or an offset;
// without a zone the time is local) into microseconds since the epoch; none when it is not one, or when
// its instant lies beyond what 64-bit microseconds hold (about 290000 years either side of 1970).
std::optional<qint64> parseIsoDateTime(const QString &text);

// An instant together with the form its text takes: local time without a zone designator, or, for an
// instant that was read with a zone, UTC with a final "Z". Documents that keep their time stamps as
// they were read (block programs) hold this instead of bare microseconds.
struct IsoDateTime {
    qint64 microsSinceEpoch = 0;
    bool utc = false;

    // The current time, local.
    static IsoDateTime now();
    // `formatIsoDateTimeUtc` or `formatIsoDateTimeLocal`, by the form.
    QString toText() const;

    friend bool operator==(const IsoDateTime &, const IsoDateTime &) = default;
};

// `parseIsoDateTime`, remembering whether the text carried a zone.
std::optional<IsoDateTime> readIsoDateTime(const QString &text);

} // namespace kestrix

/*
 * Converts between 64-bit microseconds since 1970 and ISO 8601 texts, in UTC or local time.
 * Reading matches one pattern, checks the calendar and clock fields, bounds the day count, and
 * then takes a local or a UTC path depending on whether a zone was given. Writing splits the
 * instant into whole milliseconds for QDateTime and a remainder of 0 to 999 microseconds. The utc
 * flag set while reading decides the form toText writes, so a text with an offset comes back as
 * UTC with a final Z.
 */
#include "kestrix_gui_core/utils/iso_date_time.h"

#include "kestrix_gui_core/utils/wall_clock.h"

#include <QDate>
#include <QDateTime>
#include <QRegularExpression>
#include <QTime>

#include <cstdlib>

namespace kestrix {

namespace {

constexpr qint64 kMicrosPerSecond = 1000000;
constexpr qint64 kMicrosPerDay = 86400 * kMicrosPerSecond;
// Days either side of 1970 whose instants, with any offset and fraction, still fit 64-bit microseconds.
constexpr qint64 kDayLimit = 100'000'000;

// Rounds toward minus infinity, where plain division rounds toward zero. For -1 and 1000 the
// quotient 0 is lowered to -1, which leaves the formatters 999 microseconds over instead of a
// negative count that would spoil the digits.
qint64 floorDiv(qint64 value, qint64 divisor)
{
    const qint64 quotient = value / divisor;
    return (value % divisor != 0 && (value < 0) != (divisor < 0)) ? quotient - 1 : quotient;
}

QString twoDigits(int value)
{
    return QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0'));
}

// Four digits for the years 0 to 9999, else a sign and six digits, as ISO 8601's expanded form writes
// them, so that every year the reader accepts is written back in a form it reads.
QString yearText(int year)
{
    if (year >= 0 && year <= 9999) {
        return QStringLiteral("%1").arg(year, 4, 10, QLatin1Char('0'));
    }
    // Year -5 becomes "-000005" and 12026 becomes "+012026"; the sign is written separately
    // because the digits come from the absolute value.
    return (year < 0 ? QLatin1Char('-') : QLatin1Char('+')) +
           QStringLiteral("%1").arg(std::abs(year), 6, 10, QLatin1Char('0'));
}

QString isoText(const QDate &date, const QTime &time, int micros)
{
    QString text = QStringLiteral("%1-%2-%3T%4:%5:%6.%7")
                       .arg(yearText(date.year()))
                       .arg(twoDigits(date.month()), twoDigits(date.day()), twoDigits(time.hour()),
                            twoDigits(time.minute()), twoDigits(time.second()))
                       .arg(time.msec(), 3, 10, QLatin1Char('0'));
    if (micros != 0) {
        text += QStringLiteral("%1").arg(micros, 3, 10, QLatin1Char('0'));
    }
    return text;
}

int fractionMicros(const QString &digits)
{
    // Cuts after six digits rather than rounding, and pads on the right because the digits are a
    // fraction: "5" gives 500000, "1234567" gives 123456, and no digits give 0.
    return digits.left(6).leftJustified(6, QLatin1Char('0')).toInt();
}

} // namespace

QString formatIsoDateTimeUtc(qint64 microsSinceEpoch)
{
    const qint64 millis = floorDiv(microsSinceEpoch, 1000);
    const QDateTime utc = QDateTime::fromMSecsSinceEpoch(millis, Qt::UTC);
    return isoText(utc.date(), utc.time(), static_cast<int>(microsSinceEpoch - millis * 1000)) + QLatin1Char('Z');
}

QString formatIsoDateTimeLocal(qint64 microsSinceEpoch)
{
    const qint64 millis = floorDiv(microsSinceEpoch, 1000);
    const QDateTime local = QDateTime::fromMSecsSinceEpoch(millis, Qt::LocalTime);
    return isoText(local.date(), local.time(), static_cast<int>(microsSinceEpoch - millis * 1000));
}

std::optional<qint64> parseIsoDateTime(const QString &text)
{
    const std::optional<IsoDateTime> read = readIsoDateTime(text);
    return read ? std::optional<qint64>(read->microsSinceEpoch) : std::nullopt;
}

IsoDateTime IsoDateTime::now()
{
    return {currentEpochMicros(), false};
}

QString IsoDateTime::toText() const
{
    return utc ? formatIsoDateTimeUtc(microsSinceEpoch) : formatIsoDateTimeLocal(microsSinceEpoch);
}

std::optional<IsoDateTime> readIsoDateTime(const QString &text)
{
    // The zone groups sit inside the optional time group, so a date followed directly by "Z" does
    // not match. Groups 1 to 7 are the date, time and fraction, 8 is "Z", and 9 to 11 are the
    // offset's sign, hours and minutes.
    static const QRegularExpression pattern(
        QStringLiteral(R"(^([+-]?\d{4,6})-?(\d\d)-?(\d\d)(?:[T ](\d\d)(?::?(\d\d)(?::?(\d\d)(?:[.,](\d+))?)?)?)"
                       R"(\s?(?:(Z)|([+-])(\d\d)(?::?(\d\d))?)?)?$)"),
        QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch match = pattern.match(text);
    if (!match.hasMatch()) {
        return std::nullopt;
    }
    const QDate date(match.captured(1).toInt(), match.captured(2).toInt(), match.captured(3).toInt());
    // Groups that took no part are empty and convert to 0, so a date alone means midnight.
    const int hour = match.captured(4).toInt();
    const int minute = match.captured(5).toInt();
    const int second = match.captured(6).toInt();
    const int micros = fractionMicros(match.captured(7));
    if (!date.isValid() || !QTime::isValid(hour, minute, second)) {
        return std::nullopt;
    }
    const qint64 days = QDate(1970, 1, 1).daysTo(date);
    // Must come before the multiplication below: 100,000,000 days are 8.64e18 microseconds, under
    // the 9.22e18 limit with room left for the time and offset.
    if (days < -kDayLimit || days > kDayLimit) {
        return std::nullopt;
    }
    const qint64 secondsOfDay = hour * 3600 + minute * 60 + second;
    const bool hasZone = match.hasCaptured(8) || match.hasCaptured(9);
    if (!hasZone) {
        // QDateTime finds the local offset valid on that date. It holds only milliseconds, so the
        // fraction is added afterwards.
        const QDateTime local(date, QTime(hour, minute, second), Qt::LocalTime);
        return IsoDateTime{local.toMSecsSinceEpoch() * 1000 + micros, false};
    }
    qint64 offsetSeconds = 0;
    if (match.hasCaptured(9)) {
        offsetSeconds = match.captured(10).toInt() * 3600 + match.captured(11).toInt() * 60;
        if (match.captured(9) == QLatin1String("-")) {
            offsetSeconds = -offsetSeconds;
        }
    }
    // The offset is subtracted because the written clock is ahead of UTC by that much: 10:00+02:00
    // is 36000 - 7200 = 28800 seconds, or 08:00 UTC.
    return IsoDateTime{days * kMicrosPerDay + (secondsOfDay - offsetSeconds) * kMicrosPerSecond + micros, true};
}

} // namespace kestrix

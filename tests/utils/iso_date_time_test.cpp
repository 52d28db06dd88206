#include "kestrix_gui_core/utils/iso_date_time.h"
#include "support/qt_test_printers.h"

#include <QDateTime>

#include <gtest/gtest.h>

using namespace kestrix;

namespace {
constexpr qint64 kInstant = 1797323400125000; // 2026-12-15T08:30:00.125Z
}

TEST(IsoDateTime, UtcTextShowsMicrosecondsOnlyWhenPresent)
{
    EXPECT_EQ(formatIsoDateTimeUtc(kInstant), QStringLiteral("2026-12-15T08:30:00.125Z"));
    EXPECT_EQ(formatIsoDateTimeUtc(kInstant + 42), QStringLiteral("2026-12-15T08:30:00.125042Z"));
    EXPECT_EQ(formatIsoDateTimeUtc(0), QStringLiteral("1970-01-01T00:00:00.000Z"));
}

TEST(IsoDateTime, LocalTextHasNoZoneDesignator)
{
    const QDateTime local = QDateTime::fromMSecsSinceEpoch(kInstant / 1000, Qt::LocalTime);
    EXPECT_EQ(formatIsoDateTimeLocal(kInstant + 7), local.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")) + "007");
}

TEST(IsoDateTime, ParsesZonesOffsetsFractionsAndLocalTimes)
{
    const struct {
        const char *text;
        qint64 micros;
    } zoned[] = {
        {"2026-12-15T08:30:00.125Z", kInstant},      {"2026-12-15T08:30:00.125042Z", kInstant + 42},
        {"2026-12-15T10:30:00.125+02:00", kInstant}, {"2026-12-15T03:30:00.125-0500", kInstant},
        {"20261215T083000.125Z", kInstant},          {"2026-12-15 08:30:00.1251Z", kInstant + 100},
    };
    for (const auto &row : zoned) {
        EXPECT_EQ(parseIsoDateTime(QString::fromLatin1(row.text)), row.micros) << row.text;
    }
    const QDateTime localMidnight(QDate(2026, 12, 15), QTime(0, 0), Qt::LocalTime);
    EXPECT_EQ(parseIsoDateTime(QStringLiteral("2026-12-15")), localMidnight.toMSecsSinceEpoch() * 1000);
    const QDateTime localTime(QDate(2026, 12, 15), QTime(8, 30, 0, 125), Qt::LocalTime);
    EXPECT_EQ(parseIsoDateTime(QStringLiteral("2026-12-15T08:30:00.125")), localTime.toMSecsSinceEpoch() * 1000);
}

TEST(IsoDateTime, RejectsTextsThatAreNoDates)
{
    for (const char *text : {"", "null", "123", "2026-13-01", "2026-02-30T00:00:00Z", "2026-12-15T25:00:00Z",
                             "yesterday", "2026-12-15T08:30:00Zjunk"}) {
        EXPECT_FALSE(parseIsoDateTime(QString::fromLatin1(text)).has_value()) << text;
    }
}

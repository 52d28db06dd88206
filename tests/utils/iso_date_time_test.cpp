/*
 * Checks the conversion between ISO date-time texts and instants held as microseconds since 1970
 * in a qint64. Two tests format an instant as UTC or local text, and the others parse texts, among
 * them ones that must give an empty optional. Expected local values are worked out through
 * QDateTime with Qt::LocalTime, so they follow the zone of the machine that runs the tests.
 */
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
    // Qt supplies the text down to milliseconds; the 7 extra microseconds must follow as three
    // digits, padded to "007".
    EXPECT_EQ(formatIsoDateTimeLocal(kInstant + 7), local.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")) + "007");
}

TEST(IsoDateTime, ParsesZonesOffsetsFractionsAndLocalTimes)
{
    // Each row reduces to kInstant plus its extra microseconds: 10:30 at +02:00 and 03:30 at -0500
    // are both 08:30 UTC, and the fraction .1251 means 125100 microseconds, hence kInstant + 100.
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

TEST(IsoDateTime, RemembersWhetherTheTextCarriedAZone)
{
    EXPECT_EQ(readIsoDateTime(QStringLiteral("2026-12-15T10:30:00.125+02:00")), (IsoDateTime{kInstant, true}));
    EXPECT_EQ(readIsoDateTime(QStringLiteral("2026-12-15T08:30:00.125Z"))->toText(),
              QStringLiteral("2026-12-15T08:30:00.125Z"));
    // Without a zone the reading is marked as not UTC, and toText leaves out the "Z" so that the
    // text comes back unchanged.
    const std::optional<IsoDateTime> local = readIsoDateTime(QStringLiteral("2026-12-15T08:30:00.125042"));
    ASSERT_TRUE(local);
    EXPECT_FALSE(local->utc);
    EXPECT_EQ(local->toText(), QStringLiteral("2026-12-15T08:30:00.125042"));
}

TEST(IsoDateTime, YearsBeyondFourDigitsAreWrittenInAFormThatReadsBack)
{
    for (const char *text : {"+010000-01-01T00:00:00.000Z", "-000005-03-01T12:00:00.000001Z",
                             "0001-01-01T00:00:00.000Z", "+250000-06-30T23:59:59.999Z"}) {
        const std::optional<IsoDateTime> read = readIsoDateTime(QString::fromLatin1(text));
        ASSERT_TRUE(read) << text;
        EXPECT_EQ(read->toText(), QString::fromLatin1(text));
    }
}

TEST(IsoDateTime, RefusesInstantsThatMicrosecondsCannotHold)
{
    // A qint64 of microseconds reaches about 292,277 years past 1970, so the year 300000 lies
    // beyond it, and an offset of 14 hours cannot bring it back.
    for (const char *text : {"+999999-12-31T23:59:59Z", "-290000-01-01", "+300000-01-01T00:00:00+14:00"}) {
        EXPECT_FALSE(readIsoDateTime(QString::fromLatin1(text)).has_value()) << text;
    }
}

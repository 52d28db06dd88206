/*
 * Pins the one-line JSON form of a log entry, the way back from it, the refusal of unusable
 * records and the text used for searching. The writing and round-trip tests share one sample
 * entry, so changing it means changing the expected line too. Reading is lenient about level and
 * details but strict about id, timestamp, category and message.
 */
#include "kestrix_gui_core/models/app_log_entry.h"

#include "kestrix_gui_core/utils/kestrix_exception.h"
#include "support/qt_test_printers.h"

#include <QDateTime>
#include <QJsonDocument>

#include <gtest/gtest.h>

using namespace kestrix;

namespace {

constexpr qint64 kInstant = 1797323400125000; // 2026-12-15T08:30:00.125Z

// Line break, quotes, backslash and control character 7 cover the different kinds of escaping, and
// the extra 42 microseconds turn the fraction .125 into .125042.
AppLogEntry sampleEntry()
{
    return AppLogEntry(QStringLiteral("1797323400125000-3"), kInstant + 42, AppLogLevel::warning,
                       QStringLiteral("arm_command"), QStringLiteral("控制器拒绝指令\n\"原因\" \\ 见下"),
                       {{QStringLiteral("phase"), QStringLiteral("admission")},
                        {QStringLiteral("result"), QStringLiteral("REJECTED")},
                        {QStringLiteral("bell"), QString(QChar(0x07))}});
}

// Text that does not parse, or whose top level is not an object, yields an empty object, so
// fixtures must be valid JSON to test what they spell out.
QJsonObject object(const char *json)
{
    return QJsonDocument::fromJson(json).object();
}

} // namespace

TEST(AppLogEntry, JsonLineKeepsKeyOrderEscapesControlsAndLeavesNonAsciiAlone)
{
    const AppLogEntry entry = sampleEntry();
    const QString expected =
        QStringLiteral(R"({"id":"1797323400125000-3","timestamp":"2026-12-15T08:30:00.125042Z","level":"warning",)"
                       R"("category":"arm_command","message":"控制器拒绝指令\n\"原因\" \\ 见下",)"
                       R"("details":{"phase":"admission","result":"REJECTED","bell":"\u0007"}})");
    // QJsonObject sorts its keys, so a line serialised through it would open with category and put
    // bell before phase; this comparison demands insertion order.
    EXPECT_EQ(entry.jsonLine(), expected);
    EXPECT_EQ(entry.jsonLineUtf8Size(), expected.toUtf8().size());
    EXPECT_TRUE(QJsonDocument::fromJson(entry.jsonLine().toUtf8()).isObject());
}

TEST(AppLogEntry, JsonLineLeavesOutEmptyDetails)
{
    const AppLogEntry entry(QStringLiteral("5-0"), kInstant, AppLogLevel::info, QStringLiteral("system"),
                            QStringLiteral("启动"));
    EXPECT_EQ(
        entry.jsonLine(),
        QStringLiteral(
            R"({"id":"5-0","timestamp":"2026-12-15T08:30:00.125Z","level":"info","category":"system","message":"启动"})"));
    EXPECT_FALSE(entry.toJson().contains(QStringLiteral("details")));
}

TEST(AppLogEntry, ReadsItsOwnLineBackWithDetailOrderAndMicroseconds)
{
    const AppLogEntry original = sampleEntry();
    const AppLogEntry restored = AppLogEntry::fromJsonLine(original.jsonLine().toUtf8());

    EXPECT_EQ(restored.id(), original.id());
    // QDateTime resolves only milliseconds, so the last three digits (042) must be kept apart from
    // it.
    EXPECT_EQ(restored.timestampMicros(), original.timestampMicros());
    EXPECT_EQ(restored.timestamp().timeSpec(), Qt::LocalTime);
    EXPECT_EQ(restored.level(), AppLogLevel::warning);
    EXPECT_EQ(restored.message(), original.message());
    EXPECT_EQ(restored.details(), original.details());
    EXPECT_EQ(restored.jsonLine(), original.jsonLine());
}

TEST(AppLogEntry, ReadingTurnsDetailValuesIntoTextAndMapsUnknownLevelsToInfo)
{
    // Levels match by exact case, so ERROR falls back to info. Nested values become plain text
    // without quotes: the list [1,"x"] reads as "[1, x]".
    const AppLogEntry entry = AppLogEntry::fromJson(
        object(R"({"id":"x","timestamp":"2026-12-15T08:30:00.125Z","level":"ERROR","category":"c","message":"m",)"
               R"("details":{"n":1,"r":1.5,"b":false,"z":null,"o":{"a":1},"l":[1,"x"]}})"));
    EXPECT_EQ(entry.level(), AppLogLevel::info);
    EXPECT_EQ(entry.detail("n"), "1");
    EXPECT_EQ(entry.detail("r"), "1.5");
    EXPECT_EQ(entry.detail("b"), "false");
    EXPECT_EQ(entry.detail("z"), "null");
    EXPECT_EQ(entry.detail("o"), "{a: 1}");
    EXPECT_EQ(entry.detail("l"), "[1, x]");

    // A bare date is accepted as a timestamp, and details that are not an object are dropped
    // without rejecting the record.
    const AppLogEntry noLevel = AppLogEntry::fromJson(
        object(R"({"id":"x","timestamp":"2026-12-15","category":"c","message":"m","details":"not a map"})"));
    EXPECT_EQ(noLevel.level(), AppLogLevel::info);
    EXPECT_TRUE(noLevel.details().isEmpty());
}

TEST(AppLogEntry, RejectsRecordsWithoutUsableIdTimestampCategoryOrMessage)
{
    const char *records[] = {
        R"({"timestamp":"2026-12-15T08:30:00Z","category":"c","message":"m"})",
        R"({"id":"","timestamp":"2026-12-15T08:30:00Z","category":"c","message":"m"})",
        R"({"id":7,"timestamp":"2026-12-15T08:30:00Z","category":"c","message":"m"})",
        R"({"id":"x","category":"c","message":"m"})",
        R"({"id":"x","timestamp":"soon","category":"c","message":"m"})",
        R"({"id":"x","timestamp":1797323400,"category":"c","message":"m"})",
        R"({"id":"x","timestamp":"2026-12-15T08:30:00Z","category":"","message":"m"})",
        R"({"id":"x","timestamp":"2026-12-15T08:30:00Z","category":"c","message":""})",
        R"({"id":"x","timestamp":"2026-12-15T08:30:00Z","category":"c"})",
    };
    for (const char *record : records) {
        // Any other exception type escapes this handler and fails the test, so missing, empty and
        // wrongly typed fields must share one type and message.
        try {
            AppLogEntry::fromJson(object(record));
            ADD_FAILURE() << "accepted " << record;
        } catch (const FormatException &error) {
            EXPECT_EQ(error.message(), QStringLiteral("invalid app log entry"));
        }
    }
    EXPECT_THROW(AppLogEntry::fromJsonLine("[1,2]"), FormatException);
    EXPECT_THROW(AppLogEntry::fromJsonLine("{broken"), FormatException);
}

TEST(AppLogEntry, SearchableTextJoinsLabelsCategoryMessageAndDetailsInLowerCase)
{
    const AppLogEntry entry(QStringLiteral("1-0"), kInstant, AppLogLevel::error, QStringLiteral("Connection"),
                            QStringLiteral("Link LOST"), {{QStringLiteral("Code"), QStringLiteral("E42")}});
    // The level contributes both its display label and its wire code, and a detail both its key
    // and its value.
    EXPECT_EQ(entry.searchableText(), QStringLiteral("错误 error connection link lost code e42"));
}

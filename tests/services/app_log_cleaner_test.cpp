#include "kestrix_gui_core/diagnostics/app_log_cleaner.h"
#include "support/qt_test_printers.h"

#include <QJsonObject>

#include <gtest/gtest.h>

using namespace kestrix;

TEST(AppLogCleaner, CleansMasksAndCutsTexts)
{
    const struct {
        const char *input;
        const char *expected;
    } cases[] = {
        // control characters go, tab, line feed and carriage return stay
        {"a\x01"
         "b\x0b"
         "c\x0c"
         "d\x1f"
         "e\tf\ng\rh",
         "abcde\tf\ng\rh"},
        // plain assignments: key word as written, value up to the next blank, comma or semicolon
        {"token: abc123 next", "token=<redacted> next"},
        {"PASSWORD = hunter2,rest", "PASSWORD=<redacted>,rest"},
        {"access_token=abc;x", "access_token=<redacted>;x"},
        {"login passwd=a1 secret:b2 credential=c3", "login passwd=<redacted> secret=<redacted> credential=<redacted>"},
        {"tokenizer=fine, tokens: 5", "tokenizer=fine, tokens: 5"},
        {"password: ", "password: "},
        // an authorization header keeps nothing of its credentials
        {"Authorization: Bearer eyJhbGciOi.payload.sig", "Authorization=<redacted>"},
        {"headers Authorization: Basic dXNlcjpwYXNz\nnext line", "headers Authorization=<redacted>\nnext line"},
        {"authorization=Digest username=\"u\", response=\"r\"", "authorization=<redacted>"},
        {"authorization=abc123, retry", "authorization=<redacted>, retry"},
        // quoted values are masked whole; a quoted key keeps its quoting
        {R"({"password": "abc", "user": "bob"})", R"({"password": "<redacted>", "user": "bob"})"},
        {R"({"access_token":"a b,c;d"})", R"({"access_token":"<redacted>"})"},
        {R"({'secret': 'x y'})", R"({'secret': '<redacted>'})"},
        {R"(password="two words" ok)", "password=<redacted> ok"},
        {R"({\"password\": \"abc\", \"n\": 1})", R"({\"password\": \"<redacted>\", \"n\": 1})"},
        {R"({"Authorization": "Bearer abc.def"})", R"({"Authorization": "<redacted>"})"},
        // a cookie header hides every cookie it carries
        {"Cookie: sid=abc; theme=dark, done", "Cookie=<redacted>, done"},
    };
    for (const auto &row : cases) {
        EXPECT_EQ(cleanAppLogText(QString::fromUtf8(row.input), 4000), QString::fromUtf8(row.expected)) << row.input;
    }
}

TEST(AppLogCleaner, CutsAfterTheLimitInUtf16UnitsAndMarksTheCut)
{
    EXPECT_EQ(cleanAppLogText(QString(4001, QLatin1Char('m')), 4000), QString(4000, QLatin1Char('m')) + QChar(0x2026));
    EXPECT_EQ(cleanAppLogText(QString(4000, QLatin1Char('m')), 4000), QString(4000, QLatin1Char('m')));
    EXPECT_EQ(cleanAppLogText(QString(81, QLatin1Char('c')), 80), QString(80, QLatin1Char('c')) + QChar(0x2026));
    // Masking happens before cutting, so a secret near the limit cannot survive by being cut short.
    const QString nearLimit = QString(70, QLatin1Char('x')) + QStringLiteral(" token=0123456789abcdef");
    EXPECT_EQ(cleanAppLogText(nearLimit, 80),
              QString(70, QLatin1Char('x')) + QStringLiteral(" token=<re") + QChar(0x2026));
}

TEST(AppLogCleaner, DetailsKeepFortyPairsRedactSecretKeysAndTurnValuesIntoText)
{
    AppLogDetailsInput many;
    for (int i = 0; i < 41; ++i) {
        many.append({QStringLiteral("k%1").arg(i), i});
    }
    const AppLogDetails kept = cleanAppLogDetails(many);
    ASSERT_EQ(kept.size(), 40);
    EXPECT_EQ(kept.first(), std::make_pair(QStringLiteral("k0"), QStringLiteral("0")));
    EXPECT_EQ(kept.last(), std::make_pair(QStringLiteral("k39"), QStringLiteral("39")));

    const AppLogDetails cleaned = cleanAppLogDetails({
        {QStringLiteral("api_token"), QStringLiteral("plain")},
        {QStringLiteral("Private-Key"), 42},
        {QStringLiteral("privatekey"), QVariant()},
        {QStringLiteral("note"), QStringLiteral("login password=abc done")},
        {QStringLiteral("missing"), QVariant()},
        {QStringLiteral("nested"), QVariantMap{{QStringLiteral("a"), 1}}},
        {QStringLiteral("json"), QJsonObject{{QStringLiteral("password"), QStringLiteral("abc")}}},
    });
    const AppLogDetails expected{
        {QStringLiteral("api_token"), QStringLiteral("<redacted>")},
        {QStringLiteral("Private-Key"), QStringLiteral("<redacted>")},
        {QStringLiteral("privatekey"), QStringLiteral("<redacted>")},
        {QStringLiteral("note"), QStringLiteral("login password=<redacted> done")},
        {QStringLiteral("missing"), QStringLiteral("null")},
        {QStringLiteral("nested"), QStringLiteral("{a: 1}")},
        {QStringLiteral("json"), QStringLiteral("{password=<redacted>")},
    };
    EXPECT_EQ(cleaned, expected);
}

TEST(AppLogCleaner, KeysEqualAfterCleaningKeepTheFirstPlaceAndTheLastValue)
{
    const AppLogDetails cleaned = cleanAppLogDetails({
        {QStringLiteral("a\x01"), 1},
        {QStringLiteral("b"), 2},
        {QStringLiteral("a"), 3},
        {QString(90, QLatin1Char('k')), 4},
        {QString(85, QLatin1Char('k')), 5},
    });
    const AppLogDetails expected{
        {QStringLiteral("a"), QStringLiteral("3")},
        {QStringLiteral("b"), QStringLiteral("2")},
        {QString(80, QLatin1Char('k')) + QChar(0x2026), QStringLiteral("5")},
    };
    EXPECT_EQ(cleaned, expected);
}

TEST(AppLogCleaner, LongDetailValuesAreCutAtEightThousand)
{
    const AppLogDetails cleaned = cleanAppLogDetails({{QStringLiteral("v"), QString(8001, QLatin1Char('v'))}});
    EXPECT_EQ(cleaned.first().second, QString(8000, QLatin1Char('v')) + QChar(0x2026));
}

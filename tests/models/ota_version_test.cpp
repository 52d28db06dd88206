/*
 * Fixes which texts OtaVersion accepts and how the results are ordered. There are two notations,
 * four plain numbers or a semantic version with optional pre-release and build identifiers, and
 * both share one order. parseFailure feeds the table of refused texts, and ordering feeds the
 * pairwise table and the check over triples. The last test covers the shortened platform form.
 */
#include "kestrix_gui_core/models/ota_version.h"

#include "kestrix_gui_core/utils/kestrix_exception.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

using namespace kestrix;

namespace {

// Returns "<parsed>" when the text is accepted, so a wrongly accepted text shows up as a mismatch
// in the table.
QString parseFailure(const QString &text)
{
    try {
        OtaVersion::parse(text);
    } catch (const FormatException &error) {
        return error.message();
    }
    return QStringLiteral("<parsed>");
}

// Reduces the result to -1, 0 or 1, so the tests rely on the sign that compareTo returns and not
// on its size.
int ordering(const char *a, const char *b)
{
    const int order = OtaVersion::parse(QString::fromLatin1(a)).compareTo(OtaVersion::parse(QString::fromLatin1(b)));
    return (order > 0) - (order < 0);
}

} // namespace

TEST(OtaVersion, ReadsBothNotations)
{
    const OtaVersion four = OtaVersion::parse(QStringLiteral("1.2.3.65535"));
    EXPECT_FALSE(four.isSemantic());
    EXPECT_EQ(four.fourth(), 65535u);

    const OtaVersion semantic = OtaVersion::parse(QStringLiteral("01.2.3-rc.1+build.5"));
    EXPECT_TRUE(semantic.isSemantic());
    EXPECT_EQ(semantic.major(), 1u);
    EXPECT_EQ(semantic.fourth(), 0u);
    EXPECT_EQ(semantic.preRelease(), QStringList({QStringLiteral("rc"), QStringLiteral("1")}));
    EXPECT_EQ(semantic.build(), QStringList({QStringLiteral("build"), QStringLiteral("5")}));
}

TEST(OtaVersion, RefusesMalformedTextsWithTheirMessages)
{
    struct Row {
        const char *text;
        const char *message;
    };
    // 65536 is one past the limit and has its own message, which quotes the whole text. The
    // twenty-digit number does not even fit in 64 bits and is reported as unparsable instead.
    const std::vector<Row> rows{
        {"1.2.3.65536", "OTA version component exceeds 65535: 1.2.3.65536"},
        {"01.2.3.4", "Could not parse \"01.2.3.4\"."},
        {"1.2", "Could not parse \"1.2\"."},
        {"v1.2.3", "Could not parse \"v1.2.3\"."},
        {"", "Could not parse \"\"."},
        {"1.2.3-", "Could not parse \"1.2.3-\"."},
        {"1.2.3-rc..1", "Could not parse \"1.2.3-rc..1\"."},
        // The whole text must be the version, not merely begin with one.
        {"1.2.3 beta", "Could not parse \"1.2.3 beta\"."},
        {"1.2.3+build!", "Could not parse \"1.2.3+build!\"."},
        {"1.2.3.4.5", "Could not parse \"1.2.3.4.5\"."},
        {"-1.2.3", "Could not parse \"-1.2.3\"."},
        {"99999999999999999999.0.0", "Could not parse \"99999999999999999999.0.0\"."},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(parseFailure(QString::fromUtf8(row.text)), QString::fromUtf8(row.message));
    }
    // Digits of other scripts are not version digits.
    EXPECT_EQ(parseFailure(QStringLiteral("١.2.3")), QStringLiteral("Could not parse \"١.2.3\"."));
}

TEST(OtaVersion, OrdersByNumbersThenPreReleaseThenBuild)
{
    struct Row {
        const char *a;
        const char *b;
        int expected;
    };
    // A missing fourth number counts as 0, so both notations can be equal. A pre-release sorts
    // below the plain version, while build identifiers raise it, unlike in standard semantic
    // versioning, where they have no effect. Numeric identifiers compare by value, so beta.2 is
    // below beta.11 and rc.01 equals rc.1, even beyond 64 bits. Numbers come before words, a
    // shorter list before its extension, and "B" before "a" by character code.
    const std::vector<Row> rows{
        {"1.2.3", "1.2.3.0", 0},
        {"2.0.0", "2.0.0.0", 0},
        {"1.2.3-rc.1", "1.2.3", -1},
        {"1.2.3-rc.1", "1.2.3.0", -1},
        {"2.0.0-beta", "2.0.0.0", -1},
        {"2.0.0-beta", "2.0.0", -1},
        {"1.2.3+build.5", "1.2.3", 1},
        {"1.2.3+build.5", "1.2.3.0", 1},
        {"1.2.3.1", "1.2.3", 1},
        {"1.2.3.1", "1.2.3+build.5", 1},
        {"1.10.0", "1.9.9.9", 1},
        {"1.0.0-alpha", "1.0.0-alpha.1", -1},
        {"1.0.0-alpha.1", "1.0.0-alpha.beta", -1},
        {"1.0.0-alpha.beta", "1.0.0-beta", -1},
        {"1.0.0-beta.2", "1.0.0-beta.11", -1},
        {"1.0.0-beta.11", "1.0.0-rc.1", -1},
        {"1.0.0-rc.1", "1.0.0-rc.1+b", -1},
        {"1.0.0+2", "1.0.0+10", -1},
        {"1.0.0+10", "1.0.0+a", -1},
        {"1.0.0+a", "1.0.0+a.1", -1},
        {"1.0.0-rc.01", "1.0.0-rc.1", 0},
        {"1.0.0-100000000000000000000", "1.0.0-99999999999999999999", 1},
        {"1.0.0-B", "1.0.0-a", -1},
        {"01.02.03", "1.2.3.0", 0},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(std::string(row.a) + " vs " + row.b);
        EXPECT_EQ(ordering(row.a, row.b), row.expected);
        // Swapping the operands must flip the sign, and equal pairs must stay 0.
        EXPECT_EQ(ordering(row.b, row.a), -row.expected);
    }
}

// Every triple of a mixed set obeys transitivity, so sorting and equality never contradict each other.
TEST(OtaVersion, OrderIsTransitiveAcrossNotations)
{
    const std::vector<const char *> texts{
        "1.2.3",   "1.2.3.0", "1.2.3+build.5", "1.2.3-rc.1", "1.2.3-rc.1+b", "1.2.3.1",
        "1.2.3+a", "1.2.2.9", "01.2.3",        "1.2.3-1",    "1.2.4-alpha",  "1.2.3+build.5.1",
    };
    for (const char *a : texts) {
        for (const char *b : texts) {
            for (const char *c : texts) {
                const int ab = ordering(a, b);
                const int bc = ordering(b, c);
                const int ac = ordering(a, c);
                SCOPED_TRACE(std::string(a) + ", " + b + ", " + c);
                if (ab == 0 && bc == 0) {
                    EXPECT_EQ(ac, 0);
                }
                if (ab <= 0 && bc <= 0) {
                    EXPECT_LE(ac, 0);
                }
                // One strict step makes the whole chain strict: with a below b and b no higher
                // than c, a and c may not be equal.
                if (ab < 0 && bc <= 0) {
                    EXPECT_LT(ac, 0);
                }
            }
        }
    }
    std::vector<OtaVersion> sorted;
    for (const char *text : texts) {
        sorted.push_back(OtaVersion::parse(QString::fromLatin1(text)));
    }
    std::sort(sorted.begin(), sorted.end());
    EXPECT_TRUE(std::is_sorted(sorted.begin(), sorted.end()));
    EXPECT_EQ(sorted.front().text(), QStringLiteral("1.2.2.9"));
    EXPECT_EQ(sorted.back().text(), QStringLiteral("1.2.4-alpha"));
}

TEST(OtaVersion, PlatformVersionDropsTheFourthNumberAndIdentifiers)
{
    EXPECT_EQ(OtaVersion::parse(QStringLiteral("3.4.5.6")).platformVersion(), QStringLiteral("3.4.5"));
    EXPECT_EQ(OtaVersion::parse(QStringLiteral("3.4.5-rc.1")).platformVersion(), QStringLiteral("3.4.5"));
    // The text is rebuilt from the parsed numbers, so the leading zero of 03 is gone.
    EXPECT_EQ(OtaVersion::parse(QStringLiteral("03.4.5+b")).platformVersion(), QStringLiteral("3.4.5"));
}

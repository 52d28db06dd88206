/*
 * Checks the text made from a byte count, with units in steps of 1024.
 */
#include "kestrix_gui_core/utils/byte_size_formatter.h"
#include "support/qt_test_printers.h"

#include <gtest/gtest.h>

using kestrix::formatByteSize;

TEST(FormatByteSize, UsesTheLargestUnitUpToTerabytesWithTwoOrOneDecimals)
{
    const qint64 kib = 1024;
    // Scaled values below 10 get two decimals (1536 gives 1.50), larger ones get one (10240 gives
    // 10.0). TB is the last unit, so 1024 TB isn't scaled further.
    const struct {
        qint64 bytes;
        const char *text;
    } cases[] = {
        {-1, "未知"},
        {0, "0 B"},
        {1023, "1023 B"},
        {1024, "1.00 KB"},
        {1536, "1.50 KB"},
        {10240, "10.0 KB"},
        {1048576, "1.00 MB"},
        {19 * kib * kib / 2, "9.50 MB"},
        {kib * kib * kib * 3, "3.00 GB"},
        {kib * kib * kib * kib, "1.00 TB"},
        {kib * kib * kib * kib * kib, "1024.0 TB"},
    };
    for (const auto &row : cases) {
        EXPECT_EQ(formatByteSize(row.bytes), QString::fromUtf8(row.text)) << row.bytes;
    }
}

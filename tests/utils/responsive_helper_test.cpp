#include "kestrix_gui_core/utils/responsive_helper.h"
#include "kestrix_gui_core/utils/screen_adaptation.h"

#include <gtest/gtest.h>

using namespace kestrix;

namespace {

struct LayoutRow {
    double width;
    DeviceType type;
    double titleLarge, titleMedium, body, small, padding, cardSpacing, elementSpacing;
    int columns;
};

const LayoutRow kLayoutRules[] = {
    {320, DeviceType::mobile, 20, 16, 14, 12, 12, 8, 8, 2},
    {599, DeviceType::mobile, 20, 16, 14, 12, 12, 8, 8, 2},
    {600, DeviceType::tablet, 22, 17, 14, 12, 16, 12, 10, 3},
    {1023, DeviceType::tablet, 22, 17, 14, 12, 16, 12, 10, 3},
    {1024, DeviceType::desktop, 24, 18, 15, 13, 24, 16, 12, 4},
    {1920, DeviceType::desktop, 24, 18, 15, 13, 24, 16, 12, 4},
};

} // namespace

TEST(ResponsiveHelper, PicksTheRowOfItsWindowClass)
{
    for (const LayoutRow &row : kLayoutRules) {
        SCOPED_TRACE(row.width);
        const ResponsiveHelper helper(row.width);
        EXPECT_EQ(helper.deviceType(), row.type);
        EXPECT_EQ(helper.titleLargeSize(), row.titleLarge);
        EXPECT_EQ(helper.titleMediumSize(), row.titleMedium);
        EXPECT_EQ(helper.bodySize(), row.body);
        EXPECT_EQ(helper.smallSize(), row.small);
        EXPECT_EQ(helper.pagePadding(), row.padding);
        EXPECT_EQ(helper.cardSpacing(), row.cardSpacing);
        EXPECT_EQ(helper.elementSpacing(), row.elementSpacing);
        EXPECT_EQ(helper.gridCrossAxisCount(), row.columns);
        EXPECT_EQ(helper.isLargeScreen(), row.type != DeviceType::mobile);
        EXPECT_EQ(helper.screenWidth(), row.width);
    }
}

TEST(ScreenAdaptation, DesignSizeSwitchesWithTheWindowClass)
{
    EXPECT_EQ(ScreenAdaptation::designSizeFor(599), QSizeF(400, 800));
    EXPECT_EQ(ScreenAdaptation::designSizeFor(600), QSizeF(800, 600));
    EXPECT_EQ(ScreenAdaptation::designSizeFor(1023), QSizeF(800, 600));
    EXPECT_EQ(ScreenAdaptation::designSizeFor(1024), QSizeF(1200, 800));
}

TEST(ScreenAdaptation, ScalesLengthsByWidthAndHeightWithAFloorOf700)
{
    struct Row {
        double width, height;
        double w16, h16, r16, sp16;
    };
    const Row rows[] = {
        {1200, 800, 16, 16, 16, 16},
        {1024, 700, 16 * 1024 / 1200.0, 16 * 0.875, 16 * 1024 / 1200.0, 16 * 1024 / 1200.0},
        {1024, 600, 16 * 1024 / 1200.0, 16 * 0.875, 16 * 1024 / 1200.0, 16 * 1024 / 1200.0},
        {1920, 1080, 16 * 1.6, 16 * 1.35, 16 * 1.35, 16 * 1.6},
        {800, 600, 16, 16 * 700 / 600.0, 16, 16},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(QStringLiteral("%1x%2").arg(row.width).arg(row.height).toStdString());
        const ScreenAdaptation adaptation(row.width, row.height);
        EXPECT_DOUBLE_EQ(adaptation.w(16), row.w16);
        EXPECT_DOUBLE_EQ(adaptation.h(16), row.h16);
        EXPECT_DOUBLE_EQ(adaptation.r(16), row.r16);
        EXPECT_DOUBLE_EQ(adaptation.sp(16), row.sp16);
    }
}

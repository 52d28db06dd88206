/*
 * Checks the pure geometry of the floating preview panel, without creating a widget. The window
 * size and a tier give the panel's metrics, the metrics and a top inset give the bounds, and the
 * bounds then clamp or snap an offset. The windows used for sizes and snapping have the design
 * size of their class, which lets the expected numbers be written in design units.
 */
#include "kestrix_gui_core/screens/camera/floating_camera_preview_geometry.h"

#include "kestrix_gui_core/utils/screen_adaptation.h"

#include "support/qt_test_printers.h"

#include <gtest/gtest.h>

namespace kestrix::test {
namespace {

using Tier = CameraPreviewOverlaySizeTier;

// The snap value is the largest distance from an edge, in logical pixels, at which a released
// panel still jumps to it.
struct DeviceCase {
    const char *name;
    QSizeF window;
    double snap;
};

// One window of each class, at its design size so that design units are logical pixels.
const QList<DeviceCase> kDevices{
    {"desktop", {1200, 800}, 28},
    {"tablet", {800, 700}, 24},
    {"mobile", {400, 800}, 18},
};

// In both cases the preview height is 0.6 of the width in design units: 330.4 gives 198.24 and 168
// gives 100.8. The total adds a fixed part on top, 66 on the desktop and 58 on mobile.
TEST(FloatingCameraPreviewGeometry, PanelSizeFollowsTheWindowClassAndTheTier)
{
    const ScreenAdaptation desktop(1200, 800);
    const OverlayMetrics large = overlayMetrics({1200, 800}, Tier::large);
    EXPECT_NEAR(large.width, desktop.w(330.4), 1e-9);
    EXPECT_NEAR(large.previewHeight, desktop.h(198.24), 1e-9);
    EXPECT_NEAR(large.totalHeight, desktop.h(198.24 + 66), 1e-9);

    const ScreenAdaptation mobile(400, 800);
    const OverlayMetrics small = overlayMetrics({400, 800}, Tier::small);
    EXPECT_NEAR(small.width, mobile.w(168), 1e-9);
    EXPECT_NEAR(small.previewHeight, mobile.h(100.8), 1e-9);
    EXPECT_NEAR(small.totalHeight, mobile.h(100.8 + 58), 1e-9);
}

TEST(FloatingCameraPreviewGeometry, AReleasedPanelSnapsWithinTheDistanceOfItsClassOnly)
{
    for (const DeviceCase &device : kDevices) {
        SCOPED_TRACE(device.name);
        const OverlayBounds bounds = overlayBounds(device.window, 0, overlayMetrics(device.window, Tier::medium));
        EXPECT_EQ(bounds.snapDistance, device.snap);
        // The midpoints keep the other axis away from its edges, so each row tests one edge at a
        // time.
        const double midY = (bounds.minY + bounds.maxY) / 2;
        const double midX = (bounds.minX + bounds.maxX) / 2;
        struct Row {
            QPointF released;
            QPointF expected;
        };
        // The distance is inclusive. On the desktop, 27 and 28 px from the left edge snap, while
        // 30 px stays where it was released; at the top, 29 px stays as well.
        const QList<Row> rows{
            {{bounds.minX + device.snap - 1, midY}, {bounds.minX, midY}},
            {{bounds.minX + device.snap, midY}, {bounds.minX, midY}},
            {{bounds.minX + device.snap + 2, midY}, {bounds.minX + device.snap + 2, midY}},
            {{bounds.maxX - device.snap, midY}, {bounds.maxX, midY}},
            {{midX, bounds.maxY - 5}, {midX, bounds.maxY}},
            {{midX, bounds.minY + device.snap + 1}, {midX, bounds.minY + device.snap + 1}},
        };
        for (const Row &row : rows) {
            EXPECT_EQ(snapOverlayOffset(row.released, bounds), row.expected) << row.released.x() << "," << row.released.y();
        }
    }
    // The desktop rule in the words of its operators: 20 px from the edge snaps, 30 px does not.
    const OverlayBounds desktop = overlayBounds({1200, 800}, 0, overlayMetrics({1200, 800}, Tier::medium));
    // Only x is compared, so the height of 300 has no bearing on the result.
    EXPECT_EQ(snapOverlayOffset({desktop.minX + 20, 300}, desktop).x(), desktop.minX);
    EXPECT_EQ(snapOverlayOffset({desktop.minX + 30, 300}, desktop).x(), desktop.minX + 30);
}

TEST(FloatingCameraPreviewGeometry, ATinyWindowPinsThePanelAtItsLowerLimits)
{
    // A panel wider and taller than what the window leaves it.
    const QSizeF tiny(300, 200);
    // A width of 400 in a window of 300 would put the right limit below zero, and a height of 210
    // in 200 does the same to the bottom one. Both upper limits must be raised to the lower ones,
    // or the range would be inverted.
    const OverlayBounds bounds = overlayBounds(tiny, 10, OverlayMetrics{400, 150, 210});
    EXPECT_EQ(bounds.maxX, bounds.minX);
    EXPECT_EQ(bounds.maxY, bounds.minY);
    // With the range shrunk to one point, each offset lands there, whether it comes from far
    // outside or from negative coordinates.
    EXPECT_EQ(bounds.clampOffset({500, 900}), QPointF(bounds.minX, bounds.minY));
    EXPECT_EQ(bounds.clampOffset({-50, -50}), QPointF(bounds.minX, bounds.minY));
    // Narrower than the snap distance: the lower edge wins.
    EXPECT_EQ(snapOverlayOffset({bounds.minX, bounds.minY}, bounds), QPointF(bounds.minX, bounds.minY));
}

TEST(FloatingCameraPreviewGeometry, TheLimitsKeepThePanelInsideTheWindow)
{
    const QSizeF window(1200, 800);
    const ScreenAdaptation screen(1200, 800);
    const OverlayMetrics metrics = overlayMetrics(window, Tier::medium);
    // The inset of 12 moves only the top limit, to 12 + 96 = 108; the bottom limit is measured
    // from the full window height. The offset (24, 120) lies just inside the left and top limits
    // and must come back unchanged.
    const OverlayBounds bounds = overlayBounds(window, 12, metrics);
    EXPECT_NEAR(bounds.minX, screen.w(16), 1e-9);
    EXPECT_NEAR(bounds.minY, 12 + screen.h(96), 1e-9);
    EXPECT_NEAR(bounds.maxX, 1200 - metrics.width - screen.w(16), 1e-9);
    EXPECT_NEAR(bounds.maxY, 800 - metrics.totalHeight - screen.h(80), 1e-9);
    EXPECT_EQ(bounds.clampOffset({24, 120}), QPointF(24, 120));
}

} // namespace
} // namespace kestrix::test

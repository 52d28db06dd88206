#pragma once

namespace kestrix {

// Window classes by width in logical pixels.
enum class DeviceType { mobile, tablet, desktop };

// Layout rules from the window width: every page picks font sizes, paddings, spacings and grid
// columns from these small tables (values in design units; ScreenAdaptation turns them into
// pixels). A plain value: pages make one whenever they need it.
class ResponsiveHelper {
public:
    static constexpr double kTabletMinWidth = 600;
    static constexpr double kDesktopMinWidth = 1024;

    explicit ResponsiveHelper(double screenWidth) : _screenWidth(screenWidth) {}

    static DeviceType deviceTypeFor(double width);

    double screenWidth() const { return _screenWidth; }
    DeviceType deviceType() const { return deviceTypeFor(_screenWidth); }
    bool isMobile() const { return deviceType() == DeviceType::mobile; }
    bool isTablet() const { return deviceType() == DeviceType::tablet; }
    bool isDesktop() const { return deviceType() == DeviceType::desktop; }
    bool isLargeScreen() const { return !isMobile(); }

    double titleLargeSize() const { return pick(20, 22, 24); }
    double titleMediumSize() const { return pick(16, 17, 18); }
    double bodySize() const { return pick(14, 14, 15); }
    double smallSize() const { return pick(12, 12, 13); }
    double pagePadding() const { return pick(12, 16, 24); }
    double cardSpacing() const { return pick(8, 12, 16); }
    double elementSpacing() const { return pick(8, 10, 12); }
    int gridCrossAxisCount() const { return static_cast<int>(pick(2, 3, 4)); }

    // The value of a (mobile, tablet, desktop) triple for this window.
    double pick(double mobile, double tablet, double desktop) const;

private:
    double _screenWidth;
};

} // namespace kestrix

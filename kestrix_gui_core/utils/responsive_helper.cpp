/*
 * Sorts a width into one of three classes and picks the matching value of a triple.
 */
#include "kestrix_gui_core/utils/responsive_helper.h"

namespace kestrix {

DeviceType ResponsiveHelper::deviceTypeFor(double width)
{
    // Each bound belongs to the larger class: 599.5 is mobile, 600 is tablet and 1024 is desktop.
    if (width < kTabletMinWidth) {
        return DeviceType::mobile;
    }
    if (width < kDesktopMinWidth) {
        return DeviceType::tablet;
    }
    return DeviceType::desktop;
}

double ResponsiveHelper::pick(double mobile, double tablet, double desktop) const
{
    switch (deviceType()) {
    case DeviceType::mobile:
        return mobile;
    case DeviceType::tablet:
        return tablet;
    case DeviceType::desktop:
        break;
    }
    return desktop;
}

} // namespace kestrix

/*
 * Derives the two scale factors from the window size and the design size of its class.
 */
#include "kestrix_gui_core/utils/screen_adaptation.h"

#include "kestrix_gui_core/utils/responsive_helper.h"

#include <algorithm>

namespace kestrix {

// Members are initialised in declaration order, so _designSize must stay declared before the
// factors that divide by it. A 1200 × 500 window gives 1 and 700 / 800 = 0.875, hence r(8) = 7.
ScreenAdaptation::ScreenAdaptation(double windowWidth, double windowHeight)
    : _designSize(designSizeFor(windowWidth)), _horizontal(windowWidth / _designSize.width()),
      _vertical(std::max(windowHeight, kMinimumScaledHeight) / _designSize.height())
{
}

QSizeF ScreenAdaptation::designSizeFor(double windowWidth)
{
    switch (ResponsiveHelper::deviceTypeFor(windowWidth)) {
    case DeviceType::mobile:
        return {400, 800};
    case DeviceType::tablet:
        return {800, 600};
    case DeviceType::desktop:
        break;
    }
    return {1200, 800};
}

double ScreenAdaptation::r(double units) const
{
    return units * std::min(_horizontal, _vertical);
}

} // namespace kestrix

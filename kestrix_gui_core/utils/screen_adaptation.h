#pragma once

#include <QSizeF>

namespace kestrix {

// Turns design units into logical pixels for the present window: the design size follows the
// window class (1200 × 800, 800 × 600 or 400 × 800); horizontal lengths and font sizes scale by
// width over design width, vertical lengths by the height (at least 700) over design height, radii
// by the smaller factor. A plain value remade whenever the window size changes.
class ScreenAdaptation {
public:
    static constexpr double kMinimumScaledHeight = 700;

    ScreenAdaptation(double windowWidth, double windowHeight);

    static QSizeF designSizeFor(double windowWidth);

    QSizeF designSize() const { return _designSize; }
    double horizontalFactor() const { return _horizontal; }
    double verticalFactor() const { return _vertical; }

    double w(double units) const { return units * _horizontal; }
    double h(double units) const { return units * _vertical; }
    double r(double units) const;
    double sp(double units) const { return units * _horizontal; }

private:
    QSizeF _designSize;
    double _horizontal;
    double _vertical;
};

} // namespace kestrix

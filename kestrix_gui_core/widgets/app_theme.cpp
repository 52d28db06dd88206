/*
 * Holds the window size behind setters that signal only a real change, and chooses a text colour
 * by the brightness of its background.
 */
#include "kestrix_gui_core/widgets/app_theme.h"

#include <cmath>

namespace kestrix {

AppTheme::AppTheme(QObject *parent) : QObject(parent) {}

void AppTheme::setWindowWidth(double width)
{
    if (width == _width) {
        return;
    }
    _width = width;
    emit changed();
}

void AppTheme::setWindowHeight(double height)
{
    if (height == _height) {
        return;
    }
    _height = height;
    emit changed();
}

QColor AppTheme::textOn(const QColor &fill) const
{
    // Where black and white give the same contrast (WCAG relative luminance of about 0.18).
    constexpr double kEvenContrastLuminance = 0.179;
    const auto linear = [](double channel) {
        // Undoes the sRGB gamma, since luminance is a weighted sum of linear light.
        return channel <= 0.03928 ? channel / 12.92 : std::pow((channel + 0.055) / 1.055, 2.4);
    };
    const double luminance =
        0.2126 * linear(fill.redF()) + 0.7152 * linear(fill.greenF()) + 0.0722 * linear(fill.blueF());
    // The primary cyan has a luminance of about 0.41 and so gets the dark text.
    return luminance > kEvenContrastLuminance ? pageBackground() : textOnSurface();
}

} // namespace kestrix

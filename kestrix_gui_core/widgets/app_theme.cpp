#include "kestrix_gui_core/widgets/app_theme.h"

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

} // namespace kestrix

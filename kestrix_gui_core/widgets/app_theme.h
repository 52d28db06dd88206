/*
 * Derives the layout values from two stored numbers, the window's width and height, each time a
 * getter is called. A getter takes a value in design units from ResponsiveHelper and passes it
 * through w(), h(), r() or sp(), which ask ScreenAdaptation for the pixels. A change of either
 * number emits the one signal that all size-dependent properties share, so QML reads them again.
 * The colours are fixed and take no part in this.
 */
#pragma once

#include "kestrix_gui_core/utils/responsive_helper.h"
#include "kestrix_gui_core/utils/screen_adaptation.h"

#include <QColor>
#include <QObject>
#include <QtQml/qqmlregistration.h>

namespace kestrix {

// The shell's theme and layout rules as QML sees them: the dark palette, the responsive values
// of ResponsiveHelper already converted to pixels by ScreenAdaptation, and the converters for
// lengths written in design units. One instance per QML engine; the shell's root feeds it the
// window size, so every binding that reads it follows resizes.
class AppTheme : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

    Q_PROPERTY(double windowWidth READ windowWidth WRITE setWindowWidth NOTIFY changed)
    Q_PROPERTY(double windowHeight READ windowHeight WRITE setWindowHeight NOTIFY changed)

    Q_PROPERTY(int deviceType READ deviceType NOTIFY changed)
    Q_PROPERTY(bool isMobile READ isMobile NOTIFY changed)
    Q_PROPERTY(bool isTablet READ isTablet NOTIFY changed)
    Q_PROPERTY(bool isDesktop READ isDesktop NOTIFY changed)
    Q_PROPERTY(bool isLargeScreen READ isLargeScreen NOTIFY changed)
    Q_PROPERTY(double designWidth READ designWidth NOTIFY changed)
    Q_PROPERTY(double designHeight READ designHeight NOTIFY changed)
    // Factors for lengths in design units; QML multiplies by these (a binding on a property
    // follows resizes, a method call would not): horizontal and font, vertical, radius.
    Q_PROPERTY(double wScale READ wScale NOTIFY changed)
    Q_PROPERTY(double hScale READ hScale NOTIFY changed)
    Q_PROPERTY(double rScale READ rScale NOTIFY changed)

    Q_PROPERTY(double titleLargeSize READ titleLargeSize NOTIFY changed)
    Q_PROPERTY(double titleMediumSize READ titleMediumSize NOTIFY changed)
    Q_PROPERTY(double bodySize READ bodySize NOTIFY changed)
    Q_PROPERTY(double smallSize READ smallSize NOTIFY changed)
    Q_PROPERTY(double pagePadding READ pagePadding NOTIFY changed)
    Q_PROPERTY(double cardSpacing READ cardSpacing NOTIFY changed)
    Q_PROPERTY(double elementSpacing READ elementSpacing NOTIFY changed)
    Q_PROPERTY(int gridCrossAxisCount READ gridCrossAxisCount NOTIFY changed)

    Q_PROPERTY(double toolbarHeight READ toolbarHeight NOTIFY changed)
    Q_PROPERTY(double cardElevation READ cardElevation NOTIFY changed)
    Q_PROPERTY(double cardRadius READ cardRadius NOTIFY changed)
    Q_PROPERTY(double buttonPaddingHorizontal READ buttonPaddingHorizontal NOTIFY changed)
    Q_PROPERTY(double buttonPaddingVertical READ buttonPaddingVertical NOTIFY changed)
    Q_PROPERTY(double buttonRadius READ buttonRadius NOTIFY changed)
    Q_PROPERTY(double sliderTrackHeight READ sliderTrackHeight NOTIFY changed)
    Q_PROPERTY(double inputPaddingHorizontal READ inputPaddingHorizontal NOTIFY changed)
    Q_PROPERTY(double inputPaddingVertical READ inputPaddingVertical NOTIFY changed)
    Q_PROPERTY(double inputRadius READ inputRadius NOTIFY changed)
    Q_PROPERTY(double dialogRadius READ dialogRadius NOTIFY changed)

    Q_PROPERTY(QColor pageBackground READ pageBackground CONSTANT)
    Q_PROPERTY(QColor surface READ surface CONSTANT)
    Q_PROPERTY(QColor card READ card CONSTANT)
    Q_PROPERTY(QColor primary READ primary CONSTANT)
    Q_PROPERTY(QColor onPrimary READ onPrimary CONSTANT)
    Q_PROPERTY(QColor secondary READ secondary CONSTANT)
    Q_PROPERTY(QColor onSecondary READ onPrimary CONSTANT)
    Q_PROPERTY(QColor error READ error CONSTANT)
    Q_PROPERTY(QColor textOnSurface READ textOnSurface CONSTANT)
    Q_PROPERTY(QColor bodyText READ bodyText CONSTANT)
    Q_PROPERTY(QColor inactive READ bodyText CONSTANT)
    Q_PROPERTY(QColor inactiveTrack READ inactiveTrack CONSTANT)

public:
    explicit AppTheme(QObject *parent = nullptr);

    double windowWidth() const { return _width; }
    void setWindowWidth(double width);
    double windowHeight() const { return _height; }
    void setWindowHeight(double height);

    // The enum is handed to QML as a plain int, so QML code that compares it depends on the
    // numeric order of the enumerators.
    int deviceType() const { return static_cast<int>(_helper().deviceType()); }
    bool isMobile() const { return _helper().isMobile(); }
    bool isTablet() const { return _helper().isTablet(); }
    bool isDesktop() const { return _helper().isDesktop(); }
    bool isLargeScreen() const { return _helper().isLargeScreen(); }
    double designWidth() const { return _adaptation().designSize().width(); }
    double designHeight() const { return _adaptation().designSize().height(); }

    double wScale() const { return _adaptation().horizontalFactor(); }
    double hScale() const { return _adaptation().verticalFactor(); }
    // The factor is what one design unit converts to, so multiplying by it matches r() as long as
    // that conversion is proportional.
    double rScale() const { return _adaptation().r(1); }

    // The sizes from here to elementSpacing are already pixels; QML must not multiply them by
    // wScale again, or the scale would be applied twice.
    double titleLargeSize() const { return sp(_helper().titleLargeSize()); }
    double titleMediumSize() const { return sp(_helper().titleMediumSize()); }
    double bodySize() const { return sp(_helper().bodySize()); }
    double smallSize() const { return sp(_helper().smallSize()); }
    double pagePadding() const { return w(_helper().pagePadding()); }
    double cardSpacing() const { return w(_helper().cardSpacing()); }
    double elementSpacing() const { return w(_helper().elementSpacing()); }
    // A number of columns, not a length, so it is not converted.
    int gridCrossAxisCount() const { return _helper().gridCrossAxisCount(); }

    // The picked numbers are design units for the different device classes. Heights go through
    // h(), widths through w(), and corners through r(), so a new metric has to use the converter
    // of its own direction.
    double toolbarHeight() const { return h(_helper().pick(48, 56, 56)); }
    // Unlike the metrics around it, the elevation is returned as picked, without scaling to the
    // window.
    double cardElevation() const { return _helper().pick(4, 6, 8); }
    double cardRadius() const { return r(_helper().pick(12, 16, 20)); }
    double buttonPaddingHorizontal() const { return w(_helper().pick(16, 20, 24)); }
    // Vertical padding follows the vertical factor and horizontal padding the horizontal one, so
    // their ratio shifts when the window's shape departs from the design size.
    double buttonPaddingVertical() const { return h(_helper().pick(10, 12, 14)); }
    // The same 12 design units for every device class; the pixel value still follows the window
    // through r().
    double buttonRadius() const { return r(12); }
    double sliderTrackHeight() const { return h(_helper().pick(3, 4, 4)); }
    double inputPaddingHorizontal() const { return w(_helper().pick(12, 14, 16)); }
    double inputPaddingVertical() const { return h(_helper().pick(10, 12, 14)); }
    double inputRadius() const { return r(12); }
    double dialogRadius() const { return r(16); }

    // The palette is static and its properties are CONSTANT, so QML may keep the first value it
    // reads. A colour that is to change at run time would need a NOTIFY signal as well.
    static QColor pageBackground() { return QColor(0x02, 0x06, 0x17); }
    static QColor surface() { return QColor(0x0F, 0x17, 0x2A); }
    static QColor card() { return QColor(0x1E, 0x29, 0x3B); }
    static QColor primary() { return QColor(0x00, 0xBC, 0xD4); }
    // Also serves the onSecondary property, so it has to stay readable on both the primary and the
    // secondary colour.
    static QColor onPrimary() { return QColor(Qt::black); }
    static QColor secondary() { return QColor(0x18, 0xFF, 0xFF); }
    static QColor error() { return QColor(0xCF, 0x66, 0x79); }
    // Together with pageBackground() this is one of the two answers textOn() can give; changing
    // either also moves the luminance at which the two contrast equally.
    static QColor textOnSurface() { return QColor(Qt::white); }
    // Also read by the inactive property, so a change here recolours inactive elements along with
    // body text.
    static QColor bodyText() { return QColor(0x9E, 0x9E, 0x9E); }
    static QColor inactiveTrack() { return QColor(0x42, 0x42, 0x42); }

    // Design units to logical pixels: horizontal, vertical, radius, font size.
    // The text colour that reads best on a filled background: white on dark fills, the page's near-black on
    // light ones (the dark theme's group colours, cyan, orange, light red).
    Q_INVOKABLE QColor textOn(const QColor &fill) const;

    // The getters above go through these four as well, which keeps the conversion the same for C++
    // metrics and for QML calls.
    Q_INVOKABLE double w(double units) const { return _adaptation().w(units); }
    Q_INVOKABLE double h(double units) const { return _adaptation().h(units); }
    Q_INVOKABLE double r(double units) const { return _adaptation().r(units); }
    Q_INVOKABLE double sp(double units) const { return _adaptation().sp(units); }

signals:
    // Shared by every property that is not CONSTANT, because they all derive from the window size.
    // A resize in both directions emits it twice, once per setter, and between the two the
    // bindings see the new value of one side with the old value of the other.
    void changed();

private:
    // Built anew for each call, so there is no cached result to invalidate in the setters. It is
    // given the width only, so the height has no say in the values picked through it.
    ResponsiveHelper _helper() const { return ResponsiveHelper(_width); }
    // Needs both sides of the window, since horizontal and vertical factors are separate.
    ScreenAdaptation _adaptation() const { return ScreenAdaptation(_width, _height); }

    // Starting size until QML writes the real one, so early bindings compute from a plausible
    // window instead of zero. Writing exactly 1200 first emits nothing, as the value is unchanged.
    double _width = 1200;
    double _height = 800;
};

} // namespace kestrix

#include "support/text_contrast.h"

#include "support/window_reachability.h"

#include <QColor>
#include <QImage>
#include <QQuickItem>

#include <algorithm>
#include <cmath>
#include <vector>

namespace kestrix::testing {
namespace {

double relativeLuminance(const QColor &colour)
{
    const auto channel = [](double value) {
        return value <= 0.03928 ? value / 12.92 : std::pow((value + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(colour.redF()) + 0.7152 * channel(colour.greenF()) + 0.0722 * channel(colour.blueF());
}

double contrastRatio(const QColor &a, const QColor &b)
{
    const double lighter = std::max(relativeLuminance(a), relativeLuminance(b));
    const double darker = std::min(relativeLuminance(a), relativeLuminance(b));
    return (lighter + 0.05) / (darker + 0.05);
}

// The background behind a text: glyphs cover a minority of its area, so the median pixel is the background.
QColor medianColour(const QImage &image, const QRect &area)
{
    std::vector<std::pair<double, QRgb>> pixels;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            const QRgb pixel = image.pixel(x, y);
            pixels.emplace_back(relativeLuminance(QColor(pixel)), pixel);
        }
    }
    if (pixels.empty()) {
        return {};
    }
    auto middle = pixels.begin() + std::ptrdiff_t(pixels.size() / 2);
    std::nth_element(pixels.begin(), middle, pixels.end(),
                     [](const auto &a, const auto &b) { return a.first < b.first; });
    return QColor(middle->second);
}

bool isTextItem(const QQuickItem *item)
{
    return item->inherits("QQuickText") || item->inherits("QQuickTextInput") || item->inherits("QQuickTextEdit");
}

double effectiveOpacity(const QQuickItem *item)
{
    double opacity = 1.0;
    for (const QQuickItem *step = item; step; step = step->parentItem()) {
        opacity *= step->opacity();
    }
    return opacity;
}

// The colour the glyphs are drawn in: a translucent colour (white at 12 %, say) or a faded item is blended
// with what lies behind, and only that blend stands out from the background.
QColor drawnColour(const QColor &colour, double opacity, const QColor &background)
{
    const double alpha = std::clamp(colour.alphaF() * opacity, 0.0, 1.0);
    const auto mix = [alpha](double front, double back) { return alpha * front + (1.0 - alpha) * back; };
    return QColor::fromRgbF(float(mix(colour.redF(), background.redF())), float(mix(colour.greenF(), background.greenF())),
                            float(mix(colour.blueF(), background.blueF())));
}

void collectTexts(QQuickItem *item, QList<QQuickItem *> &texts)
{
    if (!item->isVisible()) {
        return;
    }
    if (isTextItem(item) && !item->property("text").toString().trimmed().isEmpty()) {
        texts.append(item);
    }
    for (QQuickItem *child : item->childItems()) {
        collectTexts(child, texts);
    }
}

} // namespace

QStringList unreadableTexts(QQuickWindow &window, double minimumRatio)
{
    const QImage image = window.grabWindow().convertToFormat(QImage::Format_RGB32);
    // The grab is in device pixels; items are placed in logical ones.
    const double scale = window.effectiveDevicePixelRatio();
    QList<QQuickItem *> texts;
    collectTexts(window.contentItem(), texts);
    QStringList problems;
    for (QQuickItem *text : texts) {
        const QRectF sceneRect = text->mapRectToScene(QRectF(0, 0, text->width(), text->height()));
        const QRect area = QRectF(sceneRect.x() * scale, sceneRect.y() * scale, sceneRect.width() * scale,
                                  sceneRect.height() * scale)
                               .toAlignedRect()
                               .intersected(image.rect());
        const double opacity = effectiveOpacity(text);
        // A text fading in or out is not judged mid-way.
        if (area.width() < 2 || area.height() < 2 || opacity <= 0.5) {
            continue;
        }
        QQuickItem *topmost = topmostItemAt(window.contentItem(), sceneRect.center(), Obstacle::toSight);
        if (topmost != text) {
            continue; // covered, or another text stands there: the reachability check speaks of covering
        }
        const QColor colour = text->property("color").value<QColor>();
        const QColor background = medianColour(image, area);
        const double ratio = contrastRatio(drawnColour(colour, opacity, background), background);
        if (ratio < minimumRatio) {
            problems << QStringLiteral("\"%1\" in %2 on %3 (contrast %4)")
                            .arg(text->property("text").toString().left(40), colour.name(), background.name())
                            .arg(ratio, 0, 'f', 2);
        }
    }
    return problems;
}

} // namespace kestrix::testing

/*
 * Paints one image into a rounded rectangle, scaled either to cover the item or to sit whole
 * inside it. The setters store a value, emit the shared imageChanged and call update(); paint then
 * works out the placement afresh from the stored values.
 */
#include "kestrix_gui_core/screens/camera/camera_frame_item.h"

#include <QPainter>
#include <QPainterPath>

namespace kestrix {

CameraFrameItem::CameraFrameItem(QQuickItem *parent) : QQuickPaintedItem(parent)
{
    setAntialiasing(true);
}

void CameraFrameItem::setCornerRadius(qreal radius)
{
    if (qFuzzyCompare(radius, _cornerRadius)) {
        return;
    }
    _cornerRadius = radius;
    emit imageChanged();
    update();
}

void CameraFrameItem::setImage(const QImage &image)
{
    // cacheKey compares identity, not pixels: setting the same shared image again costs no
    // repaint, while a separately decoded one with equal pixels still repaints.
    if (image.cacheKey() == _image.cacheKey()) {
        return;
    }
    _image = image;
    emit imageChanged();
    update();
}

void CameraFrameItem::setFitWhole(bool fitWhole)
{
    if (_fitWhole == fitWhole) {
        return;
    }
    _fitWhole = fitWhole;
    emit imageChanged();
    update();
}

void CameraFrameItem::paint(QPainter *painter)
{
    const QRectF area = boundingRect();
    if (_image.isNull() || area.isEmpty()) {
        return;
    }
    QPainterPath rounded;
    rounded.addRoundedRect(area, _cornerRadius, _cornerRadius);
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setClipPath(rounded);
    // Cover: scale until both sides are filled, then cut what hangs over equally on both ends. Fit: shrink a larger
    // picture until it is whole inside, never enlarge a smaller one.
    QSizeF size = QSizeF(_image.size()).scaled(area.size(), Qt::KeepAspectRatioByExpanding);
    if (_fitWhole) {
        size = QSizeF(_image.size());
        if (size.width() > area.width() || size.height() > area.height()) {
            size = size.scaled(area.size(), Qt::KeepAspectRatio);
        }
    }
    // In cover mode the offset goes negative. A 400x400 picture in a 200x100 area covers as
    // 200x200 at y = -50 and fits as 100x100 at x = 50.
    const QRectF target((area.width() - size.width()) / 2, (area.height() - size.height()) / 2, size.width(),
                        size.height());
    painter->setRenderHint(QPainter::SmoothPixmapTransform);
    painter->drawImage(target, _image);
}

} // namespace kestrix

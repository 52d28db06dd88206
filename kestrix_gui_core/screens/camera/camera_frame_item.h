#pragma once

#include <QImage>
#include <QQuickPaintedItem>
#include <QtQml/qqmlregistration.h>

namespace kestrix {

// Draws the decoded camera picture so that it fills the item (cropped, never stretched), inside rounded corners. Its image comes from
// the viewport state; created by CameraPreviewViewport.qml.
class CameraFrameItem : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT

    Q_PROPERTY(QImage image READ image WRITE setImage NOTIFY imageChanged)
    Q_PROPERTY(qreal cornerRadius READ cornerRadius WRITE setCornerRadius NOTIFY imageChanged)

public:
    explicit CameraFrameItem(QQuickItem *parent = nullptr);

    QImage image() const { return _image; }
    void setImage(const QImage &image);
    qreal cornerRadius() const { return _cornerRadius; }
    void setCornerRadius(qreal radius);
    void paint(QPainter *painter) override;

signals:
    void imageChanged();

private:
    QImage _image;
    qreal _cornerRadius = 0;
};

} // namespace kestrix

#pragma once

#include <QImage>
#include <QQuickPaintedItem>
#include <QtQml/qqmlregistration.h>

namespace kestrix {

// Draws the decoded camera picture so that it fills the item (cropped, never stretched) or, with fitWhole, fits
// inside it, within rounded corners. Its image comes from
// the viewport state; created by CameraPreviewViewport.qml.
class CameraFrameItem : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT

    Q_PROPERTY(QImage image READ image WRITE setImage NOTIFY imageChanged)
    Q_PROPERTY(qreal cornerRadius READ cornerRadius WRITE setCornerRadius NOTIFY imageChanged)
    // Shows the whole picture, centred and shrunk to fit, instead of filling the item.
    Q_PROPERTY(bool fitWhole READ fitWhole WRITE setFitWhole NOTIFY imageChanged)

public:
    explicit CameraFrameItem(QQuickItem *parent = nullptr);

    QImage image() const { return _image; }
    void setImage(const QImage &image);
    qreal cornerRadius() const { return _cornerRadius; }
    void setCornerRadius(qreal radius);
    bool fitWhole() const { return _fitWhole; }
    void setFitWhole(bool fitWhole);
    void paint(QPainter *painter) override;

signals:
    void imageChanged();

private:
    QImage _image;
    qreal _cornerRadius = 0;
    bool _fitWhole = false;
};

} // namespace kestrix

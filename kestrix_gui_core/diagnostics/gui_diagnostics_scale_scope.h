#pragma once

#include <QQuickItem>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace kestrix {

// Marks a region whose multi-touch scale gesture (a PinchArea below it) is a control of its own in the
// diagnostics snapshots, under this scope's control id (the 3D view uses "3d.viewport.pinch"). Lays out
// nothing itself; its children fill it as usual. Owned by the QML tree that declares it.
class GuiDiagnosticsScaleScope : public QQuickItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString controlId READ controlId WRITE setControlId NOTIFY controlIdChanged)

public:
    explicit GuiDiagnosticsScaleScope(QQuickItem *parent = nullptr) : QQuickItem(parent) {}

    QString controlId() const { return _controlId; }
    void setControlId(const QString &controlId)
    {
        if (controlId != _controlId) {
            _controlId = controlId;
            emit controlIdChanged();
        }
    }

signals:
    void controlIdChanged();

private:
    QString _controlId;
};

} // namespace kestrix

#pragma once

#include "kestrix_gui_core/models/device_ota_status.h"

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace kestrix {

// State of FirmwareResultDialog: the outcome of an update run (the device's final state, or why the run failed)
// with its one button "知道了". Owned by the connection page; a newer outcome replaces one still shown.
class FirmwareResultDialogState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Owned by the connection page")
    Q_PROPERTY(bool open READ isOpen NOTIFY changed)
    Q_PROPERTY(QString title READ title NOTIFY changed)
    Q_PROPERTY(QString text READ text NOTIFY changed)
    Q_PROPERTY(QString acknowledgeLabel READ acknowledgeLabel CONSTANT)

public:
    static inline const QString kFailureTitle = QStringLiteral("固件升级失败");

    explicit FirmwareResultDialogState(QObject *parent = nullptr) : QObject(parent) {}

    bool isOpen() const { return _open; }
    const QString &title() const { return _title; }
    const QString &text() const { return _text; }
    QString acknowledgeLabel() const { return QStringLiteral("知道了"); }

    // The dialog of a final device state.
    void showResult(const DeviceOtaStatus &status);
    // The dialog of a failed run.
    void showFailure(const QString &text);
    void show(QString title, QString text);

    // "知道了", or closed any other way.
    Q_INVOKABLE void acknowledge();

    // Title and text for a final device state.
    static std::pair<QString, QString> describeResult(const DeviceOtaStatus &status);

signals:
    void changed();

private:
    bool _open = false;
    QString _title;
    QString _text;
};

} // namespace kestrix

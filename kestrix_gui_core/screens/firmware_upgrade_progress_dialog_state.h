#pragma once

#include "kestrix_gui_core/screens/firmware_upgrade_progress.h"

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace kestrix {

// State of FirmwareUpgradeProgressDialog: open while an update run shows its progress; the operator cannot
// dismiss it. Owned by the connection page; the run that opened it updates and closes it (a run that opens it
// later takes it over).
class FirmwareUpgradeProgressDialogState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Owned by the connection page")
    Q_PROPERTY(bool open READ isOpen NOTIFY changed)
    Q_PROPERTY(QString title READ title NOTIFY changed)
    Q_PROPERTY(QString message READ message NOTIFY changed)
    Q_PROPERTY(bool hasProgress READ hasProgress NOTIFY changed)
    Q_PROPERTY(double progress READ progress NOTIFY changed)

public:
    explicit FirmwareUpgradeProgressDialogState(QObject *parent = nullptr) : QObject(parent) {}

    bool isOpen() const { return _owner != 0; }
    QString title() const { return _value.title; }
    QString message() const { return _value.message; }
    bool hasProgress() const { return _value.progress.has_value(); }
    double progress() const { return _value.progress.value_or(0.0); }
    const FirmwareUpgradeProgress &value() const { return _value; }

    // Opens the dialog for the run `owner` (non-zero) with its first value.
    void show(int owner, FirmwareUpgradeProgress value);
    // Redraws when `owner` still holds the dialog and the value changed.
    void update(int owner, FirmwareUpgradeProgress value);
    // Closes the dialog when `owner` still holds it.
    void close(int owner);
    bool isHeldBy(int owner) const { return owner != 0 && _owner == owner; }

signals:
    void changed();

private:
    int _owner = 0;
    FirmwareUpgradeProgress _value;
};

} // namespace kestrix

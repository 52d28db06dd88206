#pragma once

#include "kestrix_gui_core/platform/ble_central.h"

#include <QBluetoothDeviceInfo>
#include <QHash>
#include <QPointer>

#include <memory>

class QBluetoothDeviceDiscoveryAgent;
class QLowEnergyController;
class QLowEnergyService;

namespace kestrix {

// The host's Bluetooth LE plug-in, registered under BleCentral::kChannel: Qt Bluetooth on the default adapter
// (BlueZ on Linux). Keeps the devices its scans saw, since a connection needs what the scan learnt, and one
// controller with its discovered services per connected device. Owned by the host; UI thread only.
class QtBleCentral : public BleCentral {
    Q_OBJECT

public:
    explicit QtBleCentral(QObject *parent = nullptr);
    ~QtBleCentral() override;

    QCoro::Task<void> startScan() override;
    QCoro::Task<void> stopScan() override;
    QCoro::Task<void> connectToDevice(QString deviceId) override;
    QCoro::Task<QList<BleService>> discoverServices(QString deviceId) override;
    QCoro::Task<QByteArray> read(QString deviceId, QString serviceUuid, QString characteristicUuid) override;
    QCoro::Task<void> write(QString deviceId, QString serviceUuid, QString characteristicUuid, QByteArray value,
                            bool withResponse) override;
    QCoro::Task<void> setNotifications(QString deviceId, QString serviceUuid, QString characteristicUuid,
                                       bool enabled) override;
    QCoro::Task<void> disconnectDevice(QString deviceId) override;

    static QString deviceIdOf(const QBluetoothDeviceInfo &device);

private:
    struct Connection {
        std::unique_ptr<QLowEnergyController> controller;
        QHash<QString, QLowEnergyService *> services;
    };

    void _onDeviceSeen(const QBluetoothDeviceInfo &device);
    Connection &_connection(const QString &deviceId);
    QLowEnergyService &_service(const QString &deviceId, const QString &serviceUuid);

    std::unique_ptr<QBluetoothDeviceDiscoveryAgent> _agent;
    QHash<QString, QBluetoothDeviceInfo> _seen;
    QHash<QString, std::shared_ptr<Connection>> _connections;
};

} // namespace kestrix

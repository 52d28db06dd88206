#pragma once

#include <QByteArray>
#include <QFlags>
#include <QList>
#include <QMetaType>
#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

namespace kestrix {

// One advertisement seen during a scan. The id is what the platform uses to reach the device again (its address
// on Linux); the name is empty when the device sent none.
struct BleScanResult {
    QString deviceId;
    QString name;
    int rssi = 0;
};

enum class BleCharacteristicProperty {
    read = 0x01,
    write = 0x02,
    writeWithoutResponse = 0x04,
    notify = 0x08,
    indicate = 0x10,
};
Q_DECLARE_FLAGS(BleCharacteristicProperties, BleCharacteristicProperty)
Q_DECLARE_OPERATORS_FOR_FLAGS(BleCharacteristicProperties)

// UUIDs are lower-case texts without braces ("2834e29d-fdb8-43f5-b900-83a5cf9b7e49").
struct BleCharacteristic {
    QString uuid;
    BleCharacteristicProperties properties;
};

struct BleService {
    QString uuid;
    QList<BleCharacteristic> characteristics;
};

// The Bluetooth LE central, implemented by the host's plug-in (Qt Bluetooth) under kChannel and by a fake
// peripheral in tests. A device is addressed by the id its scan result gave; services and characteristics by
// their UUID texts. Operations raise KestrixException with the platform's own text when they fail; they do not
// bound their own duration (callers do). Lives on the UI thread; scan results and notified values arrive as
// signals on it.
class BleCentral : public QObject {
    Q_OBJECT

public:
    static constexpr auto kChannel = "kestrix/ble";

    using QObject::QObject;

    // Starts scanning; results follow on scanResult until stopScan.
    virtual QCoro::Task<void> startScan() = 0;
    virtual QCoro::Task<void> stopScan() = 0;

    virtual QCoro::Task<void> connectToDevice(QString deviceId) = 0;
    // The device's services with their characteristics; needs a connection.
    virtual QCoro::Task<QList<BleService>> discoverServices(QString deviceId) = 0;
    virtual QCoro::Task<QByteArray> read(QString deviceId, QString serviceUuid, QString characteristicUuid) = 0;
    // With response, completes once the device confirmed the write; without, once it was handed to the radio.
    virtual QCoro::Task<void> write(QString deviceId, QString serviceUuid, QString characteristicUuid, QByteArray value,
                                    bool withResponse) = 0;
    // Switches the characteristic's notifications on or off (through its client configuration descriptor);
    // values then arrive on characteristicValue.
    virtual QCoro::Task<void> setNotifications(QString deviceId, QString serviceUuid, QString characteristicUuid,
                                               bool enabled) = 0;
    // Closes the connection; safe when there is none.
    virtual QCoro::Task<void> disconnectDevice(QString deviceId) = 0;

signals:
    void scanResult(const kestrix::BleScanResult &result);
    // The running scan broke (the adapter went away, the platform refused it).
    void scanFailed(const QString &error);
    // One notified value of one characteristic: the value stream of that characteristic.
    void characteristicValue(const QString &deviceId, const QString &serviceUuid, const QString &characteristicUuid,
                             const QByteArray &value);
};

} // namespace kestrix

Q_DECLARE_METATYPE(kestrix::BleScanResult)

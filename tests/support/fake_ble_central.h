#pragma once

#include "kestrix_gui_core/platform/ble_central.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace kestrix::test {

// A provisioning peripheral as a controller without network offers it, behind the BleCentral interface: the
// provisioning service with all six characteristics unless a test takes some away, the test's scriptable answers
// to writes, delays, failing operations, and a record of every write (byte for byte), subscription and
// disconnect. Notifications reach the central only while they are switched on, as on a real device.
class FakeBleCentral : public BleCentral {
    Q_OBJECT

public:
    struct Write {
        QString deviceId;
        QString serviceUuid;
        QString characteristicUuid;
        QByteArray value;
        bool withResponse = false;
    };

    struct Peripheral {
        QString deviceId;
        QString name;
        QList<BleService> services;
        // Values a read returns, by characteristic; empty when not given.
        QHash<QString, QByteArray> readValues;
    };

    // The provisioning service of a device, with every characteristic; those listed in `without` are left out.
    static BleService provisioningService(const QStringList &without = {});
    static Peripheral peripheral(const QString &deviceId, const QString &name, const QStringList &without = {});

    FakeBleCentral();
    ~FakeBleCentral() override;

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

    // Sends a notification of the provisioning service when the central listens to that characteristic; returns
    // whether it did.
    bool notify(const QString &deviceId, const QString &characteristicUuid, const QByteArray &value);
    bool isSubscribed(const QString &deviceId, const QString &characteristicUuid) const;
    // The advertisements a scan reports (in order, each once per scan, right after it started).
    void advertise(const BleScanResult &result) { advertisements.append(result); }

    QList<BleScanResult> advertisements;
    QMap<QString, Peripheral> peripherals;
    // Failures by operation name ("startScan", "stopScan", "connect", "discover", "read", "write:<uuid>",
    // "subscribe:<uuid>"): the platform's text the operation raises.
    QHash<QString, QString> failures;
    // Delays by the same names; an operation waits that long before it answers.
    QHash<QString, std::chrono::milliseconds> delays;
    // Run after each recorded write and after notifications were switched on, so a test answers like the device.
    std::function<void(const Write &)> onWrite;
    std::function<void(const QString &characteristicUuid)> onSubscribed;

    QList<Write> writes;
    QStringList disconnects;
    int scansStarted = 0;
    int scansStopped = 0;
    int connects = 0;
    // "+uuid" for switched on, "-uuid" for off, in order.
    QStringList subscriptionChanges;

private:
    QCoro::Task<void> _enter(QString operation);

    QSet<QString> _connected;
    QSet<QString> _subscribed;
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

} // namespace kestrix::test

/*
 * Plays a Bluetooth LE platform from maps and lists that the test fills in. Scan, connect,
 * discover, read, write and subscribe operations first pass through _enter(), which applies the
 * scripted delay and then the scripted failure; disconnecting skips it. Connecting adds the device
 * to `_connected`, which the later operations on that device require, and switching notifications
 * on adds to `_subscribed`, which notify() consults. Disconnecting clears both for that device.
 */
#include "support/fake_ble_central.h"

#include "kestrix_gui_core/screens/ble_provisioning_state.h"
#include "kestrix_gui_core/utils/kestrix_exception.h"

#include <QCoroTimer>
#include <QTimer>

namespace kestrix::test {

namespace {

// The slash ends the device id, so the prefix search in disconnectDevice() for dev1/ does not also
// match keys of dev10.
QString subscriptionKey(const QString &deviceId, const QString &characteristicUuid)
{
    return deviceId + QLatin1Char('/') + characteristicUuid;
}

} // namespace

BleService FakeBleCentral::provisioningService(const QStringList &without)
{
    using P = BleCharacteristicProperty;
    using S = BleProvisioningState;
    const QList<BleCharacteristic> all{
        {S::kSsidUuid, P::write},
        {S::kPasswordUuid, P::write},
        {S::kStatusUuid, BleCharacteristicProperties(P::notify) | P::read},
        {S::kWifiScanCommandUuid, P::writeWithoutResponse},
        {S::kWifiScanResultUuid, P::notify},
        {S::kWifiDiagnosticUuid, P::notify},
    };
    BleService service{S::kProvisioningServiceUuid, {}};
    // Leaves out by exact UUID text and keeps the order of the list above.
    for (const BleCharacteristic &characteristic : all) {
        if (!without.contains(characteristic.uuid)) {
            service.characteristics.append(characteristic);
        }
    }
    return service;
}

// Only builds the value: the test still has to put it into `peripherals` under the same device id,
// and into `advertisements` if a scan should report it.
FakeBleCentral::Peripheral FakeBleCentral::peripheral(const QString &deviceId, const QString &name,
                                                      const QStringList &without)
{
    return {deviceId, name, {provisioningService(without)}, {}};
}

FakeBleCentral::FakeBleCentral() = default;

// Tells operations still sleeping in _enter() that the members are gone; the flag itself is shared
// and outlives this object.
FakeBleCentral::~FakeBleCentral()
{
    *_alive = false;
}

QCoro::Task<void> FakeBleCentral::_enter(QString operation)
{
    // A copy held in the coroutine frame, because `_alive` itself cannot be read once the fake has
    // been destroyed during the sleep.
    const std::shared_ptr<bool> alive = _alive;
    const std::chrono::milliseconds delay = delays.value(operation, std::chrono::milliseconds(0));
    if (delay.count() > 0) {
        co_await QCoro::sleepFor(delay);
        // Has to come before `failures` is touched. The exception also ends the awaiting operation
        // before it reaches its own members.
        if (!*alive) {
            throw KestrixException(QStringLiteral("fake central gone"));
        }
    }
    // Looked up after the delay, so a failure set while the operation waits still takes effect.
    // The entry stays, so the operation keeps failing until the test removes it.
    if (failures.contains(operation)) {
        throw KestrixException(failures.value(operation));
    }
}

QCoro::Task<void> FakeBleCentral::startScan()
{
    co_await _enter(QStringLiteral("startScan"));
    ++scansStarted;
    // The advertisements arrive from the event loop, after the start has completed.
    const QList<BleScanResult> seen = advertisements;
    // Works on the copy in `seen`, so an advertisement added after the start waits for the next
    // scan. With `this` as context, the timer does not fire once the fake is destroyed; stopScan()
    // does not cancel it.
    QTimer::singleShot(0, this, [this, seen] {
        for (const BleScanResult &result : seen) {
            emit scanResult(result);
        }
    });
}

QCoro::Task<void> FakeBleCentral::stopScan()
{
    co_await _enter(QStringLiteral("stopScan"));
    ++scansStopped;
}

QCoro::Task<void> FakeBleCentral::connectToDevice(QString deviceId)
{
    // Counted before the delay and the failure, so `connects` includes failed attempts, whereas
    // `scansStarted` and `scansStopped` count successes.
    ++connects;
    co_await _enter(QStringLiteral("connect"));
    if (!peripherals.contains(deviceId)) {
        throw KestrixException(QStringLiteral("Device not found: ") + deviceId);
    }
    _connected.insert(deviceId);
}

QCoro::Task<QList<BleService>> FakeBleCentral::discoverServices(QString deviceId)
{
    co_await _enter(QStringLiteral("discover"));
    if (!_connected.contains(deviceId)) {
        throw KestrixException(QStringLiteral("Device not connected"));
    }
    co_return peripherals.value(deviceId).services;
}

QCoro::Task<QByteArray> FakeBleCentral::read(QString deviceId, QString, QString characteristicUuid)
{
    co_await _enter(QStringLiteral("read"));
    if (!_connected.contains(deviceId)) {
        throw KestrixException(QStringLiteral("Device not connected"));
    }
    // A characteristic without a prepared value reads as an empty array, not as an error. The
    // service UUID is not checked.
    co_return peripherals.value(deviceId).readValues.value(characteristicUuid);
}

QCoro::Task<void> FakeBleCentral::write(QString deviceId, QString serviceUuid, QString characteristicUuid,
                                        QByteArray value, bool withResponse)
{
    co_await _enter(QStringLiteral("write:") + characteristicUuid);
    // Checked after the wait, so a device disconnected during a delayed write makes that write
    // fail and leaves no record.
    if (!_connected.contains(deviceId)) {
        throw KestrixException(QStringLiteral("Device not connected"));
    }
    const Write written{deviceId, serviceUuid, characteristicUuid, value, withResponse};
    // Recorded before the hook runs, so `onWrite` already finds this write in `writes`. The hook
    // runs before the write completes, so a notification it sends is emitted ahead of the write's
    // end.
    writes.append(written);
    if (onWrite) {
        onWrite(written);
    }
}

QCoro::Task<void> FakeBleCentral::setNotifications(QString deviceId, QString, QString characteristicUuid, bool enabled)
{
    co_await _enter(QStringLiteral("subscribe:") + characteristicUuid);
    if (!_connected.contains(deviceId)) {
        throw KestrixException(QStringLiteral("Device not connected"));
    }
    subscriptionChanges.append((enabled ? QStringLiteral("+") : QStringLiteral("-")) + characteristicUuid);
    if (enabled) {
        // Entered before `onSubscribed` runs; otherwise a notify() from that hook would find no
        // subscription and send nothing. Switching on twice keeps one entry here but adds two to
        // `subscriptionChanges`.
        _subscribed.insert(subscriptionKey(deviceId, characteristicUuid));
        if (onSubscribed) {
            onSubscribed(characteristicUuid);
        }
    } else {
        _subscribed.remove(subscriptionKey(deviceId, characteristicUuid));
    }
}

QCoro::Task<void> FakeBleCentral::disconnectDevice(QString deviceId)
{
    // Recorded even when the device was not connected.
    disconnects.append(deviceId);
    _connected.remove(deviceId);
    // erase() returns the next element, so the iterator advances only when the entry is kept.
    for (auto it = _subscribed.begin(); it != _subscribed.end();) {
        it = it->startsWith(deviceId + QLatin1Char('/')) ? _subscribed.erase(it) : std::next(it);
    }
    co_return;
}

bool FakeBleCentral::isSubscribed(const QString &deviceId, const QString &characteristicUuid) const
{
    return _subscribed.contains(subscriptionKey(deviceId, characteristicUuid));
}

bool FakeBleCentral::notify(const QString &deviceId, const QString &characteristicUuid, const QByteArray &value)
{
    if (!isSubscribed(deviceId, characteristicUuid)) {
        return false;
    }
    emit characteristicValue(deviceId, BleProvisioningState::kProvisioningServiceUuid, characteristicUuid, value);
    return true;
}

} // namespace kestrix::test

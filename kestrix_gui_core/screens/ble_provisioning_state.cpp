/*
 * Finds arm devices over Bluetooth LE, sends a chosen one the name and password of a Wi-Fi
 * network, and waits for its verdict. A scan collects matching devices in _devices; provision
 * looks one up by id and provisionViaBle carries out the whole exchange, from connecting to
 * releasing the device. Both are coroutines that may resume after the page is gone, so they hold a
 * guarded pointer to it and copies of what they need. _scanGeneration tells a waiting scan that it
 * was stopped or replaced, and _provisioning admits one run at a time.
 */
#include "kestrix_gui_core/screens/ble_provisioning_state.h"

#include "kestrix_gui_core/models/error_text.h"
#include "kestrix_gui_core/platform/platform_registry.h"
#include "kestrix_gui_core/screens/mdns_discovery_state.h"
#include "kestrix_gui_core/utils/guarded_zone.h"
#include "kestrix_gui_core/utils/kestrix_exception.h"
#include "kestrix_gui_core/utils/time_limited_task.h"
#include "kestrix_gui_core/widgets/diagnostic_snack_bar.h"

#include <QVariantMap>

#include <algorithm>

namespace kestrix {

namespace {

const QString kUnnamedDevice = QStringLiteral("Arm_Driver_WiFi_Setup");

// The run ended because the page went away: no notice, only the clean-up.
struct PageGone {};

// Keeps a notice to one line; a text without a line break comes back whole.
QString firstLine(const QString &text)
{
    return text.section(QLatin1Char('\n'), 0, 0);
}

// The wait is inside the try, so the failure of a clean-up step neither stops the next step nor
// hides the error that led to the clean-up.
QCoro::Task<void> ignoreFailure(QCoro::Task<void> task)
{
    try {
        co_await std::move(task);
    } catch (...) {
    }
}

// Releases what a provisioning run holds on the device, each step bounded and its failure ignored.
QCoro::Task<void> releaseDevice(QPointer<BleCentral> central, QString deviceId, QStringList subscribed,
                                std::chrono::milliseconds limit)
{
    // Notifications are switched off while the connection still stands; disconnecting comes last.
    // The central is tested again in each round because it may disappear during a wait. The
    // arguments are taken by value, since this coroutine can outlast the page.
    for (const QString &characteristic : subscribed) {
        if (!central) {
            co_return;
        }
        co_await ignoreFailure(awaitWithinLimit(
            central->setNotifications(deviceId, BleProvisioningState::kProvisioningServiceUuid, characteristic, false),
            limit, QStringLiteral("取消订阅超时")));
    }
    if (central) {
        co_await ignoreFailure(
            awaitWithinLimit(central->disconnectDevice(deviceId), limit, QStringLiteral("断开设备超时")));
    }
}

QString limitText(std::chrono::milliseconds limit)
{
    // Fractions are kept: 1500 ms reads "1.5秒" and 30000 ms reads "30秒".
    return QString::number(std::chrono::duration<double>(limit).count()) + QStringLiteral("秒");
}

} // namespace

QString formatBleProvisioningFailure(const std::optional<BleWifiDiagnostic> &diagnostic)
{
    // A diagnostic with a blank message says no more than none at all, so both get the general
    // text.
    if (diagnostic && !diagnostic->message.trimmed().isEmpty()) {
        return diagnostic->message.trimmed();
    }
    return QStringLiteral("配网失败（密码错误、网络不可达或其他原因）");
}

BleProvisioningState::BleProvisioningState(Dependencies dependencies, Timings timings, QObject *parent)
    : QObject(parent), _dependencies(std::move(dependencies)), _timings(timings)
{
    _hintTimer.setSingleShot(true);
    connect(&_hintTimer, &QTimer::timeout, this, [this] {
        if (!_disposed && _dependencies.discovery) {
            _dependencies.discovery->clearProvisioningHint();
        }
    });
}

BleProvisioningState::~BleProvisioningState()
{
    dispose();
}

// May be called by the page and again by the destructor; the second call returns at once.
void BleProvisioningState::dispose()
{
    if (_disposed) {
        return;
    }
    // Set before the other steps, so that whatever they wake finds the page already disposed and
    // shows nothing.
    _disposed = true;
    _hintTimer.stop();
    QObject::disconnect(_scanSubscription);
    // A scan still waiting finds a different generation when it resumes and ends without touching
    // the page.
    ++_scanGeneration;
    if (BleCentral *central = _central()) {
        startGuarded(ignoreFailure(central->stopScan()));
    }
    // Releases a provisioning run that waits for credentials. It checks for the page before it
    // looks at the answer, so it ends quietly and not with the notice for a cancelled input.
    _closeWifiDialog(std::nullopt);
}

// Looked up at each use. The result can be null, so callers test it; scanning and provisioning
// report that case with kMissingPluginMessage.
BleCentral *BleProvisioningState::_central() const
{
    return PlatformRegistry::instance().lookup<BleCentral>(QString::fromUtf8(BleCentral::kChannel));
}

QString BleProvisioningState::viewState() const
{
    // Scanning takes precedence, so this stays "scanning" even when devices have already been
    // found.
    if (_deviceScanning) {
        return QStringLiteral("scanning");
    }
    return _devices.isEmpty() ? QStringLiteral("empty") : QStringLiteral("devices");
}

QVariantList BleProvisioningState::deviceEntries() const
{
    QVariantList entries;
    for (const ProvisionableDevice &device : _devices) {
        entries.append(
            QVariantMap{{QStringLiteral("deviceId"), device.deviceId},
                        {QStringLiteral("name"), device.name.isEmpty() ? QStringLiteral("Arm_Device") : device.name},
                        {QStringLiteral("shortId"), device.deviceId.left(12)},
                        {QStringLiteral("key"), QStringLiteral("discovery.ble.device.") + device.deviceId},
                        {QStringLiteral("connectKey"), QStringLiteral("discovery.ble.connect.") + device.deviceId}});
    }
    return entries;
}

QVariantList BleProvisioningState::networkEntries() const
{
    QVariantList entries;
    for (const QString &ssid : _networkList) {
        const auto network = _networkMap.constFind(ssid);
        // A network with details reads like "Home  70%  WPA2"; a name without an entry in
        // _networkMap is shown alone.
        const QString label = network == _networkMap.constEnd()
                                  ? ssid
                                  : ssid + QStringLiteral("  ") + QString::number(network->signal) +
                                        QStringLiteral("%  ") + network->security;
        entries.append(QVariantMap{{QStringLiteral("ssid"), ssid}, {QStringLiteral("label"), label}});
    }
    return entries;
}

void BleProvisioningState::_setDeviceScanning(bool scanning)
{
    // Signals only a real change, so callers may set the same value repeatedly.
    if (_deviceScanning != scanning) {
        _deviceScanning = scanning;
        emit changed();
    }
}

void BleProvisioningState::_setProgress(const QString &text)
{
    if (_progressText != text) {
        _progressText = text;
        emit progressChanged();
    }
}

void BleProvisioningState::_notify(const QString &family, const QString &message, std::chrono::milliseconds duration,
                                   const QString &tone)
{
    // Coroutines may finish after disposal; their notices are dropped here.
    if (!_disposed && _dependencies.messenger) {
        showDiagnosticNotice(*_dependencies.messenger, family, message, duration, tone);
    }
}

void BleProvisioningState::startBleScan()
{
    if (!_disposed) {
        startGuarded(runBleScan());
    }
}

// Ends the scan while the page lives on. Devices already found stay listed; a new scan clears
// them.
void BleProvisioningState::stopBleScan()
{
    QObject::disconnect(_scanSubscription);
    // A scan still waiting out its window no longer owns the platform scan.
    ++_scanGeneration;
    if (BleCentral *central = _central()) {
        startGuarded(ignoreFailure(central->stopScan()));
    }
    if (!_disposed) {
        _setDeviceScanning(false);
    }
}

// Receives each advertisement the platform reports, and a device usually advertises many times
// during one scan. The name is compared in lower case, and an id already listed is ignored, so
// each device appears once under the name seen first.
void BleProvisioningState::_onScanResult(const BleScanResult &result)
{
    if (!result.name.toLower().contains(kDeviceNameFilter)) {
        return;
    }
    for (const ProvisionableDevice &device : std::as_const(_devices)) {
        if (device.deviceId == result.deviceId) {
            return;
        }
    }
    _devices.append({result.deviceId, result.name});
    emit changed();
}

// One scan from start to end: reset the list, start the platform scan, wait out the window or an
// error, stop the scan. A newer scan or stopBleScan takes ownership away at any wait.
QCoro::Task<void> BleProvisioningState::runBleScan()
{
    if (_disposed) {
        co_return;
    }
    // Example: the first scan holds 1 and a restart makes the counter 2. When the first one wakes,
    // 1 no longer equals 2, so it neither stops the platform scan nor changes the scanning state,
    // which now belong to the second.
    const int generation = ++_scanGeneration;
    if (_dependencies.discovery) {
        _dependencies.discovery->stopMdnsDiscovery();
    }
    // Without this a restart would leave two connections, and each result would be handled twice.
    QObject::disconnect(_scanSubscription);
    _devices.clear();
    // Set directly, not through _setDeviceScanning, because the emptied list must be announced
    // even if a scan was already running.
    _deviceScanning = true;
    emit changed();

    QPointer<BleProvisioningState> self(this);
    QPointer<BleCentral> central(_central());
    // Copied: the page may be gone when a wait below ends.
    const Timings timings = _timings;
    std::exception_ptr failure;
    try {
        if (!central) {
            throw KestrixException(kMissingPluginMessage);
        }
        auto broken = std::make_shared<Completer<QString>>();
        // The lambda holds a plain pointer on purpose: a shared one stored in the connection would
        // keep the completer alive through itself. The connection is bound to the completer's
        // context instead.
        QObject::connect(central, &BleCentral::scanFailed, broken->context(),
                         [raw = broken.get()](const QString &error) { raw->complete(error); });
        // Connected before the scan starts, so the first results are not missed.
        _scanSubscription = connect(central, &BleCentral::scanResult, this, &BleProvisioningState::_onScanResult);
        co_await awaitWithinLimit(central->startScan(), timings.operation, QStringLiteral("启动扫描超时"));
        // Waits for a failure, not for success: no value means the window passed undisturbed,
        // which is the normal end, while a value carries the platform's error text.
        const std::optional<QString> error = co_await broken->wait(timings.deviceScan);
        if (error) {
            throw KestrixException(*error);
        }
        // The guarded pointer is tested first because _scanGeneration belongs to the page. Only
        // the scan that still owns the platform scan may stop it.
        if (self && generation == _scanGeneration && central) {
            co_await awaitWithinLimit(central->stopScan(), timings.operation, QStringLiteral("停止扫描超时"));
        }
    } catch (...) {
        failure = std::current_exception();
    }
    // Again the pointer comes first: if the page is destroyed, reading _disposed would touch freed
    // memory.
    if (!self || _disposed || generation != _scanGeneration) {
        co_return;
    }
    if (failure) {
        _notify(kScanNoticeFamily, QStringLiteral("扫描失败：") + errorText(failure), std::chrono::milliseconds(4000),
                QStringLiteral("error"));
    }
    _setDeviceScanning(false);
}

std::optional<BleCharacteristic> BleProvisioningState::_findCharacteristic(const BleService &service,
                                                                           const QString &uuid,
                                                                           BleCharacteristicProperties properties)
{
    for (const BleCharacteristic &characteristic : service.characteristics) {
        // One of the given properties is enough: a mask of write and writeWithoutResponse accepts
        // a characteristic that has either. The right UUID without any of them does not count.
        if (characteristic.uuid == uuid && (characteristic.properties & properties)) {
            return characteristic;
        }
    }
    return std::nullopt;
}

void BleProvisioningState::provision(const QString &deviceId)
{
    for (const ProvisionableDevice &device : std::as_const(_devices)) {
        if (device.deviceId == deviceId) {
            // The coroutine gets its own copy of the device, so a scan that clears _devices cannot
            // disturb the run. An id that is not listed is ignored.
            startGuarded(provisionViaBle(device));
            return;
        }
    }
}

namespace {

// What one provisioning run learns from the device's notifications.
struct ProvisioningRun {
    // Both flags stay false until a final status arrives; a timeout leaves them so, and the run
    // then counts as failed.
    bool success = false;
    bool failure = false;
    std::optional<QString> failureMessage;
    std::optional<BleWifiDiagnostic> lastFailingDiagnostic;
    Completer<bool> finalStatus;

    void onStatus(const QByteArray &value)
    {
        if (value.isEmpty()) {
            return;
        }
        // The first byte decides: 1 is success, 2 is failure. Any other value is taken as an
        // interim state and the wait goes on, so a 0 followed by a 1 ends in success.
        if (value.at(0) == 1) {
            success = true;
        } else if (value.at(0) == 2) {
            failure = true;
        } else {
            return;
        }
        finalStatus.complete(true);
    }

    void onDiagnostic(const QByteArray &value)
    {
        try {
            BleWifiDiagnostic diagnostic = BleWifiDiagnostic::fromNotification(value);
            // Only failing diagnostics are kept, the latest replacing the one before, to explain a
            // failed status later. They never end the wait themselves.
            if (!diagnostic.ok) {
                lastFailingDiagnostic = std::move(diagnostic);
            }
        } catch (const std::exception &) {
            // A diagnostic that cannot be read tells nothing about the join.
        }
    }
};

} // namespace

// Runs the exchange in order: connect, find the characteristics, ask for credentials, write them,
// await the final status. Every way out after the first check passes through the clean-up at the
// end, whether the run succeeded, failed or lost its page.
QCoro::Task<void> BleProvisioningState::provisionViaBle(ProvisionableDevice device)
{
    const QString displayName = device.name.isEmpty() ? kUnnamedDevice : device.name;
    // A second request during a run is dropped without a notice; the first keeps the device and
    // the progress text.
    if (_disposed || _provisioning) {
        co_return;
    }
    _provisioning = true;
    _setProgress(QStringLiteral("正在连接 ") + displayName + QStringLiteral("..."));

    QPointer<BleProvisioningState> self(this);
    QPointer<BleCentral> central(_central());
    const QString deviceId = device.deviceId;
    const Timings timings = _timings;
    // Shared with the notification handlers, which hold their own reference to it.
    auto run = std::make_shared<ProvisioningRun>();
    // Context object for this run's connections: they end with it, even if the coroutine is left
    // early.
    QObject listeners;
    QStringList subscribed;
    bool gone = false;
    // A coroutine may not wait inside a catch block, so the error is kept here and the device is
    // released after the try.
    std::exception_ptr failure;
    // Called after the waits, before the page's members are used again. PageGone has its own
    // handler, so a closed page ends the run without a notice.
    const auto requirePage = [&self] {
        if (!self || self->_disposed) {
            throw PageGone{};
        }
    };
    try {
        if (!central) {
            throw KestrixException(kMissingPluginMessage);
        }
        co_await awaitWithinLimit(central->connectToDevice(deviceId), timings.connect,
                                  QStringLiteral("连接设备超时（") + limitText(timings.connect) + QStringLiteral("）"));
        requirePage();
        const QList<BleService> services = co_await awaitWithinLimit(
            central->discoverServices(deviceId), timings.serviceDiscovery,
            QStringLiteral("读取设备服务超时（") + limitText(timings.serviceDiscovery) + QStringLiteral("）"));
        requirePage();
        const auto service = std::find_if(services.begin(), services.end(), [](const BleService &candidate) {
            return candidate.uuid == kProvisioningServiceUuid;
        });
        if (service == services.end()) {
            throw KestrixException(QStringLiteral("未找到配网服务 (UUID: ") + kProvisioningServiceUuid +
                                   QStringLiteral(")"));
        }
        // The network name, password and status characteristics are required and end the run when
        // missing. The three looked up after them are optional.
        const auto ssid = _findCharacteristic(*service, kSsidUuid, BleCharacteristicProperty::write);
        if (!ssid) {
            throw KestrixException(QStringLiteral("未找到 SSID 写入特性"));
        }
        const auto password = _findCharacteristic(*service, kPasswordUuid, BleCharacteristicProperty::write);
        if (!password) {
            throw KestrixException(QStringLiteral("未找到密码写入特性"));
        }
        const auto status = _findCharacteristic(*service, kStatusUuid, BleCharacteristicProperty::notify);
        if (!status) {
            throw KestrixException(QStringLiteral("未找到状态通知特性"));
        }
        const auto scanCommand =
            _findCharacteristic(*service, kWifiScanCommandUuid,
                                BleCharacteristicProperty::write | BleCharacteristicProperty::writeWithoutResponse);
        const auto scanResult = _findCharacteristic(*service, kWifiScanResultUuid, BleCharacteristicProperty::notify);
        const auto diagnostic = _findCharacteristic(*service, kWifiDiagnosticUuid, BleCharacteristicProperty::notify);
        std::optional<BleWifiScanContext> context;
        // The dialog can offer a network scan only if the device both takes the command and
        // reports results; otherwise it gets no context.
        if (scanCommand && scanResult) {
            context = BleWifiScanContext{deviceId, kProvisioningServiceUuid, scanCommand->uuid, scanResult->uuid};
        }

        // No answer means the dialog was closed. The page is checked before the answer, so that
        // disposal is not reported as a cancelled input.
        const std::optional<WifiCredentials> answer = co_await showWifiInputDialog(context);
        requirePage();
        if (!answer) {
            throw KestrixException(QStringLiteral("用户取消输入"));
        }
        // The network name keeps no blanks around it; a passphrase may hold them, so it goes exactly as typed.
        const QByteArray ssidBytes = answer->ssid.trimmed().toUtf8();
        const QByteArray passwordBytes = answer->password.toUtf8();

        const auto listen = [&](const QString &uuid, void (ProvisioningRun::*handler)(const QByteArray &)) {
            QObject::connect(
                central, &BleCentral::characteristicValue, &listeners,
                [run, deviceId, uuid, handler](const QString &from, const QString &serviceUuid,
                                               const QString &characteristicUuid, const QByteArray &value) {
                    // The signal carries values from every device and characteristic, so a handler
                    // runs only when all three identifiers match.
                    if (from == deviceId && serviceUuid == kProvisioningServiceUuid && characteristicUuid == uuid) {
                        ((*run).*handler)(value);
                    }
                });
        };
        const QString writeTimeout =
            QStringLiteral("写入设备超时（") + limitText(timings.operation) + QStringLiteral("）");
        // Subscribed before the credentials are written, so that the reason for an early refusal
        // is not missed.
        if (diagnostic) {
            listen(diagnostic->uuid, &ProvisioningRun::onDiagnostic);
            // Noted before the wait: a request that times out may still have taken effect on the
            // device and has to be undone too.
            subscribed.append(diagnostic->uuid);
            co_await awaitWithinLimit(
                central->setNotifications(deviceId, kProvisioningServiceUuid, diagnostic->uuid, true),
                timings.operation, QStringLiteral("订阅设备通知超时"));
            requirePage();
        }
        co_await awaitWithinLimit(central->write(deviceId, kProvisioningServiceUuid, ssid->uuid, ssidBytes, true),
                                  timings.operation, writeTimeout);
        requirePage();
        co_await awaitWithinLimit(
            central->write(deviceId, kProvisioningServiceUuid, password->uuid, passwordBytes, true), timings.operation,
            writeTimeout);
        requirePage();
        // Put at the front, so the status subscription is the first one releaseDevice takes back.
        subscribed.prepend(status->uuid);
        co_await awaitWithinLimit(central->setNotifications(deviceId, kProvisioningServiceUuid, status->uuid, true),
                                  timings.operation, QStringLiteral("订阅设备通知超时"));
        requirePage();
        listen(status->uuid, &ProvisioningRun::onStatus);
        // The device may have reached its verdict before the listener was connected. Reading the
        // value once and passing it through the same handler covers that gap; an interim value
        // changes nothing.
        const QByteArray current =
            co_await awaitWithinLimit(central->read(deviceId, kProvisioningServiceUuid, status->uuid),
                                      timings.operation, QStringLiteral("读取配网状态超时"));
        run->onStatus(current);
        const std::optional<bool> finished = co_await run->finalStatus.wait(timings.finalStatus);
        if (!finished) {
            run->failureMessage = QStringLiteral("配网超时（30秒未收到最终状态）");
        }
        requirePage();
        _setProgress(QString());
        // The device reported a failure: its last failing diagnostic supplies the text if it holds
        // one.
        if (run->failure) {
            run->failureMessage = formatBleProvisioningFailure(run->lastFailingDiagnostic);
        }
        if (!run->success) {
            throw KestrixException(run->failureMessage.value_or(QStringLiteral("配网失败（未知状态）")));
        }
    } catch (const PageGone &) {
        gone = true;
    } catch (...) {
        failure = std::current_exception();
    }
    // Cut before the release, so late notifications no longer reach this run.
    if (central) {
        QObject::disconnect(central, nullptr, &listeners, nullptr);
    }
    if (!gone && self && !_disposed) {
        _setProgress(QString());
        // The cases were sorted above: an error held here means failure, and no error means the
        // device confirmed success. The page then turns to the search, where the arm should appear
        // on the network.
        if (failure) {
            _notify(kProvisionNoticeFamily, QStringLiteral("配网失败：") + firstLine(errorText(failure)),
                    std::chrono::milliseconds(4000), QStringLiteral("error"));
        } else {
            _notify(kProvisionNoticeFamily, kSuccessMessage, std::chrono::milliseconds(5000),
                    QStringLiteral("success"));
            showProvisioningSearchHint();
            if (_dependencies.showSearchView) {
                _dependencies.showSearchView();
            }
        }
    }
    // Needs only a living object, not an undisposed page, so the run is never left marked as
    // active.
    if (self) {
        _provisioning = false;
        _setProgress(QString());
    }
    // Works on local copies alone, because the page may be gone by now. Each step is limited by
    // the operation timeout, so a silent device cannot hold the coroutine forever.
    co_await releaseDevice(central, deviceId, subscribed, timings.operation);
}

void BleProvisioningState::showProvisioningSearchHint()
{
    // Stopped first, so the timeout of an earlier hint cannot clear this one too soon; the new
    // hint gets its full time.
    _hintTimer.stop();
    if (_disposed || !_dependencies.discovery) {
        return;
    }
    _dependencies.discovery->showProvisioningHint(kProvisioningHint);
    _hintTimer.start(_timings.searchHint);
}

} // namespace kestrix

/*
 * Asks the operator for a network and password during a provisioning run, and fills the offered
 * list from the controller's own Wi-Fi scan. showWifiInputDialog scans first when a context is
 * given, then suspends on _wifiAnswer until confirmWifiInput or cancelWifiInput ends it through
 * _closeWifiDialog. A scan subscribes to the result characteristic, writes the command, and waits
 * while an assembler joins the notifications into one result. Since the page can go away at any
 * suspension, the coroutines check a QPointer and _disposed before touching members again.
 */
#include "kestrix_gui_core/screens/ble_provisioning_state.h"

#include "kestrix_gui_core/models/ble_wifi_scan_result_assembler.h"
#include "kestrix_gui_core/models/error_text.h"
#include "kestrix_gui_core/utils/guarded_zone.h"
#include "kestrix_gui_core/utils/kestrix_exception.h"
#include "kestrix_gui_core/utils/time_limited_task.h"

#include <QJsonDocument>
#include <QJsonObject>

// The Wi-Fi dialog of a provisioning run and the controller's own Wi-Fi scan behind its drop-down.

namespace kestrix {

namespace {

QCoro::Task<void> ignoreFailure(QCoro::Task<void> task)
{
    try {
        co_await std::move(task);
    } catch (...) {
    }
}

} // namespace

QCoro::Task<std::optional<WifiCredentials>>
BleProvisioningState::showWifiInputDialog(std::optional<BleWifiScanContext> context)
{
    QPointer<BleProvisioningState> self(this);
    if (context) {
        co_await scanWifiNetworks(context);
    }
    if (!self || _disposed) {
        co_return std::nullopt;
    }
    _closeWifiDialog(std::nullopt);
    // The local pointer keeps the completer alive after _closeWifiDialog has emptied the member.
    auto answer = std::make_shared<Completer<std::optional<WifiCredentials>>>();
    _wifiAnswer = answer;
    _dialogContext = context;
    emit wifiChanged();
    emit wifiDialogOpenRequested();
    // The operator's answer has no time limit; the page's disposal answers none.
    const std::optional<std::optional<WifiCredentials>> given = co_await answer->wait(std::chrono::milliseconds(-1));
    // The outer optional is empty when the wait ended without an answer, the inner one when the
    // dialog was cancelled; both come back as none.
    co_return given ? *given : std::nullopt;
}

void BleProvisioningState::_closeWifiDialog(std::optional<WifiCredentials> answer)
{
    if (!_wifiAnswer) {
        return;
    }
    // Emptied before the signals go out, so a handler that calls cancelWifiInput in turn finds
    // nothing open and returns. The answer is completed last, when the dialog's state is already
    // cleared.
    const auto open = std::exchange(_wifiAnswer, nullptr);
    _dialogContext.reset();
    emit wifiDialogCloseRequested();
    if (!_disposed) {
        emit wifiChanged();
    }
    open->complete(std::move(answer));
}

void BleProvisioningState::selectSsid(const QString &ssid)
{
    // An empty name clears the choice, which lets confirmWifiInput fall back to the typed text.
    _selectedSsid = ssid.isEmpty() ? std::nullopt : std::optional<QString>(ssid);
    emit wifiChanged();
}

bool BleProvisioningState::confirmWifiInput(const QString &ssidText, const QString &passwordText)
{
    // A network picked from the list wins over typed text; only typed text is trimmed.
    const QString ssid = _selectedSsid.value_or(ssidText.trimmed());
    if (ssid.isEmpty() || !_wifiAnswer) {
        return false;
    }
    _closeWifiDialog(WifiCredentials{ssid, passwordText});
    return true;
}

void BleProvisioningState::cancelWifiInput()
{
    _closeWifiDialog(std::nullopt);
}

void BleProvisioningState::refreshWifiNetworks()
{
    if (_dialogContext && !_wifiScanning) {
        startGuarded(scanWifiNetworks(_dialogContext));
    }
}

QCoro::Task<void> BleProvisioningState::scanWifiNetworks(std::optional<BleWifiScanContext> context)
{
    if (context) {
        co_await scanWifiNetworksFromBleDevice(*context);
        co_return;
    }
    if (_disposed) {
        co_return;
    }
    _networkList.clear();
    _networkMap.clear();
    _selectedSsid.reset();
    _wifiScanning = true;
    emit wifiChanged();
    _wifiScanning = false;
    emit wifiChanged();
}

QCoro::Task<void> BleProvisioningState::scanWifiNetworksFromBleDevice(BleWifiScanContext context)
{
    if (_disposed) {
        co_return;
    }
    // Set before the first suspension: refreshWifiNetworks starts no second scan while this is
    // true.
    _wifiScanning = true;
    _networkList.clear();
    _networkMap.clear();
    _selectedSsid.reset();
    emit wifiChanged();

    QPointer<BleProvisioningState> self(this);
    QPointer<BleCentral> central(_central());
    // Copied, so that the later steps can read their limits even when this object is gone.
    const Timings timings = _timings;
    auto assembler = std::make_shared<BleWifiScanResultAssembler>();
    auto answer = std::make_shared<Completer<BleWifiScanResult>>();
    QObject listeners;
    std::exception_ptr failure;
    try {
        if (!central) {
            throw KestrixException(kMissingPluginMessage);
        }
        // Connected before notifications are switched on and the command is written, so that an
        // early fragment is not missed. The lambda captures shared pointers and no `this`, so it
        // does not depend on the page's lifetime.
        QObject::connect(central, &BleCentral::characteristicValue, &listeners,
                         [context, assembler, answer](const QString &from, const QString &serviceUuid,
                                                      const QString &characteristicUuid, const QByteArray &value) {
                             if (from != context.deviceId || serviceUuid != context.serviceUuid ||
                                 characteristicUuid != context.scanResultUuid || answer->isCompleted()) {
                                 return;
                             }
                             // An exception must not escape into Qt's signal delivery; it is
                             // passed to the waiting coroutine instead, which handles it like a
                             // failed scan.
                             try {
                                 if (std::optional<BleWifiScanResult> result = assembler->addNotification(value)) {
                                     answer->complete(std::move(*result));
                                 }
                             } catch (...) {
                                 answer->fail(std::current_exception());
                             }
                         });
        co_await awaitWithinLimit(
            central->setNotifications(context.deviceId, context.serviceUuid, context.scanResultUuid, true),
            timings.operation, QStringLiteral("订阅设备通知超时"));
        const QByteArray command =
            QJsonDocument(QJsonObject{{QStringLiteral("type"), QStringLiteral("scan")}}).toJson(QJsonDocument::Compact);
        co_await awaitWithinLimit(
            central->write(context.deviceId, context.serviceUuid, context.scanCommandUuid, command, false),
            timings.operation, QStringLiteral("写入设备超时"));
        const std::optional<BleWifiScanResult> result = co_await answer->wait(timings.wifiScan);
        if (!result) {
            throw KestrixException(QStringLiteral("设备 Wi-Fi 扫描超时"));
        }
        if (result->status != BleWifiScanStatus::ok) {
            throw KestrixException(result->message && !result->message->isEmpty()
                                       ? *result->message
                                       : QStringLiteral("设备 Wi-Fi 扫描失败"));
        }
        if (self && !_disposed) {
            for (const BleWifiNetwork &network : result->networks) {
                // Blank names are skipped and the first entry of a repeated name is kept: Lab,
                // blank, Lab, Shop gives the list Lab, Shop.
                if (!network.ssid.isEmpty() && !_networkMap.contains(network.ssid)) {
                    _networkList.append(network.ssid);
                    _networkMap.insert(network.ssid, network);
                }
            }
            _wifiScanning = false;
            emit wifiChanged();
        }
    } catch (...) {
        // C++ allows no co_await inside a handler, so the exception is kept and the cleanup below
        // runs for success and failure alike.
        failure = std::current_exception();
    }
    if (central) {
        QObject::disconnect(central, nullptr, &listeners, nullptr);
    }
    if (failure && self && !_disposed) {
        _wifiScanning = false;
        emit wifiChanged();
        _notify(kWifiScanNoticeFamily, QStringLiteral("设备 WiFi 扫描失败: ") + errorText(failure),
                std::chrono::milliseconds(4000), QStringLiteral("error"));
    }
    if (central) {
        // Unsubscribing also happens after a failure or once the page is gone. Its own failure is
        // swallowed, so it cannot replace the outcome of the scan.
        co_await ignoreFailure(awaitWithinLimit(
            central->setNotifications(context.deviceId, context.serviceUuid, context.scanResultUuid, false),
            timings.operation, QStringLiteral("取消订阅超时")));
    }
}

} // namespace kestrix

/*
 * Holds the typed address, runs a probe for it and turns the found endpoint into the dialog's
 * texts. probe() starts probeAddress(), which stores either an endpoint or an error text and
 * reports both through changed(). Connecting and opening the settings need an endpoint; connecting
 * and cancelling both end in _close().
 */
#include "kestrix_gui_core/screens/manual_ip_dialog_state.h"

#include "kestrix_gui_core/utils/guarded_zone.h"

#include <QPointer>

namespace kestrix {

ManualIpDialogState::ManualIpDialogState(ManualRobotDiscoveryService service, Describers describers, QObject *parent)
    : QObject(parent), _service(std::move(service)), _describers(std::move(describers))
{
}

void ManualIpDialogState::setAddress(const QString &address)
{
    if (address == _address) {
        return;
    }
    _address = address;
    // A result or error belongs to the address it was read for, so editing the address drops it.
    if (_endpoint || !_errorText.isEmpty()) {
        _endpoint.reset();
        _errorText.clear();
    }
    emit changed();
}

QString ManualIpDialogState::displayName() const
{
    if (!_endpoint) {
        return QString();
    }
    return _describers.displayName ? _describers.displayName(*_endpoint) : _endpoint->serial;
}

QString ManualIpDialogState::endpointTitle() const
{
    if (!_endpoint) {
        return QString();
    }
    const QString name = displayName();
    // Without a describer the name falls back to the serial, so serial "A1" gives "机械臂 A1", while
    // an arm named "Left" is shown as "Left".
    return name == _endpoint->serial ? QStringLiteral("机械臂 ") + name : name;
}

QString ManualIpDialogState::serialLine() const
{
    return _endpoint ? QStringLiteral("序列号 ") + _endpoint->serial : QString();
}

QString ManualIpDialogState::firmwareLine() const
{
    return _endpoint && _endpoint->firmwareVersion ? QStringLiteral("固件 ") + *_endpoint->firmwareVersion : QString();
}

QString ManualIpDialogState::configSummary() const
{
    return _endpoint && _describers.configSummary ? _describers.configSummary(_endpoint->serial) : QString();
}

void ManualIpDialogState::probe()
{
    if (!_probing) {
        startGuarded(probeAddress());
    }
}

QCoro::Task<void> ManualIpDialogState::probeAddress()
{
    _probing = true;
    _errorText.clear();
    _endpoint.reset();
    emit changed();
    QPointer<ManualIpDialogState> self(this);
    std::optional<ManualRobotEndpoint> found;
    QString error;
    try {
        QCoro::Task<ManualRobotEndpoint> probing = _service.probeFirstArm(_address);
        found = co_await std::move(probing);
    } catch (const ManualRobotDiscoveryException &failure) {
        error = failure.message();
    } catch (...) {
        error = kGenericFailure;
    }
    // _closed is checked as well because the object can outlive the dialog until release() deletes
    // it.
    if (!self || _closed) {
        co_return;
    }
    _endpoint = found;
    _errorText = error;
    _probing = false;
    emit changed();
}

void ManualIpDialogState::openDeviceConfig()
{
    if (_endpoint) {
        emit deviceConfigRequested(displayName(), _endpoint->ip, _endpoint->serial);
    }
}

void ManualIpDialogState::connectArm()
{
    if (!_endpoint) {
        return;
    }
    // Emitted before closed(), so a directly connected listener can still read endpoint() while
    // the dialog counts as open.
    emit connectRequested();
    _close();
}

void ManualIpDialogState::cancel()
{
    _close();
}

void ManualIpDialogState::_close()
{
    // Keeps closed() to one emission, even if cancel() follows connectArm().
    if (!_closed) {
        _closed = true;
        emit closed();
    }
}

} // namespace kestrix

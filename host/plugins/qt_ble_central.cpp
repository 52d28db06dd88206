/*
 * Drives Qt Bluetooth as a Low Energy central and turns its signals into coroutine results. The
 * calls build on each other: a scan fills _seen, which connectToDevice needs, and discoverServices
 * fills the connection's services, which read, write and setNotifications look up. A request that
 * waits does so on a Completer, which signal handlers settle with success or a KestrixException.
 * Scan results and changed values are not returned but emitted as signals.
 */
#include "host/plugins/qt_ble_central.h"

#include "kestrix_gui_core/utils/completer.h"
#include "kestrix_gui_core/utils/kestrix_exception.h"

#include <QBluetoothDeviceDiscoveryAgent>
#include <QBluetoothLocalDevice>
#include <QLowEnergyController>
#include <QLowEnergyService>
#include <QMetaEnum>

namespace kestrix {

namespace {

// The one text form used for UUIDs here: {0000180F-...} becomes 0000180f-... without braces.
// Services are stored under it and characteristics compared with it, so callers must pass UUIDs
// exactly as discoverServices reported them.
QString uuidText(const QBluetoothUuid &uuid)
{
    return uuid.toString(QUuid::WithoutBraces).toLower();
}

BleCharacteristicProperties propertiesOf(QLowEnergyCharacteristic::PropertyTypes types)
{
    BleCharacteristicProperties properties;
    properties.setFlag(BleCharacteristicProperty::read, types.testFlag(QLowEnergyCharacteristic::Read));
    properties.setFlag(BleCharacteristicProperty::write, types.testFlag(QLowEnergyCharacteristic::Write));
    properties.setFlag(BleCharacteristicProperty::writeWithoutResponse,
                       types.testFlag(QLowEnergyCharacteristic::WriteNoResponse));
    properties.setFlag(BleCharacteristicProperty::notify, types.testFlag(QLowEnergyCharacteristic::Notify));
    properties.setFlag(BleCharacteristicProperty::indicate, types.testFlag(QLowEnergyCharacteristic::Indicate));
    return properties;
}

// A value that the enum does not name gives an empty string.
template <typename Enum> QString enumText(Enum value)
{
    return QString::fromLatin1(QMetaEnum::fromType<Enum>().valueToKey(static_cast<int>(value)));
}

// Waits for one of the object's outcomes: the completer is settled by the signal handlers the caller connects.
QCoro::Task<void> awaitOutcome(std::shared_ptr<Completer<bool>> outcome)
{
    // The coroutine frame holds its own shared pointer, so the completer outlives the wait
    // although the signal handlers have only a raw pointer to it.
    co_await outcome->wait(std::chrono::milliseconds(-1));
}

// Text that is not a UUID parses to a null one, which matches no characteristic and so ends in the
// same exception.
QLowEnergyCharacteristic requireCharacteristic(QLowEnergyService &service, const QString &uuid)
{
    const QLowEnergyCharacteristic characteristic = service.characteristic(QBluetoothUuid(QUuid(uuid)));
    if (!characteristic.isValid()) {
        throw KestrixException(QStringLiteral("Characteristic not found: ") + uuid);
    }
    return characteristic;
}

} // namespace

QtBleCentral::QtBleCentral(QObject *parent) : BleCentral(parent) {}

QtBleCentral::~QtBleCentral()
{
    if (_agent) {
        _agent->stop();
    }
    // Every entry still has its controller, since disconnectDevice takes the entry out of the map
    // before releasing it.
    for (const std::shared_ptr<Connection> &connection : std::as_const(_connections)) {
        connection->controller->disconnectFromDevice();
    }
}

// Some platforms, such as macOS, hide the Bluetooth address and give each device a UUID instead.
QString QtBleCentral::deviceIdOf(const QBluetoothDeviceInfo &device)
{
    return device.address().isNull() ? uuidText(device.deviceUuid()) : device.address().toString();
}

void QtBleCentral::_onDeviceSeen(const QBluetoothDeviceInfo &device)
{
    // Devices that speak only classic Bluetooth are dropped here and so can never be connected to.
    if (!(device.coreConfigurations() & QBluetoothDeviceInfo::LowEnergyCoreConfiguration)) {
        return;
    }
    const QString id = deviceIdOf(device);
    // A repeated sighting replaces the stored one, so a later connect uses the newest information.
    _seen.insert(id, device);
    emit scanResult(BleScanResult{id, device.name(), device.rssi()});
}

// Returns as soon as the scan is running; devices and later failures arrive through scanResult and
// scanFailed.
QCoro::Task<void> QtBleCentral::startScan()
{
    if (QBluetoothLocalDevice::allDevices().isEmpty()) {
        throw KestrixException(QStringLiteral("没有可用的蓝牙适配器"));
    }
    // A scan already running is stopped and its agent replaced, so calling this twice restarts the
    // scan.
    if (_agent) {
        _agent->stop();
    }
    _agent = std::make_unique<QBluetoothDeviceDiscoveryAgent>();
    // Scans until stopScan: the caller owns the scan window.
    _agent->setLowEnergyDiscoveryTimeout(0);
    connect(_agent.get(), &QBluetoothDeviceDiscoveryAgent::deviceDiscovered, this, &QtBleCentral::_onDeviceSeen);
    // Updates, for example of the signal strength, take the same path as first sightings, so one
    // device can yield many scan results.
    connect(_agent.get(), &QBluetoothDeviceDiscoveryAgent::deviceUpdated, this,
            [this](const QBluetoothDeviceInfo &device, QBluetoothDeviceInfo::Fields) { _onDeviceSeen(device); });
    QBluetoothDeviceDiscoveryAgent *agent = _agent.get();
    connect(agent, &QBluetoothDeviceDiscoveryAgent::errorOccurred, this,
            [this, agent](QBluetoothDeviceDiscoveryAgent::Error) { emit scanFailed(agent->errorString()); });
    agent->start(QBluetoothDeviceDiscoveryAgent::LowEnergyMethod);
    if (agent->error() != QBluetoothDeviceDiscoveryAgent::NoError) {
        const QString error = agent->errorString();
        _agent.reset();
        throw KestrixException(error.isEmpty() ? enumText(agent->error()) : error);
    }
    co_return;
}

// Does nothing when no scan was started. The devices in _seen are kept, so they can be connected
// to after the scan has ended.
QCoro::Task<void> QtBleCentral::stopScan()
{
    if (_agent) {
        _agent->stop();
    }
    co_return;
}

// The reference stays valid only as long as the connection is kept elsewhere, normally in the map,
// because the local shared pointer ends with this call.
QtBleCentral::Connection &QtBleCentral::_connection(const QString &deviceId)
{
    const std::shared_ptr<Connection> connection = _connections.value(deviceId);
    if (!connection) {
        throw KestrixException(QStringLiteral("Device not connected: ") + deviceId);
    }
    return *connection;
}

// Throws for an unconnected device as well as for a service that discoverServices has not stored
// yet.
QLowEnergyService &QtBleCentral::_service(const QString &deviceId, const QString &serviceUuid)
{
    QLowEnergyService *service = _connection(deviceId).services.value(serviceUuid);
    if (!service) {
        throw KestrixException(QStringLiteral("Service not discovered: ") + serviceUuid);
    }
    return *service;
}

QCoro::Task<void> QtBleCentral::connectToDevice(QString deviceId)
{
    if (!_seen.contains(deviceId)) {
        throw KestrixException(QStringLiteral("Device not seen by a scan: ") + deviceId);
    }
    // Drops an earlier link to the same device, so that the map holds one connection for each id.
    co_await disconnectDevice(deviceId);
    auto connection = std::make_shared<Connection>();
    connection->controller.reset(QLowEnergyController::createCentral(_seen.value(deviceId)));
    QLowEnergyController *controller = connection->controller.get();
    // Stored before the link is up; the handler below takes the entry out again if the attempt
    // fails.
    _connections.insert(deviceId, connection);
    auto outcome = std::make_shared<Completer<bool>>();
    // The handlers are connected before connectToDevice is called, so that an outcome reported
    // early is not missed.
    connect(controller, &QLowEnergyController::connected, outcome->context(),
            [raw = outcome.get()] { raw->complete(true); });
    connect(controller, &QLowEnergyController::errorOccurred, outcome->context(),
            [raw = outcome.get(), controller](QLowEnergyController::Error) {
                raw->fail(KestrixException(controller->errorString()));
            });
    controller->connectToDevice();
    try {
        co_await awaitOutcome(outcome);
    } catch (...) {
        // While this attempt was waiting, another call may have put its own connection under the
        // same id. Comparing the pointers makes a failed first attempt leave the entry of a second
        // one alone.
        if (_connections.value(deviceId) == connection) {
            _connections.remove(deviceId);
        }
        throw;
    }
}

QCoro::Task<QList<BleService>> QtBleCentral::discoverServices(QString deviceId)
{
    // Holding the shared pointer keeps this record and its services map alive through the waits,
    // even if the device's entry leaves _connections meanwhile.
    std::shared_ptr<Connection> connection = _connections.value(deviceId);
    if (!connection) {
        throw KestrixException(QStringLiteral("Device not connected: ") + deviceId);
    }
    QLowEnergyController *controller = connection->controller.get();
    auto found = std::make_shared<Completer<bool>>();
    connect(controller, &QLowEnergyController::discoveryFinished, found->context(),
            [raw = found.get()] { raw->complete(true); });
    connect(controller, &QLowEnergyController::errorOccurred, found->context(),
            [raw = found.get(), controller](QLowEnergyController::Error) {
                raw->fail(KestrixException(controller->errorString()));
            });
    // This first stage yields only the service UUIDs; the characteristics need a second discovery
    // for each service, done one after another in the loop.
    controller->discoverServices();
    co_await awaitOutcome(found);

    QList<BleService> services;
    for (const QBluetoothUuid &uuid : controller->services()) {
        // The controller is the parent, so the service objects are freed together with it.
        QLowEnergyService *service = controller->createServiceObject(uuid, controller);
        if (!service) {
            continue;
        }
        const QString serviceUuid = uuidText(uuid);
        const QString device = deviceId;
        // Lasts as long as the service object, unlike the handlers below, which serve a single
        // wait. It is what delivers the values that setNotifications switches on.
        connect(service, &QLowEnergyService::characteristicChanged, this,
                [this, device, serviceUuid](const QLowEnergyCharacteristic &characteristic, const QByteArray &value) {
                    emit characteristicValue(device, serviceUuid, uuidText(characteristic.uuid()), value);
                });
        auto detailed = std::make_shared<Completer<bool>>();
        connect(service, &QLowEnergyService::stateChanged, detailed->context(),
                [raw = detailed.get()](QLowEnergyService::ServiceState state) {
                    // The state first changes to one that only says discovery is under way, so
                    // just the final state counts as success.
                    if (state == QLowEnergyService::RemoteServiceDiscovered) {
                        raw->complete(true);
                    }
                });
        // An error in one service ends the whole discovery with an exception; services stored
        // before it stay usable.
        connect(service, &QLowEnergyService::errorOccurred, detailed->context(),
                [raw = detailed.get()](QLowEnergyService::ServiceError error) {
                    raw->fail(KestrixException(QStringLiteral("Service error: ") + enumText(error)));
                });
        service->discoverDetails();
        co_await awaitOutcome(detailed);
        // Stored only after its details are in, so _service does not hand out a service whose
        // characteristics are still unknown.
        connection->services.insert(serviceUuid, service);
        BleService described{serviceUuid, {}};
        for (const QLowEnergyCharacteristic &characteristic : service->characteristics()) {
            described.characteristics.append(
                {uuidText(characteristic.uuid()), propertiesOf(characteristic.properties())});
        }
        services.append(std::move(described));
    }
    co_return services;
}

QCoro::Task<QByteArray> QtBleCentral::read(QString deviceId, QString serviceUuid, QString characteristicUuid)
{
    QLowEnergyService &service = _service(deviceId, serviceUuid);
    const QLowEnergyCharacteristic characteristic = requireCharacteristic(service, characteristicUuid);
    auto outcome = std::make_shared<Completer<bool>>();
    // Shared by the handler, which fills it, and the coroutine, which returns it after the wait.
    auto value = std::make_shared<QByteArray>();
    connect(&service, &QLowEnergyService::characteristicRead, outcome->context(),
            [raw = outcome.get(), value, characteristicUuid](const QLowEnergyCharacteristic &read,
                                                             const QByteArray &bytes) {
                // The signal covers the whole service, so the result of a read of another
                // characteristic must not settle this one.
                if (uuidText(read.uuid()) == characteristicUuid) {
                    *value = bytes;
                    raw->complete(true);
                }
            });
    // The error does not say which characteristic it belongs to, so any error of the service ends
    // this read.
    connect(&service, &QLowEnergyService::errorOccurred, outcome->context(),
            [raw = outcome.get()](QLowEnergyService::ServiceError error) {
                raw->fail(KestrixException(QStringLiteral("Read failed: ") + enumText(error)));
            });
    service.readCharacteristic(characteristic);
    co_await awaitOutcome(outcome);
    co_return *value;
}

QCoro::Task<void> QtBleCentral::write(QString deviceId, QString serviceUuid, QString characteristicUuid,
                                      QByteArray value, bool withResponse)
{
    QLowEnergyService &service = _service(deviceId, serviceUuid);
    const QLowEnergyCharacteristic characteristic = requireCharacteristic(service, characteristicUuid);
    // The peer does not confirm such a write, so there is nothing to wait for: returning means
    // that the value was handed to Qt, not that it arrived.
    if (!withResponse) {
        service.writeCharacteristic(characteristic, value, QLowEnergyService::WriteWithoutResponse);
        co_return;
    }
    auto outcome = std::make_shared<Completer<bool>>();
    // Fires when the peer has confirmed a write; as in read, the UUID picks out the one waited
    // for.
    connect(&service, &QLowEnergyService::characteristicWritten, outcome->context(),
            [raw = outcome.get(), characteristicUuid](const QLowEnergyCharacteristic &written, const QByteArray &) {
                if (uuidText(written.uuid()) == characteristicUuid) {
                    raw->complete(true);
                }
            });
    connect(&service, &QLowEnergyService::errorOccurred, outcome->context(),
            [raw = outcome.get()](QLowEnergyService::ServiceError error) {
                raw->fail(KestrixException(QStringLiteral("Write failed: ") + enumText(error)));
            });
    service.writeCharacteristic(characteristic, value, QLowEnergyService::WriteWithResponse);
    co_await awaitOutcome(outcome);
}

QCoro::Task<void> QtBleCentral::setNotifications(QString deviceId, QString serviceUuid, QString characteristicUuid,
                                                 bool enabled)
{
    QLowEnergyService &service = _service(deviceId, serviceUuid);
    // Notifications are switched by writing to this descriptor of the characteristic; one without
    // it cannot be subscribed to and is refused before anything is sent.
    const QLowEnergyDescriptor configuration =
        requireCharacteristic(service, characteristicUuid).clientCharacteristicConfiguration();
    if (!configuration.isValid()) {
        throw KestrixException(QStringLiteral("Characteristic cannot notify: ") + characteristicUuid);
    }
    auto outcome = std::make_shared<Completer<bool>>();
    connect(&service, &QLowEnergyService::descriptorWritten, outcome->context(),
            [raw = outcome.get(), configuration](const QLowEnergyDescriptor &written, const QByteArray &) {
                // Compares the descriptor itself, since characteristics of one service each have
                // their own configuration descriptor under the same UUID.
                if (written == configuration) {
                    raw->complete(true);
                }
            });
    connect(&service, &QLowEnergyService::errorOccurred, outcome->context(),
            [raw = outcome.get()](QLowEnergyService::ServiceError error) {
                raw->fail(KestrixException(QStringLiteral("Notification switch failed: ") + enumText(error)));
            });
    service.writeDescriptor(configuration, enabled ? QLowEnergyCharacteristic::CCCDEnableNotification
                                                   : QLowEnergyCharacteristic::CCCDDisable);
    // Returns once the peer has confirmed the switch; the values themselves then arrive through
    // characteristicValue.
    co_await awaitOutcome(outcome);
}

QCoro::Task<void> QtBleCentral::disconnectDevice(QString deviceId)
{
    // Taken out of the map first, so that later lookups report the device as not connected at
    // once. An unknown id is no error, which lets connectToDevice call this without checking.
    const std::shared_ptr<Connection> connection = _connections.take(deviceId);
    if (connection) {
        connection->controller->disconnectFromDevice();
        // Its signals may still be on their way: the controller goes once the loop has delivered them.
        connection->controller.release()->deleteLater();
    }
    co_return;
}

} // namespace kestrix

/*
 * Publishes device settings in memory at once and writes them to disk in queued steps. The state
 * and _persisted can differ: the state also holds configurations merely reported by a controller,
 * while _persisted mirrors the file as last read or written. Each write is built from _persisted
 * plus one record, so a reported configuration reaches the disk only through saveConfigForSerial.
 */
#include "kestrix_gui_core/services/robot_device_configs_notifier.h"

#include "kestrix_gui_core/services/robot_device_config_providers.h"
#include "kestrix_gui_core/utils/kestrix_exception.h"
#include "kestrix_gui_core/utils/save_chain_steps.h"

#include <QPointer>

namespace kestrix {

namespace {

QMap<QString, QString> unreadableReasons(const StoredDeviceConfigs &stored)
{
    QMap<QString, QString> reasons;
    for (auto record = stored.unreadable.begin(); record != stored.unreadable.end(); ++record) {
        reasons.insert(record.key(), record->error);
    }
    return reasons;
}

} // namespace

QMap<QString, DeviceConfig> RobotDeviceConfigsNotifier::build(Ref &ref)
{
    // A rebuild must keep the published records and must not queue the first load again.
    if (_built) {
        return state();
    }
    _built = true;
    // The first load is the first step of the save chain, so every write waits for it. It begins on a
    // later turn of the event loop: build's own result must be the first state.
    // A failed load is published through robotDeviceConfigLoadErrorProvider; the next write loads again.
    SerialTaskQueue::Step load = firstLoadStep<RobotDeviceConfigsNotifier>(
        this, [](RobotDeviceConfigsNotifier &notifier) { return notifier._loadConfigs(); });
    startChainStepIgnoringFailure(_saveChain.run(std::move(load)));
    return {};
}

DeviceConfig RobotDeviceConfigsNotifier::configForSerial(const QString &serial) const
{
    return state().value(serial, DeviceConfig());
}

void RobotDeviceConfigsNotifier::observeConfigForSerial(const DeviceConfig &config, const QString &serial)
{
    const QString key = serial.trimmed();
    if (key.isEmpty()) {
        return;
    }
    // Only the state changes here: the serial is not marked in _locallyChanged and no write is
    // queued, so _persisted keeps its earlier record.
    QMap<QString, DeviceConfig> next = state();
    next.insert(key, config);
    setState(std::move(next));
}

QCoro::Task<void> RobotDeviceConfigsNotifier::saveConfigForSerial(DeviceConfig config, QString serial)
{
    const QString key = serial.trimmed();
    if (key.isEmpty()) {
        co_return;
    }
    _locallyChanged.insert(key);
    QMap<QString, DeviceConfig> next = state();
    next.insert(key, config);
    setState(std::move(next));

    // The step owns copies of the record and key, so two quick saves for one serial write their
    // own values in call order, and the later one ends up in the file.
    SerialTaskQueue::Step write = storeStep<RobotDeviceConfigsNotifier>(
        this, [config, key](RobotDeviceConfigsNotifier &notifier) { return notifier._writeStep(config, key); });
    co_await _saveChain.run(std::move(write));
}

QCoro::Task<void> RobotDeviceConfigsNotifier::settled()
{
    return _saveChain.drained();
}

QCoro::Task<void> RobotDeviceConfigsNotifier::_loadConfigs()
{
    QPointer<RobotDeviceConfigsNotifier> self(this);
    const RobotDeviceConfigService service = container().read(robotDeviceConfigServiceProvider);
    StoredDeviceConfigs loaded;
    try {
        loaded = co_await service.loadConfigs();
    } catch (const std::exception &failure) {
        if (self) {
            container().set(robotDeviceConfigLoadErrorProvider, std::optional<QString>(displayErrorText(failure)));
        }
        throw;
    }
    if (!self) {
        co_return;
    }
    // This takes the file's contents before the merge, so values that exist only in memory stay
    // out of it. Once it is set, writes no longer load first.
    _persisted = loaded;
    QMap<QString, DeviceConfig> merged = mergeLoadedWithMemory(loaded.configs, state(), _locallyChanged);
    _locallyChanged.clear();
    setState(std::move(merged));
    container().set(robotDeviceConfigLoadErrorProvider, std::optional<QString>());
    container().set(robotDeviceConfigUnreadableRecordsProvider, unreadableReasons(loaded));
}

QCoro::Task<void> RobotDeviceConfigsNotifier::_writeStep(DeviceConfig config, QString serial)
{
    QPointer<RobotDeviceConfigsNotifier> self(this);
    // Empty means that no load has succeeded yet. A missing or blank file still sets a value, one
    // without records, and lets the write go on.
    if (!_persisted) {
        co_await _loadConfigs(); // its failure fails this write: nothing is written
        if (!self) {
            co_return;
        }
    }
    // The base is read when the step runs, so it includes the write before it: with A1 in the
    // file, queued writes for B2 and C3 store A1 and B2, then A1, B2 and C3.
    const StoredDeviceConfigs next = _persisted->withConfig(serial, config);
    const RobotDeviceConfigService service = container().read(robotDeviceConfigServiceProvider);
    co_await service.saveConfigs(next);
    // A failed write throws before this point, so _persisted still matches the last successful
    // read or write and the next step builds on that.
    if (self) {
        _persisted = next;
        container().set(robotDeviceConfigUnreadableRecordsProvider, unreadableReasons(next));
    }
}

} // namespace kestrix

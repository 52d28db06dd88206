#pragma once

#include "kestrix_gui_core/models/device_config.h"
#include "kestrix_gui_core/providers/provider_container.h"
#include "kestrix_gui_core/services/stored_device_configs.h"
#include "kestrix_gui_core/utils/serial_task_queue.h"

#include <QMap>
#include <QSet>
#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>

namespace kestrix {

// The per-arm device settings of this computer, by serial, for the whole application (state of
// robotDeviceConfigsProvider). Loads "robot_device_configs.json" once; records set in memory before
// the file was read win over the file's; writes go one after another through one save chain, each
// writing the file as last read or written plus its own record. While the file cannot be read nothing
// is written, so records that were not read are never overwritten. Lives as long as its container.
class RobotDeviceConfigsNotifier : public Notifier<QMap<QString, DeviceConfig>> {
    Q_OBJECT

public:
    RobotDeviceConfigsNotifier() = default;

    // The serial's record, or the default configuration; the serial is looked up exactly as given.
    DeviceConfig configForSerial(const QString &serial) const;
    // Publishes a record reported by a controller without saving it.
    void observeConfigForSerial(const DeviceConfig &config, const QString &serial);
    // Publishes the record at once, then writes it after all earlier writes; fails with the load or
    // write failure (the record stays published for this run).
    QCoro::Task<void> saveConfigForSerial(DeviceConfig config, QString serial);
    // Completes once the first load and every write queued so far have finished.
    QCoro::Task<void> settled();

protected:
    QMap<QString, DeviceConfig> build(Ref &ref) override;

private:
    QCoro::Task<void> _loadConfigs();
    QCoro::Task<void> _writeStep(DeviceConfig config, QString serial);

    bool _built = false;
    SerialTaskQueue _saveChain;
    std::optional<StoredDeviceConfigs> _persisted;
    QSet<QString> _locallyChanged;
};

} // namespace kestrix

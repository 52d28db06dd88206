/*
 * Builds the new value from a full copy, so the original and the records of other serials stay
 * unchanged.
 */
#include "kestrix_gui_core/services/stored_device_configs.h"

namespace kestrix {

StoredDeviceConfigs StoredDeviceConfigs::withConfig(const QString &serial, const DeviceConfig &config) const
{
    StoredDeviceConfigs copy = *this;
    copy.configs.insert(serial, config);
    copy.unreadable.remove(serial);
    return copy;
}

} // namespace kestrix

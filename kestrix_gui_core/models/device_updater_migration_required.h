#pragma once

#include "kestrix_gui_core/models/device_ota_info.h"
#include "kestrix_gui_core/utils/kestrix_exception.h"

namespace kestrix {

// Raised when a controller still runs the legacy updater: the update run switches to the migration path with the
// legacy information it carries.
class DeviceUpdaterMigrationRequired : public KestrixException {
public:
    explicit DeviceUpdaterMigrationRequired(LegacyDeviceOtaInfo info)
        : KestrixException(QStringLiteral("设备需要先完成产品升级程序迁移")), _info(std::move(info))
    {
    }

    const LegacyDeviceOtaInfo &info() const { return _info; }

private:
    LegacyDeviceOtaInfo _info;
};

} // namespace kestrix

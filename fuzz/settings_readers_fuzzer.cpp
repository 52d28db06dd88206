// One file's text through each settings reader (quick access, device configurations, arm names). What a reader
// accepts must survive its own writer: reading the written text again gives the same value.
#include "fuzz_input.h"

#include "kestrix_gui_core/services/robot_alias_service.h"
#include "kestrix_gui_core/services/robot_device_config_service.h"
#include "kestrix_gui_core/services/robot_quick_access_service.h"
#include "kestrix_gui_core/services/stored_device_configs.h"

#include <cstdlib>
#include <exception>

using namespace kestrix;

namespace {

template <typename Reader, typename Writer> void readWriteRead(Reader read, Writer write, const QString &text)
{
    try {
        const auto value = read(text);
        if (!(read(write(value)) == value)) {
            std::abort();
        }
    } catch (const std::exception &) {
        // A refused file is a normal outcome; only crashes, undefined behaviour and lost values are findings.
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::ensureApplication();
    const QString text = fuzz::textOf(data, size);
    readWriteRead(&RobotQuickAccessService::decode, &RobotQuickAccessService::encode, text);
    readWriteRead(&RobotDeviceConfigService::decode, &RobotDeviceConfigService::encode, text);
    readWriteRead(&RobotAliasService::decode, &RobotAliasService::encode, text);
    return 0;
}

/*
 * Maps a plug-in's runtime status to a fixed accent colour in one switch, with the neutral white
 * as the fallback.
 */
#include "kestrix_gui_core/widgets/workstation_plugin_status_color.h"

namespace kestrix {

namespace {

// Material accents.
const QColor kGreenAccent(0x69, 0xF0, 0xAE);
const QColor kOrangeAccent(0xFF, 0xAB, 0x40);
const QColor kRedAccent(0xFF, 0x52, 0x52);
const QColor kDeepOrangeAccent(0xFF, 0x6E, 0x40);
const QColor kLightBlueAccent(0x40, 0xC4, 0xFF);
// Alpha 179 of 255 is about 0.70, hence the 70 in the name.
const QColor kWhite70(255, 255, 255, 179);

} // namespace

QColor workstationPluginStatusColor(WorkstationPluginRuntimeStatus status)
{
    using Status = WorkstationPluginRuntimeStatus;
    switch (status) {
    case Status::running:
        return kGreenAccent;
    case Status::updateAvailable:
        return kOrangeAccent;
    case Status::error:
        return kRedAccent;
    case Status::incompatible:
        return kDeepOrangeAccent;
    case Status::installing:
    case Status::starting:
    case Status::stopping:
    case Status::uninstalling:
        return kLightBlueAccent;
    case Status::notInstalled:
    case Status::installed:
        return kWhite70;
    }
    // Reached only by a value that no case names, such as an integer cast to the enum.
    return kWhite70;
}

} // namespace kestrix

// A plug-in catalogue as the catalogue service reads it, then the package choice and the GUI bounds of every
// plug-in for the architectures a package may be asked for.
#include "fuzz_input.h"

#include "kestrix_gui_core/models/plugins/workstation_plugin_catalog.h"

#include <exception>

using namespace kestrix;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::ensureApplication();
    try {
        const WorkstationPluginCatalog catalog = WorkstationPluginCatalog::fromJsonString(fuzz::bytesOf(data, size));
        for (const WorkstationPluginManifest &manifest : catalog.plugins) {
            for (const QString arch : {QStringLiteral("x64"), QStringLiteral("arm64"), QStringLiteral("")}) {
                if (const auto package = manifest.resolveForPlatform(arch)) {
                    package->entry.toJson();
                }
            }
            manifest.isCompatibleWithGuiVersion(QStringLiteral("1.3.0.14"));
            manifest.isNewerThan(QStringLiteral("1.0.0"));
        }
    } catch (const std::exception &) {
        // A refused catalogue is a normal outcome; only crashes and undefined behaviour are findings.
    }
    return 0;
}

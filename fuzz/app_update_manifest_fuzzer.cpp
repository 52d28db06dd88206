// A release manifest as the update check reads it: ordered JSON, then the manifest reader, then the package
// choice for each architecture the application is built for.
#include "fuzz_input.h"

#include "kestrix_gui_core/services/app_update_manifest.h"
#include "kestrix_gui_core/utils/ordered_json_reader.h"

#include <exception>

using namespace kestrix;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::ensureApplication();
    const QByteArray bytes = fuzz::bytesOf(data, size);
    try {
        const QVariant json = readOrderedJson(bytes);
        if (json.metaType() != QMetaType::fromType<OrderedVariantMap>()) {
            return 0;
        }
        const AppUpdateManifest manifest = AppUpdateManifest::fromJson(json.value<OrderedVariantMap>());
        for (const auto &[key, channel] : manifest.platforms) {
            for (const QString &arch : {QStringLiteral("x86_64"), QStringLiteral("arm64"), QStringLiteral("")}) {
                channel.resolveForArch(arch);
            }
        }
    } catch (const std::exception &) {
        // A refused manifest is a normal outcome; only crashes and undefined behaviour are findings.
    }
    return 0;
}

/*
 * Holds one operating system's packages and picks the one for a processor architecture. The
 * section's own object doubles as the default package when it has an "entry", and "variants" adds
 * packages by key. Reading demands at least one of the two, yet a lookup can still come back empty
 * when there are variants but none fits.
 */
#include "kestrix_gui_core/models/plugins/workstation_plugin_platform_channel.h"

#include "kestrix_gui_core/models/plugins/workstation_plugin_values.h"
#include "kestrix_gui_core/utils/arch_key.h"
#include "kestrix_gui_core/utils/kestrix_exception.h"

namespace kestrix {

using namespace plugin_values;

WorkstationPluginPlatformChannel WorkstationPluginPlatformChannel::fromJson(const OrderedVariantMap &json)
{
    WorkstationPluginPlatformChannel channel;
    // Tests for the key and not its value, so a null "entry" is handed on and makes the package
    // reader throw.
    if (json.contains(QStringLiteral("entry"))) {
        channel.defaultPackage = WorkstationPluginPackageInfo::fromJson(json);
    }
    const QString variantsKey = QStringLiteral("variants");
    if (!isMissing(json, variantsKey)) {
        const QVariant variants = json.value(variantsKey);
        if (!isObject(variants)) {
            throw FormatException(QStringLiteral("平台插件 variants 格式错误"));
        }
        for (const auto &[key, value] : variants.value<OrderedVariantMap>()) {
            if (!isObject(value)) {
                throw FormatException(QStringLiteral("平台变体 ") + key + QStringLiteral(" 格式错误"));
            }
            channel.variants.append({key, WorkstationPluginPackageInfo::fromJson(value.value<OrderedVariantMap>())});
        }
    }
    if (!channel.defaultPackage && channel.variants.isEmpty()) {
        throw FormatException(QStringLiteral("平台插件缺少 entry 或 variants"));
    }
    return channel;
}

std::optional<WorkstationPluginPackageInfo>
WorkstationPluginPlatformChannel::resolveForArch(const QString &archKey) const
{
    if (variants.isEmpty()) {
        return defaultPackage;
    }
    // Both sides are normalised, so different spellings of one architecture can match. The outer
    // test is needed because two unrecognised keys would both give nullopt and compare equal.
    if (const std::optional<QString> wanted = normalizeArchKey(archKey)) {
        for (const auto &[key, package] : variants) {
            if (normalizeArchKey(key) == wanted) {
                return package;
            }
        }
    }
    // The order of these names outranks file order: with "any" listed before "universal",
    // "universal" still wins. Keys are compared exactly here, including case.
    for (const QLatin1StringView fallback :
         {QLatin1StringView("universal"), QLatin1StringView("all"), QLatin1StringView("any")}) {
        for (const auto &[key, package] : variants) {
            if (key == fallback) {
                return package;
            }
        }
    }
    return defaultPackage;
}

std::optional<QString> WorkstationPluginPlatformChannel::normalizeArchKey(const QString &text)
{
    // The namespace prefix is required; without it the name would find this member and call itself
    // without end.
    return kestrix::normalizeArchKey(text);
}

} // namespace kestrix

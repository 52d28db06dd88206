/*
 * Reads one plug-in's catalogue record and answers which package suits this computer, whether a
 * GUI version fits, and whether it is an upgrade. Reading checks identity, platforms and GUI
 * bounds in turn and throws at the first broken rule. Versions stay as text and are parsed again
 * for each comparison, so the queries rely on the reader having checked the bounds. Choosing a
 * package is passed on to the channel of this build's operating system.
 */
#include "kestrix_gui_core/models/plugins/workstation_plugin_manifest.h"

#include "kestrix_gui_core/models/ota_version.h"
#include "kestrix_gui_core/models/plugins/workstation_plugin_values.h"
#include "kestrix_gui_core/utils/kestrix_exception.h"

namespace kestrix {

namespace {

using namespace plugin_values;

// The parse serves as a check and its result is dropped; the text itself is kept. A blank or
// non-text bound counts as no bound.
std::optional<QString> readGuiBound(const OrderedVariantMap &json, const QString &key)
{
    const std::optional<QString> text = optionalString(json, key);
    if (!text) {
        return std::nullopt;
    }
    try {
        OtaVersion::parse(*text);
    } catch (const FormatException &) {
        // Rethrown with the key and the text, so that the message tells which of the two bounds is
        // wrong.
        throw FormatException(key + QStringLiteral(" 无效: ") + *text);
    }
    return text;
}

// An empty object is refused like an absent one. The id goes into the message, so the caller
// checks it first.
OrderedVariantMap requirePlatforms(const OrderedVariantMap &json, const QString &pluginId)
{
    const QVariant platforms = json.value(QStringLiteral("platforms"));
    if (!isObject(platforms) || platforms.value<OrderedVariantMap>().isEmpty()) {
        throw FormatException(pluginId + QStringLiteral(" 缺少 platforms"));
    }
    return platforms.value<OrderedVariantMap>();
}

// Semantic-version precedence ignores build identifiers.
OtaVersion precedenceOf(const QString &version)
{
    // Takes the text before the first plus sign, or the whole text when there is none.
    return OtaVersion::parse(version.section(QLatin1Char('+'), 0, 0));
}

} // namespace

// All required texts are read before any is checked for shape, so a missing category is reported
// ahead of a malformed pluginId.
WorkstationPluginManifest WorkstationPluginManifest::fromJson(const OrderedVariantMap &json)
{
    WorkstationPluginManifest manifest;
    manifest.pluginId = requireString(json, QStringLiteral("pluginId"), QStringLiteral("pluginId"));
    manifest.name = requireString(json, QStringLiteral("name"), QStringLiteral("name"));
    manifest.version = requireString(json, QStringLiteral("version"), QStringLiteral("version"));
    manifest.description = requireString(json, QStringLiteral("description"), QStringLiteral("description"));
    const QString category = requireString(json, QStringLiteral("category"), QStringLiteral("category"));
    if (!isPluginId(manifest.pluginId)) {
        throw FormatException(QStringLiteral("pluginId 无效: ") + manifest.pluginId);
    }
    if (!isSemanticVersion(manifest.version)) {
        throw FormatException(QStringLiteral("插件版本无效: ") + manifest.version);
    }
    const OrderedVariantMap platforms = requirePlatforms(json, manifest.pluginId);
    manifest.minGuiVersion = readGuiBound(json, QStringLiteral("minGuiVersion"));
    manifest.maxGuiVersion = readGuiBound(json, QStringLiteral("maxGuiVersion"));
    // Equal bounds pass and admit just that version.
    if (manifest.minGuiVersion && manifest.maxGuiVersion &&
        OtaVersion::parse(*manifest.minGuiVersion) > OtaVersion::parse(*manifest.maxGuiVersion)) {
        throw FormatException(QStringLiteral("minGuiVersion 不能高于 maxGuiVersion"));
    }
    manifest.category = workstationPluginCategoryFromJsonValue(category);
    manifest.summary = optionalString(json, QStringLiteral("summary"));
    // The list is checked for its type but its content is not kept in the manifest.
    if (!isMissing(json, QStringLiteral("releaseNotes")) && !isList(json.value(QStringLiteral("releaseNotes")))) {
        throwTypeError(QStringLiteral("releaseNotes"));
    }
    // Every section is parsed, including those of other operating systems, so one broken section
    // rejects the whole manifest.
    for (const auto &[key, value] : platforms) {
        if (!isObject(value)) {
            throwTypeError(QStringLiteral("platforms.") + key);
        }
        manifest.platforms.append({key, WorkstationPluginPlatformChannel::fromJson(value.value<OrderedVariantMap>())});
    }
    return manifest;
}

// An empty result has two causes: no section for this system, or a section whose channel finds no
// package for the architecture.
std::optional<WorkstationPluginPackageInfo> WorkstationPluginManifest::resolveForPlatform(const QString &archKey) const
{
    for (const auto &[key, channel] : platforms) {
        if (key == QLatin1String(kPlatformKey)) {
            return channel.resolveForArch(archKey);
        }
    }
    return std::nullopt;
}

bool WorkstationPluginManifest::isCompatibleWithGuiVersion(const QString &guiVersion) const
{
    // Parsed before the bounds are looked at, so a malformed GUI version throws even when the
    // manifest sets no bounds.
    const OtaVersion gui = OtaVersion::parse(guiVersion);
    if (minGuiVersion && gui < OtaVersion::parse(*minGuiVersion)) {
        return false;
    }
    return !(maxGuiVersion && gui > OtaVersion::parse(*maxGuiVersion));
}

// "1.2.0+9" is not newer than "1.2.0+5", since both are cut to "1.2.0" before they are compared. A
// parse failure on either side means no upgrade, so an odd installed version does not throw at the
// caller.
bool WorkstationPluginManifest::isNewerThan(const QString &installedVersion) const
{
    try {
        return precedenceOf(version) > precedenceOf(installedVersion);
    } catch (const FormatException &) {
        return false;
    }
}

} // namespace kestrix

/*
 * Converts an installed plug-in's record to and from ordered JSON, makes changed copies and
 * presents the record as a local package. Reading is strict about the id, version, folder and
 * entry, and throws at the first one that fails. Times are held as microseconds in memory and as
 * UTC ISO text in JSON.
 */
#include "kestrix_gui_core/models/plugins/installed_workstation_plugin_record.h"

#include "kestrix_gui_core/models/plugins/workstation_plugin_values.h"
#include "kestrix_gui_core/utils/iso_date_time.h"

namespace kestrix {

using namespace plugin_values;

InstalledWorkstationPluginRecord InstalledWorkstationPluginRecord::fromJson(const OrderedVariantMap &json,
                                                                            qint64 nowMicros)
{
    InstalledWorkstationPluginRecord record;
    record.pluginId = requireString(json, QStringLiteral("pluginId"), QStringLiteral("pluginId"));
    record.version = requireString(json, QStringLiteral("version"), QStringLiteral("version"));
    record.installDir = requireString(json, QStringLiteral("installDir"), QStringLiteral("installDir"));
    const QVariant entry = json.value(QStringLiteral("entry"));
    // Tested before the conversion because QVariant::value gives a default-constructed map on a
    // type mismatch, which would hide the real error.
    if (!isObject(entry)) {
        throwTypeError(QStringLiteral("entry"));
    }
    record.entry = WorkstationPluginEntry::fromJson(entry.value<OrderedVariantMap>());
    // The caller supplies the fallback time, so the function does not read the clock. A start time
    // that cannot be read stays unset instead, since no start is known.
    record.installedAtMicros = parseDateTime(json, QStringLiteral("installedAt")).value_or(nowMicros);
    record.sourceLabel = optionalString(json, QStringLiteral("sourceLabel"));
    record.lastStartedAtMicros = parseDateTime(json, QStringLiteral("lastStartedAt"));
    record.lastError = optionalString(json, QStringLiteral("lastError"));
    return record;
}

OrderedVariantMap InstalledWorkstationPluginRecord::toJson() const
{
    OrderedVariantMap json{
        {QStringLiteral("pluginId"), pluginId},
        {QStringLiteral("version"), version},
        {QStringLiteral("installDir"), installDir},
        {QStringLiteral("entry"), QVariant::fromValue(entry.toJson())},
        {QStringLiteral("installedAt"), formatIsoDateTimeUtc(installedAtMicros)},
    };
    // Unset optionals leave their key out altogether; no null is written.
    if (sourceLabel) {
        json.insert(QStringLiteral("sourceLabel"), *sourceLabel);
    }
    if (lastStartedAtMicros) {
        json.insert(QStringLiteral("lastStartedAt"), formatIsoDateTimeUtc(*lastStartedAtMicros));
    }
    if (lastError) {
        json.insert(QStringLiteral("lastError"), *lastError);
    }
    return json;
}

InstalledWorkstationPluginRecord
InstalledWorkstationPluginRecord::copyWith(std::optional<QString> newInstallDir,
                                           std::optional<qint64> newLastStartedAtMicros,
                                           std::optional<std::optional<QString>> newLastError) const
{
    InstalledWorkstationPluginRecord copy = *this;
    if (newInstallDir) {
        copy.installDir = *newInstallDir;
    }
    // An unset argument means "keep", so a start time can be replaced through this method but not
    // cleared.
    if (newLastStartedAtMicros) {
        copy.lastStartedAtMicros = newLastStartedAtMicros;
    }
    // The outer optional says whether to change the error, the inner one is the new value. Passing
    // std::nullopt keeps the old error, while passing std::optional<QString>() clears it.
    if (newLastError) {
        copy.lastError = *newLastError;
    }
    return copy;
}

WorkstationPluginPackageInfo InstalledWorkstationPluginRecord::entryToPackageInfo() const
{
    // Just the folder and the entry are filled in; the package's other members keep their
    // defaults.
    WorkstationPluginPackageInfo package;
    package.localDirectory = installDir;
    package.entry = entry;
    return package;
}

} // namespace kestrix

#pragma once

#include "kestrix_gui_core/models/plugins/workstation_plugin_category.h"
#include "kestrix_gui_core/models/plugins/workstation_plugin_platform_channel.h"
#include "kestrix_gui_core/utils/ordered_variant_map.h"

#include <QList>
#include <QString>

#include <optional>
#include <utility>

namespace kestrix {

// One plug-in of the vendor's catalogue: its identity, version, GUI bounds and packages per operating system.
// A plain value, replaced whole by the next catalogue.
struct WorkstationPluginManifest {
    // The operating-system section this build installs from.
#if defined(Q_OS_MACOS)
    static constexpr auto kPlatformKey = "macos";
#else
    static constexpr auto kPlatformKey = "linux";
#endif

    QString pluginId;
    QString name;
    QString version;
    WorkstationPluginCategory category = WorkstationPluginCategory::optionalBackend;
    QString description;
    std::optional<QString> summary;
    std::optional<QString> minGuiVersion;
    std::optional<QString> maxGuiVersion;
    QList<std::pair<QString, WorkstationPluginPlatformChannel>> platforms;
    // Set only for a catalogue fetched from the loopback test origin of a diagnostics run: only such a catalogue
    // may point the installer at a folder on this computer.
    bool fromTestOrigin = false;

    // Throws FormatException with the first broken rule's text.
    static WorkstationPluginManifest fromJson(const OrderedVariantMap &json);

    // This system's section resolved for the architecture; none without that section.
    std::optional<WorkstationPluginPackageInfo> resolveForPlatform(const QString &archKey) const;
    // Both bounds inclusive; throws FormatException when `guiVersion` is no version.
    bool isCompatibleWithGuiVersion(const QString &guiVersion) const;
    // True only when this manifest's version has a higher semantic-version precedence than `installedVersion`
    // (build identifiers do not count); an installed version that does not parse is never older.
    bool isNewerThan(const QString &installedVersion) const;

    bool operator==(const WorkstationPluginManifest &other) const = default;
};

} // namespace kestrix

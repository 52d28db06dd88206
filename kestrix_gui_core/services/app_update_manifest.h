#pragma once

#include "kestrix_gui_core/utils/ordered_variant_map.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>
#include <utility>

namespace kestrix {

// One downloadable installer of a release: where it is (always an HTTPS address with a host) and, when the
// manifest says so, how large it is. A "sha256" of the package is validated while reading but not kept.
struct PlatformUpdateInfo {
    QUrl url;
    std::optional<qint64> sizeBytes;

    // Throws FormatException with the manifest's error texts ("更新链接缺失", "更新链接无效: <url>", ...).
    static PlatformUpdateInfo fromJson(const OrderedVariantMap &json);
};

// The installers of one platform: a package for every architecture, and/or one per architecture key (in the
// manifest's order).
struct PlatformUpdateChannel {
    std::optional<PlatformUpdateInfo> direct;
    QList<std::pair<QString, PlatformUpdateInfo>> variants;

    static PlatformUpdateChannel fromJson(const OrderedVariantMap &json);

    // The package for a computer of this architecture: the variant whose key names the same architecture, else
    // a "universal"/"all"/"any" variant, else the direct package.
    std::optional<PlatformUpdateInfo> resolveForArch(const QString &arch) const;
};

// The published state of the application's update channel, read from its release manifest. Read-only;
// produced by AppUpdateService for every check.
struct AppUpdateManifest {
    QString version; // without a build suffix
    std::optional<qint64> buildNumber;
    std::optional<QString> releaseVersion;
    std::optional<QDateTime> publishedAt;
    QStringList releaseNotes;
    QList<std::pair<QString, PlatformUpdateChannel>> platforms; // never empty

    // Throws FormatException (the manifest's texts, or those of OtaVersion::parse).
    static AppUpdateManifest fromJson(const OrderedVariantMap &json);

    const PlatformUpdateChannel *platform(const QString &key) const;
};

} // namespace kestrix

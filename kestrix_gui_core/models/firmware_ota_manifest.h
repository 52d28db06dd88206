#pragma once

#include "kestrix_gui_core/utils/ordered_variant_map.h"

#include <QString>
#include <QStringList>
#include <QUrl>

namespace kestrix {

// The firmware release chosen from the vendor's manifest for one target platform: what is downloaded, how it is
// checked and what the device is told. Built only by fromJson, which refuses anything incomplete; immutable.
class FirmwareOtaManifest {
public:
    // "rpi5" and "rdk-x5", the only platforms a controller may report.
    static const QStringList &targetPlatforms();

    // Builds the release of `platform` from a decoded manifest (or its "updaterMigration" member) for `product`.
    // Raises FormatException with the operator's text of the first check that fails.
    static FirmwareOtaManifest fromJson(const OrderedVariantMap &json, const QString &product, const QString &platform);

    const QString &product() const { return _product; }
    const QString &targetVersion() const { return _targetVersion; }
    const QString &componentName() const { return _componentName; }
    const QString &targetPlatform() const { return _targetPlatform; }
    const QString &arch() const { return _arch; }
    // Lower-case hexadecimal.
    const QString &sha256() const { return _sha256; }
    qint64 size() const { return _size; }
    const QUrl &packageUrl() const { return _packageUrl; }
    const QStringList &releaseNotes() const { return _releaseNotes; }
    const QString &minBootstrapVersion() const { return _minBootstrapVersion; }

    // "<component>-<version>.tar.gz": names the download and the uploaded file part.
    QString packageFileName() const;

private:
    FirmwareOtaManifest() = default;

    static OrderedVariantMap _pickComponent(const OrderedVariantMap &json, const QString &platform);
    static QStringList _parseReleaseNotes(const QVariant &releaseNotes, const QVariant &changelog);

    QString _product;
    QString _targetVersion;
    QString _componentName;
    QString _targetPlatform;
    QString _arch;
    QString _sha256;
    qint64 _size = 0;
    QUrl _packageUrl;
    QStringList _releaseNotes;
    QString _minBootstrapVersion;
};

} // namespace kestrix

#pragma once

#include "kestrix_gui_core/platform/package_info.h"

namespace kestrix::host {

// The package-info plug-in ("kestrix/package_info"): names, version and target of this build,
// all taken from the build's own settings. Owned by the host program.
class BuildPackageInfo : public PackageInfo {
    Q_OBJECT

public:
    using PackageInfo::PackageInfo;

    QString appName() const override;
    QString packageName() const override;
    QString version() const override;
    QString buildNumber() const override;
    QString platformName() const override;
    QString architecture() const override;
};

} // namespace kestrix::host

/*
 * Answers each package query with a string literal that the build supplies as a macro, so the
 * values are fixed at compile time and every macro must expand to a quoted string.
 */
#include "host/plugins/build_package_info.h"

namespace kestrix::host {

QString BuildPackageInfo::appName() const
{
    return QStringLiteral(KESTRIX_HOST_APP_NAME);
}

QString BuildPackageInfo::packageName() const
{
    return QStringLiteral(KESTRIX_HOST_PACKAGE_NAME);
}

QString BuildPackageInfo::version() const
{
    return QStringLiteral(KESTRIX_APP_VERSION);
}

QString BuildPackageInfo::buildNumber() const
{
    return QStringLiteral(KESTRIX_HOST_BUILD_NUMBER);
}

QString BuildPackageInfo::platformName() const
{
    return QStringLiteral(KESTRIX_BUILD_PLATFORM);
}

QString BuildPackageInfo::architecture() const
{
    return QStringLiteral(KESTRIX_BUILD_ARCH);
}

} // namespace kestrix::host

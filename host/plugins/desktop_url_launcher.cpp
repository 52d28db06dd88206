/*
 * Hands a URL to the desktop only if its scheme is on a short list, which launch checks itself, so
 * callers need not ask canLaunch first.
 */
#include "host/plugins/desktop_url_launcher.h"

#include <QDesktopServices>

namespace kestrix::host {

bool DesktopUrlLauncher::canLaunch(const QUrl &url) const
{
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == QStringLiteral("https") || scheme == QStringLiteral("http") ||
                             (scheme == QStringLiteral("file") && url.isLocalFile()));
}

bool DesktopUrlLauncher::launch(const QUrl &url)
{
    return canLaunch(url) && QDesktopServices::openUrl(url);
}

} // namespace kestrix::host

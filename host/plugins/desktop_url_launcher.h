#pragma once

#include "kestrix_gui_core/platform/url_launcher.h"

namespace kestrix::host {

// The URL-launcher plug-in ("kestrix/url_launcher") over the desktop's default handlers.
// Owned by the host program.
class DesktopUrlLauncher : public UrlLauncher {
    Q_OBJECT

public:
    using UrlLauncher::UrlLauncher;

    bool canLaunch(const QUrl &url) const override;
    bool launch(const QUrl &url) override;
};

} // namespace kestrix::host

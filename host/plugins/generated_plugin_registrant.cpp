#include "host/plugins/generated_plugin_registrant.h"

#include "host/plugins/avahi_mdns_plugin.h"
#include "host/plugins/build_package_info.h"
#include "host/plugins/desktop_url_launcher.h"
#include "host/plugins/qt_ble_central.h"
#include "host/plugins/qml_file_chooser.h"
#include "host/plugins/quick_window_manager.h"

#include <QQuickWindow>

namespace kestrix::host {

// The order is fixed: multicast DNS browser, file chooser, GPU texture renderer, secure storage,
// package information, screen information, user defaults, Bluetooth LE, URL launcher, window
// manager. Each plug-in takes its place in this list when it exists.
void registerGeneratedPlugins(PlatformRegistry &registry, QQuickWindow &window, QObject *owner)
{
    registry.registerPlugin(QString::fromUtf8(MdnsBrowserFactory::kChannel), new AvahiMdnsPlugin(owner));
    registry.registerPlugin(QString::fromUtf8(FileChooser::kChannel), new QmlFileChooser(&window, owner));
    registry.registerPlugin(QString::fromUtf8(PackageInfo::kChannel), new BuildPackageInfo(owner));
    registry.registerPlugin(QString::fromUtf8(BleCentral::kChannel), new QtBleCentral(owner));
    registry.registerPlugin(QString::fromUtf8(UrlLauncher::kChannel), new DesktopUrlLauncher(owner));
    registry.registerPlugin(QString::fromUtf8(WindowManager::kChannel), new QuickWindowManager(&window, owner));
}

} // namespace kestrix::host

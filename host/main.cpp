#include "host/plugins/generated_plugin_registrant.h"
#include "kestrix_gui_core/platform/platform_registry.h"
#include "kestrix_gui_core/utils/guarded_application.h"
#include "pelbay_gui/main/pelbay_main.h"

#include <QQuickView>

// The host program: the application object, the one main window with its Qt Quick view, the
// native plug-ins, then the application's entry and the event loop. No application logic here.
int main(int argc, char **argv)
{
    kestrix::GuardedApplication application(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Kestrix"));
    QCoreApplication::setApplicationName(QStringLiteral(KESTRIX_HOST_APP_NAME));
    QCoreApplication::setApplicationVersion(QStringLiteral(KESTRIX_APP_VERSION));

    QQuickView view;
    kestrix::host::registerGeneratedPlugins(kestrix::PlatformRegistry::instance(), view, &application);
    pelbay::main(view);
    return application.exec();
}

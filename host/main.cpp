#include "host/plugins/generated_plugin_registrant.h"
#include "kestrix_gui_core/platform/platform_registry.h"
#include "kestrix_gui_core/utils/guarded_application.h"
#include "pelbay_gui/main/pelbay_main.h"

#include <QQuickView>

// The host program: the application object, the one main window with its Qt Quick view, the
// native plug-ins, then the application's entry and the event loop. No application logic here.
namespace {

// The scene graph packs small images (the shell's drawn icons) into one atlas texture whose side follows the
// window's, 2048 x 1024 pixels (8 MB) for a 1200 x 800 window, allocated whole when the first icon is drawn. The
// icons fill a fraction of 512 x 512; an image that does not fit gets a texture of its own.
void limitTextureAtlas()
{
    for (const char *variable : {"QSG_ATLAS_WIDTH", "QSG_ATLAS_HEIGHT"}) {
        if (!qEnvironmentVariableIsSet(variable)) {
            qputenv(variable, "512");
        }
    }
}

} // namespace

int main(int argc, char **argv)
{
    limitTextureAtlas();
    kestrix::GuardedApplication application(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Kestrix"));
    QCoreApplication::setApplicationName(QStringLiteral(KESTRIX_HOST_APP_NAME));
    QCoreApplication::setApplicationVersion(QStringLiteral(KESTRIX_APP_VERSION));

    QQuickView view;
    kestrix::host::registerGeneratedPlugins(kestrix::PlatformRegistry::instance(), view, &application);
    pelbay::main(view);
    return application.exec();
}

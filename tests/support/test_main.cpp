#include "kestrix_gui_core/utils/guarded_application.h"

#include <QCoreApplication>
#include <QGuiApplication>

#include <gmock/gmock.h>

// Every test executable owns one Qt application object for the whole run so that sockets,
// timers and coroutines have an event loop. Listing the tests needs none, so discovery works
// without a display.
int main(int argc, char **argv)
{
    ::testing::InitGoogleMock(&argc, argv);
    if (::testing::GTEST_FLAG(list_tests)) {
        return RUN_ALL_TESTS();
    }
    // Tests never reach the machine's own Avahi daemon, which would browse (and send mDNS queries) on the real
    // network: a program or plug-in started by a test finds no system bus. The mDNS end-to-end tests start a
    // private daemon inside the test namespace and point this variable at its bus themselves.
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/kestrix-tests-have-no-system-bus");
    // Nor the vendor's update server: an application started by a test asks a closed loopback port instead.
    qputenv("KESTRIX_GUI_UPDATE_ORIGIN", "https://127.0.0.1:9");
#ifdef KESTRIX_TEST_GUI_APPLICATION
    // The same application object as the host program: event delivery is guarded.
    kestrix::GuardedApplication application(argc, argv);
#else
    QCoreApplication application(argc, argv);
#endif
    return RUN_ALL_TESTS();
}

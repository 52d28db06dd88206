#include "kestrix_gui_core/utils/guarded_application.h"
#include "kestrix_gui_core/widgets/interface_font.h"

#include <QCoreApplication>
#include <QGuiApplication>

#include <gmock/gmock.h>

#ifdef KESTRIX_TEST_GUI_APPLICATION
#include <cerrno>
#include <csignal>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#endif

namespace {

// `readyPipe`, when given, learns that the application object (and its display connection) exists.
int runTests(int argc, char **argv, [[maybe_unused]] int readyPipe = -1)
{
#ifdef KESTRIX_TEST_GUI_APPLICATION
    // The same application object as the host program: event delivery is guarded.
    kestrix::GuardedApplication application(argc, argv);
    // Windows under test draw with the operator's fonts.
    kestrix::installInterfaceFont();
    if (readyPipe >= 0) {
        const char connected = 1;
        (void)write(readyPipe, &connected, 1);
        close(readyPipe);
    }
#else
    QCoreApplication application(argc, argv);
#endif
    return RUN_ALL_TESTS();
}

#ifdef KESTRIX_TEST_GUI_APPLICATION
// The X server the window suites share now and then resets a new client's connection before its first reply;
// Qt then aborts before any test ran. The tests run in a child that reports once its application object
// exists; a child that died before that is started again, a few times. The child returns through main, so
// its exit (and the sanitizers' leak check) is the usual one.
int runTestsOnceTheDisplayAccepts(int argc, char **argv)
{
    constexpr int kAttempts = 5;
    for (int attempt = 1;; ++attempt) {
        int ready[2];
        if (pipe(ready) != 0) {
            return runTests(argc, argv);
        }
        const pid_t child = fork();
        if (child < 0) {
            close(ready[0]);
            close(ready[1]);
            return runTests(argc, argv);
        }
        if (child == 0) {
            // Nothing outlives the test process ctest watches.
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            close(ready[0]);
            return runTests(argc, argv, ready[1]);
        }
        close(ready[1]);
        char connected = 0;
        const bool reachedTheTests = read(ready[0], &connected, 1) == 1;
        close(ready[0]);
        int status = 0;
        while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
        if (reachedTheTests || attempt == kAttempts) {
            if (WIFSIGNALED(status)) {
                std::signal(WTERMSIG(status), SIG_DFL);
                std::raise(WTERMSIG(status));
            }
            return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
}
#endif

} // namespace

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
    // Nor a program store a build may have configured: uploads report that no store is configured.
    qputenv("KESTRIX_GUI_APP_STORE_URL", "");
#ifdef KESTRIX_TEST_GUI_APPLICATION
    return runTestsOnceTheDisplayAccepts(argc, argv);
#else
    return runTests(argc, argv);
#endif
}

/*
 * Creates the daemon on the first request, hands the same pointer or the same problem to later
 * ones, and lets a global GoogleTest environment destroy it after the last test.
 */
#include "avahi_test_environment.h"

#include <gtest/gtest.h>

#include <memory>

namespace kestrix::test {

namespace {

struct SharedDaemon {
    std::unique_ptr<PrivateAvahiDaemon> daemon;
    std::optional<QString> problem;
    bool started = false;
};

SharedDaemon &shared()
{
    static SharedDaemon instance;
    return instance;
}

// Stops the daemon after the last test, while the Qt application object still exists.
class StopDaemonAtEnd : public ::testing::Environment {
public:
    void TearDown() override { shared().daemon.reset(); }
};

// GoogleTest takes ownership of the environment object.
[[maybe_unused]] const auto *const registration = ::testing::AddGlobalTestEnvironment(new StopDaemonAtEnd);

} // namespace

PrivateAvahiDaemon *AvahiTestEnvironment::daemon(std::optional<QString> *problem)
{
    SharedDaemon &state = shared();
    if (!state.started) {
        // Set before the attempt, so a failed start is not repeated and later suites get the same
        // problem text.
        state.started = true;
        state.daemon = std::make_unique<PrivateAvahiDaemon>();
        state.problem = state.daemon->start();
        if (!state.problem) {
            // Has to happen before anything in this process connects to the system bus.
            qputenv("DBUS_SYSTEM_BUS_ADDRESS", state.daemon->busAddress().toUtf8());
        }
    }
    *problem = state.problem;
    return state.problem ? nullptr : state.daemon.get();
}

} // namespace kestrix::test

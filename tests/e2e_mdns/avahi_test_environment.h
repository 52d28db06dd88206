#pragma once

#include "private_avahi_daemon.h"

#include <QString>

#include <optional>

namespace kestrix::test {

// The one private Avahi daemon of this test process, started when a test first asks for it and
// stopped when all tests have run: the D-Bus library reads the system bus address only once per
// process, so every test of the process must talk to the same bus. Sets DBUS_SYSTEM_BUS_ADDRESS.
class AvahiTestEnvironment {
public:
    // The running daemon, or why it could not start.
    static PrivateAvahiDaemon *daemon(std::optional<QString> *problem);
};

} // namespace kestrix::test

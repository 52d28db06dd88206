#pragma once

#include <QHostAddress>
#include <QList>
#include <QString>

#include <gtest/gtest.h>

#include <optional>

namespace kestrix::testing {

// Hands each end-to-end test process its own controller address from the pool that scripts/in-netns
// creates inside its private network namespace (KESTRIX_TEST_ADDRESSES, lock files in
// KESTRIX_TEST_ADDRESS_LOCK_DIR). Controllers listen on the fixed gateway port, so two tests must
// never share an address; the address stays taken until the process ends. Only 10.x addresses that
// exist on this host's interfaces are handed out, so nothing can leave the namespace.
class TestAddressPool {
public:
    // The process's address, or nothing with the reason in `whyNot` (not inside the namespace, pool
    // exhausted for too long).
    static std::optional<QHostAddress> acquire(QString *whyNot = nullptr);
    // The process's address first, then `count - 1` more of its own (tests with several controllers on
    // the fixed gateway port); empty with the reason in `whyNot` when they cannot all be taken.
    static QList<QHostAddress> acquireSeveral(int count, QString *whyNot = nullptr);
};

} // namespace kestrix::testing

// Skips the calling test when it does not run inside the test network namespace.
#define KESTRIX_TAKE_TEST_ADDRESS(variable)                                                                            \
    QHostAddress variable;                                                                                             \
    do {                                                                                                               \
        QString whyNot;                                                                                                \
        const auto taken = ::kestrix::testing::TestAddressPool::acquire(&whyNot);                                      \
        if (!taken) {                                                                                                  \
            GTEST_SKIP() << whyNot.toStdString();                                                                      \
        }                                                                                                              \
        variable = *taken;                                                                                             \
    } while (false)

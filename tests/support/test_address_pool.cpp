/*
 * Shares a pool of addresses between test processes by file locks, one lock file per address. A
 * process filters the pool down to usable addresses, then tries the locks in turn until one is
 * free or the wait runs out. What it wins is remembered in function statics, so later calls return
 * the same addresses. acquireSeveral builds on acquire, which keeps the first address common to
 * both.
 */
#include "support/test_address_pool.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QNetworkInterface>
#include <QRegularExpression>
#include <QThread>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace kestrix::testing {

namespace {

// Long enough for other test processes to end and free their addresses; the locks are polled
// because the attempts never block.
constexpr int kPoolWaitMs = 90'000;
constexpr int kPollMs = 50;

bool isPrivateTenAddress(const QHostAddress &address)
{
    return address.protocol() == QAbstractSocket::IPv4Protocol && address.isInSubnet(QHostAddress("10.0.0.0"), 8);
}

bool tryLock(const QString &lockDir, const QHostAddress &address)
{
    const QByteArray path = QDir(lockDir).filePath(address.toString() + QStringLiteral(".lock")).toLocal8Bit();
    // Close-on-exec keeps the lock out of programs the test starts; an inherited descriptor would
    // hold the address after the test itself has ended.
    const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        return false;
    }
    // The lock counts, not the file: one left behind by an ended process can be locked again at
    // once. A second open of the same file conflicts even within this process, so callers must not
    // retry an address they already hold.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return false;
    }
    // The descriptor stays open (and the address taken) until the process ends.
    return true;
}

} // namespace

std::optional<QHostAddress> TestAddressPool::acquire(QString *whyNot)
{
    // Set only on success, so a failed call can be repeated and searches again.
    static std::optional<QHostAddress> taken;
    if (taken) {
        return taken;
    }
    const auto fail = [whyNot](const QString &reason) -> std::optional<QHostAddress> {
        if (whyNot) {
            *whyNot = reason;
        }
        return std::nullopt;
    };
    const QString pool = qEnvironmentVariable("KESTRIX_TEST_ADDRESSES");
    const QString lockDir = qEnvironmentVariable("KESTRIX_TEST_ADDRESS_LOCK_DIR");
    if (pool.isEmpty() || lockDir.isEmpty()) {
        return fail(QStringLiteral("needs a controller address: run inside scripts/in-netns"));
    }
    const QList<QHostAddress> local = QNetworkInterface::allAddresses();
    QList<QHostAddress> candidates;
    for (const QString &text : pool.split(QRegularExpression(QStringLiteral("[\\s,]+")), Qt::SkipEmptyParts)) {
        const QHostAddress address(text);
        // Text that does not parse gives a null address, which fails the protocol check and is
        // skipped.
        if (isPrivateTenAddress(address) && local.contains(address)) {
            candidates.append(address);
        }
    }
    if (candidates.isEmpty()) {
        return fail(QStringLiteral("no test address of the pool exists on this host: run inside scripts/in-netns"));
    }
    const QDeadlineTimer deadline(kPoolWaitMs);
    while (!deadline.hasExpired()) {
        for (const QHostAddress &address : candidates) {
            if (tryLock(lockDir, address)) {
                taken = address;
                return taken;
            }
        }
        QThread::msleep(kPollMs);
    }
    return fail(QStringLiteral("every test address stayed taken"));
}

QList<QHostAddress> TestAddressPool::acquireSeveral(int count, QString *whyNot)
{
    // Grows across calls and starts with acquire's address: asking for 2 and later for 3 gives A,
    // B and then A, B, C.
    static QList<QHostAddress> taken;
    const std::optional<QHostAddress> first = acquire(whyNot);
    if (!first) {
        return {};
    }
    if (taken.isEmpty()) {
        taken.append(*first);
    }
    const QString lockDir = qEnvironmentVariable("KESTRIX_TEST_ADDRESS_LOCK_DIR");
    const QList<QHostAddress> local = QNetworkInterface::allAddresses();
    const QDeadlineTimer deadline(kPoolWaitMs);
    while (taken.size() < count && !deadline.hasExpired()) {
        bool progressed = false;
        for (const QString &text : qEnvironmentVariable("KESTRIX_TEST_ADDRESSES")
                                       .split(QRegularExpression(QStringLiteral("[\\s,]+")), Qt::SkipEmptyParts)) {
            const QHostAddress address(text);
            // The order matters: tryLock comes last because success takes the address for the life
            // of the process, so it must run only for one that is wanted and usable.
            if (taken.size() < count && !taken.contains(address) && isPrivateTenAddress(address) &&
                local.contains(address) && tryLock(lockDir, address)) {
                taken.append(address);
                progressed = true;
            }
        }
        // Sleeps only after a full pass that won nothing.
        if (!progressed && taken.size() < count) {
            QThread::msleep(kPollMs);
        }
    }
    // Addresses won so far stay locked and remembered, so a later call needs only the rest.
    if (taken.size() < count) {
        if (whyNot) {
            *whyNot = QStringLiteral("not enough free test addresses");
        }
        return {};
    }
    // An earlier call may have taken more than this one asks for.
    return taken.mid(0, count);
}

} // namespace kestrix::testing

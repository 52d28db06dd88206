/*
 * Runs dbus-daemon, avahi-daemon and one avahi-publish per announced service as child processes,
 * and takes a certain text in their output as the sign that they are ready. start() checks the
 * network surroundings, writes both configurations, then launches the bus and after it the daemon
 * that connects to it. publish() needs the bus address that start() sets. Problems are returned as
 * text with the child's output attached, none meaning success. Shutdown runs in the opposite order
 * of startup.
 */
#include "private_avahi_daemon.h"
#include "support/private_message_bus_config.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QNetworkInterface>
#include <QProcessEnvironment>
#include <QSignalSpy>

#include <sys/prctl.h>

#include <csignal>

namespace kestrix::test {

namespace {

const QString kInterfacePrefix = QStringLiteral("kxtest");

// start() fills %1 with the name of the test interface, which keeps the daemon off other
// interfaces. The interval of 0 switches Avahi's rate limit off, so quick announcements and
// withdrawals are not held back.
const char *const kDaemonConfig = R"([server]
use-ipv4=yes
use-ipv6=no
allow-interfaces=%1
enable-dbus=yes
ratelimit-interval-usec=0
[wide-area]
enable-wide-area=no
[publish]
publish-hinfo=no
publish-workstation=no
[reflector]
enable-reflector=no
)";

// The daemons end with the test process even when it crashes: the kernel sends them SIGTERM.
std::unique_ptr<QProcess> makeDaemonProcess()
{
    auto process = std::make_unique<QProcess>();
    // Merged, so that _waitForOutput() finds the ready text whether a program writes it to
    // standard output or to standard error.
    process->setProcessChannelMode(QProcess::MergedChannels);
    // Runs in the child before the program is executed. The setting survives exec, so it still
    // holds for avahi-daemon after unshare and sh have replaced themselves with it.
    process->setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
    return process;
}

bool writeFile(const QString &path, const QString &contents)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(contents.toUtf8()) >= 0;
}

// The test interface that holds the pool's addresses (the veth end scripts/in-netns configures).
std::optional<QString> testInterface()
{
    for (const QNetworkInterface &interface : QNetworkInterface::allInterfaces()) {
        const bool usable = interface.flags().testFlag(QNetworkInterface::IsUp) &&
                            interface.flags().testFlag(QNetworkInterface::CanMulticast) &&
                            !interface.flags().testFlag(QNetworkInterface::IsLoopBack);
        if (usable && interface.name().startsWith(kInterfacePrefix) && !interface.addressEntries().isEmpty()) {
            for (const QNetworkAddressEntry &entry : interface.addressEntries()) {
                // The daemon is configured without IPv6, so an interface that has nothing but an
                // IPv6 address is of no use.
                if (entry.ip().protocol() == QAbstractSocket::IPv4Protocol) {
                    return interface.name();
                }
            }
        }
    }
    return std::nullopt;
}

} // namespace

PrivateAvahiDaemon::~PrivateAvahiDaemon()
{
    // Clients before servers: publishers, then the daemon, then the bus, so each process is
    // stopped while the one it talks to still runs.
    for (auto &[name, publisher] : _publishers) {
        _stopProcess(*publisher);
    }
    // Null when start() gave up before creating this process.
    if (_daemon) {
        _stopProcess(*_daemon);
    }
    if (_bus) {
        _stopProcess(*_bus);
    }
}

std::optional<QString> PrivateAvahiDaemon::namespaceProblem()
{
    if (qEnvironmentVariableIsEmpty("KESTRIX_TEST_ADDRESSES")) {
        return QStringLiteral("needs the private network namespace: run inside scripts/in-netns");
    }
    for (const QNetworkInterface &interface : QNetworkInterface::allInterfaces()) {
        // One foreign interface is enough to refuse, even if it is down: eth0 leads to the
        // message, kxtest0 passes.
        if (!interface.flags().testFlag(QNetworkInterface::IsLoopBack) &&
            !interface.name().startsWith(kInterfacePrefix)) {
            return QStringLiteral("interface %1 is not part of the test namespace; refusing to announce on it")
                .arg(interface.name());
        }
    }
    if (!testInterface()) {
        return QStringLiteral("the namespace has no multicast-capable test interface (no veth pair): avahi-daemon "
                              "never runs on loopback devices");
    }
    return std::nullopt;
}

std::optional<QString> PrivateAvahiDaemon::start()
{
    // Comes before anything is written or launched. It also makes sure that a test interface
    // exists, which the dereferenced testInterface() below relies on.
    if (auto problem = namespaceProblem()) {
        return problem;
    }
    // The folder is removed together with this object, after the destructor body has stopped the
    // processes that use its files.
    _folder = std::make_unique<QTemporaryDir>(QStringLiteral("/tmp/kestrix-avahi-XXXXXX"));
    if (!_folder->isValid()) {
        return QStringLiteral("no temporary folder: ") + _folder->errorString();
    }
    const QString socketPath = _folder->filePath(QStringLiteral("bus.sock"));
    const QString busConfig = _folder->filePath(QStringLiteral("bus.conf"));
    const QString daemonConfig = _folder->filePath(QStringLiteral("avahi-daemon.conf"));
    if (!writeFile(busConfig, kestrix::testing::privateMessageBusConfig(socketPath)) ||
        !writeFile(daemonConfig, QString::fromUtf8(kDaemonConfig).arg(*testInterface()))) {
        return QStringLiteral("cannot write the daemon configurations");
    }

    _bus = makeDaemonProcess();
    _bus->start(QStringLiteral("dbus-daemon"), {QStringLiteral("--config-file=") + busConfig,
                                                QStringLiteral("--nofork"), QStringLiteral("--print-address")});
    // With --print-address the bus prints its address, which begins with this text, once it is
    // listening.
    if (auto error = _waitForOutput(*_bus, QStringLiteral("unix:"), kStartLimit)) {
        return _describe(QStringLiteral("dbus-daemon: ") + *error, *_bus);
    }
    // Built from the configured path; the printed address serves just as the ready sign and can
    // carry further fields.
    _busAddress = QStringLiteral("unix:path=") + socketPath;

    // avahi-daemon keeps its pid file and legacy socket under /run; a private mount of /run keeps them
    // from touching the host's. exec keeps the daemon's pid the one QProcess knows.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Changes the child's environment alone; the variable of the test process is set by
    // AvahiTestEnvironment.
    environment.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), _busAddress);
    _daemon = makeDaemonProcess();
    _daemon->setProcessEnvironment(environment);
    // The argument after the sh -c script becomes $0 inside it, so the configuration path reaches
    // avahi-daemon without being pasted into the script text.
    _daemon->start(QStringLiteral("unshare"),
                   {QStringLiteral("--mount"), QStringLiteral("--propagation"), QStringLiteral("private"),
                    QStringLiteral("--"), QStringLiteral("sh"), QStringLiteral("-c"),
                    QStringLiteral("mount -t tmpfs kestrix-run /run && exec avahi-daemon -f \"$0\" --no-drop-root "
                                   "--no-chroot --no-rlimits --no-proc-title"),
                    daemonConfig});
    if (auto error = _waitForOutput(*_daemon, QStringLiteral("Server startup complete"), kStartLimit)) {
        return _describe(QStringLiteral("avahi-daemon: ") + *error, *_daemon);
    }
    return std::nullopt;
}

std::optional<QString> PrivateAvahiDaemon::publish(const QString &name, const QString &type, int port,
                                                   const QStringList &txt)
{
    // Shared ownership because QList needs copyable elements and a QProcess cannot be copied.
    std::shared_ptr<QProcess> publisher = makeDaemonProcess();
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), _busAddress);
    publisher->setProcessEnvironment(environment);
    // Each TXT entry is an argument of its own and no shell is involved, so blanks, quotes and
    // JSON need no escaping.
    publisher->start(QStringLiteral("avahi-publish"),
                     QStringList{QStringLiteral("-s"), name, type, QString::number(port)} + txt);
    // Recorded before the wait, so a publisher that does not get ready is still stopped by
    // withdraw() or the destructor.
    _publishers.append({name, publisher});
    if (auto error = _waitForOutput(*publisher, QStringLiteral("Established under name"), kStartLimit)) {
        return _describe(QStringLiteral("avahi-publish: ") + *error, *publisher);
    }
    return std::nullopt;
}

void PrivateAvahiDaemon::withdraw(const QString &name)
{
    // Backwards, so that removing an entry does not shift those still to be visited. Every
    // publisher with this name is ended; an unknown name changes nothing.
    for (qsizetype index = _publishers.size() - 1; index >= 0; --index) {
        if (_publishers[index].first == name) {
            // The announcement lasts as long as its avahi-publish process, so ending the process
            // takes the service back.
            _stopProcess(*_publishers[index].second);
            _publishers.removeAt(index);
        }
    }
}

std::optional<QString> PrivateAvahiDaemon::_waitForOutput(QProcess &process, const QString &needle,
                                                          std::chrono::milliseconds limit)
{
    QDeadlineTimer deadline(limit);
    QSignalSpy output(&process, &QProcess::readyRead);
    QSignalSpy finished(&process, &QProcess::finished);
    while (true) {
        // Peeked, not read: the output stays for the failure description.
        if (QString::fromUtf8(process.peek(process.bytesAvailable())).contains(needle)) {
            return std::nullopt;
        }
        // Also covers a program that could not be started at all.
        if (process.state() == QProcess::NotRunning || !finished.isEmpty()) {
            return QStringLiteral("exited before it was ready");
        }
        if (deadline.hasExpired()) {
            return QStringLiteral("not ready within %1 ms").arg(limit.count());
        }
        output.wait(int(std::max<qint64>(1, deadline.remainingTime())));
    }
}

QString PrivateAvahiDaemon::_describe(const QString &what, QProcess &process) const
{
    // readAll() empties the buffer, so the output can be reported once. For a program that failed
    // to start, the error string carries the reason.
    return what + QStringLiteral("\n") + QString::fromUtf8(process.readAll()) + process.errorString();
}

void PrivateAvahiDaemon::_stopProcess(QProcess &process)
{
    // A process that is not running emits no further finished signal, so waiting for one would use
    // up the full limit.
    if (process.state() == QProcess::NotRunning) {
        return;
    }
    // Created before the signal is sent, so the exit cannot slip by unnoticed.
    QSignalSpy finished(&process, &QProcess::finished);
    process.terminate(); // SIGTERM to the pid this object started
    // SIGKILL follows when SIGTERM had no effect within 5 s, and gets the same limit again: at
    // most about 10 s per process.
    if (!finished.wait(int(kStopLimit.count()))) {
        process.kill();
        finished.wait(int(kStopLimit.count()));
    }
}

} // namespace kestrix::test

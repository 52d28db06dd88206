#pragma once

#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <chrono>
#include <memory>
#include <optional>

namespace kestrix::test {

// A D-Bus bus and an Avahi daemon of the test's own, run inside the private network namespace of
// scripts/in-netns: configuration, sockets and pid files stay in a temporary folder and a private
// /run, nothing is chrooted, and both daemons are stopped by pid when the object goes. Also runs
// avahi-publish for the services the test announces.
class PrivateAvahiDaemon {
public:
    static constexpr std::chrono::milliseconds kStartLimit{15000};
    static constexpr std::chrono::milliseconds kStopLimit{5000};

    PrivateAvahiDaemon() = default;
    ~PrivateAvahiDaemon();
    PrivateAvahiDaemon(const PrivateAvahiDaemon &) = delete;
    PrivateAvahiDaemon &operator=(const PrivateAvahiDaemon &) = delete;

    // Why the daemons must not run here, or none: outside the namespace an mDNS daemon would announce
    // on real networks; without a multicast-capable test interface it would have nothing to run on.
    static std::optional<QString> namespaceProblem();

    // Starts the bus and the daemon; on failure returns what went wrong (with the daemons' output).
    std::optional<QString> start();
    // The bus address that Avahi clients of this process must use (DBUS_SYSTEM_BUS_ADDRESS).
    QString busAddress() const { return _busAddress; }

    // Announces a service through avahi-publish until withdraw() or the end; returns an error or none.
    std::optional<QString> publish(const QString &name, const QString &type, int port, const QStringList &txt);
    void withdraw(const QString &name);

private:
    static std::optional<QString> _waitForOutput(QProcess &process, const QString &needle,
                                                 std::chrono::milliseconds limit);
    static void _stopProcess(QProcess &process);
    QString _describe(const QString &what, QProcess &process) const;

    std::unique_ptr<QTemporaryDir> _folder;
    std::unique_ptr<QProcess> _bus;
    std::unique_ptr<QProcess> _daemon;
    QList<std::pair<QString, std::shared_ptr<QProcess>>> _publishers;
    QString _busAddress;
};

} // namespace kestrix::test

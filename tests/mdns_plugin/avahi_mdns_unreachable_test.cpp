#include "host/plugins/avahi_mdns_plugin.h"
#include "kestrix_gui_core/platform/mdns_browser_factory.h"
#include "kestrix_gui_core/platform/mdns_exception.h"
#include "kestrix_gui_core/platform/platform_registry.h"
#include "kestrix_gui_core/screens/mdns_discovery_state.h"
#include "support/private_message_bus_config.h"
#include "support/task_outcome.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/prctl.h>

#include <csignal>
#include <memory>

using namespace kestrix;
using kestrix::test::runToOutcome;
using namespace std::chrono_literals;

namespace {

// A message bus of the test's own that nobody but the test uses: no Avahi daemon ever joins it. Loopback only
// (a unix socket in a temporary folder), so it may run outside the test namespace.
class BusWithoutAvahi {
public:
    // Starts the bus; on failure returns what went wrong.
    std::optional<QString> start()
    {
        if (!_folder.isValid()) {
            return QStringLiteral("no temporary folder");
        }
        const QString config = _folder.filePath(QStringLiteral("bus.conf"));
        QFile file(config);
        if (!file.open(QIODevice::WriteOnly) ||
            file.write(kestrix::testing::privateMessageBusConfig(socketPath()).toUtf8()) < 0) {
            return QStringLiteral("cannot write the bus configuration");
        }
        file.close();
        _bus.setProcessChannelMode(QProcess::MergedChannels);
        _bus.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
        _bus.start(QStringLiteral("dbus-daemon"), {QStringLiteral("--config-file=") + config,
                                                   QStringLiteral("--nofork"), QStringLiteral("--print-address")});
        // The address is printed once the bus listens.
        while (!_bus.canReadLine()) {
            if (!_bus.waitForReadyRead(15000)) {
                return QStringLiteral("dbus-daemon did not start: ") + QString::fromUtf8(_bus.readAll());
            }
        }
        return std::nullopt;
    }

    void stop()
    {
        _bus.terminate();
        if (!_bus.waitForFinished(5000)) {
            _bus.kill();
            _bus.waitForFinished(5000);
        }
    }

    QString socketPath() const { return _folder.filePath(QStringLiteral("bus.sock")); }
    ~BusWithoutAvahi() { stop(); }

private:
    QTemporaryDir _folder{QStringLiteral("/tmp/kestrix-bus-XXXXXX")};
    QProcess _bus;
};

struct RecordedEvent {
    QString kind;
    QVariantMap data;
};

// The real plug-in registered as the host registers it, with the connection page's discovery on top.
class AvahiUnreachable : public ::testing::Test {
protected:
    void SetUp() override
    {
        PlatformRegistry::instance().registerPlugin(QString::fromUtf8(MdnsBrowserFactory::kChannel), &plugin);
        MdnsDiscoveryState::Dependencies dependencies;
        dependencies.probe = [](QStringList, int) -> QCoro::Task<bool> { co_return false; };
        dependencies.record = [this](const QString &kind, const QVariantMap &data) { events.append({kind, data}); };
        // A search window that only a failure can end within the test.
        discovery = std::make_unique<MdnsDiscoveryState>(dependencies, MdnsDiscoveryState::Timings{10min, 10min, 10min});
    }

    void TearDown() override
    {
        discovery.reset();
        PlatformRegistry::instance().unregisterPlugin(QString::fromUtf8(MdnsBrowserFactory::kChannel));
    }

    QList<RecordedEvent> errors() const
    {
        QList<RecordedEvent> found;
        for (const RecordedEvent &event : events) {
            if (event.kind == QStringLiteral("discovery_error")) {
                found.append(event);
            }
        }
        return found;
    }

    AvahiMdnsPlugin plugin;
    std::unique_ptr<MdnsDiscoveryState> discovery;
    QList<RecordedEvent> events;
};

} // namespace

// The D-Bus library reads the system bus address once per process, so both cases share one address: first the
// bus runs without an Avahi daemon on it (a Debian machine whose avahi-daemon is stopped), then the bus is gone
// too (a machine or container without a system bus).
TEST_F(AvahiUnreachable, ABrowseWithoutTheDaemonOrTheBusFailsAndEndsTheSearchInsteadOfStayingSilent)
{
    BusWithoutAvahi bus;
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + bus.socketPath()).toUtf8());
    const std::optional<QString> problem = bus.start();
    ASSERT_FALSE(problem.has_value()) << qPrintable(*problem);

    for (const char *row : {"bus without the Avahi daemon", "no bus"}) {
        SCOPED_TRACE(row);
        if (QByteArray(row) == "no bus") {
            bus.stop();
        }
        events.clear();

        const std::unique_ptr<MdnsBrowser> browser = plugin.createBrowser(MdnsDiscoveryState::kServiceType);
        const auto initialising = runToOutcome(browser->initialize());
        ASSERT_TRUE(initialising.finished()) << "the plug-in answered neither way";
        try {
            initialising.rethrow();
            ADD_FAILURE() << "the browser initialised without a daemon to browse with";
        } catch (const MdnsException &error) {
            EXPECT_TRUE(error.message().startsWith(QStringLiteral("mDNS service unavailable: ")))
                << qPrintable(error.message());
        }

        ASSERT_TRUE(runToOutcome(discovery->startMdnsDiscovery()).finished());
        EXPECT_FALSE(discovery->searching()) << "the search ends at once";
        EXPECT_EQ(discovery->currentBrowser(), nullptr);
        ASSERT_EQ(errors().size(), 1);
        EXPECT_EQ(errors().first().data.value(QStringLiteral("stage")), QStringLiteral("start"));
        EXPECT_TRUE(errors().first().data.value(QStringLiteral("error")).toString().startsWith(
            QStringLiteral("mDNS service unavailable: ")));
    }
}

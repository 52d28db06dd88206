#include "support/event_loop_wait.h"
#include "support/fake_vr_network.h"
#include "support/manual_clock.h"

#include "kestrix_gui_core/providers/provider_container.h"
#include "kestrix_gui_core/services/vr/vr_headset_link.h"
#include "kestrix_gui_core/services/vr/vr_teleoperation_state.h"
#include "kestrix_gui_core/services/vr/vr_udp_discovery_socket.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkDatagram>
#include <QUdpSocket>
#include <QWebSocket>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

using namespace kestrix;
using namespace kestrix::testing;
using namespace std::chrono_literals;

// These tests run inside the private network namespace of scripts/in-netns (label e2e): its 10.213.0.x/24
// addresses are the only ones besides loopback, and nothing broadcast there leaves it.

namespace {

// A network with no usable address whose beacon socket is real.
class AddresslessNetwork final : public VrNetwork {
public:
    QList<VrNetworkInterface> interfaces() const override { return {}; }
};

class VrBeaconInNamespace : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(qEnvironmentVariableIsEmpty("KESTRIX_TEST_ADDRESSES")) << "run under scripts/in-netns";
        ASSERT_TRUE(
            listener.bind(QHostAddress::AnyIPv4, 8898, QUdpSocket::ShareAddress | QUdpSocket::ReuseAddressHint));
    }

    void TearDown() override
    {
        link.reset();
        control.reset();
        QCoreApplication::processEvents();
    }

    void open(std::shared_ptr<const VrNetwork> network, Clock *clock)
    {
        control = std::make_unique<VrTeleoperationState>(container);
        VrLinkOptions options; // any IPv4 address, port 8899, beacon to 8898
        options.network = std::move(network);
        options.clock = clock;
        link = std::make_unique<VrHeadsetLink>(container, *control, options);
        link->start();
        ASSERT_TRUE(waitOnEventLoop([this] { return link->serverPort() != 0; }, 10s));
    }

    QList<QNetworkDatagram> receive(int count)
    {
        QList<QNetworkDatagram> datagrams;
        waitOnEventLoop(
            [&] {
                while (listener.hasPendingDatagrams()) {
                    datagrams.append(listener.receiveDatagram());
                }
                return datagrams.size() >= count;
            },
            10s);
        return datagrams;
    }

    ProviderContainer container;
    QUdpSocket listener;
    std::unique_ptr<VrTeleoperationState> control;
    std::unique_ptr<VrHeadsetLink> link;
};

TEST_F(VrBeaconInNamespace, TheBeaconReachesBothBroadcastsWithTheStationsAddressAndIsSilentWithoutOne)
{
    ASSERT_NO_FATAL_FAILURE(open(std::make_shared<VrNetwork>(), &Clock::system()));
    const std::optional<QString> ip = link->localIp();
    ASSERT_TRUE(ip);
    EXPECT_TRUE(qEnvironmentVariable("KESTRIX_TEST_ADDRESSES").split(' ').contains(*ip)) << ip->toStdString();
    const QString subnetBroadcast = ip->section('.', 0, 2) + ".255";

    const QList<QNetworkDatagram> datagrams = receive(4); // at once and one second later
    ASSERT_GE(datagrams.size(), 4);
    const QByteArray expected =
        QStringLiteral(R"({"type":"kestrix-vr-discovery","ip":"%1","port":8899})").arg(*ip).toUtf8();
    QStringList destinations;
    for (const QNetworkDatagram &datagram : datagrams.mid(0, 4)) {
        EXPECT_EQ(datagram.data(), expected);
        destinations.append(datagram.destinationAddress().toString());
    }
    EXPECT_EQ(destinations.count("255.255.255.255"), 2) << destinations.join(' ').toStdString();
    EXPECT_EQ(destinations.count(subnetBroadcast), 2) << destinations.join(' ').toStdString();

    // A headset in the namespace connects to that address and, once accepted, is told it.
    QWebSocket headset;
    headset.open(QUrl(QStringLiteral("ws://%1:8899/").arg(*ip)));
    ASSERT_TRUE(waitOnEventLoop([&] { return link->pendingAddress().has_value(); }, 10s));
    QString welcome;
    QObject::connect(&headset, &QWebSocket::textMessageReceived, [&](const QString &text) { welcome = text; });
    link->acceptPending();
    ASSERT_TRUE(waitOnEventLoop([&] { return !welcome.isEmpty(); }, 10s));
    EXPECT_EQ(QJsonDocument::fromJson(welcome.toUtf8()).object().value("server_ip").toString(), *ip);

    // Without an address the beacon stays silent. (One test: both cases need ports 8898 and 8899.)
    link.reset();
    control.reset();
    while (listener.hasPendingDatagrams()) {
        listener.receiveDatagram();
    }
    ManualClock clock;
    ASSERT_NO_FATAL_FAILURE(open(std::make_shared<AddresslessNetwork>(), &clock));
    clock.advance(3s);
    // A marker sent after three beacon periods is the first thing the listener receives.
    VrUdpDiscoverySocket marker;
    ASSERT_TRUE(marker.send("marker", QHostAddress::Broadcast, 8898));
    const QList<QNetworkDatagram> first = receive(1);
    ASSERT_FALSE(first.isEmpty());
    EXPECT_EQ(first.first().data(), "marker");
}

} // namespace

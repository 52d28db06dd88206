#pragma once

#include "firmware_test_support.h"

#include "kestrix_gui_core/providers/provider_container.h"
#include "kestrix_gui_core/screens/discovery_screen_state.h"

#include "support/discovery_page_fixture.h"
#include "support/fake_controller.h"
#include "support/manual_clock.h"

#include <QHostAddress>

#include <memory>
#include <optional>

namespace kestrix::test {

// One controller under update inside the test network: the fake controller's gateway and bridge on the test's
// own address, its update service (plain HTTP) on the same address, the vendor's update server on loopback
// HTTPS, and the connection page with the controller listed. The device service answers every step with
// success until the test scripts otherwise.
class FirmwareUpgradeFixture {
public:
    // Starts everything on `address`; check `error` afterwards.
    explicit FirmwareUpgradeFixture(const QHostAddress &address);
    ~FirmwareUpgradeFixture();

    QString error;

    // The listed controller's announcement (ota_capable, the device service's port) and the page built on it.
    MdnsService record(QMap<QString, QString> extraTxt = {}) const;
    void makePage(QMap<QString, QString> extraTxt = {});
    QString controllerId() const { return controller->options().controllerId; }

    // The device's answers.
    void deviceInfo(const QJsonObject &info);
    QJsonObject protocolTwoInfo(const QString &version = QStringLiteral("2.4.0")) const;
    // "/ota/status" answers these in turn, the last one from then on.
    void statuses(QList<LoopbackHttpServer::Reply> replies);
    static LoopbackHttpServer::Reply status(const QString &state, const QString &version = QStringLiteral("2.5.0"),
                                            const std::optional<QString> &error = std::nullopt);

    // Runs the update of the listed controller to its end, answering the confirmation with `confirm`.
    TaskOutcome<void> run(bool confirm = true, std::optional<MdnsService> listed = std::nullopt,
                          std::chrono::milliseconds patience = std::chrono::seconds(90));

    int refreshes() const;
    QStringList partFiles() const { return update.downloadedFiles(); }

    QByteArray package;
    std::unique_ptr<testing::FakeController> controller;
    LoopbackHttpServer device;
    FirmwareUpdateServer update;
    testing::ManualClock clock;
    DiscoveryPageFixture page;
    std::unique_ptr<ProviderContainer> scope;
    std::unique_ptr<DiscoveryScreenState> state;
    std::weak_ptr<FirmwareOtaService> service;
    int confirmationsAsked = 0;
    bool answer = true;

private:
    QList<LoopbackHttpServer::Reply> _statuses;
    int _statusRequests = 0;
};

} // namespace kestrix::test

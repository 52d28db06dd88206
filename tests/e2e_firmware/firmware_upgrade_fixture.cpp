/*
 * Sets up everything an update run talks to and offers the calls that script and start it. The
 * constructor starts the controller, publishes a release, gives the device service its default
 * answers and hooks the test's clock and update client into the page settings; makePage() then
 * builds the page from those settings, and run() needs that page. The status handler reads the
 * reply list and counter that statuses() replaces, so a test can change the script between runs.
 */
#include "firmware_upgrade_fixture.h"

#include <QJsonDocument>

namespace kestrix::test {

namespace {

LoopbackHttpServer::Reply okReply()
{
    return {.headers = {{"Content-Type", "application/json"}}, .body = R"({"ok": true})"};
}

} // namespace

// Port 0 lets the system choose a free port, which record() later announces. The package is 23
// bytes repeated 20000 times, 460000 in all, so at 65536 bytes a chunk it takes eight chunks to
// serve.
FirmwareUpgradeFixture::FirmwareUpgradeFixture(const QHostAddress &address)
    : package(QByteArray("kestrix firmware image ").repeated(20000)), device(address, 0)
{
    if (!firmwareTestAuthority().isValid()) {
        error = firmwareTestAuthority().error();
        return;
    }
    testing::FakeController::Options options;
    options.address = address;
    options.gatewayPort = 8888;
    controller = std::make_unique<testing::FakeController>(options);
    if (!controller->start()) {
        error = controller->errorString();
        return;
    }
    controller->arm().stopState = QStringLiteral("CONFIRMED");
    controller->setStateRate(50);
    // Answers with the same profile the arms list carries, so both sources describe one product.
    controller->setGatewayHandler("get_product_profile", [this](const QJsonObject &) {
        return QJsonObject{{"type", "product_profile"},
                           {"status", "ready"},
                           {"profile", controller->armsListReply().value("product_profile")}};
    });

    update.publish(firmwareManifest(package, update.packageUrl()));
    update.servePackage({.body = package, .chunkSize = 65536});
    deviceInfo(protocolTwoInfo());
    for (const char *path : {"/ota/preflight", "/ota/upload", "/ota/apply"}) {
        device.setReply(path, okReply());
    }
    statuses({status(QStringLiteral("applying")), status(QStringLiteral("success"))});
    device.setHandler("/ota/status", [this](const LoopbackHttpServer::Request &) {
        // The index stops at the last entry: with two replies, requests one, two and three get
        // entries 0, 1 and 1. The list must not be empty, since the index would then be -1.
        const int index = std::min<int>(_statusRequests++, static_cast<int>(_statuses.size()) - 1);
        return _statuses.at(index);
    });

    page.firmware.createService = [this](ProviderContainer &) {
        std::shared_ptr<FirmwareOtaService> made = update.makeService();
        // Only a weak pointer is kept, so the fixture does not prolong the client's life and a
        // test can see when the run lets go of it.
        service = made;
        return made;
    };
    page.firmware.timings.pollInterval = std::chrono::milliseconds(20);
    page.firmware.clock = &clock;
}

FirmwareUpgradeFixture::~FirmwareUpgradeFixture()
{
    // The page was built on the container, so it has to go first. The controller is missing when
    // the constructor gave up before creating it, hence the check.
    state.reset();
    scope.reset();
    if (controller) {
        controller->setStateRate(0);
    }
}

MdnsService FirmwareUpgradeFixture::record(QMap<QString, QString> extraTxt) const
{
    QMap<QString, QString> txt{{QStringLiteral("ota_capable"), QStringLiteral("1")},
                               {QStringLiteral("ota_http_port"), QString::number(device.port())},
                               {QStringLiteral("sw_version"), QStringLiteral("2.4.0")}};
    // Inserting a map overwrites equal keys, so a caller can replace the defaults as well as add
    // entries.
    txt.insert(extraTxt);
    return DiscoveryPageFixture::controller(QStringLiteral("kestrix"), controllerId(), {controller->host()},
                                            {controller->options().serial}, txt);
}

void FirmwareUpgradeFixture::makePage(QMap<QString, QString> extraTxt)
{
    scope = std::make_unique<ProviderContainer>(page.overrides());
    state = std::make_unique<DiscoveryScreenState>(*scope);
    page.announce({record(extraTxt)});
    QObject::connect(state.get(), &DiscoveryScreenState::firmwareConfirmDialogRequested, state.get(),
                     [this](FirmwareUpgradeConfirmDialogState *dialog) {
                         ++confirmationsAsked;
                         // The answer is copied when the dialog asks, so changing it afterwards
                         // cannot alter a reply already queued. With the dialog as context, the
                         // queued call is dropped if the dialog is destroyed first.
                         const bool confirm = answer;
                         // The operator answers a moment later, as a person would.
                         QMetaObject::invokeMethod(
                             dialog, [dialog, confirm] { confirm ? dialog->confirm() : dialog->cancel(); },
                             Qt::QueuedConnection);
                     });
}

void FirmwareUpgradeFixture::deviceInfo(const QJsonObject &info)
{
    device.setReply("/ota/info",
                    {.headers = {{"Content-Type", "application/json"}}, .body = QJsonDocument(info).toJson()});
}

QJsonObject FirmwareUpgradeFixture::protocolTwoInfo(const QString &version) const
{
    return {{"sw_version", version},          {"product", "pelbay"},
            {"releaseProduct", "pelbay"},     {"updaterProtocol", 2},
            {"bootstrap_version", "2.1.0"},   {"ota_state", "idle"},
            {"targetPlatform", "rpi5"},       {"ota_http_port", device.port()},
            {"controller_id", controllerId()}};
}

void FirmwareUpgradeFixture::statuses(QList<LoopbackHttpServer::Reply> replies)
{
    _statuses = std::move(replies);
    // Without the reset, a new script would continue at the old position and could skip its first
    // replies.
    _statusRequests = 0;
}

LoopbackHttpServer::Reply FirmwareUpgradeFixture::status(const QString &state, const QString &version,
                                                         const std::optional<QString> &error)
{
    QJsonObject body{{"state", state}, {"currentVersion", version}, {"targetVersion", "2.5.0"}};
    // A missing error leaves the key out altogether, which differs from sending an empty text.
    if (error) {
        body.insert("error", *error);
    }
    return {.headers = {{"Content-Type", "application/json"}}, .body = QJsonDocument(body).toJson()};
}

TaskOutcome<void> FirmwareUpgradeFixture::run(bool confirm, std::optional<MdnsService> listed,
                                              std::chrono::milliseconds patience)
{
    answer = confirm;
    return runToOutcome(state->firmwareFlow()->_startFirmwareUpgrade(listed ? *listed : record()), patience);
}

int FirmwareUpgradeFixture::refreshes() const
{
    // Counts what the page's factory has created; tests compare it before and after a run to see
    // whether discovery restarted.
    return page.factory.createdCount();
}

} // namespace kestrix::test

/*
 * Runs a connect flow against a fake controller with its own provider container. startController
 * has to come first, because it creates the controller that request() reads and the container the
 * flow works on. The flow is built on the first connect call, which leaves a test room to adjust
 * dependencies and timings in between. connectArmWithSession chains these steps up to a prepared
 * control session, and releaseConnectedArm takes the published links down again.
 */
#include "connect_flow_fixture.h"

#include "kestrix_gui_core/communication/robot_communicator.h"
#include "kestrix_gui_core/providers/robot_state_providers.h"
#include "kestrix_gui_core/services/arm_command_coordinator_providers.h"
#include "kestrix_gui_core/services/robot_alias_service.h"
#include "kestrix_gui_core/services/robot_state_listener_provider.h"
#include "kestrix_gui_core/services/robot_device_config_service.h"
#include "kestrix_gui_core/services/trajectory/saved_trajectories_provider.h"

#include <QTest>

using namespace std::chrono_literals;

namespace kestrix::e2e {

void ConnectFlowFixture::startController(const QHostAddress &address)
{
    testing::FakeController::Options options;
    options.address = address;
    options.gatewayPort = 8888;
    options.bridgePort = 8889;
    _controller = std::make_unique<testing::FakeController>(options);
    ASSERT_TRUE(_controller->start()) << _controller->errorString().toStdString();
    _controller->setStateRate(50);
    _build();
}

void ConnectFlowFixture::_build()
{
    const ProductAppSpec spec(ProductKind::pelbay, "Brenvoy Pelbay", "Brenvoy-Pelbay", "gui-pelbay",
                              "https://updates.example.invalid/hardware-pelbay/current/manifest.json");
    // The services capture a copy of this path, so whatever they save lands in the fixture's
    // temporary folder and disappears with it.
    const QString folder = _support.path();
    _container = std::make_unique<ProviderContainer>(std::vector<ProviderOverride>{
        ProviderOverride::withValue(productAppSpecProvider, spec),
        ProviderOverride::withValue(robotDeviceConfigServiceProvider,
                                    RobotDeviceConfigService([folder] { return folder; })),
        ProviderOverride::withValue(robotAliasServiceProvider, RobotAliasService([folder] { return folder; })),
        ProviderOverride::withNotifier<SavedTrajectoriesNotifier>(savedTrajectoriesProvider, [folder] {
            return std::make_unique<SavedTrajectoriesNotifier>([folder] { return folder; });
        })});
    timings.link.initializeTimeout = 5s;
    timings.link.closeWait = 300ms;
    // The signal can also report that no message is current any more; the check keeps that from
    // adding an entry. A notice of several lines becomes one entry.
    QObject::connect(&_messenger, &SnackBarMessenger::currentChanged, &_messenger, [this] {
        if (_messenger.hasCurrent()) {
            _notices.append(_messenger.currentLines().join(QLatin1Char('\n')));
        }
    });
}

ArmConnectRequest ConnectFlowFixture::request() const
{
    ArmConnectRequest request;
    request.host = host();
    request.serial = _controller->options().serial;
    request.controllerId = _controller->options().controllerId;
    request.displayName = request.serial;
    return request;
}

void ConnectFlowFixture::connect(ArmConnectRequest request, std::chrono::milliseconds patience)
{
    // Dependencies and timings are read once, on the first call; changes made after that don't
    // reach a later attempt. The notices and enterControl a test has set are replaced in the copy.
    if (!_flow) {
        ArmConnectFlow::Dependencies deps = dependencies;
        deps.notices = &_pageNotices;
        deps.enterControl = [this] { ++_enterControlCalls; };
        _flow = std::make_unique<ArmConnectFlow>(*_container, _dialog, deps, timings);
    }
    // A refused connection still ends normally here, so tests read its result from
    // connectionStatusProvider. Running past patience or throwing fails the test.
    const auto outcome = test::runToOutcome(_flow->connectToArm(std::move(request)), patience);
    ASSERT_TRUE(outcome.finished()) << "the attempt did not end";
    outcome.rethrow();
}

ArmCommandCoordinator *
ConnectFlowFixture::connectArmWithSession(const QHostAddress &address, const QJsonObject &helloOverrides,
                                          const std::function<void(testing::FakeController &)> &configure)
{
    startController(address);
    controller().arm().stopState = QStringLiteral("CONFIRMED");
    controller().setSupersedeArmMotions(true);
    controller().setHelloOverrides(helloOverrides);
    // Runs after the settings above, so it can override them, and before the connect that depends
    // on them.
    if (configure) {
        configure(controller());
    }
    connect(request());
    // Held in a member so that the fan-out outlives this function.
    _stateFanOut = container().listen(robotStateListenerProvider, [](const auto &) {});
    ArmCommandCoordinator *coordinator = container().read(activeArmCommandCoordinatorProvider);
    if (!coordinator) {
        return nullptr;
    }
    const SharedFuture<> session = coordinator->prepareSession();
    if (!QTest::qWaitFor([&] { return session.isFinished(); }, 10000) || session.hasError()) {
        return nullptr;
    }
    return coordinator;
}

void ConnectFlowFixture::releaseConnectedArm(int settleMs)
{
    // The fan-out ends before the links are deleted, so it isn't left listening to a deleted link.
    QTest::qWait(settleMs);
    _stateFanOut = {};
    for (const auto &[slot, link] : container().read(communicatorBySlotProvider)) {
        delete link;
    }
}

} // namespace kestrix::e2e

/*
 * Runs two simulated arm controllers in the test process, opens a real WsCommunicator link to them
 * and hands the resulting connections to the providers in a container. start() has to succeed
 * first, because connection(), the request queries and disableJoints() dereference the controllers
 * it creates; publish() then builds each ArmConnection from its controller's current values, and
 * waitForControlSessions() follows. Controllers, links and waits share the calling thread's event
 * loop, so every wait here pumps events instead of sleeping. Both controllers write into one
 * timeline, which keeps the order of commands across the arms.
 */
#include "support/two_arm_fixture.h"

#include "kestrix_gui_core/communication/ws_communicator.h"
#include "kestrix_gui_core/providers/robot_state_providers.h"
#include "kestrix_gui_core/services/arm_command_coordinator.h"
#include "kestrix_gui_core/services/arm_command_coordinator_providers.h"
#include "support/robot_state_fixture.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QJsonDocument>

namespace kestrix::testing {

namespace {

// Beyond the link's own 15 s opening limit, which therefore decides; a loaded machine may need seconds to open
// two links while everything else of the test runs on the same event loop.
bool waitFor(const std::function<bool()> &condition, std::chrono::milliseconds limit = std::chrono::seconds(30))
{
    // The condition is tested before the deadline, so one that already holds succeeds even with a
    // limit of zero.
    const QDeadlineTimer deadline(limit);
    while (!condition()) {
        if (deadline.hasExpired()) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
    }
    return true;
}

} // namespace

// Joint angles in radians, reported by connection() as the initial positions. The poses differ in
// every joint except the fourth, so a mix-up of the arms shows in the values.
const QList<double> TwoArmFixture::kLeftInitialPose{0.0, -0.5, 1.0, 0.0, 0.4, 0.0};
const QList<double> TwoArmFixture::kRightInitialPose{0.1, -0.6, 1.1, 0.0, 0.5, 0.2};

TwoArmFixture::TwoArmFixture() = default;

TwoArmFixture::~TwoArmFixture()
{
    // Both pointers are still null when start() never ran.
    if (_left) {
        _left->setStateRate(0);
    }
    if (_right) {
        _right->setStateRate(0);
    }
}

std::unique_ptr<FakeController> TwoArmFixture::makeFake(ArmSlot slot)
{
    FakeController::Options options;
    options.gatewayPort = 0;
    const bool left = slot == ArmSlot::left;
    options.serial = left ? QStringLiteral("KX6A-LEFT01") : QStringLiteral("KX6A-RIGHT1");
    options.armId = left ? QStringLiteral("arm-left") : QStringLiteral("arm-right");
    options.resource = left ? QStringLiteral("arm/left") : QStringLiteral("arm/right");
    auto fake = std::make_unique<FakeController>(options);
    const QString tag = left ? QStringLiteral("L:") : QStringLiteral("R:");
    // The fake is also the connection's context object, so the handler goes away with it. The
    // handler keeps a pointer to this fixture, whose list both arms append to. A left-arm
    // api_request with method "x" is logged as "L:x"; text that is not a JSON object parses to an
    // empty one and is ignored.
    QObject::connect(fake.get(), &FakeController::bridgeFrameReceived, fake.get(), [this, tag](const QString &text) {
        const QJsonObject request = QJsonDocument::fromJson(text.toUtf8()).object();
        const QString method = request.value(QStringLiteral("method")).toString();
        if (request.value(QStringLiteral("type")).toString() == u"api_request" && method != u"get_operation") {
            _timeline.append(tag + method);
        }
    });
    return fake;
}

bool TwoArmFixture::start(int armCount, double stateRate, const WsCommunicatorTimings &timings)
{
    _armCount = armCount;
    // Both controllers are started even for a single arm; armCount only decides whether the right
    // one gets a link.
    _left = makeFake(ArmSlot::left);
    _right = makeFake(ArmSlot::right);
    if (!_left->start() || !_right->start()) {
        return false;
    }
    // The controllers get their state and script before a link opens, so a client never meets them
    // unconfigured.
    for (FakeController *fake : {_left.get(), _right.get()}) {
        fake->arm().stopState = QStringLiteral("CONFIRMED");
        fake->setOperationScript(2, QStringLiteral("SUCCEEDED"), true);
        fake->setStateRate(stateRate);
    }
    _leftLink = openLink(*_left, timings);
    _rightLink = armCount > 1 ? openLink(*_right, timings) : nullptr;
    return _leftLink && (armCount < 2 || _rightLink);
}

QPointer<WsCommunicator> TwoArmFixture::openLink(FakeController &fake, const WsCommunicatorTimings &timings)
{
    auto *link = new WsCommunicator(QStringLiteral("127.0.0.1"), QString::number(fake.bridgePort()),
                                    fake.options().serial, true, timings);
    link->setParent(&_linkParent);
    QPointer<WsCommunicator> guarded(link);
    bool ready = false;
    bool failed = false;
    // The lambda captures nothing: a coroutine's parameters are copied into its frame, whereas
    // captures would stay in the closure object.
    auto opening = [](QPointer<WsCommunicator> target, bool &done, bool &error) -> QCoro::Task<> {
        try {
            co_await target->initialize();
            done = true;
        } catch (...) {
            error = true;
        }
    };
    QCoro::Task<> task = opening(guarded, ready, failed);
    // Failure ends the wait as well, so an initialize() that throws is reported at once and not
    // after the full limit.
    if (!waitFor([&] { return ready || failed; }) || failed) {
        return nullptr;
    }
    // An initialized client is not enough: connection() copies the controller's last connection
    // id, which would be empty if read before the controller had registered the link.
    if (!waitFor([&] { return fake.bridgeLinkCount() > 0 && !fake.lastConnectionId().isEmpty(); })) {
        return nullptr;
    }
    return guarded;
}

bool TwoArmFixture::waitForControlSessions(ProviderContainer &container) const
{
    for (const ArmSlot slot : {ArmSlot::left, ArmSlot::right}) {
        if (slot == ArmSlot::right && _armCount < 2) {
            continue;
        }
        ArmCommandCoordinator *coordinator = container.read(armCommandCoordinatorForSlotProvider(slot));
        if (!coordinator) {
            return false;
        }
        const SharedFuture<> session = coordinator->prepareSession();
        // The limit applies to each arm in turn, so two arms can take up to 120 seconds.
        if (!waitFor([&] { return session.isFinished(); }, std::chrono::seconds(60))) {
            return false;
        }
        try {
            // Called only for its exception, which turns a session that finished with an error
            // into false.
            session.result();
        } catch (...) {
            return false;
        }
    }
    return true;
}

ArmConnection TwoArmFixture::connection(ArmSlot slot) const
{
    const FakeController &fake = slot == ArmSlot::left ? *_left : *_right;
    ArmConnection::Fields fields;
    fields.slot = slot;
    fields.ip = QStringLiteral("127.0.0.1");
    fields.serial = fake.options().serial;
    fields.wsPort = fake.bridgePort();
    fields.displayName = slot == ArmSlot::left ? QStringLiteral("左工位") : QStringLiteral("右工位");
    fields.resource = fake.options().resource;
    fields.bridgeConnectionId = fake.lastConnectionId();
    fields.stateEpoch = fake.stateEpoch();
    fields.armId = fake.options().armId;
    fields.tfLimitsContract = QStringLiteral("kestrix.tf_limits.v1");
    fields.runtimeId = fake.runtimeId();
    fields.anchorId = fake.anchorId();
    fields.deviceTAnchor = 1'000'000'000;
    // In nanoseconds: valid for 5 s, with target lifetimes of 500 ms (discrete) and 200 ms
    // (stream).
    fields.validForNs = 5'000'000'000;
    fields.discreteTargetTtlNs = 500'000'000;
    fields.streamTargetTtlNs = 200'000'000;
    fields.initialJointPositionsRad = slot == ArmSlot::left ? kLeftInitialPose : kRightInitialPose;
    // Runs last, so a test can override any field set above.
    if (_adjust) {
        _adjust(slot, fields);
    }
    return ArmConnection(fields);
}

void TwoArmFixture::publish(ProviderContainer &container,
                            const std::function<void(ArmSlot, ArmConnection::Fields &)> &adjust)
{
    // Stored before connection() reads it, and kept for later direct calls of connection().
    // Publishing again without an adjustment clears the earlier one.
    _adjust = adjust;
    publishArm(container, connection(ArmSlot::left), _leftLink);
    if (_armCount > 1) {
        publishArm(container, connection(ArmSlot::right), _rightLink);
    }
}

QList<QJsonObject> TwoArmFixture::requestsFor(ArmSlot slot, const QString &method) const
{
    const FakeController &fake = slot == ArmSlot::left ? *_left : *_right;
    QList<QJsonObject> requests;
    // Unlike methods(), this does not drop get_operation, so polls can be inspected by asking for
    // that name.
    for (const QJsonObject &request : fake.bridgeRequests(QStringLiteral("api_request"))) {
        if (request.value(QStringLiteral("method")).toString() == method) {
            requests.append(request);
        }
    }
    return requests;
}

QStringList TwoArmFixture::methods(ArmSlot slot) const
{
    const FakeController &fake = slot == ArmSlot::left ? *_left : *_right;
    QStringList methods;
    for (const QJsonObject &request : fake.bridgeRequests(QStringLiteral("api_request"))) {
        const QString method = request.value(QStringLiteral("method")).toString();
        if (method != u"get_operation") {
            methods.append(method);
        }
    }
    return methods;
}

void TwoArmFixture::disableJoints(ArmSlot slot)
{
    // Changes the simulated motors directly, without a request, so neither the timeline nor
    // methods() shows it.
    for (FakeMotor &joint : fake(slot).arm().joints) {
        joint.enable = false;
    }
}

} // namespace kestrix::testing

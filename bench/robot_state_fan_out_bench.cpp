// One "full_arm_state" frame from the socket to the updated robot state providers: a real link
// over loopback, the state fan-out of the published arms and every provider write of an accepted
// frame, for one and for two connected arms. Counted per frame. And one frame from the link's text to
// the providers and the arm's coordinator, beside a bare parse of the same text in the same run, with
// and without the transport diagnostics and the log observers the application attaches. Run the
// release build: build/release/bench/robot_state_fan_out_bench --benchmark_repetitions=5
#include "common/arm_state_frame_text.h"
#include "common/qt_benchmark_main.h"
#include "kestrix_gui_core/communication/ws_communicator.h"
#include "kestrix_gui_core/models/arm_connection.h"
#include "kestrix_gui_core/providers/provider_container.h"
#include "kestrix_gui_core/providers/robot_state_providers.h"
#include "kestrix_gui_core/diagnostics/app_command_log_observer.h"
#include "kestrix_gui_core/diagnostics/app_fault_log_observer.h"
#include "kestrix_gui_core/services/arm_command_coordinator.h"
#include "kestrix_gui_core/services/robot_state_listener_provider.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>
#include <QWebSocket>
#include <QWebSocketServer>

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <vector>

namespace {

using namespace kestrix;
using namespace kestrix::bench;

// The link is owned here, while the peer, the server's end of the same connection, belongs to the
// QWebSocketServer that accepted it.
struct BenchArm {
    ArmConnection connection;
    std::unique_ptr<WsCommunicator> link;
    QWebSocket *peer = nullptr;
};

ArmConnection connectionFor(ArmSlot slot)
{
    ArmConnection::Fields fields;
    fields.slot = slot;
    fields.ip = QStringLiteral("127.0.0.1");
    // The benchmarks build their frame texts from this serial and the bridge id below, so a frame
    // names the arm it is meant for.
    fields.serial = slot == ArmSlot::left ? QStringLiteral("KX6A-000001") : QStringLiteral("KX6A-000002");
    fields.displayName = fields.serial;
    fields.resource = QStringLiteral("arm/") + enumName(slot);
    fields.bridgeConnectionId = QStringLiteral("bridge-") + fields.serial;
    fields.stateEpoch = kEpoch;
    // Frames are numbered from 1, so the first one is already newer than this starting state.
    fields.stateSeq = 0;
    fields.armId = QStringLiteral("arm-") + enumName(slot);
    fields.runtimeId = kRuntimeId;
    return ArmConnection(fields);
}

void publish(ProviderContainer &container, const BenchArm &arm)
{
    const ArmConnection &connection = arm.connection;
    // The container gets a bare pointer and does not own the link. Moving the BenchArm into a
    // vector later leaves the link itself at the same address.
    RobotCommunicator *link = arm.link.get();
    // The arm published last becomes the active one; with two arms that is the right one.
    container.set(activeArmSlotProvider, connection.slot());
    // Each map is read, extended and written back, so publishing a second arm keeps the first. The
    // same holds for the maps below, which offer the connection and the link by slot and by arm
    // id.
    container.set(connectedArmsProvider, container.read(connectedArmsProvider).with(connection.slot(), connection));
    container.set(connectedArmInstancesProvider,
                  container.read(connectedArmInstancesProvider).with(connection.armId(), connection));
    container.set(activeArmIdProvider, std::optional<QString>(connection.armId()));
    container.set(communicatorBySlotProvider, container.read(communicatorBySlotProvider).with(connection.slot(), link));
    container.set(communicatorByArmIdProvider,
                  container.read(communicatorByArmIdProvider).with(connection.armId(), link));
    container.set(communicatorProvider, link);
}

// Gives -1 as long as the arm has no status, which is below every sequence number and so keeps a
// waiting loop going.
qint64 acceptedSeq(ProviderContainer &container, const QString &armId)
{
    const std::optional<ArmSessionStatus> status = container.read(armSessionStatusByArmIdProvider).get(armId);
    return status ? status->stateSeq() : -1;
}

void BM_FrameFromSocketToProviders(benchmark::State &state)
{
    const int armCount = int(state.range(0));
    constexpr int kBatch = 200;
    QWebSocketServer server(QStringLiteral("bench"), QWebSocketServer::NonSecureMode);
    // Port 0 lets the system pick a free port; the links read it back from the server.
    server.listen(QHostAddress::LocalHost, 0);
    std::vector<QWebSocket *> pending;
    QObject::connect(&server, &QWebSocketServer::newConnection,
                     [&] { pending.push_back(server.nextPendingConnection()); });

    ProviderContainer container;
    std::vector<BenchArm> arms;
    for (int index = 0; index < armCount; ++index) {
        BenchArm arm{connectionFor(index == 0 ? ArmSlot::left : ArmSlot::right), nullptr, nullptr};
        arm.link = std::make_unique<WsCommunicator>(QStringLiteral("127.0.0.1"), QString::number(server.serverPort()),
                                                    arm.connection.serial(), false);
        // Runs the event loop until the link reports its outcome, or for five seconds at most.
        QEventLoop waitOpen;
        QObject::connect(arm.link.get(), &WsCommunicator::readinessSettled, &waitOpen, &QEventLoop::quit);
        QTimer::singleShot(5000, &waitOpen, &QEventLoop::quit);
        waitOpen.exec();
        // The server's end may turn up later than the client's, so this waits until one connection
        // per arm so far has been accepted.
        while (pending.size() < size_t(index + 1)) {
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        }
        // Arms connect one after another, so the newest connection belongs to this arm.
        arm.peer = pending.back();
        publish(container, arm);
        arms.push_back(std::move(arm));
    }
    // The callback has nothing to do; listening is what brings the fan-out into play here.
    // Declared last, the subscription is released first, ahead of the links and the container.
    const ProviderSubscription fanOut = container.listen(robotStateListenerProvider, [](int) {});

    qint64 seq = 0;
    for (auto _ : state) {
        // Building the texts is kept out of the measured time.
        state.PauseTiming();
        std::vector<QStringList> batches(arms.size());
        for (size_t index = 0; index < arms.size(); ++index) {
            for (int frame = 1; frame <= kBatch; ++frame) {
                // Numbers carry on across iterations: 1 to 200 in the first, 201 to 400 in the
                // second. Starting again at 1 would leave the wait below satisfied before anything
                // had arrived.
                batches[index] << armStateFrameText(arms[index].connection.serial(),
                                             arms[index].connection.bridgeConnectionId(), seq + frame);
            }
        }
        // Now the number of the last frame in this batch, which the wait below looks for.
        seq += kBatch;
        state.ResumeTiming();
        for (int frame = 0; frame < kBatch; ++frame) {
            // Frames of the arms alternate, so with two arms both streams are under way together.
            for (size_t index = 0; index < arms.size(); ++index) {
                arms[index].peer->sendTextMessage(batches[index].at(frame));
            }
        }
        for (const BenchArm &arm : arms) {
            // Server, links and providers share this thread, so the frames make their way only
            // while events are processed here. An iteration ends when every arm's status has
            // reached the last number sent.
            while (acceptedSeq(container, arm.connection.armId()) < seq) {
                QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
            }
        }
    }
    // Gives the rate per frame rather than per batch: two arms make 400 frames an iteration.
    state.SetItemsProcessed(state.iterations() * kBatch * armCount);
    for (BenchArm &arm : arms) {
        arm.peer->abort();
    }
}
BENCHMARK(BM_FrameFromSocketToProviders)->Arg(1)->Arg(2)->ArgName("arms")->Unit(benchmark::kMillisecond);

// A link without a socket: the text of a frame enters where the socket's would and reaches the readers
// the way every link hands it on.
class TextLink final : public RobotCommunicator {
public:
    using RobotCommunicator::initialize;
    using RobotCommunicator::startHeartbeat;

    // The sending and lifecycle calls complete at once and do nothing, so no network work enters
    // the measured path.
    QCoro::Task<void> sendRawText(const QString &) override { co_return; }
    QCoro::Task<void> initialize(std::chrono::milliseconds) override { co_return; }
    void startHeartbeat(std::function<void(const RobotLatency &)>) override {}
    void stopHeartbeat() override {}
    QCoro::Task<void> dispose() override { co_return; }
    bool hasRawStreamEnded() const override { return false; }

    // The way in for a frame: the text goes straight to the base class's delivery, with a fixed
    // address as its source.
    void receive(const QString &text) { deliverFrame(text, kLink); }

private:
    const QUrl kLink{QStringLiteral("ws://127.0.0.1:1")};
};

double nanosSince(std::chrono::steady_clock::time_point start, std::chrono::steady_clock::time_point end)
{
    return double(std::chrono::duration_cast<std::chrono::nanoseconds>(end - start).count());
}

// Per frame: a bare QJsonDocument::fromJson of the frame's UTF-8 text, then the same text through the
// link to the state providers and the coordinator (and, with observers, the transport event to the
// fault and command log observers). Only the second part is the benchmark's time; the counters give
// both and their ratio.
void BM_StateFrameTextToProviders(benchmark::State &state)
{
    const bool observed = state.range(0) != 0;
    ProviderContainer container;
    // Has no link of its own, so the TextLink is entered in the container by hand below instead of
    // through publish.
    BenchArm arm{connectionFor(ArmSlot::left), nullptr, nullptr};
    TextLink link;
    const ArmConnection &connection = arm.connection;
    container.set(activeArmSlotProvider, connection.slot());
    container.set(connectedArmsProvider, container.read(connectedArmsProvider).with(connection.slot(), connection));
    container.set(connectedArmInstancesProvider,
                  container.read(connectedArmInstancesProvider).with(connection.armId(), connection));
    container.set(activeArmIdProvider, std::optional<QString>(connection.armId()));
    container.set(communicatorByArmIdProvider,
                  container.read(communicatorByArmIdProvider).with(connection.armId(), &link));
    const ProviderSubscription fanOut = container.listen(robotStateListenerProvider, [](int) {});
    // Attached to the same link as the fan-out, so each frame's time includes the coordinator's
    // share.
    ArmCommandCoordinator coordinator(&link, connection, [] { return true; });
    std::unique_ptr<AppLogObserver> faults;
    std::unique_ptr<AppLogObserver> commands;
    if (observed) {
        // Discards every entry, which leaves the observers' own work as the added cost, without
        // any output.
        const AppLogObserverCallback ignore = [](AppLogLevel, const QString &, const AppLogDetailsInput &) {};
        faults = std::make_unique<AppFaultLogObserver>(ignore);
        commands = std::make_unique<AppCommandLogObserver>(ignore);
    }

    constexpr int kPool = 256;
    QStringList texts;
    QList<QByteArray> utf8;
    qint64 seq = 0;
    double bareNanos = 0;
    double pathNanos = 0;
    for (auto _ : state) {
        // Refilling needs no pause of the clock, because only the time passed to SetIterationTime
        // counts.
        if (texts.isEmpty()) {
            for (int index = 0; index < kPool; ++index) {
                // Built from the highest number down, since takeLast removes from the end: the
                // first pool is stored as 256 to 1 and handed out as 1 to 256. The frames thus
                // arrive in rising order.
                texts << armStateFrameText(connection.serial(), connection.bridgeConnectionId(), seq + kPool - index);
                // Converted ahead of time, so the bare parse is not charged for the conversion.
                // Both lists must stay in step.
                utf8 << texts.last().toUtf8();
            }
            seq += kPool;
        }
        const QString text = texts.takeLast();
        const QByteArray bytes = utf8.takeLast();
        const auto start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(QJsonDocument::fromJson(bytes));
        const auto parsed = std::chrono::steady_clock::now();
        link.receive(text);
        // Delivers what was posted while the frame was handled, so that deferred work falls inside
        // the measured time.
        QCoreApplication::sendPostedEvents();
        const auto delivered = std::chrono::steady_clock::now();
        bareNanos += nanosSince(start, parsed);
        pathNanos += nanosSince(parsed, delivered);
        // Manual time is given in seconds. It leaves out the bare parse, which is summed
        // separately for the counters.
        state.SetIterationTime(nanosSince(parsed, delivered) / 1e9);
    }
    // The last accepted number must equal the number of frames sent. After 300 frames, two pools
    // have brought seq to 512 and 212 texts remain, so 300 is expected. A lower number would mean
    // that the path had been timed without its full work.
    if (acceptedSeq(container, connection.armId()) != seq - texts.size()) {
        state.SkipWithError("a frame did not reach the providers");
        return;
    }
    const double frames = double(state.iterations());
    // Nanoseconds in total, divided by the frames and then by 1000, give microseconds per frame.
    state.counters["bare_parse_us"] = bareNanos / frames / 1000;
    state.counters["text_to_providers_us"] = pathNanos / frames / 1000;
    // Both sums cover the same frames, so the count cancels out.
    state.counters["ratio"] = pathNanos / bareNanos;
}
// The argument 0 runs without the log observers and 1 with them.
BENCHMARK(BM_StateFrameTextToProviders)
    ->Arg(0)
    ->Arg(1)
    ->ArgName("observers")
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

} // namespace

// A core application is enough, as nothing here opens a window.
int main(int argc, char **argv)
{
    return kestrix::runQtBenchmarks<QCoreApplication>(argc, argv);
}

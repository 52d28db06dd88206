// Decoding of "full_arm_state" frames and their delivery to the readers of a link, beside a bare parse
// of the same bytes. Run the release build: build/release/bench/state_frame_bench
#include "common/qt_benchmark_main.h"
#include "kestrix_gui_core/communication/robot_transport_frame.h"
#include "kestrix_gui_core/communication/ws_communicator.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>
#include <QWebSocket>
#include <QWebSocketServer>

#include <benchmark/benchmark.h>

namespace {

using namespace kestrix;

QString compact(const QJsonObject &object)
{
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

// One frame as a six-axis arm with a gripper streams it: joints, tool, pose, execution and operation
// blocks, driver flags, controller diagnostics and a time anchor.
QString realisticStateFrame(qint64 seq)
{
    const QJsonObject operationId{{"runtime_id", "0123456789abcdef0123456789abcdef"}, {"sequence", "1842"}};
    QJsonArray joints;
    for (int id = 1; id <= 6; ++id) {
        joints.append(QJsonObject{{"can_id", id},
                                  {"position", 0.123456789 * id},
                                  {"velocity", -0.0123 * id},
                                  {"torque", 1.2345 * id},
                                  {"enable", true},
                                  {"enabled", true},
                                  {"mode", 1},
                                  {"valid", true},
                                  {"name", QStringLiteral("joint%1").arg(id)},
                                  {"status", "ok"},
                                  {"sequence", seq},
                                  {"type", "joint"}});
    }
    const QJsonObject gripper{{"position", 0.0213}, {"velocity", 0.0}, {"torque", 0.35}, {"enable", true}, {"mode", 1}};
    QJsonObject endEffector = gripper;
    endEffector.insert("type", "gripper");
    endEffector.insert("can_id", 7);
    const QJsonObject state{
        {"type", "full_arm_state"},
        {"serial_number", "KX6A-000123"},
        {"bridge_connection_id", "bridge-conn-1"},
        {"runtime_id", "0123456789abcdef0123456789abcdef"},
        {"state_epoch", "epoch-1"},
        {"state_seq", seq},
        {"operational", true},
        {"state_reason", ""},
        {"operational_detail", QJsonObject{{"fault_flags", 0}, {"feedback_fresh", true}, {"all_feedback_valid", true}}},
        {"execution", QJsonObject{{"stop_state", "UNKNOWN"}, {"enabled_state", "ALL_ENABLED"}}},
        {"driver", QJsonObject{{"fault_flags", 0}, {"active_fault_flags", 0}}},
        {"operation",
         QJsonObject{{"active", true},
                     {"active_operation", true},
                     {"operation_id", operationId},
                     {"state", "RUNNING"},
                     {"activity",
                      QJsonObject{{"arm", QJsonObject{{"active", true}, {"operation_id", operationId}}},
                                  {"end_effector", QJsonObject{{"active", false}, {"operation_id", QJsonValue()}}}}}}},
        {"feedback_age_ms", 1.84},
        {"feedback_age_ns", 1840000},
        {"joints", joints},
        {"gripper", gripper},
        {"end_effector", endEffector},
        {"eef_pose",
         QJsonObject{
             {"x", 0.3121}, {"y", -0.0412}, {"z", 0.4177}, {"qw", 0.7071}, {"qx", 0.0}, {"qy", 0.7071}, {"qz", 0.0}}},
        {"eef", QJsonObject{{"feedback", QJsonObject{{"valid", true}, {"enabled", true}, {"sequence", seq}}}}},
        {"diagnostics", QJsonArray{}},
        {"controller_diagnostics", QJsonArray{QJsonObject{{"code", "temp_ok"}, {"severity", "info"}, {"joint", 3}}}},
        {"anchor_id", "anchor-1"},
        {"device_t_anchor", qint64(1234567890123)},
        {"valid_for_ns", qint64(5000000000)},
    };
    return compact({{"type", "state_frame"},
                    {"frame", compact(state)},
                    {"bridge_connection_id", "bridge-conn-1"},
                    {"bridge_session_id", "bridge-session-1"}});
}

// What one reader of the state stream does with a frame: pick the fields it shows.
double readFrame(const QJsonObject &state)
{
    double sum = static_cast<double>(state.value(QStringLiteral("state_seq")).toInteger());
    for (const QJsonValue &joint : state.value(QStringLiteral("joints")).toArray()) {
        sum += joint.toObject().value(QStringLiteral("position")).toDouble();
    }
    return sum;
}

void BM_BareFromJsonOfTheEnvelope(benchmark::State &state)
{
    const QByteArray bytes = realisticStateFrame(1).toUtf8();
    for (auto _ : state) {
        benchmark::DoNotOptimize(QJsonDocument::fromJson(bytes));
    }
    state.SetBytesProcessed(state.iterations() * bytes.size());
}
BENCHMARK(BM_BareFromJsonOfTheEnvelope);

void BM_BareFromJsonOfEnvelopeAndFrame(benchmark::State &state)
{
    const QByteArray bytes = realisticStateFrame(1).toUtf8();
    for (auto _ : state) {
        const QJsonObject envelope = QJsonDocument::fromJson(bytes).object();
        benchmark::DoNotOptimize(QJsonDocument::fromJson(envelope.value("frame").toString().toUtf8()));
    }
    state.SetBytesProcessed(state.iterations() * bytes.size());
}
BENCHMARK(BM_BareFromJsonOfEnvelopeAndFrame);

void BM_DecodeStateMap(benchmark::State &state)
{
    const QString frame = realisticStateFrame(1);
    for (auto _ : state) {
        benchmark::DoNotOptimize(decodeRobotStateMap(frame));
    }
    state.SetBytesProcessed(state.iterations() * frame.toUtf8().size());
}
BENCHMARK(BM_DecodeStateMap);

// The link decodes a frame once and hands the same map to every reader.
void BM_DecodeOnceDeliverToThreeReaders(benchmark::State &state)
{
    const QString frame = realisticStateFrame(1);
    double sink = 0;
    for (auto _ : state) {
        const QJsonObject map = decodeRobotStateMap(frame);
        for (int reader = 0; reader < 3; ++reader) {
            sink += readFrame(map);
        }
    }
    benchmark::DoNotOptimize(sink);
}
BENCHMARK(BM_DecodeOnceDeliverToThreeReaders);

// For comparison: every reader decoding the frame for itself.
void BM_DecodePerReaderThreeReaders(benchmark::State &state)
{
    const QString frame = realisticStateFrame(1);
    double sink = 0;
    for (auto _ : state) {
        for (int reader = 0; reader < 3; ++reader) {
            sink += readFrame(decodeRobotStateMap(frame));
        }
    }
    benchmark::DoNotOptimize(sink);
}
BENCHMARK(BM_DecodePerReaderThreeReaders);

// The whole inbound path of a real link over loopback: socket, frame limit check, transport record,
// raw stream, one decode and three state-stream readers. Counted per frame.
void BM_LinkDeliversFramesToThreeReaders(benchmark::State &state)
{
    constexpr int kBatch = 200;
    QWebSocketServer server(QStringLiteral("bench"), QWebSocketServer::NonSecureMode);
    server.listen(QHostAddress::LocalHost, 0);
    QWebSocket *peer = nullptr;
    QObject::connect(&server, &QWebSocketServer::newConnection, [&] { peer = server.nextPendingConnection(); });
    WsCommunicator link(QStringLiteral("127.0.0.1"), QString::number(server.serverPort()),
                        QStringLiteral("KX6A-000123"), false);
    QEventLoop waitOpen;
    QObject::connect(&link, &WsCommunicator::readinessSettled, &waitOpen, &QEventLoop::quit);
    QTimer::singleShot(5000, &waitOpen, &QEventLoop::quit);
    waitOpen.exec();
    while (!peer) {
        QCoreApplication::processEvents();
    }
    int received = 0;
    double sink = 0;
    for (int reader = 0; reader < 3; ++reader) {
        QObject::connect(&link, &RobotCommunicator::stateReceived, &link, [&](const QJsonObject &map) {
            sink += readFrame(map);
            ++received;
        });
    }
    const QString frame = realisticStateFrame(1);
    for (auto _ : state) {
        received = 0;
        for (int index = 0; index < kBatch; ++index) {
            peer->sendTextMessage(frame);
        }
        while (received < 3 * kBatch) {
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        }
    }
    benchmark::DoNotOptimize(sink);
    state.SetItemsProcessed(state.iterations() * kBatch);
    peer->abort();
}
BENCHMARK(BM_LinkDeliversFramesToThreeReaders)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    return kestrix::runQtBenchmarks<QCoreApplication>(argc, argv);
}

// Decoding of "full_arm_state" frames and their delivery to the readers of a link, beside a bare parse
// of the same bytes. Run the release build: build/release/bench/state_frame_bench
#include "common/arm_state_frame_text.h"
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
using namespace kestrix::bench;

// The frame of one arm, the same in every run of this program.
QString realisticStateFrame(qint64 seq)
{
    return armStateFrameText(QStringLiteral("KX6A-000123"), QStringLiteral("bridge-conn-1"), seq);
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

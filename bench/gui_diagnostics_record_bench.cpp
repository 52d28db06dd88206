#include "common/qt_benchmark_main.h"
#include "kestrix_gui_core/diagnostics/gui_diagnostics.h"
#include "kestrix_gui_core/utils/compact_json_writer.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonObject>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <qcoro/qcorotask.h>

#include <memory>

using namespace kestrix;

namespace {

// A received state frame as the transport diagnostics deliver it: the recorder sits on this path for every
// frame of every controller link.
QJsonObject stateFrameEvent(int sequence)
{
    QJsonArray joints;
    for (int joint = 0; joint < 6; ++joint) {
        joints.append(QJsonObject{{QStringLiteral("position"), 0.1 * joint},
                                  {QStringLiteral("velocity"), 0.0},
                                  {QStringLiteral("torque"), 1.5},
                                  {QStringLiteral("fault"), 0}});
    }
    return QJsonObject{
        {QStringLiteral("sequence"), sequence},
        {QStringLiteral("utc"), QStringLiteral("2026-12-16T08:00:00.000Z")},
        {QStringLiteral("monotonic_us"), sequence * 10000},
        {QStringLiteral("direction"), QStringLiteral("received")},
        {QStringLiteral("endpoint"), QStringLiteral("ws://10.0.0.5:9001")},
        {QStringLiteral("payload"), QJsonObject{{QStringLiteral("type"), QStringLiteral("state_frame")},
                                                {QStringLiteral("runtime_id"), QStringLiteral("0123456789abcdef")},
                                                {QStringLiteral("joints"), joints}}},
    };
}

// record() of one state frame, with the queue drained between rounds so capacity never drops events.
void BM_RecordStateFrame(benchmark::State &state)
{
    QTemporaryDir folder;
    std::unique_ptr<GuiDiagnostics> recorder =
        QCoro::waitFor(GuiDiagnostics::start(folder.path(), QStringLiteral("bench")));
    const QJsonObject event = stateFrameEvent(1);
    int recorded = 0;
    for (auto _ : state) {
        recorder->record(QStringLiteral("transport"), event);
        if (++recorded % 2048 == 0) {
            state.PauseTiming();
            QCoro::waitFor(recorder->flush());
            state.ResumeTiming();
        }
    }
    QCoro::waitFor(recorder->close());
}
BENCHMARK(BM_RecordStateFrame);

// Encoding one batch of 256 recorded events, the event loop's share of every write.
void BM_EncodeBatch(benchmark::State &state)
{
    OrderedVariantMap event{{QStringLiteral("schema"), QStringLiteral("kestrix.gui.diagnostics.v1")},
                            {QStringLiteral("run_id"), QStringLiteral("bench")},
                            {QStringLiteral("sequence"), 1},
                            {QStringLiteral("utc"), QStringLiteral("2026-12-16T08:00:00.000Z")},
                            {QStringLiteral("monotonic_us"), 123456},
                            {QStringLiteral("kind"), QStringLiteral("transport")},
                            {QStringLiteral("data"), stateFrameEvent(1).toVariantMap()}};
    const QVariant value = QVariant::fromValue(event);
    for (auto _ : state) {
        QByteArray bytes;
        for (int index = 0; index < 256; ++index) {
            bytes += writeCompactJson(value);
            bytes += '\n';
        }
        benchmark::DoNotOptimize(bytes);
    }
}
BENCHMARK(BM_EncodeBatch);

} // namespace

int main(int argc, char **argv)
{
    return kestrix::runQtBenchmarks<QCoreApplication>(argc, argv);
}

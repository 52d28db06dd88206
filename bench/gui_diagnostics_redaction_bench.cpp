#include "kestrix_gui_core/utils/gui_diagnostics_redaction.h"

#include <QVariantList>
#include <QVariantMap>

#include <benchmark/benchmark.h>

using kestrix::GuiDiagnosticsRedaction;

namespace {

// Every recorded event and every transport frame passes through redaction on the UI thread; these are the
// shapes it sees most: one frame's text and one event's data map.

void BM_RedactFrameText(benchmark::State &state)
{
    const QString frame = QStringLiteral(
        R"({"type":"api_request","request_id":"r-1842","payload":{"joints":[0.1,0.2,0.3,0.4,0.5,0.6],)"
        R"("speed":0.5,"owner":"gui:manual_joint"},"session_token":"abc123","endpoint":"ws://10.0.0.5:8080/bridge"})");
    for (auto _ : state) {
        benchmark::DoNotOptimize(GuiDiagnosticsRedaction::text(frame));
    }
}
BENCHMARK(BM_RedactFrameText);

void BM_RedactEventData(benchmark::State &state)
{
    const QVariantMap data{
        {"arm_id", "left"},
        {"request_id", "r-1842"},
        {"joints", QVariantList{0.1, 0.2, 0.3, 0.4, 0.5, 0.6}},
        {"resume_token", "secret"},
        {"detail", QVariantMap{{"endpoint", "http://user:pass@10.0.0.5/"}, {"latency_ms", 12.5}}},
    };
    for (auto _ : state) {
        benchmark::DoNotOptimize(GuiDiagnosticsRedaction::redact(data));
    }
}
BENCHMARK(BM_RedactEventData);

} // namespace

BENCHMARK_MAIN();

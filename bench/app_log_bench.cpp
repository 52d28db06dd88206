#include "common/qt_benchmark_main.h"
#include "kestrix_gui_core/diagnostics/app_log_file.h"
#include "kestrix_gui_core/diagnostics/app_log_service.h"
#include "kestrix_gui_core/utils/atomic_file_io.h"

#include <QCoreApplication>
#include <QJsonObject>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <qcoro/qcorotask.h>

using namespace kestrix;

namespace {

// A typical admission entry of the command observer: a few plain details, one secret, one JSON value,
// and a message holding an inline assignment that has to be masked.
AppLogEntry addTypicalEntry(AppLogService &log, int index)
{
    return log.add(AppLogLevel::info, QStringLiteral("arm_command"),
                   QStringLiteral("控制器已准入指令 request %1 with token: abc%1def and password=\"p %1\"").arg(index),
                   {{QStringLiteral("method"), QStringLiteral("move_once")},
                    {QStringLiteral("request_id"), QStringLiteral("req-%1").arg(index)},
                    {QStringLiteral("runtime_id"), QStringLiteral("0123456789abcdef0123456789abcdef")},
                    {QStringLiteral("session_token"), QStringLiteral("should never be stored")},
                    {QStringLiteral("operation_id"), QJsonObject{{QStringLiteral("runtime_id"), QStringLiteral("r")},
                                                                 {QStringLiteral("sequence"), index}}},
                    {QStringLiteral("phase"), QStringLiteral("admission")},
                    {QStringLiteral("result"), QStringLiteral("ACCEPTED")}});
}

void fill(AppLogService &log, int count)
{
    for (int i = 0; i < count; ++i) {
        addTypicalEntry(log, i);
    }
}

// Append into a full, memory-only log: cleaning, masking, the cap and one snapshot per entry.
void BM_AppLogAppendWithMasking(benchmark::State &state)
{
    AppLogService log;
    fill(log, 1000);
    int index = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(addTypicalEntry(log, index++));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_AppLogAppendWithMasking);

// The same with a listener that keeps every snapshot, as the log page does: each add then copies
// the list of 1000 shared entries.
void BM_AppLogAppendWithSnapshotListener(benchmark::State &state)
{
    AppLogService log;
    fill(log, 1000);
    QList<AppLogEntry> latest;
    QObject::connect(&log, &AppLogService::entriesChanged, [&latest](const QList<AppLogEntry> &s) { latest = s; });
    int index = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(addTypicalEntry(log, index++));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_AppLogAppendWithSnapshotListener);

// The part of a rewrite that runs on the event loop: choosing the lines that fit and joining them.
void BM_AppLogFileText(benchmark::State &state)
{
    AppLogService log;
    fill(log, 1000);
    const QList<AppLogEntry> entries = log.entries();
    for (auto _ : state) {
        benchmark::DoNotOptimize(buildAppLogFileText(entries, 2097152));
    }
    state.SetItemsProcessed(state.iterations() * entries.size());
}
BENCHMARK(BM_AppLogFileText);

// A whole rewrite of a full log file: text, UTF-8, temporary file, sync to disk, rename.
void BM_AppLogPersistenceRewrite(benchmark::State &state)
{
    QTemporaryDir folder;
    AppLogService log;
    fill(log, 1000);
    const QString path = folder.filePath(QStringLiteral("logs/gui.jsonl"));
    qint64 bytes = 0;
    for (auto _ : state) {
        const QString text = buildAppLogFileText(log.entries(), 2097152);
        bytes += text.toUtf8().size();
        QCoro::waitFor(writeStringAtomically(path, text));
    }
    state.SetBytesProcessed(bytes);
}
BENCHMARK(BM_AppLogPersistenceRewrite)->UseRealTime()->Unit(benchmark::kMillisecond);

// Reading back the tail of a full 2 MiB log file at start-up.
void BM_AppLogRestoreTail(benchmark::State &state)
{
    QTemporaryDir folder;
    AppLogService log;
    const QString longMessage = QString(1800, QChar(0x65E5));
    for (int i = 0; i < 1000; ++i) {
        log.info(QStringLiteral("render.3d"), longMessage + QString::number(i));
    }
    const QString path = folder.filePath(QStringLiteral("gui.jsonl"));
    QCoro::waitFor(writeStringAtomically(path, buildAppLogFileText(log.entries(), 2097152)));
    for (auto _ : state) {
        benchmark::DoNotOptimize(readAppLogTail(path, 2097152));
    }
}
BENCHMARK(BM_AppLogRestoreTail)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    return kestrix::runQtBenchmarks<QCoreApplication>(argc, argv);
}

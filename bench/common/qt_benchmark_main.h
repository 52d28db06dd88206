#pragma once

#include <benchmark/benchmark.h>

namespace kestrix {

// Runs the registered benchmarks inside a Qt application of the given kind, so benchmarks can use the
// event loop (sockets, timers, coroutines). Google Benchmark's own flags are taken from the command line.
template <typename Application> int runQtBenchmarks(int argc, char **argv)
{
    Application application(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

} // namespace kestrix

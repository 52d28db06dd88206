#pragma once

#include <QtGlobal>

#include <chrono>

namespace kestrix {

// The wall clock in microseconds since the epoch (QDateTime stops at milliseconds).
inline qint64 currentEpochMicros()
{
    using namespace std::chrono;
    return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
}

} // namespace kestrix

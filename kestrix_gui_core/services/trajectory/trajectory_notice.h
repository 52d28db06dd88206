#pragma once

#include <QString>

#include <chrono>

namespace kestrix {

// A short notice of the teaching page: its text and how long it stays.
struct TrajectoryNotice {
    static constexpr std::chrono::milliseconds kDefaultDuration{1200};

    QString text;
    std::chrono::milliseconds duration = kDefaultDuration;

    bool operator==(const TrajectoryNotice &) const = default;
};

} // namespace kestrix

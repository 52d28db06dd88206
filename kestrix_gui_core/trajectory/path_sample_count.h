#pragma once

namespace kestrix {

// The most samples a generated path may have; bounds the work and memory of one generation.
inline constexpr int kMaxPathSamples = 100000;

// How many evenly spaced samples a path of `length` metres gets: about one per 1/sampleRate s of
// travel at `maxLinearVelocity`, at least 2 (start and end). Raises ArgumentException named
// "numPoints" ("must not exceed 100000") above kMaxPathSamples; the count is judged before it is
// converted, so a huge length cannot overflow into a small count.
int pathSampleCount(double length, double maxLinearVelocity, double sampleRate);

} // namespace kestrix

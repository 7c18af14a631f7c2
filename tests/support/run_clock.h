#pragma once

#include <chrono>

#include "encode/run_stats.h"

namespace kestu::test {

// Moments of a run's clock for tests that hand the statistics their times:
// at(0) is an arbitrary start, at(s) s seconds after it.
using RunClock = RunStats::Clock;
inline RunClock::time_point at(double seconds)
{
    const RunClock::time_point start = RunClock::time_point{} + std::chrono::seconds(1000);
    return start
           + std::chrono::duration_cast<RunClock::duration>(std::chrono::duration<double>(seconds));
}

} // namespace kestu::test

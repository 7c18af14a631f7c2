#pragma once

#include <QString>

#include <algorithm>
#include <chrono>
#include <optional>
#include <vector>

#include "base/run_status.h"
#include "encode/progress_report.h"

namespace kestu {

// Follows one run on the worker thread and answers with RunStatus snapshots.
// Time comes in from the caller so that the same recorded lines always give
// the same answers.
class RunStats {
public:
    using Clock = std::chrono::steady_clock;

    void begin_run(Clock::time_point now);
    // The worker has taken an item. `pending` holds the encoded lengths of the
    // items still waiting behind it (nothing for an unknown one).
    void begin_item(Clock::time_point now, std::vector<std::optional<double>> pending);
    // The item's tool starts writing media of this many seconds.
    void begin_file(const QString& file, std::optional<double> length, Clock::time_point now);
    // A block of the tool's progress report; true when it changed what the
    // status shows.
    bool on_progress(const ProgressReading& reading, Clock::time_point now);
    void set_paused(bool paused);
    void end_item(ItemOutcome outcome, Clock::time_point now);
    // An item that ran beside the one followed here has ended: counted, and
    // nothing else changes.
    void count_item(ItemOutcome outcome);
    // How many items run at once from now on (the run's time left).
    void set_side_by_side(int items) { m_side_by_side = std::max(1, items); }
    // The run has ended; `stopped` when a stop ended it.
    void finish(Clock::time_point now, bool stopped = false);

    RunStatus status(Clock::time_point now) const;

private:
    std::optional<double> media_rate() const;

    RunStatus m_status;
    Clock::time_point m_run_start{};
    Clock::time_point m_item_start{};
    Clock::time_point m_file_start{};
    std::optional<double> m_length;   // of the current file
    std::optional<double> m_out_time; // last position of the current file
    std::vector<std::optional<double>> m_pending;
    // Media written and wall time spent by the run's encoded items, start to
    // end: the pace of the whole item, probes and waits included.
    double m_media_done = 0.0;
    double m_wall_done = 0.0;
    // Speed of the last file, for the items behind it until a file has ended.
    std::optional<double> m_last_speed;
    bool m_paused = false;
    int m_side_by_side = 1;
};

} // namespace kestu

#pragma once

#include <QString>

#include <optional>
#include <set>

namespace kestu {

enum class RunPhase {
    Idle,     // no run yet
    Running,  // an item is being worked on, or the worker is between items
    Paused,   // the worker waits, or the running tool is suspended
    Finished, // the run has ended; the counts are final
};

// How a run's item ended, as the worker decided.
enum class ItemOutcome { Done, Skipped, Retry, Failed };

// The run at a glance: plain numbers for every front end to render its way.
struct RunStatus {
    RunPhase phase = RunPhase::Idle;
    QString file;                    // the file being encoded; empty between files
    std::optional<double> fps;       // of the current file
    std::optional<double> speed;     // × real time, of the current file
    std::optional<double> file_eta;  // seconds left on the current file
    std::optional<double> queue_eta; // seconds left on the whole run
    double elapsed = 0.0;            // seconds since the run started
    long long done = 0;
    long long failed = 0; // items out of attempts; a retry still waiting is not counted
    long long skipped = 0;
    long long remaining = 0; // pending items behind the current one
    // How a Finished run ended: a stop asked for (after an item, or at once)
    // or its work done.
    bool stopped = false;
    bool operator==(const RunStatus&) const = default;
};

// Totals of the current run; touched only on the worker thread.
struct RunTotals {
    long long total_videos = 0;
    long long completed_videos = 0;
    long long skipped_files = 0;
    long long original_size_total = 0;
    long long final_size_total = 0;
    long long skipped_size_total = 0;
    // Items whose source size is already in original_size_total this run.
    std::set<int> counted_ids;
    // The lowest SSIM an output of this run measured, and that output's
    // source file name.
    std::optional<double> lowest_ssim;
    QString lowest_ssim_file;
};

} // namespace kestu

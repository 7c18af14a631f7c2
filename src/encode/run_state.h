#pragma once

#include <atomic>
#include <set>

namespace kestu {

// Run flags: written by the UI thread's commands, polled by the worker.
struct RunControl {
    std::atomic<bool> paused{false};
    std::atomic<bool> stopping{false};
    std::atomic<bool> force_stopping{false};
    // Set once, when the application object goes away while a worker runs:
    // every wait of the worker ends and the running tool is killed, so the
    // worker can be joined. Not one of the user's run flags.
    std::atomic<bool> shutting_down{false};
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
};

} // namespace kestu

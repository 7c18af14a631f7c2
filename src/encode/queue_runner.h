#pragma once

#include <QString>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "base/ordered_updates.h"
#include "base/paths.h"
#include "base/run_status.h"
#include "base/settings.h"
#include "encode/details_prefetch.h"
#include "encode/encoder.h"
#include "encode/run_control.h"
#include "encode/run_stats.h"
#include "queue/queue.h"

namespace kestu {

// What the queue runner needs from the program around it.
struct RunnerSetup {
    ToolPaths tools;
    // Debug Log lines; any thread.
    std::function<void(const QString&)> debug;
    // Whether an add is still running or waiting: a run started during one
    // is for the items on their way.
    std::function<bool()> adding;
    // The AV1 encoder a refusal suggests.
    std::function<QString()> av1_encoder;
    // The AI engine's executable when it is installed.
    std::function<std::optional<QString>(const QString& engine_name)> ai_engine;
    // Tells the user, once per run, that AI upscaling needs the engine
    // installed; called on the worker thread. May be empty.
    std::function<void()> ai_engine_missing;
    // How long another process's claim on an output holds without a sign of
    // life.
    ClaimLease lease;
};

// How many items a run encodes at the same time, from the "Encodes at once"
// setting: at most `lanes`; with `automatic`, several only while every one
// of them is short.
struct JobsPlan {
    int lanes = 1;
    bool automatic = false;
};
// The plan for a setting's text and the processors there are ("Auto": one
// lane per processor, at most eight); one lane for a text it cannot read.
JobsPlan jobs_plan(const QString& jobs_text, int processors);
// Whether a source counts as short for "Auto": its encoded length is known
// and at most two minutes, or unknown for a file of at most 50 MB; never in
// AI mode, whose engine takes the whole machine.
bool short_for_jobs(std::optional<double> encoded_length, long long size, bool ai_mode);

// The queue's runs: owns the worker threads, the run flags, the run's totals
// and statistics, and the summary probed ahead for the next item. Start,
// pause, soft stop and force stop are its commands (UI thread); the workers
// take pending items in queue order, one attempt each, until none is left
// or the run is stopped. With "Encodes at once" above 1 several workers run
// side by side; each item's lines are kept together, and the current-file
// bar follows the item started first.
class QueueRunner {
public:
    QueueRunner(QueueManager& queue, EncodeSettings& settings, OrderedUpdates& updates,
                RunnerSetup setup);
    QueueRunner(const QueueRunner&) = delete;
    QueueRunner& operator=(const QueueRunner&) = delete;
    ~QueueRunner();

    // ---- commands, UI thread
    // "Start Queue": a run on the worker thread, unless one runs already or
    // there is nothing to do.
    void start();
    void toggle_pause();
    // The run ends after the current item.
    void soft_stop();
    // The running tool is killed and the run ends before the next item. The
    // question "Are you sure…" is the caller's.
    void force_stop();
    // Ends a running run (its tool killed, paused or not; the attempt removes
    // what the tool wrote) and joins the worker. Safe to call twice.
    void shutdown();

    // True from start() until the run has ended; any thread.
    bool running() const { return m_running.load(); }

    RunControl& run_control() { return m_run; }
    // Worker thread only, like the statistics.
    RunTotals& totals() { return m_totals; }
    RunStats& run_stats() { return m_run_stats; }

    // One attempt at a source outside any run, on the calling thread, with
    // the settings as they are now.
    EncodeResult encode_one_file(const QString& src_file, const QString& dest_base);

    // Sources beyond the queue's own that outputs must keep apart from (a
    // command line's whole batch, of which the queue holds one shard). Set
    // before a run.
    void set_batch_peers(std::vector<OutputPeer> peers) { m_batch_peers = std::move(peers); }
    // Work taken item by item: when the queue has nothing pending, the run
    // calls this (on its worker thread) to add the next item it may take;
    // false when there is none left. Set before a run.
    void set_take_more(std::function<bool()> take_more) { m_take_more = std::move(take_more); }
    // How long a silent claim of another process holds. Set before a run.
    void set_lease(const ClaimLease& lease) { m_setup.lease = lease; }
    // The queue's sources and the batch's, indexed for an attempt under this
    // snapshot.
    std::shared_ptr<const BatchOutputs> batch_outputs(const EncodeSnapshot& snapshot) const;

private:
    struct ItemRun;
    struct TakenItem;

    void queue_worker();
    void run_items();
    // The run's count and totals set up; false when there is nothing to do.
    bool begin_run();
    // The workers, each running items until none is left or the run ends.
    void run_lanes();
    // The History pane's end-of-run lines.
    void write_run_totals();
    // One worker's loop: items one after another until none is left or
    // the run ends.
    void run_lane();
    // True once a force stop is asked for; the first worker to see it says so.
    bool force_stop_seen();
    // Waits while the run is paused, the run's status saying so.
    void wait_out_pause();
    // One attempt at a taken item, its result applied; true when a soft
    // stop ends this worker after it.
    bool run_item(const std::shared_ptr<ItemRun>& run);
    // The threads an encode beside others gets.
    void share_processors(const ItemRun& run, EncodeSnapshot& snapshot) const;
    TakenItem take_paths(const QueueItemPtr& item) const;
    // The details of this item and of the one behind it, probed ahead.
    void prefetch_details(const TakenItem& taken);
    EncodeResult attempt_item(ItemRun& run, const EncodeSnapshot& snapshot, const TakenItem& taken);
    // The attempt's result turned into the item's status, the run's totals,
    // History and a retry.
    ItemOutcome apply_result(ItemRun& run, const EncodeSnapshot& snapshot, const TakenItem& taken,
                             const EncodeResult& result);
    void apply_done(ItemRun& run, const EncodeSnapshot& snapshot, const TakenItem& taken,
                    const EncodeResult& result);
    ItemOutcome apply_skipped(ItemRun& run, const EncodeResult& result);
    ItemOutcome apply_failed(ItemRun& run, const EncodeResult& result);
    // True when a soft stop ends this worker after its item.
    bool soft_stop_here(OrderedUpdates& updates);
    // Takes the next item this worker may start; nothing when the worker
    // should look again (`look_again` set) or end.
    std::shared_ptr<ItemRun> take_item(bool& look_again);
    // The items the run counts, brought up to date (state lock held).
    void count_pending();
    // Whether next may start beside the items running now (state lock held).
    bool may_start(const QueueItem& next, const EncodeSnapshot& snapshot) const;
    bool short_source(const QueueItem& item, const EncodeSnapshot& snapshot) const;
    // The item has ended: its lines go out when every item started before it
    // has ended too, and the next running item becomes the one followed.
    void finish_item(const std::shared_ptr<ItemRun>& run, ItemOutcome outcome);
    // The item followed by the run's status and the current-file bar.
    void follow(ItemRun& run);
    EncodeEnv env(OrderedUpdates& updates, FileProgress* progress);
    AttemptTools attempt_tools() const;
    void publish_run_status();
    // The source folder of a done item to the trash, once every item taken
    // from it is done and checked and no output lies in it.
    void trash_source_folder(const QString& src_file, WidgetUpdates& updates);
    // Whether an add is still bringing items.
    bool adding() const { return m_setup.adding && m_setup.adding(); }

    QueueManager& m_queue;
    EncodeSettings& m_settings;
    OrderedUpdates& m_updates;
    RunnerSetup m_setup;
    RunControl m_run;
    RunTotals m_totals;
    RunStats m_run_stats;
    DetailsPrefetch m_details_prefetch;
    std::mutex m_prefetch_lock;
    bool m_ai_engine_warned = false;
    std::function<bool()> m_take_more;
    std::vector<OutputPeer> m_batch_peers;

    // The run's shared state, guarded by m_state: the totals and statistics,
    // the items below, and what follows.
    std::mutex m_state;
    JobsPlan m_jobs;
    // Items of this run whose outputs passed the full check.
    std::set<int> m_verified;
    // Items started and not yet written out, in the order they started; the
    // first is running and followed.
    std::deque<std::shared_ptr<ItemRun>> m_started;
    // The items the run counts, and whether arrivals still join them.
    std::set<int> m_run_items;
    bool m_counting_arrivals = false;
    enum class End { Done, Soft, Force } m_end = End::Done;
    // A worker ended on a soft stop: the others take nothing more.
    bool m_soft_stopped = false;
    bool m_force_logged = false;
    // Items ended in this run: a worker waiting for one to end looks here.
    std::atomic<unsigned long long> m_items_ended{0};

    std::thread m_worker;
    std::atomic<bool> m_running{false};
    std::mutex m_end_lock;
    std::condition_variable m_ended;
};

} // namespace kestu

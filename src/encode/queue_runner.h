#pragma once

#include <QString>

#include <atomic>
#include <condition_variable>
#include <functional>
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

// The queue's runs: owns the worker thread, the run flags, the run's totals
// and statistics, and the summary probed ahead for the next item. Start,
// pause, soft stop and force stop are its commands (UI thread); the worker
// takes pending items in queue order, one attempt each, until none is left
// or the run is stopped.
class QueueRunner : private FileProgress {
public:
    QueueRunner(QueueManager& queue, EncodeSettings& settings, OrderedUpdates& updates,
                RunnerSetup setup);
    QueueRunner(const QueueRunner&) = delete;
    QueueRunner& operator=(const QueueRunner&) = delete;
    ~QueueRunner() override;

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
    // The queue's sources and the batch's, indexed for an attempt under this
    // snapshot.
    std::shared_ptr<const BatchOutputs> batch_outputs(const EncodeSnapshot& snapshot) const;

private:
    void queue_worker();
    void run_items();
    EncodeEnv env();
    AttemptTools attempt_tools() const;
    void publish_run_status();
    // The source folder of a done item to the trash, once every item taken
    // from it is done and checked and no output lies in it.
    void trash_source_folder(const QString& src_file);
    // Whether an add is still bringing items.
    bool adding() const { return m_setup.adding && m_setup.adding(); }

    // FileProgress, worker thread
    void begin_file(const QString& file, std::optional<double> length) override;
    void tool_line(const QString& line) override;
    void set_paused(bool paused) override;

    QueueManager& m_queue;
    EncodeSettings& m_settings;
    OrderedUpdates& m_updates;
    RunnerSetup m_setup;
    RunControl m_run;
    RunTotals m_totals;
    RunStats m_run_stats;
    DetailsPrefetch m_details_prefetch;
    bool m_ai_engine_warned = false;
    std::vector<OutputPeer> m_batch_peers;
    // Items of this run whose outputs passed the full check.
    std::set<int> m_verified;

    std::thread m_worker;
    std::atomic<bool> m_running{false};
    std::mutex m_end_lock;
    std::condition_variable m_ended;
};

} // namespace kestu

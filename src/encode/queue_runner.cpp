#include "encode/queue_runner.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <algorithm>
#include <exception>
#include <set>
#include <tuple>
#include <utility>

#include "base/held_updates.h"
#include "base/widget_updates.h"
#include "encode/trash.h"
#include "media/probe.h"
#include "media/tool_runner.h"
#include "report/history.h"

namespace kestu {

namespace {
// Longest look away from an add that brings items to the run: an add that
// ends without adding anything changes no flag and no item.
constexpr std::chrono::milliseconds ADD_LOOK{100};

long long source_size(const QString& path)
{
    const QFileInfo info(path);
    return info.exists() ? info.size() : 0;
}

void count_source_size(RunTotals& totals, int id, long long size)
{
    if (totals.counted_ids.insert(id).second)
        totals.original_size_total += size;
}

RunStats::Clock::time_point now()
{
    return RunStats::Clock::now();
}

// Media lengths of the items waiting in the queue, for the run's time left.
std::vector<std::optional<double>> pending_lengths(QueueManager& queue,
                                                   const std::optional<ClipRange>& clip)
{
    return queue.read_items([&clip](const std::vector<QueueItemPtr>& items) {
        std::vector<std::optional<double>> lengths;
        for (const QueueItemPtr& item : items) {
            if (item->status == ItemStatus::Pending)
                lengths.push_back(
                    encoded_length(item->src_info ? item->src_info->duration : std::nullopt, clip));
        }
        return lengths;
    });
}
} // namespace

QueueRunner::QueueRunner(QueueManager& queue, EncodeSettings& settings, OrderedUpdates& updates,
                         RunnerSetup setup)
    : m_queue(queue), m_settings(settings), m_updates(updates), m_setup(std::move(setup))
{
    // Items arriving (an add, a retry) wake a run that waits for them.
    m_queue.add_change_listener([this] { m_run.wake(); });
}

QueueRunner::~QueueRunner()
{
    shutdown();
}

EncodeEnv QueueRunner::env(OrderedUpdates& updates, FileProgress* progress)
{
    EncodeEnv env{m_setup.tools, m_run, updates, m_setup.debug};
    env.progress = progress;
    env.lease = m_setup.lease;
    return env;
}

AttemptTools QueueRunner::attempt_tools() const
{
    AttemptTools tools;
    tools.plan.ffmpeg_path = m_setup.tools.ffmpeg_path;
    tools.av1_encoder = m_setup.av1_encoder;
    tools.ai_engine = m_setup.ai_engine;
    return tools;
}

void QueueRunner::publish_run_status()
{
    m_updates.set_run_status(m_run_stats.status(now()));
}

// ------------------------------------------------------------ run controls

void QueueRunner::start()
{
    // One worker at a time; a second start must leave the running run alone.
    if (m_running) {
        m_updates.log(QStringLiteral("⚠️ Queue is already running."));
        return;
    }
    // During an add the queue may be empty only for now.
    if (m_queue.items().empty() && !adding()) {
        m_updates.log(QStringLiteral("⚠️ Queue is empty."));
        return;
    }
    m_run.set_stopping(false);
    m_run.set_force_stopping(false);
    if (m_worker.joinable())
        m_worker.join(); // the previous run has ended; only its thread is left
    m_running = true;
    m_worker = std::thread([this] { queue_worker(); });
}

void QueueRunner::toggle_pause()
{
    const bool now_paused = !m_run.paused;
    m_run.set_paused(now_paused);
    m_updates.log(now_paused ? QStringLiteral("⏸️ Paused") : QStringLiteral("▶️ Resumed"));
}

void QueueRunner::soft_stop()
{
    m_run.set_stopping(true);
    m_updates.log(QStringLiteral("🛑 Stopping after current file..."));
}

void QueueRunner::force_stop()
{
    m_run.set_force_stopping(true);
    m_updates.log(QStringLiteral("💥 Force stopping immediately..."));
}

void QueueRunner::shutdown()
{
    if (!m_worker.joinable())
        return;
    m_run.shut_down();
    // The worker may wait for the window (a warning box): that wait ends.
    m_updates.end_delivery();
    const bool ui_thread = QCoreApplication::instance()
                           && QThread::currentThread() == QCoreApplication::instance()->thread();
    // A tool that writes nothing never looks at the flags: it is killed, and
    // killed again should the worker start another before it sees them.
    // Meanwhile the UI thread delivers what the worker still sends it.
    std::unique_lock lock(m_end_lock);
    while (m_running) {
        lock.unlock();
        kill_running_tools();
        if (ui_thread)
            QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
        lock.lock();
        m_ended.wait_for(lock, std::chrono::milliseconds(20), [this] { return !m_running; });
    }
    lock.unlock();
    m_worker.join();
}

// ------------------------------------------------------------------ attempts

EncodeResult QueueRunner::encode_one_file(const QString& src_file, const QString& dest_base)
{
    const EncodeSnapshot snapshot = m_settings.snapshot_encode();
    return kestu::encode_one_file(env(m_updates, nullptr), attempt_tools(), snapshot,
                                  {src_file, dest_base, {}, batch_outputs(snapshot)});
}

std::shared_ptr<const BatchOutputs> QueueRunner::batch_outputs(const EncodeSnapshot& snapshot) const
{
    std::vector<OutputPeer> peers = m_batch_peers;
    m_queue.read_items([&peers](const std::vector<QueueItemPtr>& items) {
        peers.reserve(peers.size() + items.size());
        for (const QueueItemPtr& item : items)
            peers.push_back({item->src_path, item->dest_folder});
    });
    return index_batch_outputs(snapshot, peers);
}

std::optional<QString> QueueRunner::folder_ready_for_trash(const QString& src_file) const
{
    const QString folder = QFileInfo(src_file).absolutePath();
    const QString inside = folder + u'/';
    const auto below = [&inside](const QString& path) {
        return QFileInfo(path).absoluteFilePath().startsWith(inside);
    };
    const bool ready = m_queue.read_items([&](const std::vector<QueueItemPtr>& items) {
        for (const QueueItemPtr& item : items) {
            if (item->output_path && below(*item->output_path))
                return false;
            if (below(item->src_path)
                && (item->status != ItemStatus::Done || !m_verified.count(item->id)))
                return false;
        }
        return true;
    });
    return ready ? std::optional(folder) : std::nullopt;
}

// ------------------------------------------------------------------ the run

void QueueRunner::queue_worker()
{
    try {
        run_items();
    } catch (const std::exception& error) {
        m_updates.log(
            QStringLiteral("❌ Queue worker stopped: %1").arg(QString::fromStdString(error.what())));
    }
    {
        const std::lock_guard guard(m_end_lock);
        m_running = false;
    }
    m_ended.notify_all();
}

// One item on its way through a run: where its lines go, and how far its
// encode has come. The fields below `started` are guarded by the runner's
// state lock.
struct QueueRunner::ItemRun final : FileProgress {
    ItemRun(QueueRunner& owner, QueueItemPtr queued, bool beside_others, bool held)
        : runner(owner), item(std::move(queued))
    {
        if (beside_others) {
            gate = std::make_unique<HeldUpdates>(runner.m_updates, held);
            own = std::make_unique<OrderedUpdates>(*gate);
        }
    }

    // The Status Log, History and bars of this item: the run's own when it
    // runs alone, else this item's, held while an earlier item runs.
    OrderedUpdates& updates() { return own ? *own : runner.m_updates; }

    void begin_file(const QString& name, std::optional<double> seconds) override
    {
        {
            const std::lock_guard guard(runner.m_state);
            file = name;
            length = seconds;
            file_started = now();
            last_reading.reset();
            if (followed) {
                runner.m_run_stats.begin_file(name, seconds, file_started);
                runner.publish_run_status();
            }
        }
        show_percent(0);
    }

    void tool_progress(const ProgressReading& reading) override
    {
        std::optional<double> percent;
        {
            const std::lock_guard guard(runner.m_state);
            if (length && reading.out_time)
                percent = progress_percent(*reading.out_time, *length);
            if (followed) {
                if (runner.m_run_stats.on_progress(reading, now()))
                    runner.publish_run_status();
            } else if (reading.out_time) {
                last_reading = reading; // shown should this item be followed
            }
        }
        if (percent)
            show_percent(static_cast<int>(*percent));
    }

    void set_paused(bool paused) override
    {
        const std::lock_guard guard(runner.m_state);
        if (followed) {
            runner.m_run_stats.set_paused(paused);
            runner.publish_run_status();
        }
    }

    // The item's row says how far it has come; called on its worker only.
    void show_percent(int percent)
    {
        if (percent == shown)
            return;
        shown = percent;
        runner.m_queue.with_item(item, [percent](QueueItem& it) { it.progress = percent; });
        updates().refresh_item(item->id);
    }

    QueueRunner& runner;
    QueueItemPtr item;
    std::unique_ptr<HeldUpdates> gate;
    std::unique_ptr<OrderedUpdates> own;
    int shown = -1;
    RunStats::Clock::time_point started = now();
    std::optional<ClipRange> clip;
    bool short_source = false;
    bool followed = false;
    bool ended = false;
    std::optional<QString> file;
    std::optional<double> length;
    RunStats::Clock::time_point file_started{};
    std::optional<ProgressReading> last_reading;
};

JobsPlan jobs_plan(const QString& jobs_text, int processors)
{
    if (jobs_text == JOBS_AUTO)
        return {std::clamp(processors, 1, 8), true};
    bool ok = false;
    const int lanes = jobs_text.trimmed().toInt(&ok);
    return {ok ? std::clamp(lanes, 1, 64) : 1, false};
}

bool short_for_jobs(std::optional<double> encoded_length, long long size, bool ai_mode)
{
    constexpr double SHORT_SECONDS = 120.0;
    constexpr long long SHORT_UNKNOWN_BYTES = 50LL * 1024 * 1024;
    if (ai_mode)
        return false;
    return encoded_length ? *encoded_length <= SHORT_SECONDS : size <= SHORT_UNKNOWN_BYTES;
}

void QueueRunner::count_pending()
{
    const bool add_goes_on = adding() || static_cast<bool>(m_take_more);
    for (const QueueItemPtr& item : m_queue.pending())
        m_run_items.insert(item->id);
    m_totals.total_videos = static_cast<long long>(m_run_items.size());
    // The add ended before this count, so its last items are in it.
    if (!add_goes_on)
        m_counting_arrivals = false;
}

bool QueueRunner::may_start(const QueueItem& next, const EncodeSnapshot& snapshot) const
{
    const auto running = std::count_if(m_started.begin(), m_started.end(),
                                       [](const auto& run) { return !run->ended; });
    if (running == 0)
        return true;
    if (running >= m_jobs.lanes)
        return false;
    if (!m_jobs.automatic)
        return true;
    if (!short_source(next, snapshot))
        return false;
    return std::all_of(m_started.begin(), m_started.end(),
                       [](const auto& run) { return run->ended || run->short_source; });
}

bool QueueRunner::short_source(const QueueItem& item, const EncodeSnapshot& snapshot) const
{
    const std::optional<double> length = encoded_length(
        item.src_info ? item.src_info->duration : std::nullopt, clip_range_of(snapshot));
    // The size serves only without a length, and the add's is used when
    // there is one: this runs with the state lock held.
    const long long size = length             ? 0
                           : item.src_details ? item.src_details->size
                                              : source_size(item.src_path);
    return short_for_jobs(length, size, snapshot.plan.upscale_mode == UpscaleMode::Ai);
}

void QueueRunner::follow(ItemRun& run)
{
    run.followed = true;
    m_run_stats.begin_item(run.started, pending_lengths(m_queue, run.clip));
    m_run_stats.set_side_by_side(!m_jobs.automatic || run.short_source ? m_jobs.lanes : 1);
    if (run.file) {
        m_run_stats.begin_file(*run.file, run.length, run.file_started);
        if (run.last_reading)
            m_run_stats.on_progress(*run.last_reading, now());
    }
    publish_run_status();
    if (run.gate)
        run.gate->release();
}

void QueueRunner::finish_item(const std::shared_ptr<ItemRun>& run, ItemOutcome outcome)
{
    {
        const std::lock_guard guard(m_state);
        run->ended = true;
        if (run->followed)
            m_run_stats.end_item(outcome, now());
        else
            m_run_stats.count_item(outcome);
        // Items that ended behind the followed one are written out once
        // every item before them has been.
        while (!m_started.empty() && m_started.front()->ended) {
            const std::shared_ptr<ItemRun> front = m_started.front();
            m_started.pop_front();
            if (front->gate)
                front->gate->release();
        }
        if (!m_started.empty() && !m_started.front()->followed)
            follow(*m_started.front());
        publish_run_status();
        ++m_items_ended;
    }
    m_run.wake();
}

void QueueRunner::run_items()
{
    m_updates.log(QStringLiteral("🚚 Queue started."));
    if (!begin_run())
        return;
    run_lanes();
    // The last History record is complete before the end-of-run lines.
    m_updates.settle();
    write_run_totals();
    // Cleared before the last line, so that a Start Queue issued by whoever
    // saw that line is not refused; the new run joins this thread first.
    {
        const std::lock_guard guard(m_end_lock);
        m_running = false;
    }
    m_ended.notify_all();
    // A stopped run says so: "finished" would read as all done.
    m_updates.log(m_end == End::Done   ? QStringLiteral("🎉 Queue finished.")
                  : m_end == End::Soft ? QStringLiteral("🛑 Queue stopped.")
                                       : QStringLiteral("💥 Queue stopped at once."));
    m_run_stats.finish(now(), m_end != End::Done);
    publish_run_status();
}

bool QueueRunner::begin_run()
{
    const auto stop_asked = [this] {
        return m_run.stopping || m_run.force_stopping || m_run.shutting_down;
    };
    // Started during an add: the run is for the items on their way.
    while (adding() && m_queue.pending().empty() && !stop_asked())
        m_run.wait_until([&] { return !m_queue.pending().empty() || stop_asked(); }, ADD_LOOK);
    const std::lock_guard guard(m_state);
    // A run started during an add is for the items still on their way:
    // they join its count as they arrive, so that its total can reach
    // 100% and its savings are written. Items added by hand during a run
    // do not.
    m_run_items.clear();
    m_counting_arrivals = adding() || static_cast<bool>(m_take_more);
    count_pending();
    if (m_totals.total_videos == 0) {
        {
            const std::lock_guard end_guard(m_end_lock);
            m_running = false;
        }
        m_updates.log(QStringLiteral("⚠️ Nothing to do (no pending items)."));
        return false;
    }
    const long long total = m_totals.total_videos;
    m_totals = RunTotals{};
    m_totals.total_videos = total;
    m_ai_engine_warned = false;
    m_verified.clear();
    m_started.clear();
    m_end = End::Done;
    m_force_logged = false;
    m_soft_stopped = false;
    m_jobs = jobs_plan(m_settings.jobs.get(), usable_cpu_count());
    m_updates.set_total_progress(0, QStringLiteral("0%"));
    m_run_stats.begin_run(now());
    publish_run_status();
    return true;
}

void QueueRunner::run_lanes()
{
    // Each worker ends on its own; a failure of one is said, and the others
    // go on.
    const auto lane = [this] {
        try {
            run_lane();
        } catch (const std::exception& error) {
            m_updates.log(QStringLiteral("❌ Queue worker stopped: %1")
                              .arg(QString::fromStdString(error.what())));
        }
    };
    std::vector<std::thread> others;
    for (int i = 1; i < m_jobs.lanes; ++i)
        others.emplace_back(lane);
    lane();
    for (std::thread& other : others)
        other.join();
}

void QueueRunner::write_run_totals()
{
    if (m_totals.completed_videos == m_totals.total_videos) {
        const long long savings = m_totals.original_size_total - m_totals.final_size_total;
        m_updates.append_history(
            savings < 0
                ? QStringLiteral("\n⚠️ Total Savings: %1: the outputs are larger than the "
                                 "sources\n")
                      .arg(format_size(savings))
                : QStringLiteral("\n💾 Total Savings: %1\n").arg(format_size(savings)));
    }
    if (m_totals.skipped_files > 0)
        m_updates.append_history(QStringLiteral("\n⏭ Skipped Files: %1\n🚫 Skipped Total Size: %2\n")
                                     .arg(m_totals.skipped_files)
                                     .arg(format_size(m_totals.skipped_size_total)));
}

std::shared_ptr<QueueRunner::ItemRun> QueueRunner::take_item(bool& look_again)
{
    look_again = false;
    const auto stop_asked = [this] {
        return m_run.stopping || m_run.force_stopping || m_run.shutting_down;
    };
    std::unique_lock state(m_state);
    for (;;) {
        if (m_soft_stopped)
            return nullptr;
        if (m_counting_arrivals)
            count_pending();
        const EncodeSnapshot snapshot = m_settings.snapshot_encode();
        if (const QueueItemPtr next = m_queue.next_pending_in_order()) {
            if (!may_start(m_queue.snapshot(next), snapshot)) {
                // Another item must end first; after a stop, this worker is
                // done.
                if (stop_asked())
                    return nullptr;
                const unsigned long long seen = m_items_ended;
                state.unlock();
                m_run.wait_until([&] { return m_items_ended != seen || stop_asked(); }, ADD_LOOK);
                look_again = true;
                return nullptr;
            }
        }
        QueueItemPtr item = m_queue.take_next_pending();
        // Work taken item by item: the source adds the next one it may have.
        // It looks at outputs and claims on what may be a slow share, so the
        // other lanes are not held up meanwhile.
        if (!item && m_take_more && !stop_asked()) {
            state.unlock();
            const bool more = m_take_more();
            state.lock();
            if (more)
                continue;
        }
        if (!item) {
            // Items still being added belong to this run: wait for them.
            if (adding() && !m_run.stopping && !m_run.shutting_down) {
                state.unlock();
                m_run.wait_until([&] { return !m_queue.pending().empty() || stop_asked(); },
                                 ADD_LOOK);
                look_again = true;
            }
            return nullptr;
        }
        // It may have arrived after the count above.
        if (m_counting_arrivals && m_run_items.insert(item->id).second)
            m_totals.total_videos = static_cast<long long>(m_run_items.size());
        auto run = std::make_shared<ItemRun>(*this, item, m_jobs.lanes > 1, !m_started.empty());
        run->clip = clip_range_of(snapshot);
        run->short_source = short_source(m_queue.snapshot(item), snapshot);
        m_started.push_back(run);
        return run;
    }
}

// The item as its attempt takes it, read once when it starts.
struct QueueRunner::TakenItem {
    QString src_path;
    QString dest_folder;
    std::optional<ProbedDetails> known_details;
    std::optional<QString> planned_output;
    int id = 0;         // fixed for the item's life
    long long size = 0; // the source's, now
};

void QueueRunner::run_lane()
{
    for (;;) {
        if (force_stop_seen())
            break;
        wait_out_pause();
        if (m_run.shutting_down)
            break;
        bool look_again = false;
        const std::shared_ptr<ItemRun> run = take_item(look_again);
        if (!run) {
            if (look_again)
                continue;
            break;
        }
        if (run_item(run))
            break;
    }
}

bool QueueRunner::force_stop_seen()
{
    if (!m_run.force_stopping)
        return false;
    const std::lock_guard guard(m_state);
    if (!m_force_logged)
        m_updates.log(QStringLiteral("💥 Force stop triggered."));
    m_force_logged = true;
    m_end = End::Force;
    return true;
}

void QueueRunner::wait_out_pause()
{
    if (!m_run.paused)
        return;
    {
        const std::lock_guard guard(m_state);
        m_run_stats.set_paused(true);
        publish_run_status();
    }
    m_run.wait_while_paused();
    {
        const std::lock_guard guard(m_state);
        m_run_stats.set_paused(false);
        publish_run_status();
    }
}

bool QueueRunner::run_item(const std::shared_ptr<ItemRun>& run)
{
    OrderedUpdates& updates = run->updates();
    updates.refresh_item(run->item->id);
    // Every setting the attempt reads, read once, now.
    EncodeSnapshot snapshot = m_settings.snapshot_encode();
    {
        const std::lock_guard guard(m_state);
        if (m_started.front() == run && !run->followed)
            follow(*run);
    }
    share_processors(*run, snapshot);
    const TakenItem taken = take_paths(run->item);
    prefetch_details(taken);
    const EncodeResult result = attempt_item(*run, snapshot, taken);
    const ItemOutcome outcome = apply_result(*run, snapshot, taken, result);
    // The item's History record is complete before its lines go out.
    if (run->own)
        run->own->settle();
    const bool stop_here = soft_stop_here(updates);
    finish_item(run, outcome);
    return stop_here;
}

void QueueRunner::share_processors(const ItemRun& run, EncodeSnapshot& snapshot) const
{
    // Encodes side by side share the processors: each gets its part of
    // them while other items wait to run beside it. The last ones get
    // them all, so that the end of a batch does not leave cores idle.
    if (m_jobs.lanes <= 1 || (m_jobs.automatic && !run.short_source))
        return;
    const int threads = snapshot.threads > 0 ? snapshot.threads : usable_cpu_count();
    const auto lanes = static_cast<std::size_t>(m_jobs.lanes);
    const int beside =
        m_take_more ? m_jobs.lanes : 1 + static_cast<int>(m_queue.pending_count(lanes - 1));
    snapshot.threads = std::max(1, threads / std::min(m_jobs.lanes, beside));
}

QueueRunner::TakenItem QueueRunner::take_paths(const QueueItemPtr& item) const
{
    TakenItem taken = m_queue.with_item(item, [](const QueueItem& it) {
        return TakenItem{it.src_path, it.dest_folder, it.src_details, it.planned_output};
    });
    taken.id = item->id;
    taken.size = source_size(taken.src_path);
    return taken;
}

void QueueRunner::prefetch_details(const TakenItem& taken)
{
    // The add's details serve while the file is unchanged; the item behind
    // this one, as the queue stands now, is probed while this one encodes,
    // unless its add's details still serve too.
    const QString& ffprobe = m_setup.tools.ffprobe_path;
    if (taken.known_details)
        m_details_prefetch.start(ffprobe, taken.src_path, taken.known_details);
    if (const QueueItemPtr next = m_queue.next_pending_in_order()) {
        const auto [next_path, next_known] = m_queue.with_item(next, [](const QueueItem& it) {
            return std::pair{it.src_path, it.src_details};
        });
        m_details_prefetch.start(ffprobe, next_path, next_known);
    }
}

EncodeResult QueueRunner::attempt_item(ItemRun& run, const EncodeSnapshot& snapshot,
                                       const TakenItem& taken)
{
    const EncodeEnv attempt_env = env(run.updates(), &run);
    const MediaProbe probe(m_setup.tools.ffprobe_path, m_setup.debug);
    const auto details = [this, &probe, path = taken.src_path] {
        return m_details_prefetch.take(probe, path, m_setup.debug);
    };
    return kestu::encode_one_file(attempt_env, attempt_tools(), snapshot,
                                  {taken.src_path, taken.dest_folder, details,
                                   batch_outputs(snapshot), taken.planned_output});
}

ItemOutcome QueueRunner::apply_result(ItemRun& run, const EncodeSnapshot& snapshot,
                                      const TakenItem& taken, const EncodeResult& result)
{
    OrderedUpdates& updates = run.updates();
    bool warn_ai_engine = false;
    std::optional<QString> folder_to_trash;
    ItemOutcome outcome = ItemOutcome::Done;
    {
        const std::lock_guard guard(m_state);
        if (result.ai_engine_missing && !m_ai_engine_warned && m_setup.ai_engine_missing)
            warn_ai_engine = m_ai_engine_warned = true;
        if (result.success && result.output_path)
            folder_to_trash = apply_done(run, snapshot, taken, result);
        else if (result.success)
            outcome = apply_skipped(run, result);
        else
            outcome = apply_failed(run, result);
        updates.refresh_item(run.item->id);
        update_total_progress(updates, m_totals);
    }
    if (warn_ai_engine)
        m_setup.ai_engine_missing();
    // A move on a slow share holds up no other lane.
    if (folder_to_trash)
        updates.log(folder_trash_line(*folder_to_trash, move_to_trash(*folder_to_trash)));
    return outcome;
}

std::optional<QString> QueueRunner::apply_done(ItemRun& run, const EncodeSnapshot& snapshot,
                                               const TakenItem& taken, const EncodeResult& result)
{
    m_queue.with_item(run.item, [&](QueueItem& it) {
        it.status = ItemStatus::Done;
        it.output_path = result.output_path;
        it.progress.reset();
        it.quality = result.quality;
    });
    if (result.verified)
        m_verified.insert(taken.id);
    m_totals.completed_videos += 1;
    count_source_size(m_totals, taken.id, result.source_share);
    HistoryRecord record;
    record.src_file = taken.src_path;
    record.output_file = *result.output_path;
    record.orig_size = result.source_share;
    record.source_size = taken.size;
    record.output_probe = result.output_probe;
    record.source_summary = result.source_summary;
    record.source_details = result.source_details;
    record.output_format = extension_of(snapshot.plan.output_format);
    record.remove_audio = snapshot.plan.remove_audio;
    record.quality = result.quality;
    record_history_and_stats(run.updates(), m_setup.tools.ffprobe_path, m_setup.debug, m_totals,
                             record);
    if (snapshot.delete_original && result.verified)
        return folder_ready_for_trash(taken.src_path);
    return std::nullopt;
}

ItemOutcome QueueRunner::apply_skipped(ItemRun& run, const EncodeResult& result)
{
    m_totals.skipped_files += 1;
    m_totals.skipped_size_total += result.source_size;
    m_queue.with_item(run.item, [&result](QueueItem& it) {
        it.status = ItemStatus::Skipped;
        it.skip_reason = result.skip_reason;
        it.progress.reset();
    });
    update_stats_tab(run.updates(), m_totals);
    return ItemOutcome::Skipped;
}

ItemOutcome QueueRunner::apply_failed(ItemRun& run, const EncodeResult& result)
{
    // A failure produced no output, so its source stays out of the
    // savings; it is counted when a later attempt succeeds.
    const int max_retries = result.no_retry ? -1 : m_settings.max_retries.get();
    const bool retry = m_queue.with_item(run.item, [&](QueueItem& it) {
        it.last_error = QStringLiteral("Encode failed");
        it.failure = result.error;
        it.refused = result.refusal;
        it.last_output = result.tool_output;
        it.progress.reset();
        const bool again = it.attempts <= max_retries;
        it.status = again ? ItemStatus::Pending : ItemStatus::Failed;
        return again;
    });
    return retry ? ItemOutcome::Retry : ItemOutcome::Failed;
}

bool QueueRunner::soft_stop_here(OrderedUpdates& updates)
{
    if (!m_run.stopping)
        return false;
    const std::lock_guard guard(m_state);
    if (!m_soft_stopped)
        updates.log(QStringLiteral("🛑 Soft stop: will exit after this item."));
    m_soft_stopped = true;
    // A force stop asked for meanwhile ended the item at once.
    if (m_end != End::Force)
        m_end = m_run.force_stopping ? End::Force : End::Soft;
    return true;
}

} // namespace kestu

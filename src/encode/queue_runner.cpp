#include "encode/queue_runner.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <exception>
#include <set>
#include <tuple>
#include <utility>

#include "base/widget_updates.h"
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

EncodeEnv QueueRunner::env()
{
    EncodeEnv env{m_setup.tools, m_run, m_updates, m_setup.debug};
    env.progress = this;
    env.lease = m_setup.lease;
    return env;
}

AttemptTools QueueRunner::attempt_tools() const
{
    AttemptTools tools;
    tools.plan.ffmpeg_path = m_setup.tools.ffmpeg_path;
    tools.plan.av1_encoder = m_setup.av1_encoder;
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

// ------------------------------------------------------------ file progress

void QueueRunner::begin_file(const QString& file, std::optional<double> length)
{
    m_run_stats.begin_file(file, length, now());
    publish_run_status();
}

void QueueRunner::tool_line(const QString& line)
{
    if (m_run_stats.on_line(line, now()))
        publish_run_status();
}

void QueueRunner::set_paused(bool paused)
{
    m_run_stats.set_paused(paused);
    publish_run_status();
}

// ------------------------------------------------------------------ attempts

EncodeResult QueueRunner::encode_one_file(const QString& src_file, const QString& dest_base)
{
    const EncodeSnapshot snapshot = m_settings.snapshot_encode();
    return kestu::encode_one_file(env(), attempt_tools(), snapshot,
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

void QueueRunner::trash_source_folder(const QString& src_file)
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
    if (!ready || !QFileInfo(folder).isDir())
        return;
    if (QFile::moveToTrash(folder))
        m_updates.log(QStringLiteral("🗑️ Folder %1 moved to the trash.").arg(folder));
    else
        m_updates.log(
            QStringLiteral("⚠️ Folder %1 was kept: it cannot be moved to a trash here, "
                           "and nothing is ever deleted for good.")
                .arg(folder));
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

void QueueRunner::run_items()
{
    m_updates.log(QStringLiteral("🚚 Queue started."));
    const auto stop_asked = [this] {
        return m_run.stopping || m_run.force_stopping || m_run.shutting_down;
    };
    // Started during an add: the run is for the items on their way.
    while (adding() && m_queue.pending().empty() && !stop_asked())
        m_run.wait_until([&] { return !m_queue.pending().empty() || stop_asked(); }, ADD_LOOK);
    // A run started during an add is for the items still on their way: they
    // join its count as they arrive, so that its total can reach 100% and its
    // savings are written. Items added by hand during a run do not.
    std::set<int> run_items;
    bool counting_arrivals = adding() || static_cast<bool>(m_take_more);
    const auto count_pending = [&] {
        const bool add_goes_on = adding() || static_cast<bool>(m_take_more);
        for (const QueueItemPtr& item : m_queue.pending())
            run_items.insert(item->id);
        m_totals.total_videos = static_cast<long long>(run_items.size());
        // The add ended before this count, so its last items are in it.
        if (!add_goes_on)
            counting_arrivals = false;
    };
    count_pending();
    if (m_totals.total_videos == 0) {
        {
            const std::lock_guard guard(m_end_lock);
            m_running = false;
        }
        m_updates.log(QStringLiteral("⚠️ Nothing to do (no pending items)."));
        return;
    }
    const long long total = m_totals.total_videos;
    m_totals = RunTotals{};
    m_totals.total_videos = total;
    m_ai_engine_warned = false;
    m_verified.clear();
    m_updates.set_total_progress(0, QStringLiteral("0%"));
    m_run_stats.begin_run(now());
    publish_run_status();

    // What ended the run, for its last line.
    enum class End { Done, Soft, Force } end = End::Done;
    for (;;) {
        if (m_run.force_stopping) {
            m_updates.log(QStringLiteral("💥 Force stop triggered."));
            end = End::Force;
            break;
        }
        if (m_run.paused) {
            m_run_stats.set_paused(true);
            publish_run_status();
            m_run.wait_while_paused();
            m_run_stats.set_paused(false);
            publish_run_status();
        }
        if (m_run.shutting_down)
            break;

        if (counting_arrivals)
            count_pending();

        QueueItemPtr item = m_queue.take_next_pending();
        // Work taken item by item: the source adds the next one it may have.
        if (!item && m_take_more && !stop_asked() && m_take_more())
            continue;
        if (!item) {
            // Items still being added belong to this run: wait for them.
            if (adding() && !m_run.stopping && !m_run.shutting_down) {
                m_run.wait_until([&] { return !m_queue.pending().empty() || stop_asked(); },
                                 ADD_LOOK);
                continue;
            }
            break;
        }
        // It may have arrived after the count above.
        if (counting_arrivals && run_items.insert(item->id).second)
            m_totals.total_videos = static_cast<long long>(run_items.size());
        m_updates.refresh_item(item);

        // Every setting the attempt reads, read once, now.
        const EncodeSnapshot snapshot = m_settings.snapshot_encode();
        m_run_stats.begin_item(now(), pending_lengths(m_queue, clip_range_of(snapshot)));
        publish_run_status();

        const auto [src_path, dest_folder, known_details, planned_output] =
            m_queue.with_item(item, [](const QueueItem& it) {
                return std::tuple{it.src_path, it.dest_folder, it.src_details, it.planned_output};
            });
        const int id = item->id; // fixed for the item's life
        const long long size = source_size(src_path);
        // The add's details serve while the file is unchanged; the item
        // behind this one, as the queue stands now, is probed while this one
        // encodes, unless its add's details still serve too.
        const QString& ffprobe = m_setup.tools.ffprobe_path;
        if (known_details)
            m_details_prefetch.start(ffprobe, src_path, known_details);
        if (const QueueItemPtr next = m_queue.next_pending_in_order()) {
            const auto [next_path, next_known] = m_queue.with_item(next, [](const QueueItem& it) {
                return std::pair{it.src_path, it.src_details};
            });
            m_details_prefetch.start(ffprobe, next_path, next_known);
        }

        const EncodeEnv attempt_env = env();
        const MediaProbe probe(ffprobe, m_setup.debug);
        const EncodeResult result =
            kestu::encode_one_file(attempt_env, attempt_tools(), snapshot,
                                   {src_path, dest_folder,
                                    [this, &probe, path = src_path] {
                                        return m_details_prefetch.take(probe, path, m_setup.debug);
                                    },
                                    batch_outputs(snapshot), planned_output});

        if (result.ai_engine_missing && !m_ai_engine_warned && m_setup.ai_engine_missing) {
            m_ai_engine_warned = true;
            m_setup.ai_engine_missing();
        }

        ItemOutcome outcome = ItemOutcome::Done;
        if (result.success && result.output_path) {
            m_queue.with_item(item, [&](QueueItem& it) {
                it.status = ItemStatus::Done;
                it.output_path = result.output_path;
                it.quality = result.quality;
            });
            if (result.verified)
                m_verified.insert(id);
            m_totals.completed_videos += 1;
            count_source_size(m_totals, id, result.source_share);
            HistoryRecord record;
            record.src_file = src_path;
            record.output_file = *result.output_path;
            record.orig_size = result.source_share;
            record.source_size = size;
            record.output_probe = result.output_probe;
            record.source_summary = result.source_summary;
            record.source_details = result.source_details;
            record.output_format = snapshot.plan.output_format;
            record.remove_audio = snapshot.plan.remove_audio;
            record.quality = result.quality;
            record_history_and_stats(m_updates, ffprobe, m_setup.debug, m_totals, record);
            if (snapshot.delete_original && result.verified)
                trash_source_folder(src_path);
        } else if (result.success) {
            outcome = ItemOutcome::Skipped;
            m_totals.skipped_files += 1;
            m_totals.skipped_size_total += result.source_size;
            m_queue.with_item(item, [&result](QueueItem& it) {
                it.status = ItemStatus::Skipped;
                it.skip_reason = result.skip_reason;
            });
            update_stats_tab(m_updates, m_totals);
        } else {
            // A failure produced no output, so its source stays out of the
            // savings; it is counted when a later attempt succeeds.
            const int max_retries = result.no_retry ? -1 : m_settings.max_retries.get();
            const bool retry = m_queue.with_item(item, [&](QueueItem& it) {
                it.last_error = QStringLiteral("Encode failed");
                it.failure = result.error;
                it.refused = result.refusal;
                it.last_output = result.tool_output;
                const bool again = it.attempts <= max_retries;
                it.status = again ? ItemStatus::Pending : ItemStatus::Failed;
                return again;
            });
            outcome = retry ? ItemOutcome::Retry : ItemOutcome::Failed;
        }
        m_updates.refresh_item(item);
        update_total_progress(m_updates, m_totals);
        m_run_stats.end_item(outcome, now());
        publish_run_status();

        if (m_run.stopping) {
            m_updates.log(QStringLiteral("🛑 Soft stop: will exit after this item."));
            // A force stop asked for meanwhile ended the item at once.
            end = m_run.force_stopping ? End::Force : End::Soft;
            break;
        }
    }

    // The last History record is complete before the end-of-run lines.
    m_updates.settle();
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
    // Cleared before the last line, so that a Start Queue issued by whoever
    // saw that line is not refused; the new run joins this thread first.
    {
        const std::lock_guard guard(m_end_lock);
        m_running = false;
    }
    m_ended.notify_all();
    // A stopped run says so: "finished" would read as all done.
    m_updates.log(end == End::Done   ? QStringLiteral("🎉 Queue finished.")
                  : end == End::Soft ? QStringLiteral("🛑 Queue stopped.")
                                     : QStringLiteral("💥 Queue stopped at once."));
    m_run_stats.finish(now(), end != End::Done);
    publish_run_status();
}

} // namespace kestu

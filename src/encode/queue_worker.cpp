#include <QFileInfo>

#include <chrono>
#include <exception>
#include <set>
#include <thread>
#include <tuple>
#include <utility>

#include "app/dialogs.h"
#include "app/my_app.h"
#include "app/widget_updates.h"
#include "encode/encoder.h"
#include "report/history.h"

namespace kestu {

namespace {
constexpr std::chrono::milliseconds PAUSE_POLL{100};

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
std::vector<std::optional<double>> pending_lengths(QueueManager& queue, EncodeSettings& settings)
{
    const bool clip = settings.clip_enabled.get();
    const double clip_start = settings.clip_start.get();
    const double clip_end = settings.clip_end.get();
    return queue.with_items([&](const auto& items) {
        std::vector<std::optional<double>> lengths;
        for (const QueueItemPtr& item : items) {
            if (item->status == QLatin1String("pending"))
                lengths.push_back(
                    encoded_length(item->src_info ? item->src_info->duration : std::nullopt, clip,
                                   clip_start, clip_end));
        }
        return lengths;
    });
}
} // namespace

void MyApp::publish_run_status()
{
    updates().set_run_status(m_run_stats.status(now()));
}

// ------------------------------------------------------------ run controls

void MyApp::start_queue_thread()
{
    // One worker at a time; a second start must leave the running run alone.
    if (m_worker_running) {
        log(QStringLiteral("⚠️ Queue is already running."));
        return;
    }
    // During an add the queue may be empty only for now.
    if (m_queue.with_items([](const auto& items) { return items.empty(); }) && !adding()) {
        log(QStringLiteral("⚠️ Queue is empty."));
        return;
    }
    m_run.stopping = false;
    m_run.force_stopping = false;
    if (m_worker_thread.joinable())
        m_worker_thread.join(); // the previous run has ended; only its thread is left
    m_worker_running = true;
    m_worker_thread = std::thread([this] {
        try {
            queue_worker();
        } catch (const std::exception& error) {
            log(QStringLiteral("❌ Queue worker stopped: %1")
                    .arg(QString::fromStdString(error.what())));
        }
        m_worker_running = false;
    });
}

void MyApp::toggle_pause()
{
    const bool now_paused = !m_run.paused;
    m_run.paused = now_paused;
    log(now_paused ? QStringLiteral("⏸️ Paused") : QStringLiteral("▶️ Resumed"));
}

void MyApp::soft_stop()
{
    m_run.stopping = true;
    log(QStringLiteral("🛑 Stopping after current file..."));
}

void MyApp::force_stop()
{
    if (!dialogs().ask_yes_no(QStringLiteral("Force Stop"),
                              QStringLiteral("Are you sure you want to force stop immediately?")))
        return;
    m_run.force_stopping = true;
    log(QStringLiteral("💥 Force stopping immediately..."));
}

void MyApp::stop_queue_worker()
{
    if (!m_worker_thread.joinable())
        return;
    m_run.shutting_down = true;
    m_run.force_stopping = true;
    m_worker_thread.join();
}

// ------------------------------------------------------------------ the run

void MyApp::queue_worker()
{
    log(QStringLiteral("🚚 Queue started."));
    // Started during an add: the run is for the items on their way.
    while (adding() && m_queue.pending().empty() && !m_run.stopping && !m_run.force_stopping
           && !m_run.shutting_down)
        std::this_thread::sleep_for(PAUSE_POLL);
    // A run started during an add is for the items still on their way: they
    // join its count as they arrive, so that its total can reach 100% and its
    // savings are written. Items added by hand during a run do not.
    std::set<int> run_items;
    bool counting_arrivals = adding();
    const auto count_pending = [&] {
        const bool add_goes_on = adding();
        for (const QueueItemPtr& item : m_queue.pending())
            run_items.insert(item->id);
        m_totals.total_videos = static_cast<long long>(run_items.size());
        // The add ended before this count, so its last items are in it.
        if (!add_goes_on)
            counting_arrivals = false;
    };
    count_pending();
    if (m_totals.total_videos == 0) {
        m_worker_running = false;
        log(QStringLiteral("⚠️ Nothing to do (no pending items)."));
        return;
    }
    m_totals.completed_videos = 0;
    m_totals.original_size_total = 0;
    m_totals.final_size_total = 0;
    m_totals.skipped_files = 0;
    m_totals.skipped_size_total = 0;
    m_totals.counted_ids.clear();
    updates().set_total_progress(0, QStringLiteral("0%"));
    m_run_stats.begin_run(now());
    publish_run_status();

    for (;;) {
        if (m_run.force_stopping) {
            log(QStringLiteral("💥 Force stop triggered."));
            break;
        }
        if (m_run.paused) {
            m_run_stats.set_paused(true);
            publish_run_status();
            while (m_run.paused && !m_run.shutting_down)
                std::this_thread::sleep_for(PAUSE_POLL);
            m_run_stats.set_paused(false);
            publish_run_status();
        }
        if (m_run.shutting_down)
            break;

        if (counting_arrivals)
            count_pending();

        // Taking the item and marking it running is one step under the queue lock.
        const QueueItemPtr item = m_queue.with_items([](const auto& items) -> QueueItemPtr {
            for (const QueueItemPtr& candidate : items) {
                if (candidate->status == QLatin1String("pending")) {
                    candidate->status = QStringLiteral("running");
                    candidate->attempts += 1;
                    return candidate;
                }
            }
            return nullptr;
        });
        if (!item) {
            // Items still being added belong to this run: wait for them.
            if (adding() && !m_run.stopping && !m_run.shutting_down) {
                std::this_thread::sleep_for(PAUSE_POLL);
                continue;
            }
            break;
        }
        // It may have arrived after the count above.
        if (counting_arrivals && run_items.insert(item->id).second)
            m_totals.total_videos = static_cast<long long>(run_items.size());
        updates().refresh_item(item);
        m_run_stats.begin_item(now(), pending_lengths(m_queue, m_settings));
        publish_run_status();

        const auto [src_path, dest_folder, known_summary] =
            m_queue.with_item(item, [](const QueueItem& it) {
                return std::tuple{it.src_path, it.dest_folder, it.src_summary};
            });
        const int id = item->id; // fixed for the item's life
        const long long size = source_size(src_path);
        // The add's summary serves while the file is unchanged; the item
        // behind this one, as the queue stands now, is probed while this one
        // encodes, unless its add's summary still serves too.
        if (known_summary)
            m_summary_prefetch.start(m_tools.ffprobe_path, src_path, known_summary);
        const auto [next_path, next_known] = m_queue.with_items([](const auto& items) {
            for (const QueueItemPtr& candidate : items) {
                if (candidate->status == QLatin1String("pending"))
                    return std::pair{candidate->src_path, candidate->src_summary};
            }
            return std::pair{QString(), std::optional<ProbedSummary>()};
        });
        if (!next_path.isEmpty())
            m_summary_prefetch.start(m_tools.ffprobe_path, next_path, next_known);

        const EncodeResult result = encode_one_file(*this, src_path, dest_folder);

        ItemOutcome outcome = ItemOutcome::Done;
        if (result.success && result.output_path) {
            m_queue.with_item(item, [&](QueueItem& it) {
                it.status = QStringLiteral("done");
                it.output_path = result.output_path;
            });
            m_totals.completed_videos += 1;
            count_source_size(m_totals, id, size);
            _record_history_and_stats(*this, src_path, *result.output_path, size,
                                      result.output_probe, result.source_summary);
        } else if (result.success) {
            outcome = ItemOutcome::Skipped;
            m_queue.with_item(item, [](QueueItem& it) { it.status = QStringLiteral("skipped"); });
            update_stats_tab(*this);
        } else {
            // A failure produced no output, so its source stays out of the
            // savings; it is counted when a later attempt succeeds.
            const int max_retries = result.no_retry ? -1 : m_settings.max_retries.get();
            const bool retry = m_queue.with_item(item, [max_retries](QueueItem& it) {
                it.last_error = QStringLiteral("Encode failed");
                const bool again = it.attempts <= max_retries;
                it.status = again ? QStringLiteral("pending") : QStringLiteral("failed");
                return again;
            });
            outcome = retry ? ItemOutcome::Retry : ItemOutcome::Failed;
        }
        updates().refresh_item(item);
        update_total_progress(*this);
        m_run_stats.end_item(outcome, now());
        publish_run_status();

        if (m_run.stopping) {
            log(QStringLiteral("🛑 Soft stop: will exit after this item."));
            break;
        }
    }

    // The last History record is complete before the end-of-run lines.
    m_updates.settle();
    if (m_totals.completed_videos == m_totals.total_videos)
        updates().append_history(
            QStringLiteral("\n💾 Total Savings: %1\n")
                .arg(format_size(m_totals.original_size_total - m_totals.final_size_total)));
    if (m_totals.skipped_files > 0)
        updates().append_history(QStringLiteral("\n⏭ Skipped Files: %1\n🚫 Skipped Total Size: %2\n")
                                     .arg(m_totals.skipped_files)
                                     .arg(format_size(m_totals.skipped_size_total)));
    // Cleared before the last line, so that a Start Queue issued by whoever
    // saw that line is not refused; the new run joins this thread first.
    m_worker_running = false;
    log(QStringLiteral("🎉 Queue finished."));
    m_run_stats.finish(now());
    publish_run_status();
}

} // namespace kestu

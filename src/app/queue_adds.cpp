/*
 * Fills the queue from single sources, background adds and the list saved by the last run. Single
 * items are added and probed on the calling thread, while adder() creates on first use the
 * FolderAdder that also takes restored items. keep_in() sets up the store that is told of queue
 * changes; until then there is nothing to restore or flush. Data of queued items is reached
 * through with_item().
 */
#include "app/queue_adds.h"

#include "media/probe.h"
#include "queue/folder_add.h"
#include "queue/queue_store.h"

namespace kestu {

QueueAdds::QueueAdds(QueueManager& queue, const EncodeSettings& settings, QString ffprobe_path,
                     LineFn log, LineFn debug)
    : m_queue(queue), m_settings(settings), m_ffprobe_path(std::move(ffprobe_path)),
      m_log(std::move(log)), m_debug(std::move(debug))
{
}

// Defined here because unique_ptr needs the complete QueueStore type to delete it.
QueueAdds::~QueueAdds() = default;

QueueItemPtr QueueAdds::add_item(const QString& path, const QString& dest_folder, bool probe_now)
{
    QueueItemPtr item = m_queue.add_file(path, dest_folder);
    const EncodePlan plan = m_settings.snapshot_plan();
    m_queue.with_item(item, [&](QueueItem& data) { data.plan_info = plan; });
    if (probe_now)
        probe_item(item);
    return item;
}

void QueueAdds::probe_item(const QueueItemPtr& item)
{
    // The path is copied out first, so nothing refers into the item while the probe runs.
    const QString path =
        m_queue.with_item(item, [](const QueueItem& data) { return data.src_path; });
    auto [info, summary] = MediaProbe(m_ffprobe_path, m_debug).probe_source(path);
    m_queue.with_item(item, [&](QueueItem& data) {
        data.src_info = std::move(info);
        data.src_details = std::move(summary);
    });
}

FolderAdder& QueueAdds::adder()
{
    if (!m_adder) {
        m_adder = std::make_shared<FolderAdder>(m_queue, m_ffprobe_path, m_log, m_debug);
        // Published only after construction, so adding() on another thread sees either null or a
        // finished object; m_adder itself is not for other threads to read.
        m_adder_seen = m_adder.get();
    }
    return *m_adder;
}

bool QueueAdds::adding() const
{
    const FolderAdder* adder = m_adder_seen.load();
    // Null until the first adder() call, which counts as not adding.
    return adder && adder->busy();
}

void QueueAdds::keep_in(const QString& path, std::chrono::milliseconds delay)
{
    m_store = std::make_unique<QueueStore>(m_queue, path, delay);
    m_store->on_write_problem([this, path](const QString& problem) {
        m_log(QStringLiteral(
                  "⚠️ The queue cannot be kept in %1: %2; it keeps what it held before.")
                  .arg(path, problem));
    });
    const std::size_t count = m_store->load_previous();
    if (const QString problem = m_store->load_problem(); !problem.isEmpty())
        m_log(QStringLiteral("⚠️ ") + problem);
    // The listener holds the bare store pointer, so the queue must report no changes once m_store
    // is gone.
    m_queue.add_change_listener([store = m_store.get()] { store->changed(); });
    if (count > 0)
        m_log(QStringLiteral("♻️ %1 unfinished item(s) of the last queue were kept. Menu → "
                             "\"Restore Last Queue\" puts them back.")
                  .arg(count));
}

std::size_t QueueAdds::last_queue_count() const
{
    return m_store ? m_store->previous_count() : 0;
}

void QueueAdds::restore_last_queue()
{
    std::vector<SavedItem> kept = m_store ? m_store->take_previous() : std::vector<SavedItem>{};
    if (kept.empty()) {
        m_log(QStringLiteral("⚠️ No unfinished items of the last queue to restore."));
        return;
    }
    // Restored as an add is made: in the background, with its progress and
    // Cancel, its file rules, and no source queued twice (two items of one
    // source would only race for the same output).
    AddRequest request;
    request.restore.reserve(kept.size());
    for (SavedItem& saved : kept) {
        QueueItem item;
        item.src_path = std::move(saved.src_path);
        item.dest_folder = std::move(saved.dest_folder);
        item.status = saved.status;
        item.attempts = saved.attempts;
        item.last_error = std::move(saved.last_error);
        item.src_info = std::move(saved.src_info);
        item.plan_info = std::move(saved.plan_info);
        request.restore.push_back(std::move(item));
    }
    // Converts queue items back to the saved form, the reverse of the loop above; when it is
    // called is up to the adder.
    request.give_back = [store = m_store.get()](std::vector<QueueItem> items) {
        std::vector<SavedItem> back;
        back.reserve(items.size());
        for (const QueueItem& item : items)
            back.push_back(saved_item_of(item));
        store->give_back(std::move(back));
    };
    adder().add(std::move(request));
}

void QueueAdds::flush()
{
    if (m_store)
        m_store->flush();
}

void QueueAdds::stop_reporting()
{
    // The handler set in keep_in() uses this object and its log; an empty one takes its place.
    if (m_store)
        m_store->on_write_problem({});
}

} // namespace kestu

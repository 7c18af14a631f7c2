#pragma once

#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "base/settings.h"
#include "media/media_types.h"
#include "media/quality_figures.h"
#include "media/source_details.h"

namespace kestu {

// Where an item stands. Turned into text only where it is shown or kept
// (status_text): the queue view, the details, the kept queue, JSON.
enum class ItemStatus { Pending, Running, Done, Skipped, Failed };

// "pending", "running", "done", "skipped", "failed".
QString status_text(ItemStatus status);
// The status a text names; nothing for any other text.
std::optional<ItemStatus> status_from_text(const QString& text);

struct QueueItem {
    int id = 0;
    QString src_path;
    QString dest_folder;
    ItemStatus status = ItemStatus::Pending;
    int attempts = 0;
    std::optional<QString> last_error;
    std::optional<QString> output_path;
    // The output decided ahead for the whole batch (a manifest's); when
    // absent the attempt names it.
    std::optional<QString> planned_output;
    // A failed item that no retry could mend (the settings or the source
    // rule it out).
    bool refused = false;
    // The Status Log line that said why the last attempt failed; not kept
    // across runs of the program.
    QString failure;
    // Why a skipped item was skipped: "skip rules", "output exists", ...
    std::optional<QString> skip_reason;
    // How far a running item's encode has come, in whole percent; absent
    // while it has not started writing, and once it has ended.
    std::optional<int> progress;
    std::optional<SourceInfo> src_info;
    // The details the add probed, reused by the encode while the file is
    // unchanged; not kept across runs of the program.
    std::optional<ProbedDetails> src_details;
    std::optional<EncodePlan> plan_info;
    // The last lines the tool wrote in the item's last failed attempt; shown
    // by its details, not kept across runs of the program.
    QStringList last_output;
    // The CRF a quality target found for its output and the output's
    // measured quality; not kept across runs of the program.
    QualityFigures quality;
};

using QueueItemPtr = std::shared_ptr<QueueItem>;

// The ordered queue. One lock guards the list and every field of every item;
// it is held only for short steps. Items are shared with the worker, so an item
// removed while it is encoded stays valid until the worker lets it go.
class QueueManager {
public:
    QueueItemPtr add_file(const QString& src_path, const QString& dest_folder);
    std::vector<QueueItemPtr> add_files(const QStringList& paths, const QString& dest_folder);
    // Appends ready-made items in the given order under one lock, each with
    // the next id and its status and attempts as at creation.
    std::vector<QueueItemPtr> add_prepared(std::vector<QueueItem> items);
    void remove_ids(const std::vector<int>& ids);
    void move_up(const std::vector<int>& ids);
    void move_down(const std::vector<int>& ids);
    std::vector<QueueItemPtr> pending() const;
    // How many items are pending, counted up to at_most.
    std::size_t pending_count(std::size_t at_most) const;
    void retry_failed();
    // retry_failed for the given items only; returns how many were failed.
    int retry_ids(const std::vector<int>& ids);
    void clear();
    QueueItemPtr next_pending_in_order() const;
    // The first pending item, marked running with one more attempt, in one
    // step; nothing when none is pending.
    QueueItemPtr take_next_pending();

    std::vector<QueueItemPtr> items() const;
    QueueItemPtr find(int id) const;
    // A copy of the item's fields, read under the queue lock.
    QueueItem snapshot(const QueueItemPtr& item) const;
    // Copies of every item, in queue order, taken in one step.
    std::vector<QueueItem> snapshot_all() const;

    // Runs fn(item) under the queue lock, for reads and changes of its fields.
    // A function that takes the item by non-const reference counts as a change.
    template <typename Fn> auto with_item(const QueueItemPtr& item, Fn&& fn) const
    {
        if constexpr (std::is_invocable_v<Fn, const QueueItem&>) {
            std::lock_guard guard(m_lock);
            return fn(std::as_const(*item));
        } else {
            const ChangeNotice notice(*this);
            std::lock_guard guard(m_lock);
            return fn(*item);
        }
    }
    // Runs fn(items) under the queue lock, for reads only: no change is told.
    template <typename Fn> auto read_items(Fn&& fn) const
    {
        std::lock_guard guard(m_lock);
        return fn(std::as_const(m_items));
    }
    // Runs fn(items) under the queue lock. Items are shared pointers, so any
    // call may change their fields (not the list): each counts as a change.
    template <typename Fn> auto with_items(Fn&& fn) const
    {
        const ChangeNotice notice(*this);
        std::lock_guard guard(m_lock);
        return fn(std::as_const(m_items));
    }

    // Called after every change, on the thread that made it, outside the
    // queue lock. Added before the queue is shared between threads.
    void add_change_listener(std::function<void()> listener)
    {
        m_listeners.push_back(std::move(listener));
    }

    // The id the next created item will get (ids are program-wide).
    static int peek_next_id();

private:
    // Tells the listener once the change is done and the lock released.
    struct ChangeNotice {
        explicit ChangeNotice(const QueueManager& queue) : m_queue(queue) {}
        ~ChangeNotice() { m_queue.notify_changed(); }
        const QueueManager& m_queue;
    };
    void notify_changed() const
    {
        for (const auto& listener : m_listeners)
            listener();
    }

    std::vector<std::function<void()>> m_listeners;
    mutable std::mutex m_lock;
    std::vector<QueueItemPtr> m_items;
    // The same items by id, for find: an update names its item by id.
    std::unordered_map<int, QueueItemPtr> m_by_id;
    static std::atomic<int> s_ids;
};

} // namespace kestu

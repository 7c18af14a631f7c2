/*
 * Holds the ordered list of encode jobs and does every add, removal, move, retry and hand-out of
 * an item under one lock. Items enter as pending, take_next_pending marks the first of them
 * running, and the retry methods put failed ones back to pending. The list gives the order and a
 * map by id serves lookups, so adding, removing and clearing must change both together. Methods
 * that change the queue create a ChangeNotice before the lock guard: locals are destroyed in
 * reverse order, so the lock is free again when the listeners run and they may call back into the
 * queue.
 */
#include "queue/queue.h"

#include <algorithm>
#include <unordered_set>

namespace kestu {

// Starts at 1, so an item still carrying the default id 0 has not been numbered by a queue.
std::atomic<int> QueueManager::s_ids{1};

namespace {
// A selection can hold the whole of a long queue: looked up in constant time.
using IdSet = std::unordered_set<int>;

bool selected(const QueueItemPtr& item, const IdSet& ids)
{
    return ids.count(item->id) != 0;
}

// A failed item back to pending, as if new.
void reset_for_retry(QueueItem& item)
{
    item.status = ItemStatus::Pending;
    item.last_error.reset();
    item.last_output.clear();
    item.attempts = 0;
}

// The caller must hold the queue lock, since both the list and the status fields are read here.
QueueItemPtr first_pending(const std::vector<QueueItemPtr>& items)
{
    for (const QueueItemPtr& item : items) {
        if (item->status == ItemStatus::Pending)
            return item;
    }
    return nullptr;
}
} // namespace

QString status_text(ItemStatus status)
{
    switch (status) {
    case ItemStatus::Pending:
        return QStringLiteral("pending");
    case ItemStatus::Running:
        return QStringLiteral("running");
    case ItemStatus::Done:
        return QStringLiteral("done");
    case ItemStatus::Skipped:
        return QStringLiteral("skipped");
    case ItemStatus::Failed:
        return QStringLiteral("failed");
    }
    // Reached only by a value outside the enumerators. The switch has no default, so a compiler
    // can warn when a new status is not handled.
    return QStringLiteral("pending");
}

std::optional<ItemStatus> status_from_text(const QString& text)
{
    // Compares with status_text itself, so the two directions cannot drift apart. The match is
    // exact: "Done" names no status. A new status must be added to this list too.
    for (const ItemStatus status : {ItemStatus::Pending, ItemStatus::Running, ItemStatus::Done,
                                    ItemStatus::Skipped, ItemStatus::Failed}) {
        if (text == status_text(status))
            return status;
    }
    return std::nullopt;
}

int QueueManager::peek_next_id()
{
    // Only a glimpse: another thread may create an item and take this id right after the call.
    return s_ids.load();
}

QueueItemPtr QueueManager::add_file(const QString& src_path, const QString& dest_folder)
{
    const ChangeNotice notice(*this);
    auto item = std::make_shared<QueueItem>();
    item->id = s_ids.fetch_add(1);
    item->src_path = src_path;
    item->dest_folder = dest_folder;
    std::lock_guard guard(m_lock);
    m_items.push_back(item);
    m_by_id.emplace(item->id, item);
    return item;
}

std::vector<QueueItemPtr> QueueManager::add_files(const QStringList& paths,
                                                  const QString& dest_folder)
{
    std::vector<QueueItemPtr> added;
    for (const QString& path : paths)
        added.push_back(add_file(path, dest_folder));
    // Every path went through add_file with its own lock and its own notice, so 100 paths tell the
    // listeners 100 times. add_prepared does it with one.
    return added;
}

std::vector<QueueItemPtr> QueueManager::add_prepared(std::vector<QueueItem> items)
{
    const ChangeNotice notice(*this);
    std::vector<QueueItemPtr> added;
    added.reserve(items.size());
    for (QueueItem& prepared : items) {
        auto item = std::make_shared<QueueItem>(std::move(prepared));
        // Whatever id, status and attempts the prepared item came with are overwritten; its other
        // fields are kept.
        item->id = s_ids.fetch_add(1);
        item->status = ItemStatus::Pending;
        item->attempts = 0;
        added.push_back(std::move(item));
    }
    std::lock_guard guard(m_lock);
    m_items.insert(m_items.end(), added.begin(), added.end());
    for (const QueueItemPtr& item : added)
        m_by_id.emplace(item->id, item);
    return added;
}

void QueueManager::remove_ids(const std::vector<int>& id_list)
{
    const ChangeNotice notice(*this);
    const IdSet ids(id_list.begin(), id_list.end());
    std::lock_guard guard(m_lock);
    // Only the queue's own pointers go. Ids that are not in the queue match nothing and do no
    // harm.
    std::erase_if(m_items, [&ids](const QueueItemPtr& item) { return selected(item, ids); });
    for (const int id : id_list)
        m_by_id.erase(id);
}

void QueueManager::move_up(const std::vector<int>& id_list)
{
    const ChangeNotice notice(*this);
    const IdSet ids(id_list.begin(), id_list.end());
    std::lock_guard guard(m_lock);
    // Going from the front lets a selected block move as one: with C and D selected, A B C D
    // becomes A C B D and then A C D B. A selected item never passes another selected one, so a
    // block already at the top stays as it is.
    for (std::size_t p = 1; p < m_items.size(); ++p) {
        if (selected(m_items[p], ids) && !selected(m_items[p - 1], ids))
            std::swap(m_items[p], m_items[p - 1]);
    }
}

void QueueManager::move_down(const std::vector<int>& id_list)
{
    const ChangeNotice notice(*this);
    const IdSet ids(id_list.begin(), id_list.end());
    std::lock_guard guard(m_lock);
    // With an empty list, size() - 1 below would wrap round to a huge index.
    if (m_items.size() < 2)
        return;
    // The mirror of move_up, so it runs from the back: p starts at the last but one item and ends
    // at 0. With A and B selected, A B C D becomes A C B D and then C A B D.
    for (std::size_t p = m_items.size() - 1; p-- > 0;) {
        if (selected(m_items[p], ids) && !selected(m_items[p + 1], ids))
            std::swap(m_items[p], m_items[p + 1]);
    }
}

std::vector<QueueItemPtr> QueueManager::pending() const
{
    std::lock_guard guard(m_lock);
    std::vector<QueueItemPtr> result;
    for (const QueueItemPtr& item : m_items) {
        if (item->status == ItemStatus::Pending)
            result.push_back(item);
    }
    return result;
}

std::size_t QueueManager::pending_count(std::size_t at_most) const
{
    std::lock_guard guard(m_lock);
    std::size_t count = 0;
    for (auto it = m_items.begin(); it != m_items.end() && count < at_most; ++it) {
        if ((*it)->status == ItemStatus::Pending)
            ++count;
    }
    return count;
}

void QueueManager::retry_failed()
{
    const ChangeNotice notice(*this);
    std::lock_guard guard(m_lock);
    for (const QueueItemPtr& item : m_items) {
        if (item->status == ItemStatus::Failed)
            reset_for_retry(*item);
    }
}

int QueueManager::retry_ids(const std::vector<int>& id_list)
{
    const ChangeNotice notice(*this);
    const IdSet ids(id_list.begin(), id_list.end());
    std::lock_guard guard(m_lock);
    int count = 0;
    for (const QueueItemPtr& item : m_items) {
        if (item->status != ItemStatus::Failed || !selected(item, ids))
            continue;
        // Ids repeated in id_list collapse in the set, so an item is reset and counted once: {3,
        // 3, 9} with 3 failed and 9 done returns 1.
        reset_for_retry(*item);
        ++count;
    }
    return count;
}

void QueueManager::clear()
{
    const ChangeNotice notice(*this);
    std::lock_guard guard(m_lock);
    m_items.clear();
    m_by_id.clear();
}

QueueItemPtr QueueManager::take_next_pending()
{
    const ChangeNotice notice(*this);
    std::lock_guard guard(m_lock);
    const QueueItemPtr item = first_pending(m_items);
    if (item) {
        // Finding and marking share one lock, so two callers can never be given the same item.
        item->status = ItemStatus::Running;
        item->attempts += 1;
    }
    return item;
}

QueueItemPtr QueueManager::next_pending_in_order() const
{
    std::lock_guard guard(m_lock);
    return first_pending(m_items);
}

std::vector<QueueItemPtr> QueueManager::items() const
{
    std::lock_guard guard(m_lock);
    // Copies the pointers, not the items: the list stays steady for the caller, but fields must
    // still be read through with_item or snapshot.
    return m_items;
}

QueueItemPtr QueueManager::find(int id) const
{
    std::lock_guard guard(m_lock);
    const auto found = m_by_id.find(id);
    return found == m_by_id.end() ? nullptr : found->second;
}

QueueItem QueueManager::snapshot(const QueueItemPtr& item) const
{
    std::lock_guard guard(m_lock);
    return *item;
}

std::vector<QueueItem> QueueManager::snapshot_all() const
{
    std::lock_guard guard(m_lock);
    std::vector<QueueItem> copies;
    copies.reserve(m_items.size());
    for (const QueueItemPtr& item : m_items)
        copies.push_back(*item);
    return copies;
}

} // namespace kestu

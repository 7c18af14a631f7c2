#pragma once

#include <QByteArray>
#include <QString>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "queue/queue.h"

namespace kestu {

// An item as it is kept on disk between runs of the program.
struct SavedItem {
    QString src_path;
    QString dest_folder;
    ItemStatus status = ItemStatus::Pending;
    int attempts = 0;
    std::optional<QString> last_error;
    std::optional<SourceInfo> src_info;
    std::optional<EncodePlan> plan_info;

    bool operator==(const SavedItem&) const = default;
};

// File name of the saved queue in the per-user configuration folder.
inline const QString SAVED_QUEUE_FILE = QStringLiteral("saved_queue.json");

// What is kept of a queue item. A running item is kept as pending: its
// attempt never finished.
SavedItem saved_item_of(const QueueItem& item);
// Items left to do: pending (running included) and failed.
bool is_unfinished(const SavedItem& item);

// The saved queue as a JSON document: the items in queue order.
QByteArray saved_queue_json(const std::vector<SavedItem>& items);
// The items of such a document. Anything unreadable (not JSON, a member of
// the wrong kind, an item without a source) is passed over: a damaged file
// costs what is damaged, never the start of the program.
std::vector<SavedItem> parse_saved_queue(const QByteArray& json);

// Keeps the queue on disk: after a change it is written out a short moment
// later by a thread of its own, atomically (a new file renamed over the old
// one), so a crash or a kill loses at most that moment and never leaves a
// torn file. A burst of changes (a folder of thousands of files added) costs
// one write.
//
// The unfinished items read from the previous run stay in the file, after the
// queue's own items, until they are restored: a user who adds files first
// and restores later loses nothing.
class QueueStore {
public:
    QueueStore(QueueManager& queue, QString path,
               std::chrono::milliseconds delay = std::chrono::milliseconds(300));
    ~QueueStore(); // writes any change still waiting
    QueueStore(const QueueStore&) = delete;
    QueueStore& operator=(const QueueStore&) = delete;

    // Reads the unfinished items of the previous run; how many there are.
    // A kept queue that cannot be read is moved aside (".bad-DATE") rather
    // than overwritten; load_problem() then says so, for the Status Log.
    std::size_t load_previous();
    QString load_problem() const;
    std::size_t previous_count() const;
    // Hands over those items once; the next write leaves them out.
    std::vector<SavedItem> take_previous();
    // Puts items taken but not restored back among the kept ones.
    void give_back(std::vector<SavedItem> items);

    // Any thread: the queue has changed.
    void changed();
    // Writes now, on the calling thread; false when the file could not be
    // written.
    bool flush();
    // Told why a write failed (the file keeps the queue it last held), once
    // until a write succeeds again; on the thread that writes.
    void on_write_problem(std::function<void(const QString&)> told);

    const QString& path() const { return m_path; }
    // Files written so far.
    std::size_t write_count() const { return m_writes.load(); }

private:
    QString set_aside(const QString& why, bool& blocked);
    void writer_loop();
    bool write_now();

    QueueManager& m_queue;
    const QString m_path;
    const std::chrono::milliseconds m_delay;

    mutable std::mutex m_lock; // guards the fields below
    std::condition_variable m_wake;
    bool m_dirty = false;
    bool m_stopping = false;
    std::chrono::milliseconds m_last_write_cost{0};
    std::vector<SavedItem> m_previous;
    QString m_load_problem;
    // The file there is not ours to replace (not a plain file, or unreadable
    // and not movable aside).
    bool m_blocked = false;
    std::function<void(const QString&)> m_told;
    bool m_write_failing = false;

    std::mutex m_write_lock; // one write at a time
    std::atomic<std::size_t> m_writes{0};
    std::thread m_writer;
};

} // namespace kestu

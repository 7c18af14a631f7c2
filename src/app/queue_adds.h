#pragma once

#include <QString>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>

#include "queue/queue.h"

namespace kestu {

class FolderAdder;
class QueueStore;

// The ways items come into the queue: one source at a time as every add
// makes it, adds of files and folders in the background, and the queue kept
// from the last run of the program.
class QueueAdds {
public:
    using LineFn = std::function<void(const QString&)>;

    // log: Status Log lines (UI thread); debug: any thread.
    QueueAdds(QueueManager& queue, const EncodeSettings& settings, QString ffprobe_path, LineFn log,
              LineFn debug);
    ~QueueAdds();
    QueueAdds(const QueueAdds&) = delete;
    QueueAdds& operator=(const QueueAdds&) = delete;

    // One source into the queue, as every add does: the item, a plan snapshot
    // and, unless the caller probes it later, its quick source summary.
    QueueItemPtr add_item(const QString& path, const QString& dest_folder, bool probe_now = true);
    // Fills the item's quick source summary: probed outside the queue lock,
    // stored under it. Any thread.
    void probe_item(const QueueItemPtr& item);

    // Adds in the background; UI thread, after start-up.
    FolderAdder& adder();
    // Whether an add is running or waiting; any thread.
    bool adding() const;

    // ---- the queue kept between runs
    // Keeps the queue in this file from now on, a moment after each change,
    // and reads what the last run left there (said in the Status Log).
    void keep_in(const QString& path, std::chrono::milliseconds delay);
    // Unfinished items kept from the previous run and not yet restored.
    std::size_t last_queue_count() const;
    // "Restore Last Queue": appends those items to the queue, each with its
    // destination, status, attempts and plan (an item that was running comes
    // back pending), in the background as an add is made (progress, Cancel,
    // the add's file rules); rows come from the add's listener.
    void restore_last_queue();
    // Writes the kept queue now.
    void flush();
    // Write problems of the kept queue go unsaid from here on (at shutdown).
    void stop_reporting();

private:
    QueueManager& m_queue;
    const EncodeSettings& m_settings;
    QString m_ffprobe_path;
    LineFn m_log;
    LineFn m_debug;
    // Goes before the queue it fills; shared only for its deleter, so that
    // this header needs no complete type.
    std::shared_ptr<FolderAdder> m_adder;
    // The same, for the worker's look at it while the UI thread creates it.
    std::atomic<FolderAdder*> m_adder_seen{nullptr};
    std::unique_ptr<QueueStore> m_store;
};

} // namespace kestu

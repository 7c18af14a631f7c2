#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

#include "base/settings.h"
#include "queue/folder_walk.h"
#include "queue/queue.h"

namespace kestu {

// One add command: files and folders in the order the user gave them.
struct AddRequest {
    QStringList paths;
    // Folders are walked with these; files picked one by one only need a video name.
    SkipWords words;
    // Whether the closing line is the folder add's "➕ Added N file(s) from folder.".
    bool from_folder = false;
    QString dest_folder;
    EncodePlan plan;
    // A restore of kept items instead of a walk: each is added as it was
    // kept (status, attempts, plan, description) when it is still a
    // readable file with a video name and not queued already; no probe.
    std::vector<QueueItem> restore;
    // Given the kept items a cancelled restore did not add, so that they
    // stay kept; on the window's thread.
    std::function<void(std::vector<QueueItem>)> give_back;
};

// What a front end shows of the adds. Called on the adder's thread.
class AddListener {
public:
    virtual ~AddListener() = default;
    // Items just appended to the queue, in queue order.
    virtual void items_added(const std::vector<QueueItemPtr>& items) = 0;
    // n of N added; total is -1 while folders are still being walked.
    virtual void add_progress(int added, int total) = 0;
    // No add is running or waiting any more.
    virtual void adds_idle() = 0;
};

// Adds files and folder trees to the queue without holding up its thread:
// the walk and the probes run on worker threads, several probes at once, and
// each item is appended, probed, in walk order (an item waits for the ones
// before it). Adds asked for while one runs wait their turn. A path already
// queued and not done is not queued again.
//
// Lives on the thread that creates it (the UI thread in the window), where
// the queue is changed, the listener called and the log lines written.
class FolderAdder : public QObject {
public:
    using LogFn = std::function<void(const QString&)>;

    // log: Status Log lines, on this object's thread. debug: probe
    // diagnostics, from any thread.
    FolderAdder(QueueManager& queue, QString ffprobe_path, LogFn log, LogFn debug,
                QObject* parent = nullptr);
    // Cancels whatever runs and waits for its threads (a probe in flight ends first).
    ~FolderAdder() override;

    void set_listener(AddListener* listener) { m_listener = listener; }
    void set_probe_threads(int count) { m_probe_threads = count; }
    int probe_threads() const { return m_probe_threads; }

    void add(AddRequest request);
    // Stops the running add and drops the waiting ones; what is queued stays.
    void cancel();
    // Whether an add is running or waiting; any thread.
    bool busy() const { return m_busy.load(); }

    // About twice the cores, at most 8: a probe on a network share waits on
    // the file's first reads as much as it computes.
    static int default_probe_threads();

private:
    struct Job;
    void start_next();
    void run_job(const std::shared_ptr<Job>& job);
    void check_restore(const std::shared_ptr<Job>& job);
    void deliver_restore(const std::shared_ptr<Job>& job);
    void finish_restore(const std::shared_ptr<Job>& job);
    void on_walked(const std::shared_ptr<Job>& job);
    void deliver(const std::shared_ptr<Job>& job);
    void on_finished(const std::shared_ptr<Job>& job);

    QueueManager& m_queue;
    QString m_ffprobe;
    LogFn m_log;
    LogFn m_debug;
    AddListener* m_listener = nullptr;
    int m_probe_threads = default_probe_threads();
    std::deque<AddRequest> m_waiting;
    std::shared_ptr<Job> m_current;
    std::atomic<bool> m_busy{false};
};

// Whether two paths name the same source, as far as queueing twice goes.
QString same_source_key(const QString& path);

} // namespace kestu

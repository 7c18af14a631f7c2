#pragma once

#include <QString>

#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "app/widget_updates.h"

namespace kestu {

// Lets a slow step that only ends in widget updates (the History record of a
// finished item, with its probes) run beside the work that follows it,
// without moving a single update out of its place: while the step runs, the
// updates of the thread that started it are held, and they are delivered
// right after the step's own, in the order issued. Updates from any other
// thread go straight through.
class OrderedUpdates : public WidgetUpdates {
public:
    explicit OrderedUpdates(WidgetUpdates& target) : m_target(target) {}
    ~OrderedUpdates() override;
    OrderedUpdates(const OrderedUpdates&) = delete;
    OrderedUpdates& operator=(const OrderedUpdates&) = delete;

    // Runs job on a thread of its own; a step started earlier is waited for
    // first. The job must not throw.
    void run_ahead(std::function<void()> job);
    // Waits until the step started by run_ahead has ended and everything held
    // behind it has been delivered.
    void settle();

    void log(const QString& message) override;
    void log_without_scroll(const QString& message) override;
    void debug(const QString& message) override;
    void set_current_file(const QString& text) override;
    void set_file_progress(double percent) override;
    void set_file_progress_text(const QString& text) override;
    void set_total_progress(int percent, const QString& text) override;
    void append_history(const QString& text) override;
    void set_stats_text(const QString& text) override;
    void refresh_item(const QueueItemPtr& item) override;
    void set_run_status(const RunStatus& status) override;
    // Blocks, so it cannot be held: the step is waited for instead.
    void show_warning_and_wait(const QString& title, const QString& text) override;

private:
    template <typename Fn> void deliver(Fn&& fn);
    void release();

    WidgetUpdates& m_target;
    std::mutex m_lock;
    bool m_holding = false;
    std::thread::id m_held_thread;
    std::vector<std::function<void()>> m_held;
    std::future<void> m_step;
};

} // namespace kestu

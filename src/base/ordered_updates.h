#pragma once

#include <QString>

#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "base/widget_updates.h"

namespace kestu {

// Lets a slow step that only ends in widget updates (the History record of a
// finished item, with its probes) run beside the work that follows it,
// without moving a single update out of its place: while the step runs, the
// updates of the thread that started it are held, and they are delivered
// right after the step's own, in the order posted. Updates from any other
// thread go straight through.
class OrderedUpdates : public ForwardingUpdates {
public:
    explicit OrderedUpdates(WidgetUpdates& target) : ForwardingUpdates(target) {}
    ~OrderedUpdates() override;
    OrderedUpdates(const OrderedUpdates&) = delete;
    OrderedUpdates& operator=(const OrderedUpdates&) = delete;

    // Runs job on a thread of its own; a step started earlier is waited for
    // first. The job must not throw.
    void run_ahead(std::function<void()> job);
    // Waits until the step started by run_ahead has ended and everything held
    // behind it has been delivered.
    void settle();

    void post(Update update) override;
    // Blocks, so it cannot be held: the step is waited for instead.
    void show_warning_and_wait(const QString& title, const QString& text) override;

private:
    void release();

    std::mutex m_lock;
    bool m_holding = false;
    std::thread::id m_held_thread;
    std::vector<Update> m_held;
    std::future<void> m_step;
};

} // namespace kestu

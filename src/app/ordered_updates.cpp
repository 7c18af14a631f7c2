/*
 * Forwards widget updates to m_target, queueing those of one thread while a background step runs.
 * run_ahead() marks the calling thread as held and starts the job; updates the job sends from its
 * own thread are passed on at once by deliver(). When the job returns, release() replays the queue
 * and lifts the hold. m_lock guards the hold flag, the held thread's id and the queue.
 */
#include "app/ordered_updates.h"

namespace kestu {

OrderedUpdates::~OrderedUpdates()
{
    settle();
}

void OrderedUpdates::run_ahead(std::function<void()> job)
{
    // There is one hold and one queue, so an earlier step must be finished before they are reused.
    settle();
    {
        std::lock_guard guard(m_lock);
        // Set before the thread starts: a short job could otherwise reach release() first, and the
        // hold would then outlast it.
        m_holding = true;
        m_held_thread = std::this_thread::get_id();
    }
    m_step = std::async(std::launch::async, [this, job = std::move(job)] {
        job();
        release();
    });
}

void OrderedUpdates::settle()
{
    // get() leaves the future invalid, so a second settle() returns at once.
    if (m_step.valid())
        m_step.get();
}

void OrderedUpdates::release()
{
    // Delivered under the lock: a held thread's next update waits here, so it
    // cannot overtake the ones it issued before.
    std::lock_guard guard(m_lock);
    // m_lock is not recursive, so m_target must not send updates back through this object from
    // these calls.
    for (const std::function<void()>& call : m_held)
        call();
    m_held.clear();
    m_holding = false;
}

template <typename Fn> void OrderedUpdates::deliver(Fn&& fn)
{
    {
        std::lock_guard guard(m_lock);
        if (m_holding && std::this_thread::get_id() == m_held_thread) {
            m_held.emplace_back(std::forward<Fn>(fn));
            return;
        }
    }
    fn();
}

void OrderedUpdates::log(const QString& message)
{
    deliver([this, message] { m_target.log(message); });
}

void OrderedUpdates::log_without_scroll(const QString& message)
{
    deliver([this, message] { m_target.log_without_scroll(message); });
}

void OrderedUpdates::debug(const QString& message)
{
    deliver([this, message] { m_target.debug(message); });
}

void OrderedUpdates::set_current_file(const QString& text)
{
    deliver([this, text] { m_target.set_current_file(text); });
}

void OrderedUpdates::set_file_progress(double percent)
{
    deliver([this, percent] { m_target.set_file_progress(percent); });
}

void OrderedUpdates::set_file_progress_text(const QString& text)
{
    deliver([this, text] { m_target.set_file_progress_text(text); });
}

void OrderedUpdates::set_total_progress(int percent, const QString& text)
{
    deliver([this, percent, text] { m_target.set_total_progress(percent, text); });
}

void OrderedUpdates::append_history(const QString& text)
{
    deliver([this, text] { m_target.append_history(text); });
}

void OrderedUpdates::set_stats_text(const QString& text)
{
    deliver([this, text] { m_target.set_stats_text(text); });
}

void OrderedUpdates::refresh_item(const QueueItemPtr& item)
{
    deliver([this, item] { m_target.refresh_item(item); });
}

void OrderedUpdates::set_run_status(const RunStatus& status)
{
    deliver([this, status] { m_target.set_run_status(status); });
}

void OrderedUpdates::show_warning_and_wait(const QString& title, const QString& text)
{
    bool held_thread = false;
    {
        std::lock_guard guard(m_lock);
        held_thread = m_holding && std::this_thread::get_id() == m_held_thread;
    }
    // The lock is already let go here: release() needs it to end the step, so waiting under it
    // would deadlock.
    if (held_thread)
        settle();
    m_target.show_warning_and_wait(title, text);
}

} // namespace kestu

/*
 * Runs one step at a time on its own thread while updates from the thread that started it collect
 * in m_held. The step ends by calling release, which posts them to the target and stops the
 * holding.
 */
#include "base/ordered_updates.h"

namespace kestu {

OrderedUpdates::~OrderedUpdates()
{
    settle();
}

void OrderedUpdates::run_ahead(std::function<void()> job)
{
    settle();
    {
        // Set before the step starts: a quick job could otherwise release first and leave the
        // holding on for good.
        std::lock_guard guard(m_lock);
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
    if (m_step.valid())
        m_step.get();
}

void OrderedUpdates::release()
{
    // Delivered under the lock: a held thread's next update waits here, so it
    // cannot overtake the ones it issued before.
    std::lock_guard guard(m_lock);
    for (Update& update : m_held)
        target().post(std::move(update));
    m_held.clear();
    m_holding = false;
}

void OrderedUpdates::post(Update update)
{
    {
        std::lock_guard guard(m_lock);
        if (m_holding && std::this_thread::get_id() == m_held_thread) {
            m_held.push_back(std::move(update));
            return;
        }
    }
    target().post(std::move(update));
}

void OrderedUpdates::show_warning_and_wait(const QString& title, const QString& text)
{
    bool held_thread = false;
    {
        std::lock_guard guard(m_lock);
        held_thread = m_holding && std::this_thread::get_id() == m_held_thread;
    }
    // The lock is already given up here, because the step needs it in release before settle can
    // return.
    if (held_thread)
        settle();
    target().show_warning_and_wait(title, text);
}

} // namespace kestu

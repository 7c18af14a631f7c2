#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace kestu {

// Run flags: written by the UI thread's commands, read by the worker. Every
// change wakes whatever the worker waits on (a pause, the per-file delay,
// items still being added), so no wait ever sleeps past a command.
class RunControl {
public:
    std::atomic<bool> paused{false};
    std::atomic<bool> stopping{false};
    std::atomic<bool> force_stopping{false};
    // Set once, when the program ends while a worker runs: every wait of the
    // worker ends and the running tool is killed, so the worker can be
    // joined. Not one of the user's run flags.
    std::atomic<bool> shutting_down{false};

    void set_paused(bool value) { set(paused, value); }
    void set_stopping(bool value) { set(stopping, value); }
    void set_force_stopping(bool value) { set(force_stopping, value); }
    void shut_down()
    {
        set(shutting_down, true);
        set(force_stopping, true);
    }
    // Wakes the waits so that they look at their condition again (something
    // outside the flags changed, such as the queue).
    void wake()
    {
        {
            const std::lock_guard guard(m_lock);
        }
        m_changed.notify_all();
    }

    // Returns once the run is not paused, or the program ends.
    void wait_while_paused() const
    {
        std::unique_lock lock(m_lock);
        m_changed.wait(lock, [this] { return !paused || shutting_down; });
    }
    // Waits that long, cut short by a force stop or the program's end.
    void wait_for(std::chrono::milliseconds duration) const
    {
        std::unique_lock lock(m_lock);
        m_changed.wait_for(lock, duration,
                           [this] { return shutting_down.load() || force_stopping.load(); });
    }
    // Waits until done() holds, a flag changes or wake() is called, or at
    // most `longest`; done() is called with the run's lock held.
    template <typename Done> void wait_until(Done done, std::chrono::milliseconds longest) const
    {
        std::unique_lock lock(m_lock);
        if (done() || shutting_down)
            return;
        m_changed.wait_for(lock, longest);
    }

private:
    void set(std::atomic<bool>& flag, bool value)
    {
        {
            const std::lock_guard guard(m_lock);
            flag = value;
        }
        m_changed.notify_all();
    }

    mutable std::mutex m_lock;
    mutable std::condition_variable m_changed;
};

} // namespace kestu

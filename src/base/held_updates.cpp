#include "base/held_updates.h"

namespace kestu {

void HeldUpdates::release()
{
    // Delivered under the lock: a line issued meanwhile must wait behind
    // the ones held before it.
    const std::lock_guard guard(m_lock);
    if (!m_held)
        return;
    for (const std::function<void()>& call : m_waiting)
        call();
    m_waiting.clear();
    if (m_file)
        target().set_current_file(*m_file);
    if (m_percent)
        target().set_file_progress(*m_percent);
    if (m_percent_text)
        target().set_file_progress_text(*m_percent_text);
    m_held = false;
}

void HeldUpdates::deliver(std::function<void()> call)
{
    const std::lock_guard guard(m_lock);
    if (m_held)
        m_waiting.push_back(std::move(call));
    else
        call();
}

void HeldUpdates::set_current_file(const QString& text)
{
    const std::lock_guard guard(m_lock);
    if (m_held) {
        m_file = text;
        m_percent.reset();
        m_percent_text.reset();
    } else {
        target().set_current_file(text);
    }
}

void HeldUpdates::set_file_progress(double percent)
{
    const std::lock_guard guard(m_lock);
    if (m_held)
        m_percent = percent;
    else
        target().set_file_progress(percent);
}

void HeldUpdates::set_file_progress_text(const QString& text)
{
    const std::lock_guard guard(m_lock);
    if (m_held)
        m_percent_text = text;
    else
        target().set_file_progress_text(text);
}

void HeldUpdates::set_total_progress(int percent, const QString& text)
{
    target().set_total_progress(percent, text);
}

void HeldUpdates::set_stats_text(const QString& text)
{
    target().set_stats_text(text);
}

void HeldUpdates::refresh_item(const QueueItemPtr& item)
{
    target().refresh_item(item);
}

void HeldUpdates::set_run_status(const RunStatus& status)
{
    target().set_run_status(status);
}

void HeldUpdates::show_warning_and_wait(const QString& title, const QString& text)
{
    target().show_warning_and_wait(title, text);
}

} // namespace kestu

/*
 * Turns each widget update into a closure that repeats the same call on m_target, and hands it to
 * deliver, where the subclass decides when and on which thread it runs. Arguments are captured by
 * value, because the caller's references may be gone by the time a delayed call runs. The closures
 * reach the target through this, so both this object and the target must outlive every call still
 * waiting.
 */
#include "base/forwarding_updates.h"

namespace kestu {

void ForwardingUpdates::log(const QString& message)
{
    deliver([this, message] { m_target.log(message); });
}

void ForwardingUpdates::log_without_scroll(const QString& message)
{
    deliver([this, message] { m_target.log_without_scroll(message); });
}

void ForwardingUpdates::debug(const QString& message)
{
    deliver([this, message] { m_target.debug(message); });
}

void ForwardingUpdates::set_current_file(const QString& text)
{
    deliver([this, text] { m_target.set_current_file(text); });
}

void ForwardingUpdates::set_file_progress(double percent)
{
    deliver([this, percent] { m_target.set_file_progress(percent); });
}

void ForwardingUpdates::set_file_progress_text(const QString& text)
{
    deliver([this, text] { m_target.set_file_progress_text(text); });
}

void ForwardingUpdates::set_total_progress(int percent, const QString& text)
{
    // Number and text travel in one call, so neither can be delayed without the other.
    deliver([this, percent, text] { m_target.set_total_progress(percent, text); });
}

void ForwardingUpdates::append_history(const QString& text)
{
    deliver([this, text] { m_target.append_history(text); });
}

void ForwardingUpdates::set_stats_text(const QString& text)
{
    deliver([this, text] { m_target.set_stats_text(text); });
}

void ForwardingUpdates::refresh_item(const QueueItemPtr& item)
{
    deliver([this, item] { m_target.refresh_item(item); });
}

void ForwardingUpdates::set_run_status(const RunStatus& status)
{
    deliver([this, status] { m_target.set_run_status(status); });
}

} // namespace kestu

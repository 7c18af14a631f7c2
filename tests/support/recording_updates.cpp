/*
 * Stores widget updates as plain kind and text pairs, with run statuses in a list of their own, so
 * that tests can compare them or wait for them. Updates enter through post() or the warning call,
 * are appended under one lock and then wake the waiting calls, which check the whole stored list
 * again. The waits for a log line, the end of a run or tool progress are all wait_for() with a
 * fixed predicate.
 */
#include "support/recording_updates.h"

#include <algorithm>

namespace kestu::test {

void RecordingUpdates::record(const char* kind, const QString& text)
{
    {
        std::lock_guard guard(m_lock);
        m_events.push_back({QString::fromLatin1(kind), text});
    }
    // Notified after the lock is released, so that a woken waiter can take it at once.
    m_changed.notify_all();
}

void RecordingUpdates::post(Update update)
{
    std::visit(Overloaded{
                   [this](const LogLine& line) {
                       record(line.scroll ? "log" : "log_noscroll", line.text);
                   },
                   [this](const DebugLine& line) { record("debug", line.text); },
                   [this](const CurrentFileText& file) { record("current_file", file.text); },
                   [this](const FilePercent& file) {
                       // One fixed decimal, so 42 is recorded as "42.0" and tests can compare
                       // exact text.
                       record("file_progress", QString::number(file.percent, 'f', 1));
                   },
                   [this](const FilePercentText& file) { record("file_progress_text", file.text); },
                   [this](const TotalProgress& total) {
                       record("total_progress",
                              QStringLiteral("%1|%2").arg(total.percent).arg(total.text));
                   },
                   [this](const HistoryText& history) { record("history", history.text); },
                   [this](const StatsText& stats) { record("stats", stats.text); },
                   [this](const ItemChanged& item) { record("refresh", QString::number(item.id)); },
                   [this](const RunStatusChanged& status) { record_status(status.status); },
               },
               update);
}

// Wakes the same condition variable as record(), so event waiters also wake here and simply check
// again.
void RecordingUpdates::record_status(const RunStatus& status)
{
    {
        std::lock_guard guard(m_lock);
        m_statuses.push_back(status);
    }
    m_changed.notify_all();
}

std::vector<RunStatus> RecordingUpdates::statuses() const
{
    std::lock_guard guard(m_lock);
    return m_statuses;
}

std::vector<UpdateEvent> RecordingUpdates::events() const
{
    std::lock_guard guard(m_lock);
    return m_events;
}

QStringList RecordingUpdates::texts(const QString& kind) const
{
    std::lock_guard guard(m_lock);
    QStringList result;
    for (const UpdateEvent& event : m_events) {
        if (event.kind == kind)
            result << event.text;
    }
    return result;
}

QString RecordingUpdates::history() const
{
    return texts(QStringLiteral("history")).join(QString());
}

// The waits look at everything stored, not just at what is new. Clear between two runs, or the end
// line of the first will satisfy the wait for the second.
void RecordingUpdates::clear()
{
    std::lock_guard guard(m_lock);
    m_events.clear();
    m_statuses.clear();
}

bool RecordingUpdates::wait_for(const std::function<bool(const std::vector<UpdateEvent>&)>& pred,
                                std::chrono::milliseconds timeout)
{
    std::unique_lock guard(m_lock);
    // pred runs with m_lock held, so it must use the list it is given; calling events() or texts()
    // from it would lock the same mutex twice.
    return m_changed.wait_for(guard, timeout, [&] { return pred(m_events); });
}

bool RecordingUpdates::wait_for_status(const std::function<bool(const RunStatus&)>& pred,
                                       std::chrono::milliseconds timeout)
{
    std::unique_lock guard(m_lock);
    // Any stored status may match, even one that a later status has replaced.
    return m_changed.wait_for(
        guard, timeout, [&] { return std::any_of(m_statuses.begin(), m_statuses.end(), pred); });
}

bool RecordingUpdates::wait_for_run_end(std::chrono::milliseconds timeout)
{
    static const QStringList ENDS{QStringLiteral("🎉 Queue finished."),
                                  QStringLiteral("🛑 Queue stopped."),
                                  QStringLiteral("💥 Queue stopped at once.")};
    return wait_for(
        [](const std::vector<UpdateEvent>& events) {
            for (const UpdateEvent& event : events) {
                // The text must equal one of the end lines in full, and only lines of kind "log"
                // count, not "log_noscroll".
                if (event.kind == QLatin1String("log") && ENDS.contains(event.text))
                    return true;
            }
            return false;
        },
        timeout);
}

bool RecordingUpdates::wait_for_log(const QString& text, std::chrono::milliseconds timeout)
{
    return wait_for(
        [&text](const std::vector<UpdateEvent>& events) {
            for (const UpdateEvent& event : events) {
                if (event.kind == QLatin1String("log") && event.text == text)
                    return true;
            }
            return false;
        },
        timeout);
}

bool RecordingUpdates::wait_for_tool_progress(std::chrono::milliseconds timeout)
{
    return wait_for(
        [](const std::vector<UpdateEvent>& events) {
            for (const UpdateEvent& event : events) {
                // Matches times below one second: "time=00:00:00.52" counts, "time=00:00:01.04"
                // does not.
                if (event.kind == QLatin1String("debug")
                    && event.text.contains(QLatin1String("time=00:00:00.")))
                    return true;
            }
            return false;
        },
        timeout);
}

} // namespace kestu::test

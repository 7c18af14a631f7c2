#pragma once

#include <QString>
#include <QStringList>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <vector>

#include "base/widget_updates.h"
#include "queue/queue.h"

namespace kestu::test {

// One recorded widget update: its kind ("log", "debug", "history", ...) and
// its text; numbers are recorded as their text.
struct UpdateEvent {
    QString kind;
    QString text;
    bool operator==(const UpdateEvent&) const = default;
};

// Records every widget update in the order issued, from any thread.
class RecordingUpdates : public WidgetUpdates {
public:
    void log(const QString& message) override { record("log", message); }
    void log_without_scroll(const QString& message) override { record("log_noscroll", message); }
    void debug(const QString& message) override { record("debug", message); }
    void set_current_file(const QString& text) override { record("current_file", text); }
    void set_file_progress(double percent) override
    {
        record("file_progress", QString::number(percent, 'f', 1));
    }
    void set_file_progress_text(const QString& text) override
    {
        record("file_progress_text", text);
    }
    void set_total_progress(int percent, const QString& text) override
    {
        record("total_progress", QStringLiteral("%1|%2").arg(percent).arg(text));
    }
    void append_history(const QString& text) override { record("history", text); }
    void set_stats_text(const QString& text) override { record("stats", text); }
    void refresh_item(const QueueItemPtr& item) override
    {
        record("refresh", QString::number(item ? item->id : -1));
    }
    void show_warning_and_wait(const QString& title, const QString& text) override
    {
        record("warning", title + u'|' + text);
    }
    // Kept apart from the events: a status snapshot is not a line of any
    // pane, and sequences of pane updates stay comparable without it.
    void set_run_status(const RunStatus& status) override;

    std::vector<UpdateEvent> events() const;
    // Texts of the events of one kind, in order.
    QStringList texts(const QString& kind) const;
    std::vector<RunStatus> statuses() const;
    // All History text appended so far, joined.
    QString history() const;
    void clear();

    // Waits until pred(events) holds; false on time-out.
    bool wait_for(const std::function<bool(const std::vector<UpdateEvent>&)>& pred,
                  std::chrono::milliseconds timeout = std::chrono::seconds(60));
    // Waits until a recorded run status satisfies pred.
    bool wait_for_status(const std::function<bool(const RunStatus&)>& pred,
                         std::chrono::milliseconds timeout = std::chrono::seconds(60));
    // Waits until a log line equal to text has been recorded.
    // Waits for the line that ends a run: finished, or stopped.
    bool wait_for_run_end(std::chrono::milliseconds timeout = std::chrono::minutes(4));
    bool wait_for_log(const QString& text,
                      std::chrono::milliseconds timeout = std::chrono::seconds(60));

private:
    void record(const char* kind, const QString& text);

    mutable std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<UpdateEvent> m_events;
    std::vector<RunStatus> m_statuses;
};

} // namespace kestu::test

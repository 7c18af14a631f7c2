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
    // Each update as its kind and text: "log", "log_noscroll", "debug",
    // "current_file", "file_progress" (one decimal), "file_progress_text",
    // "total_progress" ("percent|text"), "history", "stats", "refresh" (the
    // item's id). A run status is kept apart from the events: it is not a
    // line of any pane, and sequences of pane updates stay comparable
    // without it.
    void post(Update update) override;
    void show_warning_and_wait(const QString& title, const QString& text) override
    {
        record("warning", title + u'|' + text);
    }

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
    // Waits for the line that ends a run: finished, or stopped.
    bool wait_for_run_end(std::chrono::milliseconds timeout = std::chrono::minutes(4));
    // Waits until a log line equal to text has been recorded.
    bool wait_for_log(const QString& text,
                      std::chrono::milliseconds timeout = std::chrono::seconds(60));
    // Waits until ffmpeg has written a progress line of its first second to
    // the Debug Log: the encode is under way.
    bool wait_for_tool_progress(std::chrono::milliseconds timeout = std::chrono::seconds(60));

private:
    void record(const char* kind, const QString& text);
    void record_status(const RunStatus& status);

    mutable std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<UpdateEvent> m_events;
    std::vector<RunStatus> m_statuses;
};

} // namespace kestu::test

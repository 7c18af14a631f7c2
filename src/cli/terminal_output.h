#pragma once

#include <QDateTime>
#include <QString>

#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <utility>

#include "base/widget_updates.h"
#include "queue/queue.h"

namespace kestu::cli {

// The command line's presentation of a run: Status Log and History lines and,
// with -v, Debug Log lines on one stream (standard error); on a terminal one
// progress line redrawn in place below them, elsewhere a plain progress line
// at every quarter of a file. Any thread may call it; lines keep their order.
class TerminalOutput : public WidgetUpdates {
public:
    TerminalOutput(std::FILE* stream, bool interactive, bool verbose);
    // The queue whose items are timed; set once, before the run.
    void set_queue(QueueManager& queue) { m_queue = &queue; }

    void post(Update update) override;
    void show_warning_and_wait(const QString& title, const QString& text) override;

    // Called on the worker thread once the run has ended.
    void on_finished(std::function<void()> callback) { m_on_finished = std::move(callback); }
    // Called, on the thread that reports it, each time an item ends (done,
    // skipped or failed for good); set before the run.
    void on_item_ended(std::function<void()> callback) { m_on_item_ended = std::move(callback); }

    // Wall time the item spent running, over all its attempts.
    double seconds_of(int item_id) const;
    // When the item's first attempt started and its last one ended (UTC);
    // invalid times for what has not happened.
    std::pair<QDateTime, QDateTime> times_of(int item_id) const;
    // The last Progress pane text; empty before the first.
    QString stats_text() const;
    // Removes the progress line, if one is drawn.
    void clear_progress();

private:
    using Clock = std::chrono::steady_clock;

    void apply(const LogLine& line);
    void apply(const DebugLine& line);
    void apply(const CurrentFileText& file);
    void apply(const FilePercent& percent);
    void apply(const FilePercentText&) {}
    void apply(const TotalProgress& total);
    void apply(const HistoryText& history);
    void apply(const StatsText& stats);
    void apply(const ItemChanged& item);
    void apply(const RunStatusChanged& status);

    // All below run with m_lock held.
    void write_line(const QString& text);
    void write_raw(const QString& text);
    void erase_progress_line();
    void draw_progress(bool force);
    QString progress_text() const;

    mutable std::mutex m_lock;
    QueueManager* m_queue = nullptr;
    std::FILE* m_stream;
    bool m_interactive;
    bool m_verbose;
    std::function<void()> m_on_finished;
    std::function<void()> m_on_item_ended;

    double m_file_percent = 0.0;
    QString m_total_text;
    RunStatus m_status;
    QString m_stats_text;
    bool m_progress_shown = false;
    Clock::time_point m_last_draw{};
    int m_last_quarter = -1;

    struct Timing {
        std::optional<Clock::time_point> running_since;
        double seconds = 0.0;
        QDateTime started;
        QDateTime ended;
    };
    std::map<int, Timing> m_timings;
};

} // namespace kestu::cli

#pragma once

#include <QString>

#include <memory>

#include "base/run_status.h"

namespace kestu {

struct QueueItem;
using QueueItemPtr = std::shared_ptr<QueueItem>;

// Everything the background work may change in the window. The window's
// implementation applies each call on the UI thread, in the order issued;
// tests record the calls instead.
class WidgetUpdates {
public:
    virtual ~WidgetUpdates() = default;

    // Status Log: the message and a line break at the end, scrolled to the end.
    virtual void log(const QString& message) = 0;
    // Status Log line appended without moving the view.
    virtual void log_without_scroll(const QString& message) = 0;
    // Debug Log pane only; standard output is the application's job.
    virtual void debug(const QString& message) = 0;
    virtual void set_current_file(const QString& text) = 0;
    // Per-file bar (0 to 100) and its percent label, set independently.
    virtual void set_file_progress(double percent) = 0;
    virtual void set_file_progress_text(const QString& text) = 0;
    // Total bar and its label, always set together.
    virtual void set_total_progress(int percent, const QString& text) = 0;
    // Raw text appended at the end of the History pane.
    virtual void append_history(const QString& text) = 0;
    // Replaces the whole Progress pane text.
    virtual void set_stats_text(const QString& text) = 0;
    // Rewrites the item's queue row, if it still has one.
    virtual void refresh_item(const QueueItemPtr& item) = 0;
    // Speed, time left and counts of the run; a Finished status ends the run.
    virtual void set_run_status(const RunStatus& status) = 0;
    // Modal warning box; returns once the user has closed it.
    virtual void show_warning_and_wait(const QString& title, const QString& text) = 0;
    // The program is ending: whatever is still on its way to the window is
    // dropped, and a warning box not yet shown returns at once, so a worker
    // waiting for one can be joined.
    virtual void end_delivery() {}
};

} // namespace kestu

#pragma once

#include <QString>

#include <variant>

#include "base/run_status.h"

namespace kestu {

// ---- what the background work may change in the window, one value each

// A Status Log line: the message and a line break at the end, the view
// scrolled to the end unless `scroll` is off.
struct LogLine {
    QString text;
    bool scroll = true;
};
// A Debug Log line, for the pane only; standard output is the application's
// job.
struct DebugLine {
    QString text;
};
// The current-file label.
struct CurrentFileText {
    QString text;
};
// The per-file bar (0 to 100) and its percent label, set independently.
struct FilePercent {
    double percent = 0.0;
};
struct FilePercentText {
    QString text;
};
// The total bar and its label, always set together.
struct TotalProgress {
    int percent = 0;
    QString text;
};
// Raw text appended at the end of the History pane.
struct HistoryText {
    QString text;
};
// The whole Progress pane text, replaced.
struct StatsText {
    QString text;
};
// The queue item of this id has changed: its row is rewritten, if it still
// has one.
struct ItemChanged {
    int id = 0;
};
// Speed, time left and counts of the run; a Finished status ends the run.
struct RunStatusChanged {
    RunStatus status;
};

using Update = std::variant<LogLine, DebugLine, CurrentFileText, FilePercent, FilePercentText,
                            TotalProgress, HistoryText, StatsText, ItemChanged, RunStatusChanged>;

// The port through which the background work updates the window. The
// window's implementation applies each update on the UI thread, in the order
// posted; the command line prints them; tests record them. Classes that pass
// updates on (to another thread, held back for a while) override post alone.
class WidgetUpdates {
public:
    virtual ~WidgetUpdates() = default;

    virtual void post(Update update) = 0;
    // Modal warning box; returns once the user has closed it. It cannot wait
    // in line like the updates, so it is a call of its own.
    virtual void show_warning_and_wait(const QString& title, const QString& text) = 0;
    // The program is ending: whatever is still on its way to the window is
    // dropped, and a warning box not yet shown returns at once, so a worker
    // waiting for one can be joined.
    virtual void end_delivery() {}

    // ---- shorthands for posting
    void log(const QString& message) { post(LogLine{message, true}); }
    // Status Log line appended without moving the view.
    void log_without_scroll(const QString& message) { post(LogLine{message, false}); }
    void debug(const QString& message) { post(DebugLine{message}); }
    void set_current_file(const QString& text) { post(CurrentFileText{text}); }
    void set_file_progress(double percent) { post(FilePercent{percent}); }
    void set_file_progress_text(const QString& text) { post(FilePercentText{text}); }
    void set_total_progress(int percent, const QString& text)
    {
        post(TotalProgress{percent, text});
    }
    void append_history(const QString& text) { post(HistoryText{text}); }
    void set_stats_text(const QString& text) { post(StatsText{text}); }
    void refresh_item(int id) { post(ItemChanged{id}); }
    void set_run_status(const RunStatus& status) { post(RunStatusChanged{status}); }
};

// Passes every update on to a target: the base of the classes that deliver
// them later or elsewhere. The warning box and the end of delivery go
// straight through unless a subclass says otherwise.
class ForwardingUpdates : public WidgetUpdates {
public:
    explicit ForwardingUpdates(WidgetUpdates& target) : m_target(target) {}

    void show_warning_and_wait(const QString& title, const QString& text) override
    {
        m_target.show_warning_and_wait(title, text);
    }
    // Passed on at once: it must reach whatever a waiting thread waits on.
    void end_delivery() override { m_target.end_delivery(); }

protected:
    WidgetUpdates& target() { return m_target; }

private:
    WidgetUpdates& m_target;
};

// A visitor made of lambdas, one per kind of update.
template <typename... Fns> struct Overloaded : Fns... {
    using Fns::operator()...;
};
template <typename... Fns> Overloaded(Fns...) -> Overloaded<Fns...>;

} // namespace kestu

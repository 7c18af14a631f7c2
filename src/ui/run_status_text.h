#pragma once

#include <QString>

#include "base/run_status.h"

namespace kestu::ui {

// What the window shows of a run beside its progress bars. Each text is
// empty when there is nothing to say, so that a label never shows a guess.

// "48.0 fps · 1.92× real time"; "⏸️ Paused" while the run is held.
QString run_speed_text(const RunStatus& status, bool paused);
// "ETA 0:12" for the file being encoded.
QString file_eta_text(const RunStatus& status);
// "Queue ETA 3:45" for everything left in the run.
QString queue_eta_text(const RunStatus& status);
// The Status Log line that sums up a finished run.
QString run_summary_line(const RunStatus& status);
// What the window shows where the file being encoded was, once a run has
// ended: "Finished: 4 done, 1 failed, 0 skipped in 3:12", or "Stopped: …"
// for a run the user stopped.
QString run_end_state_text(const RunStatus& status);
// The desktop notification's title and text for a finished run.
QString run_notification_title(const RunStatus& status);
QString run_notification_body(const RunStatus& status);
// The window title during a run: "42% – {title}", "Paused at 42% – {title}".
QString run_window_title(const QString& title, int total_percent, bool paused);

} // namespace kestu::ui

/*
 * Turns a run's status into the short texts the window and the notification show. The functions
 * keep no state and read only what they are passed. The speed and ETA texts come back empty
 * outside the running and paused phases, whereas the closing texts don't test the phase, so they
 * suit a run that has ended.
 */
#include "ui/run_status_text.h"

#include <QStringList>

#include "base/text_format.h"

namespace kestu::ui {

namespace {
bool running(const RunStatus& status)
{
    // A paused run counts as running, so the ETA texts stay up while it is held.
    return status.phase == RunPhase::Running || status.phase == RunPhase::Paused;
}

// Speeds below 10× keep two decimals, the fast ones lose the noise.
QString speed_number(double speed)
{
    // The limits are tested before rounding: 12.34 gives "12.3" and 150.4 gives "150", but 9.996
    // still prints as "10.00".
    return QString::number(speed, 'f', speed < 10.0 ? 2 : speed < 100.0 ? 1 : 0);
}
} // namespace

QString run_speed_text(const RunStatus& status, bool paused)
{
    // Tested before the phase, so the caller's flag alone is enough to show the pause.
    if (paused || status.phase == RunPhase::Paused)
        return QStringLiteral("⏸️ Paused");
    if (!running(status))
        return {};
    // Joining a list leaves no stray separator when one figure is missing, and an empty text when
    // both are.
    QStringList parts;
    if (status.fps)
        parts << QStringLiteral("%1 fps").arg(QString::number(*status.fps, 'f', 1));
    if (status.speed)
        parts << QStringLiteral("%1× real time").arg(speed_number(*status.speed));
    return parts.join(QStringLiteral(" · "));
}

QString file_eta_text(const RunStatus& status)
{
    if (!running(status) || !status.file_eta)
        return {};
    return QStringLiteral("ETA %1").arg(format_clock(*status.file_eta));
}

QString queue_eta_text(const RunStatus& status)
{
    if (!running(status) || !status.queue_eta)
        return {};
    return QStringLiteral("Queue ETA %1").arg(format_clock(*status.queue_eta));
}

QString run_notification_title(const RunStatus& status)
{
    return status.stopped ? QStringLiteral("Queue stopped") : QStringLiteral("Queue finished");
}

QString run_notification_body(const RunStatus& status)
{
    return QStringLiteral("%1 done, %2 failed, %3 skipped in %4.")
        .arg(status.done)
        .arg(status.failed)
        .arg(status.skipped)
        .arg(format_clock(status.elapsed));
}

QString run_summary_line(const RunStatus& status)
{
    return QStringLiteral("📊 Run summary: ") + run_notification_body(status);
}

QString run_end_state_text(const RunStatus& status)
{
    return QStringLiteral("%1: %2 done, %3 failed, %4 skipped in %5")
        .arg(status.stopped ? QStringLiteral("Stopped") : QStringLiteral("Finished"))
        .arg(status.done)
        .arg(status.failed)
        .arg(status.skipped)
        .arg(format_clock(status.elapsed));
}

QString run_window_title(const QString& title, int total_percent, bool paused)
{
    const QString progress = QStringLiteral("%1%").arg(total_percent);
    // The title is appended rather than passed through arg(), so a "%1" inside it stays as it is.
    return (paused ? QStringLiteral("Paused at ") + progress : progress) + QStringLiteral(" – ")
           + title;
}

} // namespace kestu::ui

/*
 * Turns a stream of typed updates into text on one C stream, with a progress line kept below the
 * other output on a terminal. post() hands each update to the matching apply() overload, which
 * stores what it needs under m_lock and may print. Text goes out through write_raw(), which wipes
 * the progress line first, and draw_progress() puts it back. Item updates also feed per-item
 * timings that other code can query by id. The completion callbacks run after m_lock is released.
 */
#include "cli/terminal_output.h"

#include <cmath>

#include "base/text_format.h"

#if defined(Q_OS_UNIX)
#include <sys/ioctl.h>
#include <unistd.h>
#endif

namespace kestu::cli {

namespace {
// A redraw per tool line would flood a slow terminal; ten a second read as live.
constexpr std::chrono::milliseconds REDRAW_INTERVAL{100};

int terminal_columns(std::FILE* stream)
{
#if defined(Q_OS_UNIX)
    // The query fails when the stream is not a terminal, and a terminal may report zero columns;
    // both end at the fallback of 80.
    winsize size{};
    if (ioctl(fileno(stream), TIOCGWINSZ, &size) == 0 && size.ws_col > 0)
        return size.ws_col;
#else
    Q_UNUSED(stream);
#endif
    return 80;
}

QString optional_clock(const std::optional<double>& seconds)
{
    return seconds ? format_clock(*seconds) : QStringLiteral("?");
}
} // namespace

TerminalOutput::TerminalOutput(std::FILE* stream, bool interactive, bool verbose)
    : m_stream(stream), m_interactive(interactive), m_verbose(verbose)
{
}

// ------------------------------------------------------------------ writing

void TerminalOutput::write_raw(const QString& text)
{
    // Callers hold m_lock. Without the wipe, the text would start at the end of the progress line.
    erase_progress_line();
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), m_stream);
    std::fflush(m_stream);
}

void TerminalOutput::write_line(const QString& text)
{
    write_raw(text + u'\n');
    // The progress line stays below everything else.
    draw_progress(true);
}

void TerminalOutput::erase_progress_line()
{
    if (!m_progress_shown)
        return;
    // Return to column 0, then clear to the end of the row. This stays in the stream's buffer, so
    // the caller must write or flush afterwards.
    std::fputs("\r\033[K", m_stream);
    m_progress_shown = false;
}

QString TerminalOutput::progress_text() const
{
    // The file name is substituted last, so a name containing "%1" is not taken for a placeholder.
    QString text = QStringLiteral("%1% %2").arg(m_file_percent, 5, 'f', 1).arg(m_status.file);
    if (m_status.fps)
        text += QStringLiteral(" | %1 fps").arg(*m_status.fps, 0, 'f', 1);
    if (m_status.speed)
        text += QStringLiteral(" | %1x").arg(*m_status.speed, 0, 'f', 2);
    text += QStringLiteral(" | ETA %1").arg(optional_clock(m_status.file_eta));
    // Passing both strings in one arg() call keeps a percent marker in the first from being
    // replaced by the second.
    text += QStringLiteral(" | batch %1 ETA %2")
                .arg(m_total_text.isEmpty() ? QStringLiteral("0%") : m_total_text,
                     optional_clock(m_status.queue_eta));
    return text;
}

void TerminalOutput::draw_progress(bool force)
{
    if (m_status.phase != RunPhase::Running && m_status.phase != RunPhase::Paused)
        return;
    // Between files there is nothing to show a pace for.
    if (m_status.file.isEmpty())
        return;
    if (!m_interactive) {
        // A plain line at each quarter of a file keeps logs readable.
        const int quarter = static_cast<int>(std::floor(m_file_percent / 25.0));
        if (quarter == m_last_quarter || quarter <= 0)
            return;
        m_last_quarter = quarter;
        const QByteArray bytes = (progress_text() + u'\n').toUtf8();
        std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), m_stream);
        std::fflush(m_stream);
        return;
    }
    const Clock::time_point now = Clock::now();
    // The throttle applies only while a line is on screen; after a wipe the next draw is
    // immediate.
    if (!force && m_progress_shown && now - m_last_draw < REDRAW_INTERVAL)
        return;
    m_last_draw = now;
    QString text = progress_text();
    // One column stays free so the line does not wrap: "\r" returns only to the start of the
    // current row, and a wrapped row above would be left behind. 80 columns leave room for 79.
    const int room = terminal_columns(m_stream) - 1;
    if (text.size() > room)
        text.truncate(std::max(0, room));
    const QByteArray bytes = (QStringLiteral("\r\033[K") + text).toUtf8();
    std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), m_stream);
    std::fflush(m_stream);
    m_progress_shown = true;
}

void TerminalOutput::clear_progress()
{
    std::lock_guard guard(m_lock);
    erase_progress_line();
    std::fflush(m_stream);
}

// ---------------------------------------------------------- widget updates

void TerminalOutput::post(Update update)
{
    std::visit([this](const auto& value) { apply(value); }, update);
}

void TerminalOutput::apply(const LogLine& line)
{
    std::lock_guard guard(m_lock);
    write_line(line.text);
}

void TerminalOutput::apply(const DebugLine& line)
{
    if (!m_verbose)
        return;
    std::lock_guard guard(m_lock);
    write_line(line.text);
}

void TerminalOutput::apply(const CurrentFileText&)
{
    // A new file: its progress starts again.
    std::lock_guard guard(m_lock);
    // Nothing is drawn yet, because the name shown comes from m_status, which a separate status
    // update replaces. Resetting the quarter lets the new file print its 25% line.
    m_file_percent = 0.0;
    m_last_quarter = 0;
}

void TerminalOutput::apply(const FilePercent& percent)
{
    std::lock_guard guard(m_lock);
    m_file_percent = percent.percent;
    draw_progress(false);
}

void TerminalOutput::apply(const TotalProgress& total)
{
    std::lock_guard guard(m_lock);
    m_total_text = total.text;
}

void TerminalOutput::apply(const HistoryText& history)
{
    std::lock_guard guard(m_lock);
    // No newline is added, so the text must end with one, or the redraw below wipes its last row
    // on a terminal.
    write_raw(history.text);
    draw_progress(true);
}

void TerminalOutput::apply(const StatsText& stats)
{
    std::lock_guard guard(m_lock);
    m_stats_text = stats.text;
}

void TerminalOutput::apply(const ItemChanged& changed)
{
    const QueueItemPtr item = m_queue ? m_queue->find(changed.id) : nullptr;
    if (!item)
        return;
    // The queue is read before m_lock is taken, so the two are not nested.
    const QueueItem data = m_queue->snapshot(item);
    const Clock::time_point now = Clock::now();
    bool ended = false;
    {
        std::lock_guard guard(m_lock);
        Timing& timing = m_timings[data.id];
        const bool running = data.status == ItemStatus::Running;
        // Repeated Running updates leave the clock alone, and a later run keeps the first start
        // time.
        if (running && !timing.running_since) {
            timing.running_since = now;
            if (!timing.started.isValid())
                timing.started = QDateTime::currentDateTimeUtc();
        } else if (!running && timing.running_since) {
            // Stretches add up: 10 s, a return to Pending, then 5 s more gives 15.
            timing.seconds += std::chrono::duration<double>(now - *timing.running_since).count();
            timing.running_since.reset();
            timing.ended = QDateTime::currentDateTimeUtc();
            // Going back to Pending stops the clock but does not count as an end. An item that
            // never ran does not get here, so it triggers no callback.
            ended = data.status != ItemStatus::Pending;
        }
    }
    // Called without the lock, so the callback can use seconds_of() or times_of(), which take it.
    if (ended && m_on_item_ended)
        m_on_item_ended();
}

std::pair<QDateTime, QDateTime> TerminalOutput::times_of(int item_id) const
{
    std::lock_guard guard(m_lock);
    const auto found = m_timings.find(item_id);
    if (found == m_timings.end())
        return {};
    // While an item runs, the end time is invalid or left from an earlier stretch.
    return {found->second.started, found->second.ended};
}

void TerminalOutput::apply(const RunStatusChanged& changed)
{
    const RunStatus& status = changed.status;
    std::function<void()> finished;
    {
        std::lock_guard guard(m_lock);
        // Stored before drawing, since draw_progress() checks the phase and file name in m_status.
        m_status = status;
        if (status.phase == RunPhase::Finished) {
            erase_progress_line();
            std::fflush(m_stream);
            // Copied under the lock and called after it is released.
            finished = m_on_finished;
        } else {
            draw_progress(false);
        }
    }
    if (finished)
        finished();
}

void TerminalOutput::show_warning_and_wait(const QString& title, const QString& text)
{
    // Line breaks and runs of spaces collapse, so the warning takes one line. No answer is read
    // here.
    log(QStringLiteral("⚠️ %1: %2")
            .arg(title, QString(text).replace(u'\n', u' ').simplified()));
}

// ------------------------------------------------------------------ results

double TerminalOutput::seconds_of(int item_id) const
{
    std::lock_guard guard(m_lock);
    const auto found = m_timings.find(item_id);
    // A stretch still running is not included; it is added when the item leaves Running.
    return found == m_timings.end() ? 0.0 : found->second.seconds;
}

QString TerminalOutput::stats_text() const
{
    std::lock_guard guard(m_lock);
    return m_stats_text;
}

} // namespace kestu::cli

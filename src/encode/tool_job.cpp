/*
 * Runs one external tool for an encode attempt and follows it until its output ends or a force
 * stop kills it. After start() succeeds, run() reads the tool line by line, sends the line to
 * take_report or take_text, and then lets obey_run act on the run's flags. Progress goes to the
 * file's bar and the statistics, while other text goes to the Debug Log and to a short memory that
 * ends up in the outcome. A ToolJob keeps a reference to its EncodeEnv, which must outlive it.
 */
#include "encode/tool_job.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>

#include "encode/command_builder.h"

namespace kestu {

namespace {
// Lines of a tool kept for its error line and the item's details; ffmpeg's
// reason is near the end.
constexpr int RECENT_LINES = 40;
} // namespace

// The last form needs both marks, so a message that merely mentions "time=" is not taken for
// statistics.
bool is_progress_line(const QString& line)
{
    return line.startsWith(QLatin1String("frame=")) || line.startsWith(QLatin1String("size="))
           || (line.contains(QLatin1String("time=")) && line.contains(QLatin1String("speed=")));
}

void RecentLines::add(const QString& line)
{
    if (line.isEmpty() || is_progress_line(line))
        return;
    // The oldest line makes room: the 41st kept line pushes out the first.
    m_lines << line;
    if (m_lines.size() > RECENT_LINES)
        m_lines.removeFirst();
}

// ------------------------------------------------------------------ ToolJob

ToolJob::ToolJob(const EncodeEnv& env, ToolJobOptions options)
    : m_env(env), m_options(std::move(options))
{
}

bool ToolJob::start(const QStringList& cmd, QString* error)
{
    // The first element of cmd is the program and the rest its arguments, so cmd must not be
    // empty.
    if (!m_options.follows_run)
        return m_tool.start(cmd.first(), cmd.mid(1), ConsoleMode::Hidden, error);
    // The channels stay separate here because run() tells report lines from ordinary text by the
    // channel they came on.
    const QStringList reporting = with_progress_report(cmd);
    return m_tool.start(reporting.first(), reporting.mid(1), ConsoleMode::Hidden, error,
                        ToolProcess::Channels::Separate);
}

void ToolJob::take_text(const QString& line)
{
    // Statistics lines are logged here too; it is m_recent that turns them away.
    if (!line.isEmpty())
        m_env.debug(line);
    m_recent.add(line);
}

void ToolJob::take_report(const QString& line)
{
    const std::optional<ProgressReading> reading = m_report.feed(line);
    if (!reading || !reading->out_time)
        return;
    // Without a known duration the bar stays where it is, but the statistics below still get the
    // reading.
    if (m_duration) {
        if (const std::optional<double> percent =
                progress_percent(*reading->out_time, *m_duration)) {
            m_env.updates.set_file_progress(*percent);
            m_env.updates.set_file_progress_text(percent_text(*percent));
        }
    }
    if (m_env.progress)
        m_env.progress->tool_progress(*reading);
}

bool ToolJob::obey_run()
{
    const RunControl& run = m_env.run;
    // Looked at before the pause, so a job with both flags set is killed rather than suspended.
    if (!m_options.force_stop_message.isEmpty() && run.force_stopping) {
        m_env.log(m_options.force_stop_message);
        return true;
    }
    if ((m_options.follows_run || m_options.obeys_pause) && run.paused) {
        // Force stop is not looked at while suspended: it takes effect at the
        // first line after the resume.
        const long long pid = m_tool.pid();
        suspend(pid);
        if (m_env.progress)
            m_env.progress->set_paused(true);
        // Blocks this thread, so no output is read until the resume; the statistics stay marked as
        // paused for that time.
        run.wait_while_paused();
        resume(pid);
        if (m_env.progress)
            m_env.progress->set_paused(false);
    }
    return false;
}

ToolJobOutcome ToolJob::run()
{
    ToolJobOutcome outcome;
    const RunControl& run = m_env.run;
    // A tool that stays silent is looked in on, so that a force stop or a
    // pause reaches it all the same.
    std::function<bool()> wake;
    const bool pauses = m_options.follows_run || m_options.obeys_pause;
    // A job that obeys neither flag leaves wake empty.
    if (!m_options.force_stop_message.isEmpty() || pauses)
        wake = [&run, pauses, stops = !m_options.force_stop_message.isEmpty()] {
            return (stops && run.force_stopping.load()) || (pauses && run.paused.load());
        };
    while (const std::optional<ToolLine> raw = m_tool.next_line(wake)) {
        const QString line = raw->text.trimmed();
        // Only the file's encode reads a report; ffmpeg writes nothing else
        // on its standard output then, and anything else there is text.
        if (m_options.follows_run && raw->channel == ToolChannel::Output
            && ProgressReport::is_report_line(line))
            take_report(line);
        else
            take_text(line);
        if (obey_run()) {
            // Killing is followed by waiting, so the process is gone before run() returns;
            // exit_code then keeps its -1.
            m_tool.kill();
            m_tool.wait_for_exit();
            outcome.killed = true;
            break;
        }
    }
    if (!outcome.killed)
        outcome.exit_code = m_tool.wait_for_exit();
    outcome.last_lines = m_recent.lines();
    return outcome;
}

ToolJobOutcome run_tool_job(const EncodeEnv& env, const QStringList& cmd,
                            const ToolJobOptions& options)
{
    ToolJob job(env, options);
    QString error;
    // An exception means that the tool did not start. A tool that starts and then fails is
    // reported through exit_code instead.
    if (!job.start(cmd, &error))
        throw std::runtime_error(error.toStdString());
    return job.run();
}

void begin_file_progress(const EncodeEnv& env, const QString& file, std::optional<double> length)
{
    // progress is null when nobody follows the statistics.
    if (env.progress)
        env.progress->begin_file(file, length);
}

void remove_partial_output(const EncodeEnv& env, const QString& output_file)
{
    if (!QFileInfo::exists(output_file))
        return;
    // Both results go to the Debug Log and not through env.log, so last_problem keeps the reason
    // the attempt failed.
    if (QFile::remove(output_file))
        env.debug(QStringLiteral("Removed partial output: %1").arg(output_file));
    else
        env.debug(QStringLiteral("Could not remove partial output: %1").arg(output_file));
}

} // namespace kestu

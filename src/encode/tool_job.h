#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

#include "base/ordered_updates.h"
#include "base/paths.h"
#include "encode/claims.h"
#include "encode/progress_report.h"
#include "encode/run_control.h"
#include "media/tool_runner.h"

namespace kestu {

using DebugFn = std::function<void(const QString&)>;

// The run's statistics as a tool job feeds them: the queue runner follows
// the file being encoded; an attempt outside a run has nobody listening.
class FileProgress {
public:
    virtual ~FileProgress() = default;
    // The file's tool starts writing `length` seconds of media (when known).
    virtual void begin_file(const QString& file, std::optional<double> length) = 0;
    // A block of the file's tool's progress report.
    virtual void tool_progress(const ProgressReading& reading) = 0;
    virtual void set_paused(bool paused) = 0;
};

// What an attempt works with, handed to it by whoever runs it: the tools,
// the run's flags, where its lines go, and the run's statistics.
struct EncodeEnv {
    EncodeEnv(ToolPaths tool_paths, RunControl& run_control, OrderedUpdates& sink, DebugFn debug_fn)
        : tools(std::move(tool_paths)), run(run_control), updates(sink), debug(std::move(debug_fn))
    {
    }

    ToolPaths tools;
    RunControl& run;
    // Status Log, History and the bars; History steps may run ahead.
    OrderedUpdates& updates;
    // Debug Log (and standard output where the program mirrors it).
    DebugFn debug;
    FileProgress* progress = nullptr;
    // Who claims outputs, and for how long a silent claim holds.
    ClaimHolder holder = ClaimHolder::this_process();
    ClaimLease lease;

    // The last failure or warning line an attempt logged: the reason a
    // failed item reports.
    mutable QString last_problem;
    // The folders the attempt made for its output, the deepest last.
    mutable QStringList made_folders;

    void log(const QString& message) const
    {
        if (message.startsWith(QStringLiteral("❌")) || message.startsWith(QStringLiteral("⚠️")))
            last_problem = message;
        updates.log(message);
    }
};

// True for ffmpeg's statistics lines on its standard error ("frame=…
// time=… speed=…").
bool is_progress_line(const QString& line);

// Keeps the last lines of a tool's output that are not progress updates.
class RecentLines {
public:
    void add(const QString& line);
    const QStringList& lines() const { return m_lines; }

private:
    QStringList m_lines;
};

// How a tool job watches the run.
struct ToolJobOptions {
    // Logged when a force stop kills the tool; empty: the job does not look
    // at force stop and runs to its end.
    QString force_stop_message;
    // The job is the file's encode, an ffmpeg run: its progress report
    // ("-progress pipe:1", read on its standard output) moves the file's bar
    // and the run's statistics, and a pause suspends the tool until the
    // resume. Its standard error goes to the Debug Log as any tool's output.
    bool follows_run = false;
    // A pause suspends the tool until the resume (as for the file's encode,
    // without moving its bar): the sample and measuring runs.
    bool obeys_pause = false;
};

struct ToolJobOutcome {
    bool killed = false; // by a force stop
    int exit_code = -1;  // -1 when it did not end normally
    // The tool's last lines, progress lines left out.
    QStringList last_lines;
};

// One tool run of an attempt: starts the tool from its argument list, writes
// every line to the Debug Log, and obeys the run's flags as its options say.
// The tool is gone (killed and reaped, or ended) when run() returns.
class ToolJob {
public:
    ToolJob(const EncodeEnv& env, ToolJobOptions options);
    ToolJob(const ToolJob&) = delete;
    ToolJob& operator=(const ToolJob&) = delete;

    // False, with the reason, when the tool cannot be started.
    bool start(const QStringList& cmd, QString* error);
    // Length of the media the tool reads, for the file's percent.
    void set_duration(std::optional<double> duration) { m_duration = duration; }
    // Reads the tool's lines to the end of its output and waits for it.
    ToolJobOutcome run();

private:
    // A line of the tool's text: to the Debug Log and the recent lines.
    void take_text(const QString& line);
    // A line of its progress report.
    void take_report(const QString& line);
    // True when the tool is to be killed.
    bool obey_run();

    const EncodeEnv& m_env;
    ToolJobOptions m_options;
    ToolProcess m_tool;
    std::optional<double> m_duration;
    RecentLines m_recent;
    ProgressReport m_report;
};

// A job that is started and run to its end in one go.
ToolJobOutcome run_tool_job(const EncodeEnv& env, const QStringList& cmd,
                            const ToolJobOptions& options);

// Tells the run's statistics that a file's encode has started.
void begin_file_progress(const EncodeEnv& env, const QString& file, std::optional<double> length);

// Removes a partial output left by a failed attempt; failures are ignored.
void remove_partial_output(const EncodeEnv& env, const QString& output_file);

} // namespace kestu

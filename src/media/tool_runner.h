#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QProcess;

namespace kestu {

// Splits a tool's output into lines at CR, LF and CRLF, across chunk
// boundaries. A CR at the end of a chunk ends its line at once; an LF that
// follows it in the next chunk is recognised as the rest of that CRLF.
class LineSplitter {
public:
    // Lines completed by this chunk, without their ends.
    std::vector<QByteArray> feed(const QByteArray& chunk);
    // A last line without an end, once the output is over.
    std::optional<QByteArray> finish();

private:
    QByteArray m_partial;
    bool m_after_cr = false;
};

// Every line of a complete output, decoded as UTF-8; a last line without an
// end counts.
QStringList split_lines(const QByteArray& output);

// On Windows, Hidden starts the tool without a console window.
enum class ConsoleMode { Default, Hidden };

struct ToolOptions {
    bool merge_stderr = false;
    std::optional<std::chrono::milliseconds> timeout; // none: wait as long as it runs
    ConsoleMode console = ConsoleMode::Default;
};

struct ToolRun {
    bool started = false;
    bool timed_out = false; // killed when the time-out passed
    int exit_code = -1;     // -1 when it did not end normally
    QString error;          // description when it did not start or did not end
    QByteArray out;         // standard output (with standard error when merged)
    QByteArray err;         // standard error when not merged

    bool succeeded() const { return started && !timed_out && exit_code == 0 && error.isEmpty(); }
};

// Runs a tool from an argument list (never through a shell) to its end.
ToolRun run_tool(const QString& program, const QStringList& args, const ToolOptions& options = {});

// Where a line of a tool came from.
enum class ToolChannel { Output, Errors };

// A line of a tool, decoded as UTF-8. With the channels merged every line
// counts as standard output.
struct ToolLine {
    QString text;
    ToolChannel channel = ToolChannel::Output;
};

// A tool whose output is read line by line while it runs: standard error
// merged into standard output, or each read on its own (a tool that writes
// a report for the program on one and its messages on the other). Used from
// a single thread; needs no event loop.
class ToolProcess {
public:
    enum class Channels { Merged, Separate };

    ToolProcess();
    ~ToolProcess(); // a tool still running is killed
    ToolProcess(const ToolProcess&) = delete;
    ToolProcess& operator=(const ToolProcess&) = delete;

    bool start(const QString& program, const QStringList& args, ConsoleMode console, QString* error,
               Channels channels = Channels::Merged);
    // The next line; nothing once the output has ended. With the channels
    // apart, lines come in the order their channel delivered them, each
    // channel's in its own order.
    // With wake given, a tool that stays silent is looked in on a few times a
    // second: when wake() says so, an empty line comes back, so that the
    // caller's per-line checks (a force stop) run although the tool, hung or
    // busy, prints nothing.
    std::optional<ToolLine> next_line(const std::function<bool()>& wake = {});
    // The next line's text alone.
    std::optional<QString> read_line(const std::function<bool()>& wake = {});
    long long pid() const;
    // Kills the tool without waiting for it.
    void kill();
    // Waits for the end; the exit status, or -1 when it did not end normally.
    int wait_for_exit();

private:
    // Waits for output on either channel, the tool's end or a wake; true
    // when wake() asked for a look.
    bool wait_for_either(const std::function<bool()>& wake);
    // What the channels hold now, split into lines; at the end, the last
    // unfinished lines too.
    void take_separate_output();
    void take_merged_output(const std::function<bool()>& wake, bool& woken);

    std::unique_ptr<QProcess> m_process;
    std::shared_ptr<void> m_running; // registration for kill_running_tools
    Channels m_channels = Channels::Merged;
    LineSplitter m_splitter;
    LineSplitter m_error_splitter; // standard error, when apart
    std::vector<ToolLine> m_ready;
    std::size_t m_next = 0;
    bool m_output_over = false;
};

// Starts a tool and lets it run on its own; its output is not read.
bool start_detached(const QString& program, const QStringList& args, const QString& working_dir,
                    ConsoleMode console, QString* error);

// For a program run from a terminal that handles Ctrl+C itself: from now on
// tools start in a process group of their own, so the terminal's interrupt
// reaches only the program (which decides whether the tool finishes or is
// killed); on Linux a tool is also killed when the program dies. No effect
// on Windows, whose console interrupt the program does not pass on.
void keep_tools_out_of_terminal_signals();

// Stop and continue every thread of a process.
void suspend(long long pid);
void resume(long long pid);

// Kills every tool this program has started and not yet seen end (a
// suspended one is continued first, so it does not linger stopped). The
// callers of those tools see their output end as for any killed tool.
// Detached programs (the updater, the preview player) are not among them.
void kill_running_tools();
// How many tools are running now.
std::size_t running_tool_count();

} // namespace kestu

#include "media/tool_runner.h"

#include <QElapsedTimer>
#include <QProcess>

#include <atomic>
#include <mutex>
#include <set>

#if defined(Q_OS_WIN)
#include <windows.h>
#else
#include <csignal>
#include <sys/types.h>
#include <unistd.h>
#endif
#if defined(Q_OS_LINUX)
#include <sys/prctl.h>
#endif

namespace kestu {

// ---------------------------------------------------------------- LineSplitter

std::vector<QByteArray> LineSplitter::feed(const QByteArray& chunk)
{
    std::vector<QByteArray> lines;
    const char* data = chunk.constData();
    const qsizetype size = chunk.size();
    qsizetype start = 0;
    if (m_after_cr && size > 0) {
        m_after_cr = false;
        if (data[0] == '\n')
            start = 1; // the LF of a CRLF split across two chunks
    }
    for (qsizetype i = start; i < size; ++i) {
        const char c = data[i];
        if (c != '\r' && c != '\n')
            continue;
        m_partial.append(data + start, i - start);
        lines.push_back(m_partial);
        m_partial.clear();
        if (c == '\r') {
            if (i + 1 < size) {
                if (data[i + 1] == '\n')
                    ++i;
            } else {
                m_after_cr = true;
            }
        }
        start = i + 1;
    }
    if (start < size)
        m_partial.append(data + start, size - start);
    return lines;
}

std::optional<QByteArray> LineSplitter::finish()
{
    m_after_cr = false;
    if (m_partial.isEmpty())
        return std::nullopt;
    QByteArray last = m_partial;
    m_partial.clear();
    return last;
}

QStringList split_lines(const QByteArray& output)
{
    LineSplitter splitter;
    QStringList lines;
    for (const QByteArray& line : splitter.feed(output))
        lines << QString::fromUtf8(line);
    if (auto last = splitter.finish())
        lines << QString::fromUtf8(*last);
    return lines;
}

// ------------------------------------------------------------------- running

namespace {

// ---- tools die with the program
//
// Linux: the kernel kills each tool when the thread that started it ends
// (PR_SET_PDEATHSIG), so even a kill -9 of the program or a crash leaves no
// encoder behind. Every tool is started by a thread that outlives it: run_tool
// waits for its tool, and a ToolProcess is ended before its owner returns.
// Windows: every tool joins one job object that kills its members when the
// last handle to it, held by this process, closes.
// macOS has no kernel equivalent: there the tools are ended by the quit
// signals and the orderly shutdown (kill_running_tools) only.

#if defined(Q_OS_WIN)
HANDLE kill_on_close_job()
{
    static const HANDLE job = [] {
        HANDLE handle = CreateJobObjectW(nullptr, nullptr);
        if (handle) {
            JOBOBJECT_EXTENDED_LIMIT_INFORMATION info{};
            info.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
            SetInformationJobObject(handle, JobObjectExtendedLimitInformation, &info, sizeof(info));
        }
        return handle;
    }();
    return job;
}
#endif

void bind_to_program(QProcess& process)
{
#if defined(Q_OS_WIN)
    const HANDLE job = kill_on_close_job();
    if (!job)
        return;
    const HANDLE child = OpenProcess(PROCESS_SET_QUOTA | PROCESS_TERMINATE, FALSE,
                                     static_cast<DWORD>(process.processId()));
    if (child) {
        AssignProcessToJobObject(job, child);
        CloseHandle(child);
    }
#else
    Q_UNUSED(process);
#endif
}

std::mutex& running_lock()
{
    static std::mutex lock;
    return lock;
}

std::set<long long>& running_pids()
{
    static std::set<long long> pids;
    return pids;
}

// Registered for as long as the tool may be running.
class RunningTool {
public:
    explicit RunningTool(long long pid) : m_pid(pid)
    {
        std::lock_guard guard(running_lock());
        running_pids().insert(m_pid);
    }
    ~RunningTool()
    {
        std::lock_guard guard(running_lock());
        running_pids().erase(m_pid);
    }
    RunningTool(const RunningTool&) = delete;
    RunningTool& operator=(const RunningTool&) = delete;

private:
    long long m_pid;
};

// Set by a front end that handles the terminal's interrupt itself.
std::atomic<bool> g_own_process_group{false};

// `own_group`: the tool leads a process group of its own, so that whatever
// it starts can be ended with it.
void prepare(QProcess& process, ConsoleMode console, bool bound = true, bool own_group = false)
{
#if defined(Q_OS_WIN)
    Q_UNUSED(bound);
    Q_UNUSED(own_group);
    if (console == ConsoleMode::Hidden) {
        process.setCreateProcessArgumentsModifier([](QProcess::CreateProcessArguments* args) {
            args->flags |= CREATE_NO_WINDOW;
            args->startupInfo->dwFlags |= STARTF_USESHOWWINDOW;
            args->startupInfo->wShowWindow = SW_HIDE;
        });
    }
#else
    Q_UNUSED(console);
#if defined(Q_OS_LINUX)
    const pid_t parent = ::getpid();
#endif
    // Runs in the child between fork and exec: async-signal-safe calls only.
    own_group = own_group || g_own_process_group.load();
    process.setChildProcessModifier([bound, own_group
#if defined(Q_OS_LINUX)
                                     ,
                                     parent
#endif
    ] {
        // The program ignores SIGPIPE, and an ignored signal stays ignored
        // across exec; the tools get the default back.
        ::signal(SIGPIPE, SIG_DFL);
        if (own_group)
            ::setpgid(0, 0);
#if defined(Q_OS_LINUX)
        if (bound) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            // The program may have ended before the request took hold.
            if (::getppid() != parent)
                ::_exit(127);
        }
#else
        Q_UNUSED(bound);
#endif
    });
#endif
}

} // namespace

void keep_tools_out_of_terminal_signals()
{
    g_own_process_group = true;
}

namespace {
QString start_failure(const QProcess& process, const QString& program)
{
    return QStringLiteral("cannot start %1: %2").arg(program, process.errorString());
}
} // namespace

ToolRun run_tool(const QString& program, const QStringList& args, const ToolOptions& options)
{
    ToolRun run;
    QProcess process;
    process.setProcessChannelMode(options.merge_stderr ? QProcess::MergedChannels
                                                       : QProcess::SeparateChannels);
    // In a group of its own: a time-out ends the tool and whatever it
    // started (a script's children, a helper it spawned).
    prepare(process, options.console, true, true);
    process.start(program, args, QIODevice::ReadOnly);
    if (!process.waitForStarted(-1)) {
        run.error = start_failure(process, program);
        return run;
    }
    bind_to_program(process);
    const RunningTool running(process.processId());
    run.started = true;
    const int wait_ms = options.timeout ? static_cast<int>(options.timeout->count()) : -1;
    if (!process.waitForFinished(wait_ms)) {
        if (process.state() != QProcess::NotRunning) {
#if !defined(Q_OS_WIN)
            ::kill(-static_cast<pid_t>(process.processId()), SIGKILL);
#endif
            process.kill();
            process.waitForFinished(-1);
            run.timed_out = true;
            run.error = QStringLiteral("%1 timed out after %2 seconds")
                            .arg(program)
                            .arg(static_cast<double>(wait_ms) / 1000.0);
        }
    }
    run.out = process.readAllStandardOutput();
    if (!options.merge_stderr)
        run.err = process.readAllStandardError();
    if (!run.timed_out) {
        if (process.exitStatus() == QProcess::NormalExit) {
            run.exit_code = process.exitCode();
        } else {
            run.error =
                QStringLiteral("%1 ended abnormally: %2").arg(program, process.errorString());
        }
    }
    return run;
}

// --------------------------------------------------------------- ToolProcess

ToolProcess::ToolProcess() = default;

ToolProcess::~ToolProcess()
{
    if (m_process && m_process->state() != QProcess::NotRunning) {
        m_process->kill();
        m_process->waitForFinished(-1);
    }
    m_running.reset();
}

bool ToolProcess::start(const QString& program, const QStringList& args, ConsoleMode console,
                        QString* error, Channels channels)
{
    m_channels = channels;
    m_process = std::make_unique<QProcess>();
    m_process->setProcessChannelMode(channels == Channels::Merged ? QProcess::MergedChannels
                                                                  : QProcess::SeparateChannels);
    prepare(*m_process, console);
    m_process->start(program, args, QIODevice::ReadOnly);
    if (!m_process->waitForStarted(-1)) {
        if (error)
            *error = start_failure(*m_process, program);
        m_output_over = true;
        return false;
    }
    bind_to_program(*m_process);
    m_running = std::make_shared<RunningTool>(m_process->processId());
    return true;
}

namespace {
constexpr int WAKE_INTERVAL_MS = 250;

void add_lines(std::vector<ToolLine>& ready, const std::vector<QByteArray>& lines,
               ToolChannel channel)
{
    for (const QByteArray& line : lines)
        ready.push_back({QString::fromUtf8(line), channel});
}
} // namespace

void ToolProcess::take_merged_output(const std::function<bool()>& wake, bool& woken)
{
    if (wake) {
        QElapsedTimer waited;
        waited.start();
        while (m_process->bytesAvailable() == 0 && m_process->state() != QProcess::NotRunning
               && !m_process->waitForReadyRead(WAKE_INTERVAL_MS)) {
            if (wake()) {
                woken = true;
                return;
            }
            // An output that closed early gives no wait at all: the plain
            // wait below deals with that.
            if (waited.restart() < WAKE_INTERVAL_MS / 2)
                break;
        }
    }
    if (m_process->bytesAvailable() == 0 && !m_process->waitForReadyRead(-1)
        && m_process->state() != QProcess::NotRunning) {
        // Output closed while the tool goes on: wait for its end instead of spinning.
        m_process->waitForFinished(100);
    }
    const QByteArray chunk = m_process->readAll();
    if (chunk.isEmpty() && m_process->state() == QProcess::NotRunning) {
        m_output_over = true;
        if (auto last = m_splitter.finish())
            m_ready.push_back({QString::fromUtf8(*last), ToolChannel::Output});
        return;
    }
    add_lines(m_ready, m_splitter.feed(chunk), ToolChannel::Output);
}

bool ToolProcess::wait_for_either(const std::function<bool()>& wake)
{
    // A wait returns only for the channel being read; standard error is
    // gathered meanwhile, and looked at after each short slice.
    constexpr int SLICE_MS = 50;
    QElapsedTimer since_look;
    since_look.start();
    m_process->setReadChannel(QProcess::StandardOutput);
    for (;;) {
        if (m_process->bytesAvailable() > 0 || m_process->state() == QProcess::NotRunning)
            return false;
        m_process->setReadChannel(QProcess::StandardError);
        const bool errors = m_process->bytesAvailable() > 0;
        m_process->setReadChannel(QProcess::StandardOutput);
        if (errors)
            return false;
        QElapsedTimer waited;
        waited.start();
        // A standard output that closed early gives no wait at all: the
        // tool's end is waited for instead of spinning.
        if (!m_process->waitForReadyRead(SLICE_MS) && waited.elapsed() < SLICE_MS / 2
            && m_process->state() != QProcess::NotRunning)
            m_process->waitForFinished(SLICE_MS);
        if (wake && since_look.elapsed() >= WAKE_INTERVAL_MS) {
            since_look.restart();
            if (wake())
                return true;
        }
    }
}

void ToolProcess::take_separate_output()
{
    const QByteArray output = m_process->readAllStandardOutput();
    const QByteArray errors = m_process->readAllStandardError();
    add_lines(m_ready, m_error_splitter.feed(errors), ToolChannel::Errors);
    add_lines(m_ready, m_splitter.feed(output), ToolChannel::Output);
    if (output.isEmpty() && errors.isEmpty() && m_process->state() == QProcess::NotRunning) {
        m_output_over = true;
        if (auto last = m_error_splitter.finish())
            m_ready.push_back({QString::fromUtf8(*last), ToolChannel::Errors});
        if (auto last = m_splitter.finish())
            m_ready.push_back({QString::fromUtf8(*last), ToolChannel::Output});
    }
}

std::optional<ToolLine> ToolProcess::next_line(const std::function<bool()>& wake)
{
    while (m_next >= m_ready.size()) {
        if (m_output_over || !m_process)
            return std::nullopt;
        m_ready.clear();
        m_next = 0;
        bool woken = false;
        if (m_channels == Channels::Merged) {
            take_merged_output(wake, woken);
        } else {
            woken = wait_for_either(wake);
            if (!woken)
                take_separate_output();
        }
        if (woken)
            return ToolLine{};
    }
    return m_ready[m_next++];
}

std::optional<QString> ToolProcess::read_line(const std::function<bool()>& wake)
{
    std::optional<ToolLine> line = next_line(wake);
    if (!line)
        return std::nullopt;
    return std::move(line->text);
}

long long ToolProcess::pid() const
{
    return m_process ? m_process->processId() : 0;
}

void ToolProcess::kill()
{
    if (m_process && m_process->state() != QProcess::NotRunning)
        m_process->kill();
    m_output_over = true;
}

int ToolProcess::wait_for_exit()
{
    if (!m_process)
        return -1;
    if (m_process->state() != QProcess::NotRunning)
        m_process->waitForFinished(-1);
    m_running.reset();
    return m_process->exitStatus() == QProcess::NormalExit ? m_process->exitCode() : -1;
}

bool start_detached(const QString& program, const QStringList& args, const QString& working_dir,
                    ConsoleMode console, QString* error)
{
    QProcess process;
    process.setProgram(program);
    process.setArguments(args);
    if (!working_dir.isEmpty())
        process.setWorkingDirectory(working_dir);
    // The updater and the preview player are meant to live on their own.
    prepare(process, console, false);
    if (!process.startDetached()) {
        if (error)
            *error = start_failure(process, program);
        return false;
    }
    return true;
}

// ------------------------------------------------------------ suspend/resume

#if defined(Q_OS_WIN)
namespace {
using NtProcessCall = LONG(NTAPI*)(HANDLE);

void call_nt(const char* name, long long pid)
{
    static const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    if (!ntdll)
        return;
    const auto call = reinterpret_cast<NtProcessCall>(GetProcAddress(ntdll, name));
    const HANDLE handle = OpenProcess(0x1F0FFF, FALSE, static_cast<DWORD>(pid));
    if (!handle)
        return;
    if (call)
        call(handle);
    CloseHandle(handle);
}
} // namespace

void suspend(long long pid)
{
    call_nt("NtSuspendProcess", pid);
}

void resume(long long pid)
{
    call_nt("NtResumeProcess", pid);
}
#else
void suspend(long long pid)
{
    if (pid > 0)
        ::kill(static_cast<pid_t>(pid), SIGSTOP);
}

void resume(long long pid)
{
    if (pid > 0)
        ::kill(static_cast<pid_t>(pid), SIGCONT);
}
#endif

void kill_running_tools()
{
    std::lock_guard guard(running_lock());
    for (const long long pid : running_pids()) {
#if defined(Q_OS_WIN)
        const HANDLE handle = OpenProcess(PROCESS_TERMINATE, FALSE, static_cast<DWORD>(pid));
        if (handle) {
            TerminateProcess(handle, 1);
            CloseHandle(handle);
        }
#else
        resume(pid);
        ::kill(static_cast<pid_t>(pid), SIGKILL);
#endif
    }
}

std::size_t running_tool_count()
{
    std::lock_guard guard(running_lock());
    return running_pids().size();
}

} // namespace kestu

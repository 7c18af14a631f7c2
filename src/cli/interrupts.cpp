/*
 * Carries process signals over to a handler called from the Qt event loop. The signal handler only
 * counts in two atomics and, on Unix, writes a byte to a pipe; the pipe's notifier, or a timer
 * elsewhere, then has take_pending turn the counts into Soft or Force. Counters and pipe belong to
 * the whole process, and nothing is delivered unless the event loop runs.
 */
#include "cli/interrupts.h"

#include <QSocketNotifier>
#include <QTimer>

#include <atomic>
#include <csignal>

#if defined(Q_OS_UNIX)
#include <fcntl.h>
#include <unistd.h>
#endif

namespace kestu::cli {

namespace {
std::atomic<int> g_pending_interrupts{0};
std::atomic<int> g_pending_terminations{0};
#if defined(Q_OS_UNIX)
int g_wake_pipe[2] = {-1, -1};
#endif

extern "C" void note_signal(int number)
{
    if (number != SIGINT)
        ++g_pending_terminations;
    else
        ++g_pending_interrupts;
#if defined(Q_OS_UNIX)
    const char byte = 1;
    // Async-signal-safe; a full pipe already holds a wake-up.
    [[maybe_unused]] const ssize_t written = write(g_wake_pipe[1], &byte, 1);
#endif
}
} // namespace

InterruptWatcher::InterruptWatcher(std::function<void(Interrupt)> handler)
    : m_handler(std::move(handler))
{
#if defined(Q_OS_UNIX)
    if (pipe(g_wake_pipe) == 0) {
        for (const int fd : g_wake_pipe) {
            // Non-blocking at both ends: the signal handler must not hang on a full pipe, and the
            // draining loop below ends once the pipe is empty.
            fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
            // Keeps the pipe out of programs this process starts.
            fcntl(fd, F_SETFD, FD_CLOEXEC);
        }
        m_notifier = new QSocketNotifier(g_wake_pipe[0], QSocketNotifier::Read, this);
        connect(m_notifier, &QSocketNotifier::activated, this, [this] {
            char buffer[64];
            while (read(g_wake_pipe[0], buffer, sizeof buffer) > 0) {
            }
            take_pending();
        });
    }
    struct sigaction action {};
    action.sa_handler = note_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    // A closed terminal or a logout: the tool is stopped and its unfinished
    // output removed, as on SIGTERM.
    sigaction(SIGHUP, &action, nullptr);
#else
    std::signal(SIGINT, note_signal);
    std::signal(SIGTERM, note_signal);
    // No wake-up pipe here: look for noted signals a few times a second.
    m_poll = new QTimer(this);
    connect(m_poll, &QTimer::timeout, this, [this] { take_pending(); });
    m_poll->start(100);
#endif
}

InterruptWatcher::~InterruptWatcher()
{
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGTERM, SIG_DFL);
#if defined(Q_OS_UNIX)
    std::signal(SIGHUP, SIG_DFL);
#endif
}

void InterruptWatcher::take_pending()
{
    // exchange reads and clears in one step, so a signal arriving meanwhile is kept for the next
    // call.
    const int interrupts = g_pending_interrupts.exchange(0);
    const int terminations = g_pending_terminations.exchange(0);
    if (interrupts == 0 && terminations == 0)
        return;
    m_interrupted = true;
    const int before = m_interrupts;
    m_interrupts += interrupts;
    // Two Ctrl+C noted in one call go straight to Force without a Soft; a third does nothing more,
    // as before is then 2.
    if (terminations > 0 || (before < 2 && m_interrupts >= 2)) {
        m_handler(Interrupt::Force);
        return;
    }
    if (before == 0)
        m_handler(Interrupt::Soft);
}

} // namespace kestu::cli

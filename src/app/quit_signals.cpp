/*
 * Turns quit signals into calls from the event loop, and provides a timed forced exit. The handler
 * writes the signal number into g_signal_pipe; the notifier sees the read end become readable and
 * passes each byte to m_on_signal. The pipe is global because the handler receives nothing but the
 * number, and it stays open after the object goes. The Windows branch only stores the callback.
 */
#include "app/quit_signals.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include <QSocketNotifier>

#if !defined(Q_OS_WIN)
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>
#endif

namespace kestu {

void end_anyway_after(std::chrono::milliseconds grace, int status)
{
    static std::atomic<bool> started{false};
    if (started.exchange(true))
        return;
    std::thread([grace, status] {
        std::this_thread::sleep_for(grace);
        const char text[] = "Still not ended after the stop: ending now.\n";
        std::fwrite(text, 1, sizeof text - 1, stderr);
        std::fflush(stderr);
        // _Exit runs no destructors or atexit handlers, which might themselves be what hangs.
        std::_Exit(status);
    }).detach();
}

#if defined(Q_OS_WIN)

void ignore_broken_pipes() {}

QuitSignals::QuitSignals(std::function<void(int)> on_signal) : m_on_signal(std::move(on_signal)) {}

QuitSignals::~QuitSignals() = default;

#else

namespace {
int g_signal_pipe[2] = {-1, -1};
constexpr int QUIT_SIGNALS[] = {SIGTERM, SIGINT, SIGHUP};

void on_quit_signal(int number)
{
    // The signal may land between a failed call and its errno check in the interrupted code, which
    // must not see a value left by write().
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(number);
    // Non-blocking: with the pipe full a signal is already on its way.
    [[maybe_unused]] const ssize_t written = ::write(g_signal_pipe[1], &byte, 1);
    errno = saved;
}

bool make_pipe(int fds[2])
{
    if (::pipe(fds) != 0)
        return false;
    // Close-on-exec keeps the pipe out of started programs; non-blocking lets the read loop end
    // once the pipe is empty.
    for (int i = 0; i < 2; ++i) {
        ::fcntl(fds[i], F_SETFD, FD_CLOEXEC);
        ::fcntl(fds[i], F_SETFL, ::fcntl(fds[i], F_GETFL) | O_NONBLOCK);
    }
    return true;
}
} // namespace

void ignore_broken_pipes()
{
    struct sigaction action = {};
    action.sa_handler = SIG_IGN;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGPIPE, &action, nullptr);
}

QuitSignals::QuitSignals(std::function<void(int)> on_signal) : m_on_signal(std::move(on_signal))
{
    if (g_signal_pipe[0] < 0 && !make_pipe(g_signal_pipe))
        return;
    m_notifier = std::make_unique<QSocketNotifier>(g_signal_pipe[0], QSocketNotifier::Read);
    connect(m_notifier.get(), &QSocketNotifier::activated, this, [this] {
        unsigned char byte = 0;
        while (::read(g_signal_pipe[0], &byte, 1) == 1) {
            if (m_on_signal)
                m_on_signal(byte);
        }
    });
    // Handlers go in last, when the pipe they write to exists; if it could not be made, the
    // signals keep their former action.
    struct sigaction action = {};
    action.sa_handler = on_quit_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int number : QUIT_SIGNALS)
        ::sigaction(number, &action, nullptr);
}

QuitSignals::~QuitSignals()
{
    struct sigaction action = {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    for (const int number : QUIT_SIGNALS)
        ::sigaction(number, &action, nullptr);
}

#endif

} // namespace kestu

#pragma once

#include <QObject>

#include <chrono>
#include <functional>
#include <memory>

class QSocketNotifier;

namespace kestu {

// SIGPIPE ignored: a reader of standard output that goes away (a closed
// launcher log, "| head") must not end the program at its next debug line;
// the write just fails. Call first thing in main.
void ignore_broken_pipes();

// Once the program has been asked to end at once (a force stop by a signal):
// should its orderly end take longer than `grace` (a share that stopped
// answering, a probe still waiting on a file), the process ends anyway with
// `status`, saying so on standard error. The tools end with it. Only the
// first call counts.
void end_anyway_after(std::chrono::milliseconds grace, int status);

// Turns SIGTERM, SIGINT and SIGHUP into a call of on_signal(signal number) on
// the thread that owns this object, from its event loop: the handler itself
// only writes the number into a pipe, which is all a signal handler may
// safely do. One instance per program. On Windows nothing is caught.
class QuitSignals : public QObject {
public:
    explicit QuitSignals(std::function<void(int)> on_signal);
    ~QuitSignals() override;

private:
    std::function<void(int)> m_on_signal;
    std::unique_ptr<QSocketNotifier> m_notifier;
};

} // namespace kestu

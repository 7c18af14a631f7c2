#pragma once

#include <QObject>

#include <functional>

class QSocketNotifier;
class QTimer;

namespace kestu::cli {

enum class Interrupt {
    Soft,  // the first Ctrl+C
    Force, // a second Ctrl+C, SIGTERM or SIGHUP
};

// Turns Ctrl+C, SIGTERM and SIGHUP into calls on the event loop's thread, where the
// program may do anything; the signal handlers themselves only note them.
class InterruptWatcher : public QObject {
public:
    explicit InterruptWatcher(std::function<void(Interrupt)> handler);
    ~InterruptWatcher() override;

    bool interrupted() const { return m_interrupted; }

private:
    void take_pending();

    std::function<void(Interrupt)> m_handler;
    int m_interrupts = 0;
    bool m_interrupted = false;
    QSocketNotifier* m_notifier = nullptr;
    QTimer* m_poll = nullptr;
};

} // namespace kestu::cli

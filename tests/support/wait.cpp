/*
 * Polls a condition until it holds or the time runs out, sleeping between looks when there is no
 * application object and running an event loop otherwise.
 */
#include "support/wait.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QTimer>

#include <thread>

namespace kestu::test {

namespace {
constexpr std::chrono::milliseconds LOOK_EVERY(10);
}

bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds timeout)
{
    // A condition that already holds returns at once, without running any events.
    bool holds = condition();
    if (holds)
        return true;
    const QDeadlineTimer deadline(timeout);
    if (QCoreApplication::instance() == nullptr) {
        // No event loop to run: nothing can arrive through one either.
        while (!holds && !deadline.hasExpired()) {
            std::this_thread::sleep_for(LOOK_EVERY);
            holds = condition();
        }
        return holds;
    }
    QEventLoop loop;
    QTimer look;
    QObject::connect(&look, &QTimer::timeout, &loop, [&] {
        // Looked at before the deadline, so a condition that has come true by the last look still
        // counts.
        holds = condition();
        if (holds || deadline.hasExpired())
            loop.quit();
    });
    look.start(LOOK_EVERY);
    loop.exec();
    return holds;
}

} // namespace kestu::test

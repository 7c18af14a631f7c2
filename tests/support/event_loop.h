#pragma once

#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <functional>

namespace kestu::test {

// Runs the event loop (work that delivers through it, such as an add, goes
// on meanwhile) until the condition holds; false after the time-out.
inline bool pump_until(const std::function<bool()>& condition, int timeout_ms = 120000)
{
    QElapsedTimer clock;
    clock.start();
    QEventLoop loop;
    QTimer check;
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (condition() || clock.elapsed() > timeout_ms)
            loop.quit();
    });
    check.start(10);
    if (!condition())
        loop.exec();
    return condition();
}

} // namespace kestu::test

#pragma once

#include <chrono>
#include <functional>

namespace kestu::test {

// Waits until the condition holds, for conditions that nothing signals to a
// test: a file appearing, a process changing state, work that reaches its
// objects through the event loop (an add, a queued update, a QProcess's
// output and end). The calling thread's event loop runs meanwhile and the
// condition is looked at every few milliseconds. False when the time-out
// passed first.
//
// Waits on recorded events use RecordingUpdates::wait_for instead, which
// wakes on each record.
bool wait_until(const std::function<bool()>& condition,
                std::chrono::milliseconds timeout = std::chrono::seconds(60));

} // namespace kestu::test

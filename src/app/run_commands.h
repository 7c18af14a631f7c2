#pragma once

#include <functional>

namespace kestu {

class Dialogs;
class QueueRunner;

// The run commands as a user gives them, the same in both front ends: the
// queue runner's own, with what a person expects around them (a pause left
// from an earlier run is not carried into the next, a soft stop lets a
// paused file finish, a force stop and quitting mid-run are asked first).
// UI thread.
class RunCommands {
public:
    // dialogs gives the front end's dialogs at the moment of asking (tests
    // replace them).
    RunCommands(QueueRunner& runner, std::function<Dialogs&()> dialogs)
        : m_runner(runner), m_dialogs(std::move(dialogs))
    {
    }

    // "Start Queue". A pause or stop asked for while nothing ran is not
    // carried into the run.
    void start();
    void toggle_pause();
    // A paused run is resumed, so that the current file can finish.
    void soft_stop();
    // Asks "Are you sure…" first; a paused run is let go so that it ends.
    void force_stop();
    // Whether the program may end now: while a run goes on the user is asked
    // "An encode is running. Stop it and quit?".
    bool confirm_quit();

    // Any thread. A pause may be asked for while nothing runs.
    bool running() const;
    bool paused() const;

private:
    QueueRunner& m_runner;
    std::function<Dialogs&()> m_dialogs;
};

} // namespace kestu

/*
 * Wraps the queue runner's commands with pause handling and questions to the user. start(),
 * soft_stop() and force_stop() each clear a pause that would get in their way. confirm_quit() only
 * asks; stopping the run is left to its caller.
 */
#include "app/run_commands.h"

#include <QString>

#include "base/dialogs.h"
#include "encode/queue_runner.h"

namespace kestu {

void RunCommands::start()
{
    // A pause during a run is left alone; just one set while idle is cleared.
    if (!m_runner.running() && m_runner.run_control().paused)
        m_runner.run_control().set_paused(false);
    m_runner.start();
}

void RunCommands::toggle_pause()
{
    m_runner.toggle_pause();
}

void RunCommands::soft_stop()
{
    // toggle_pause() would pause a run that is not paused, so the state is checked first.
    if (m_runner.running() && m_runner.run_control().paused)
        m_runner.toggle_pause();
    m_runner.soft_stop();
}

void RunCommands::force_stop()
{
    if (!m_dialogs().ask_yes_no(QStringLiteral("Force Stop"),
                                QStringLiteral("Are you sure you want to force stop immediately?")))
        return;
    m_runner.force_stop();
    // The stop is in place first, so the worker let go never starts another file.
    m_runner.run_control().set_paused(false);
}

bool RunCommands::confirm_quit()
{
    if (!running())
        return true;
    return m_dialogs().ask_yes_no(QStringLiteral("Exit"),
                                  QStringLiteral("An encode is running. Stop it and quit?"));
}

bool RunCommands::running() const
{
    return m_runner.running();
}

bool RunCommands::paused() const
{
    return m_runner.run_control().paused;
}

} // namespace kestu

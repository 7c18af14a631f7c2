#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <chrono>
#include <map>

namespace kestu::test {

class TempFolder;

// How a test starts a program, said in a chain:
//   RunOptions().in(folder).with("XDG_CONFIG_HOME", config).within(60s)
struct RunOptions {
    // The folder it runs in; empty for the test's own.
    QString working_dir;
    // Variables set on top of the test's environment, and variables taken
    // out of it.
    std::map<QString, QString> environment;
    QStringList removed_environment;
    // Standard error goes into ProgramRun::out with standard output, in the
    // order written.
    bool merge_output = false;
    // A program still running after this is killed.
    std::chrono::milliseconds timeout = std::chrono::minutes(4);
    // For a program that keeps running once started (the window): it is
    // killed as soon as its standard output (merged, when merge_output) holds
    // this text. Empty: the program runs to its end.
    QString until_output;

    RunOptions& in(const QString& folder);
    RunOptions& with(const QString& name, const QString& value);
    RunOptions& with(const std::map<QString, QString>& variables);
    RunOptions& without(const QString& name);
    RunOptions& merged();
    RunOptions& within(std::chrono::milliseconds limit);
    RunOptions& until(const QString& text);
};

// What a program did.
struct ProgramRun {
    // False when it could not be started; err (out, when merged) says why.
    bool started = false;
    // It ended by itself within the time-out (and before until_output).
    bool finished = false;
    // Its exit code when it finished normally; -1 otherwise.
    int exit_code = -1;
    QString out;
    QString err; // empty when merged
};

// Starts a program as run_program does, for a test that acts on it while it
// runs (signals, reading its output as it comes).
void start_program(QProcess& process, const QString& program, const QStringList& arguments,
                   const RunOptions& options = {});

ProgramRun run_program(const QString& program, const QStringList& arguments,
                       const RunOptions& options = {});

// The built kestu-encode, and a run of it.
QString cli_program();
ProgramRun run_cli(const QStringList& arguments, const RunOptions& options = {});

// Waits until what a running program wrote to the channel holds the text,
// keeping everything read in seen. False when the program ended or the
// time-out passed first.
bool wait_for_output(QProcess& process, QByteArray& seen, const QByteArray& text,
                     QProcess::ProcessChannel channel = QProcess::StandardError,
                     std::chrono::milliseconds timeout = std::chrono::minutes(1));

// The environment for a copy of the window program: no display, and
// configuration and runtime folders of its own below dir ("config",
// "runtime"; the runtime folder private, so Qt says nothing about it).
std::map<QString, QString> window_program_env(const TempFolder& dir);

} // namespace kestu::test

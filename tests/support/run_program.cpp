/*
 * Runs external programs for tests and collects their output and exit code. RunOptions is filled
 * by chained setters; start_program() applies it to a process, and run_program() builds on that by
 * waiting, killing the program if it is still running, and gathering the result. For a process
 * that the test keeps running itself, wait_for_output() watches one channel for a text.
 */
#include "support/run_program.h"

#include <QFile>
#include <QProcessEnvironment>

#include "support/temp_folder.h"
#include "support/wait.h"

namespace kestu::test {

namespace {
constexpr int START_TIMEOUT_MS = 10000;
constexpr int KILL_TIMEOUT_MS = 5000;
} // namespace

RunOptions& RunOptions::in(const QString& folder)
{
    working_dir = folder;
    return *this;
}

// A later value for the same name replaces the earlier one.
RunOptions& RunOptions::with(const QString& name, const QString& value)
{
    environment[name] = value;
    return *this;
}

RunOptions& RunOptions::with(const std::map<QString, QString>& variables)
{
    for (const auto& [name, value] : variables)
        environment[name] = value;
    return *this;
}

RunOptions& RunOptions::without(const QString& name)
{
    removed_environment << name;
    return *this;
}

RunOptions& RunOptions::merged()
{
    merge_output = true;
    return *this;
}

RunOptions& RunOptions::within(std::chrono::milliseconds limit)
{
    timeout = limit;
    return *this;
}

RunOptions& RunOptions::until(const QString& text)
{
    until_output = text;
    return *this;
}

void start_program(QProcess& process, const QString& program, const QStringList& arguments,
                   const RunOptions& options)
{
    if (!options.working_dir.isEmpty())
        process.setWorkingDirectory(options.working_dir);
    // Without changes the process simply inherits the test's environment. Removals come before
    // insertions, so a name given to both without() and with() ends up set.
    if (!options.environment.empty() || !options.removed_environment.isEmpty()) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const QString& name : options.removed_environment)
            env.remove(name);
        for (const auto& [name, value] : options.environment)
            env.insert(name, value);
        process.setProcessEnvironment(env);
    }
    if (options.merge_output)
        process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
}

ProgramRun run_program(const QString& program, const QStringList& arguments,
                       const RunOptions& options)
{
    QProcess process;
    start_program(process, program, arguments, options);
    ProgramRun run;
    // The reason is put where the caller looks for error output: in out when the channels are
    // merged, otherwise in err.
    if (!process.waitForStarted(START_TIMEOUT_MS)) {
        (options.merge_output ? run.out : run.err) =
            program + QStringLiteral(" did not start: ") + process.errorString();
        return run;
    }
    run.started = true;
    QByteArray out;
    if (options.until_output.isEmpty()) {
        run.finished = process.waitForFinished(static_cast<int>(options.timeout.count()));
    } else {
        // The search covers all output so far, so a text split between two reads is still found.
        // The wait also ends when the program exits without printing it.
        const QByteArray text = options.until_output.toUtf8();
        wait_until(
            [&] {
                out += process.readAllStandardOutput();
                return out.contains(text) || process.state() == QProcess::NotRunning;
            },
            options.timeout);
        run.finished = process.state() == QProcess::NotRunning;
    }
    // Reached on a time-out, but also when the awaited text was seen and the program still runs.
    // Neither a killed nor a crashed program sets exit_code, which keeps its initial value.
    if (!run.finished) {
        process.kill();
        process.waitForFinished(KILL_TIMEOUT_MS);
    } else if (process.exitStatus() == QProcess::NormalExit) {
        run.exit_code = process.exitCode();
    }
    // Adds what arrived after the last read to what the wait had already taken out of the process.
    run.out = QString::fromUtf8(out + process.readAllStandardOutput());
    if (!options.merge_output)
        run.err = QString::fromUtf8(process.readAllStandardError());
    return run;
}

QString cli_program()
{
    return QStringLiteral(KESTU_CLI_EXE);
}

ProgramRun run_cli(const QStringList& arguments, const RunOptions& options)
{
    return run_program(cli_program(), arguments, options);
}

bool wait_for_output(QProcess& process, QByteArray& seen, const QByteArray& text,
                     QProcess::ProcessChannel channel, std::chrono::milliseconds timeout)
{
    // seen belongs to the caller and grows across calls, so a text that an earlier call has read
    // is found at once.
    wait_until(
        [&] {
            seen += channel == QProcess::StandardError ? process.readAllStandardError()
                                                       : process.readAllStandardOutput();
            return seen.contains(text) || process.state() == QProcess::NotRunning;
        },
        timeout);
    // Checked again because the wait also ends on a time-out or when the program exits.
    return seen.contains(text);
}

std::map<QString, QString> window_program_env(const TempFolder& dir)
{
    const QString runtime = dir.make_dir(QStringLiteral("runtime"));
    // The XDG rules want the runtime folder open to its owner alone.
    QFile::setPermissions(runtime,
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    // The offscreen platform needs no display, and the config folder keeps the program away from
    // the user's own settings.
    return {{QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen")},
            {QStringLiteral("XDG_CONFIG_HOME"), dir.make_dir(QStringLiteral("config"))},
            {QStringLiteral("XDG_RUNTIME_DIR"), runtime}};
}

} // namespace kestu::test

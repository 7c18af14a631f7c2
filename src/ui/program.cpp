#include "ui/program.h"

#include <QApplication>
#include <QDir>
#include <QMessageBox>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "app/my_app.h"
#include "app/numbers_locale.h"
#include "app/quit_signals.h"
#include "app/single_instance.h"
#include "app/user_prefs.h"
#include "base/paths.h"
#include "online/usage_report.h"
#include "online/vendor.h"
#include "ui/main_window.h"

namespace kestu::ui {

namespace {
void write_error_line(const QString& line)
{
    const QByteArray text = line.toUtf8() + '\n';
    std::fwrite(text.constData(), 1, static_cast<std::size_t>(text.size()), stderr);
    std::fflush(stderr);
}

// One window per user: a later start hands its files to the first and ends.
std::unique_ptr<SingleInstance> claim_the_window(const QStringList& paths)
{
    const std::optional<QString> config_dir = get_config_dir();
    if (!config_dir)
        return nullptr;
    auto instance = std::make_unique<SingleInstance>(*config_dir);
    if (instance->claim())
        return instance;
    const bool taken = instance->hand_over(paths);
    write_error_line(
        taken ? QStringLiteral("%1 is already running: the files went to its window.").arg(APP_NAME)
              : QStringLiteral("%1 is already running but does not answer (%2).")
                    .arg(APP_NAME, instance->hand_over_problem()));
    std::_Exit(taken ? 0 : 1);
}

// The application's start-up; a fatal problem is said on standard error and
// in a message box, and ends the program.
void start_or_exit(MyApp& app, MainWindow& window, std::unique_ptr<SingleInstance>& instance)
{
    try {
        app.startup();
    } catch (const FatalStartupError& error) {
        write_error_line(error.message());
        if (window.has_display())
            QMessageBox::critical(nullptr, APP_NAME, error.message());
        instance.reset();
        // The usage report may still be running: end without tearing down
        // what its thread uses.
        std::fflush(stdout);
        std::_Exit(1);
    }
}

// What went wrong with the one-window claim: in the Status Log, and for
// whoever started it from a terminal.
void say_instance_problems(MyApp& app, const SingleInstance& instance)
{
    for (const QString& problem : instance.problems()) {
        app.log(problem);
        write_error_line(problem);
    }
}
} // namespace

void run_program(int argc, char** argv,
                 const std::function<void(MyApp&, MainWindow&)>& after_startup)
{
    ignore_broken_pipes();
    QApplication application(argc, argv);
    keep_numbers_in_c_locale();
    const QStringList paths =
        paths_from_arguments(QCoreApplication::arguments().mid(1), QDir::currentPath());
    std::unique_ptr<SingleInstance> instance = claim_the_window(paths);

    // First usage report, before the window, unless the user turned it off.
    // It shares nothing with the application object and is never waited for.
    const std::optional<QString> prefs_path = user_prefs_path();
    if (!prefs_path || usage_report_enabled(*prefs_path))
        start_background_usage_report(VENDOR_BASE_URL).detach();

    MainWindow window;
    AppEnvironment env;
    env.remember_settings = true;
    MyApp app(window, env);
    start_or_exit(app, window, instance);

    // A session logout, a service manager or Ctrl+C ends the program without a
    // question, but through the same orderly shutdown as Exit.
    int quit_signal = 0;
    const QuitSignals quit_signals([&app, &quit_signal](int number) {
        if (quit_signal != 0)
            return;
        quit_signal = number;
        app.debug(QStringLiteral("Signal %1 received: stopping and quitting.").arg(number));
        // Whatever the run waits on, the program ends.
        end_anyway_after(std::chrono::seconds(10), 128 + number);
        QCoreApplication::exit(128 + number);
    });

    if (instance)
        say_instance_problems(app, *instance);
    if (after_startup)
        after_startup(app, window);
    window.show();
    if (instance) {
        instance->on_paths([&window](const QStringList& handed) {
            window.open_paths(handed);
            window.raise();
            window.activateWindow();
        });
    }
    if (!paths.isEmpty())
        QTimer::singleShot(0, &window, [&window, paths] { window.open_paths(paths); });
    const int status = application.exec();
    window.save_window_state();
    app.shutdown();
    // The hand-over socket and the lock go with the window, whatever ended it.
    instance.reset();
    // Background work (a usage report) never keeps the process alive and is
    // not waited for; the tools are already gone.
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(status);
}

} // namespace kestu::ui

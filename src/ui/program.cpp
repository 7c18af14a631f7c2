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

void run_program(int argc, char** argv,
                 const std::function<void(MyApp&, MainWindow&)>& after_startup)
{
    ignore_broken_pipes();
    QApplication application(argc, argv);
    keep_numbers_in_c_locale();
    const QStringList paths =
        paths_from_arguments(QCoreApplication::arguments().mid(1), QDir::currentPath());

    // One window per user: a later start hands its files to the first.
    const std::optional<QString> config_dir = get_config_dir();
    std::unique_ptr<SingleInstance> instance;
    if (config_dir) {
        instance = std::make_unique<SingleInstance>(*config_dir);
        if (!instance->claim()) {
            const bool taken = instance->hand_over(paths);
            const QByteArray text =
                (taken ? QStringLiteral("%1 is already running: the files went to its window.")
                             .arg(APP_NAME)
                       : QStringLiteral("%1 is already running but does not answer (%2).")
                             .arg(APP_NAME, instance->hand_over_problem()))
                    .toUtf8()
                + '\n';
            std::fwrite(text.constData(), 1, static_cast<std::size_t>(text.size()), stderr);
            std::fflush(stderr);
            std::_Exit(taken ? 0 : 1);
        }
    }

    // First usage report, before the window, unless the user turned it off.
    // It shares nothing with the application object and is never waited for.
    const std::optional<QString> prefs_path = user_prefs_path();
    if (!prefs_path || usage_report_enabled(*prefs_path))
        start_background_usage_report(VENDOR_BASE_URL).detach();

    MainWindow window;
    AppEnvironment env;
    env.remember_settings = true;
    MyApp app(window, env);
    try {
        app.startup();
    } catch (const FatalStartupError& error) {
        const QByteArray text = error.message().toUtf8() + '\n';
        std::fwrite(text.constData(), 1, static_cast<std::size_t>(text.size()), stderr);
        std::fflush(stderr);
        if (window.has_display())
            QMessageBox::critical(nullptr, APP_NAME, error.message());
        instance.reset();
        // The usage report may still be running: end without tearing down
        // what its thread uses.
        std::fflush(stdout);
        std::_Exit(1);
    }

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

    if (instance) {
        // In the Status Log, and for whoever started it from a terminal.
        for (const QString& problem : instance->problems()) {
            app.log(problem);
            const QByteArray text = problem.toUtf8() + '\n';
            std::fwrite(text.constData(), 1, static_cast<std::size_t>(text.size()), stderr);
        }
        std::fflush(stderr);
    }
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

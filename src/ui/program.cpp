#include "ui/program.h"

#include <QApplication>
#include <QMessageBox>

#include <cstdio>
#include <cstdlib>

#include "app/my_app.h"
#include "app/quit_signals.h"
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
    // First usage report, before the window. It shares nothing with the
    // application object and is never waited for.
    start_background_usage_report(VENDOR_BASE_URL).detach();

    MainWindow window;
    MyApp app(window);
    try {
        app.startup();
    } catch (const FatalStartupError& error) {
        const QByteArray text = error.message().toUtf8() + '\n';
        std::fwrite(text.constData(), 1, static_cast<std::size_t>(text.size()), stderr);
        std::fflush(stderr);
        if (window.has_display())
            QMessageBox::critical(nullptr, APP_NAME, error.message());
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
        QCoreApplication::exit(128 + number);
    });

    if (after_startup)
        after_startup(app, window);
    window.show();
    const int status = application.exec();
    app.shutdown();
    // Background work (a usage report) never keeps the process alive and is
    // not waited for; the tools are already gone.
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(status);
}

} // namespace kestu::ui

#include <QApplication>
#include <QMessageBox>

#include <cstdio>
#include <cstdlib>

#include "app/my_app.h"
#include "app/paths.h"
#include "online/usage_report.h"
#include "online/vendor.h"
#include "ui/main_window.h"

int main(int argc, char** argv)
{
    kestu::record_start_path(QString::fromLocal8Bit(argc > 0 ? argv[0] : ""));
    QApplication application(argc, argv);
    // First usage report, before the window. It shares nothing with the
    // application object and is never waited for.
    kestu::start_background_usage_report(kestu::VENDOR_BASE_URL).detach();

    kestu::ui::MainWindow window;
    kestu::MyApp app(window);
    try {
        app.startup();
    } catch (const kestu::FatalStartupError& error) {
        const QByteArray text = error.message().toUtf8() + '\n';
        std::fwrite(text.constData(), 1, static_cast<std::size_t>(text.size()), stderr);
        std::fflush(stderr);
        if (window.has_display())
            QMessageBox::critical(nullptr, kestu::APP_NAME, error.message());
        // The usage report may still be running: end without tearing down
        // what its thread uses.
        std::fflush(stdout);
        std::_Exit(1);
    }

    window.show();
    const int status = application.exec();
    // Background work (the queue worker, a usage report) never keeps the
    // process alive and is not waited for.
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(status);
}

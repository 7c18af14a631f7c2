#include <QApplication>
#include <QMessageBox>

#include <cstdio>
#include <cstdlib>

#include "app/my_app.h"
#include "app/paths.h"
#include "ui/main_window.h"

int main(int argc, char** argv)
{
    kestu::record_start_path(QString::fromLocal8Bit(argc > 0 ? argv[0] : ""));
    QApplication application(argc, argv);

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
        return 1;
    }

    window.show();
    const int status = application.exec();
    // Background work (the queue worker, a usage report) never keeps the
    // process alive and is not waited for.
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(status);
}

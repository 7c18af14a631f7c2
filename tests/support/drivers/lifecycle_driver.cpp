// The real program, started the real way, with a hook that puts it into the
// state a lifecycle test needs (an encode running, a stream of debug lines),
// since the program itself reads no arguments and takes no input but clicks.
#include <QCoreApplication>
#include <QTimer>

#include <cstdio>

#include "app/my_app.h"
#include "ui/main_window.h"
#include "ui/program.h"

namespace {
void say(const QString& line)
{
    const QByteArray bytes = line.toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), stderr);
    std::fflush(stderr);
}
} // namespace

int main(int argc, char** argv)
{
    kestu::ui::run_program(argc, argv, [](kestu::MyApp& app, kestu::ui::MainWindow& window) {
        say(QStringLiteral("pid=%1;").arg(QCoreApplication::applicationPid()));
        say(QStringLiteral("start_dir=%1").arg(app.info().start_dir));
        say(QStringLiteral("ai_engine_root=%1").arg(app.ai_engine().root_dir()));
        const QString source = qEnvironmentVariable("KESTU_DRIVER_SOURCE");
        if (!source.isEmpty()) {
            // Slow enough that the encode is still running when the test acts.
            app.settings().preset.set(QStringLiteral("veryslow"));
            app.queue().add_file(source, QString());
            app.start_queue_thread();
            say(QStringLiteral("queued"));
        }
        if (qEnvironmentVariableIsSet("KESTU_DRIVER_CHATTER")) {
            // Debug lines go to standard output, which the test has closed.
            auto* timer = new QTimer(&window);
            QObject::connect(timer, &QTimer::timeout, &window, [&app, count = 0]() mutable {
                for (int i = 0; i < 100; ++i)
                    app.debug(QStringLiteral("chatter %1").arg(count));
                if (++count == 5)
                    say(QStringLiteral("chattered"));
            });
            timer->start(20);
        }
        say(QStringLiteral("ready"));
    });
}

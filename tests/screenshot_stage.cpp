// The main window in the middle of a run, for README pictures: a queue of
// several clips (one failed, one done) and an encode under way whose speed
// and time left show beside the bars. The encoder is a script that writes
// progress lines slowly and never ends; the window stays until it is killed.
//
//   kestu_screenshot_stage <work folder>
//
// The work folder is the application folder: the theme files are read from
// there, as by the program itself.

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTimer>

#include <cstdlib>
#include <memory>

#include "app/my_app.h"
#include "media/probe.h"
#include "ui/main_window.h"
#include "ui/queue_view.h"

using namespace kestu;

namespace {
bool make_clip(const QString& path, int seconds)
{
    return QProcess::execute(
               QStringLiteral("ffmpeg"),
               {"-y", "-v", "error", "-f", "lavfi", "-i",
                QStringLiteral("testsrc=size=160x120:rate=10:duration=%1").arg(seconds), "-c:v",
                "libx264", "-preset", "ultrafast", path})
           == 0;
}

// Progress as ffmpeg writes it, every half second, from 0 s on: the
// statistics line on standard error, the progress report on standard output.
const char* SLOW_FFMPEG = R"(#!/bin/sh
case "$1" in -y) ;; *) exec ffmpeg "$@" ;; esac
t=0
while :; do
  printf 'frame=%5d fps= 48 q=28.0 size=%8dkB time=00:%02d:%02d.00 bitrate= 812.4kbits/s speed=1.92x\r' \
    $((t * 48)) $((t * 100)) $((t / 60)) $((t % 60)) >&2
  printf 'out_time_us=%d000000\nfps=48.00\nspeed=1.92x\nprogress=continue\n' $t
  t=$((t + 1))
  sleep 0.5
done
)";
} // namespace

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    if (argc < 2)
        return 2;
    const QDir dir(QString::fromLocal8Bit(argv[1]));
    // The folder may hold a link to the real tool: replace the link, never
    // write through it.
    QFile::remove(dir.filePath("ffmpeg"));
    QFile script(dir.filePath("ffmpeg"));
    if (!script.open(QIODevice::WriteOnly))
        return 1;
    script.write(SLOW_FFMPEG);
    script.close();
    script.setPermissions(script.permissions() | QFileDevice::ExeOwner);

    const QString videos = dir.filePath("Videos/Holiday 2024");
    QDir().mkpath(videos);
    const std::pair<const char*, int> clips[] = {
        {"beach_morning.mp4", 95},    {"harbour_walk.mkv", 140}, {"old_town.mp4", 60},
        {"sunset_timelapse.mov", 75}, {"market_day.mp4", 120},
    };
    QStringList paths;
    for (const auto& [name, seconds] : clips) {
        const QString path = QDir(videos).filePath(QString::fromLatin1(name));
        if (!make_clip(path, seconds))
            return 1;
        paths << path;
    }

    AppEnvironment env;
    env.base_dir = dir.path();
    env.start_dir = dir.path();
    env.vendor_base_url = QStringLiteral("http://127.0.0.1:9"); // nothing listens there
    auto window = std::make_unique<ui::MainWindow>();
    MyApp app(*window, env);
    app.startup();
    // As a user who picks the theme from the menu sees it: the start-up
    // application of the theme leaves the queue rows in the plain colours.
    window->apply_theme(window->current_theme());
    window->show();

    ui::QueueView* view = window->queue_view();
    const MediaProbe probe(app.ffprobe_path(), {});
    for (const QString& path : paths) {
        const QueueItemPtr item = app.queue().add_file(path, QString());
        app.queue().with_item(item, [&](QueueItem& data) {
            data.src_info = probe.probe_quick(path);
            data.plan_info = app.snapshot_plan();
        });
        view->insert_row(item);
    }
    const std::vector<QueueItemPtr> items = app.queue().items();
    app.queue().with_item(items[0], [&](QueueItem& data) {
        data.status = ItemStatus::Done;
        data.attempts = 1;
        data.output_path = QDir(videos + "_converted").filePath("beach_morning.mp4");
    });
    app.queue().with_item(items[1], [](QueueItem& data) {
        data.status = ItemStatus::Failed;
        data.attempts = 3;
        data.last_error = QStringLiteral("Encode failed");
    });
    for (const QueueItemPtr& item : items)
        view->update_row(item);

    app.start_queue_thread();
    const int code = QApplication::exec();
    std::_Exit(code); // the encoder never ends; nothing is worth waiting for
}

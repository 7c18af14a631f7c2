#pragma once

#include <gtest/gtest.h>

#include <QFile>
#include <QPushButton>

#include "support/fake_tools.h"
#include "support/fixtures.h"
#include "support/wait.h"
#include "ui/window_fixture.h"

namespace kestu::test {

// Starts a run that lasts until it is stopped: the encode's ffmpeg reports
// its progress once (its statistics line, a block of its report) and then
// waits; every other use of ffmpeg is the real one. Returns once the window
// shows the run.
inline QueueItemPtr start_lasting_run(WindowFixture& f)
{
    fake_tool::script(f.dir.path(), QStringLiteral("ffmpeg"),
                      QStringLiteral("case \"$1\" in -y) ;; *) exec %1 \"$@\" ;; esac\n"
                                     "printf 'frame=   12 fps= 24 q=28.0 size=      10kB "
                                     "time=00:00:00.50 bitrate= 163.8kbits/s speed=1.00x\\r' "
                                     ">&2\n"
                                     "printf 'out_time_us=500000\\nfps=24.00\\nspeed=1.00x\\n"
                                     "progress=continue\\n'\n"
                                     "exec sleep 600")
                          .arg(system_ffmpeg()));
    const QString source = f.dir.file(QStringLiteral("clip.mp4"));
    QFile::copy(fixture(Fixture::H264Aac), source);
    QueueItemPtr item = f.app->queue().add_file(source, QString());
    f.window->start_queue();
    EXPECT_TRUE(wait_until([&] {
        return f.handles().pause_button->isEnabled()
               && f.handles().current_file_label->text().startsWith(QStringLiteral("Now encoding"));
    }));
    return item;
}

} // namespace kestu::test

#include "support/fixtures.h"

#include <QDir>
#include <QFileInfo>
#include <QLockFile>

#include <stdexcept>

#include "support/run_program.h"

namespace kestu::test {

namespace {
QString fixture_dir()
{
    const QString dir =
        QDir(QStringLiteral(KESTU_TEST_WORK_DIR)).filePath(QStringLiteral("fixtures"));
    QDir().mkpath(dir);
    return dir;
}

void run_ffmpeg(const QStringList& args)
{
    const ProgramRun run =
        run_program(system_ffmpeg(), QStringList{"-hide_banner", "-loglevel", "error", "-y"} + args,
                    RunOptions().merged().within(std::chrono::minutes(2)));
    if (run.exit_code != 0)
        throw std::runtime_error("ffmpeg could not make a fixture: " + run.out.toStdString());
}

const QStringList SMALL_VIDEO{"-f", "lavfi", "-i", "testsrc=size=160x120:rate=25:duration=1"};
const QStringList SHORT_TONE{"-f", "lavfi", "-i",
                             "sine=frequency=440:duration=1:sample_rate=48000"};

void make(Fixture which, const QString& target)
{
    switch (which) {
    case Fixture::H264Aac:
        run_ffmpeg(SMALL_VIDEO + SHORT_TONE
                   + QStringList{"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p",
                                 "-c:a", "aac", "-ac", "2", "-shortest", target});
        break;
    case Fixture::AudioOnly:
        run_ffmpeg(SHORT_TONE + QStringList{"-c:a", "aac", target});
        break;
    case Fixture::HevcMkv:
        run_ffmpeg(SMALL_VIDEO + SHORT_TONE
                   + QStringList{"-c:v", "libx265", "-preset", "ultrafast", "-x265-params",
                                 "log-level=error", "-pix_fmt", "yuv420p", "-c:a", "aac",
                                 "-shortest", target});
        break;
    case Fixture::SubtitleMkv: {
        const QString srt = target + ".srt";
        QFile file(srt);
        file.open(QIODevice::WriteOnly);
        file.write("1\n00:00:00,000 --> 00:00:00,900\nHello\n\n");
        file.close();
        run_ffmpeg(SMALL_VIDEO + SHORT_TONE
                   + QStringList{"-i", srt, "-i", srt, "-map", "0:v", "-map", "1:a", "-map", "2",
                                 "-map", "3", "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt",
                                 "yuv420p", "-c:a", "aac", "-c:s", "srt", "-metadata:s:s:0",
                                 "language=eng",
                                 // Not -shortest: the one-cue subtitle streams
                                 // would end the video after a few frames.
                                 "-t", "1", target});
        QFile::remove(srt);
        break;
    }
    }
}

QString file_name(Fixture which)
{
    switch (which) {
    case Fixture::H264Aac:
        return QStringLiteral("h264_aac.mp4");
    case Fixture::AudioOnly:
        return QStringLiteral("audio_only.mp4");
    case Fixture::HevcMkv:
        return QStringLiteral("hevc.mkv");
    case Fixture::SubtitleMkv:
        return QStringLiteral("subtitle_streams.mkv");
    }
    return {};
}
} // namespace

QString system_ffmpeg()
{
    return QDir(QStringLiteral(KESTU_APP_BIN_DIR)).filePath(QStringLiteral("ffmpeg"));
}

QString system_ffprobe()
{
    return QDir(QStringLiteral(KESTU_APP_BIN_DIR)).filePath(QStringLiteral("ffprobe"));
}

QString fixture(Fixture which)
{
    const QDir dir(fixture_dir());
    const QString target = dir.filePath(file_name(which));
    if (QFileInfo::exists(target))
        return target;
    // Test programs run in parallel: one makes the file, the others wait for it.
    QLockFile lock(dir.filePath(file_name(which) + QStringLiteral(".lock")));
    lock.setStaleLockTime(0);
    lock.lock();
    if (!QFileInfo::exists(target)) {
        const QString partial = dir.filePath(QStringLiteral("partial-") + file_name(which));
        make(which, partial);
        QFile::rename(partial, target);
    }
    lock.unlock();
    return target;
}

} // namespace kestu::test

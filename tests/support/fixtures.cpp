/*
 * Makes small media files with ffmpeg on first use and keeps them in a work folder for later tests
 * and test programs. fixture() joins a file name from file_name() with a recipe from make() and
 * hands both to made_once(), which returns an existing file at once or builds it under a lock.
 * put_fixture() gives a test its own copy at a path of its choice. A kept file is found by name
 * alone, so a changed recipe takes effect only after the old file is deleted or the name is
 * changed.
 */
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

// Throws when ffmpeg fails, so that made_once() leaves before its rename and a broken file never
// gets the final name. The -y lets a new attempt overwrite a partial file left by an earlier one.
void run_ffmpeg(const QStringList& args)
{
    const ProgramRun run =
        run_program(system_ffmpeg(), QStringList{"-hide_banner", "-loglevel", "error", "-y"} + args,
                    RunOptions().merged().within(std::chrono::minutes(2)));
    if (run.exit_code != 0)
        throw std::runtime_error("ffmpeg could not make a fixture: " + run.out.toStdString());
}

// Input options only, 25 frames in one second. Recipes put this before SHORT_TONE, so the video is
// input 0 and the tone input 1, which the -map options rely on.
const QStringList SMALL_VIDEO{"-f", "lavfi", "-i", "testsrc=size=160x120:rate=25:duration=1"};
const QStringList SHORT_TONE{"-f", "lavfi", "-i",
                             "sine=frequency=440:duration=1:sample_rate=48000"};

// A video and a tone (the first two inputs) with one English subtitle track
// made from the cues given, in the subtitle codec given.
void with_english_subtitles(const QStringList& video_and_tone, const QByteArray& cues,
                            const QString& codec, const QStringList& extra, const QString& target)
{
    const QString srt = target + ".srt";
    QFile file(srt);
    file.open(QIODevice::WriteOnly);
    file.write(cues);
    file.close();
    // The cue file becomes input 2 because the two inputs come before it. The extra options must
    // stay between the codecs and the target, as ffmpeg applies output options to the file named
    // after them.
    run_ffmpeg(video_and_tone
               + QStringList{"-i",
                             srt,
                             "-map",
                             "0:v",
                             "-map",
                             "1:a",
                             "-map",
                             "2",
                             "-c:v",
                             "libx264",
                             "-preset",
                             "ultrafast",
                             "-pix_fmt",
                             "yuv420p",
                             "-c:a",
                             "aac",
                             "-c:s",
                             codec,
                             "-metadata:s:s:0",
                             "language=eng"}
               + extra + QStringList{target});
    QFile::remove(srt);
}

// The target comes last in each recipe, and unless -f is given its extension picks the container.
// Helper files are named after the target, so recipes running at the same time for different
// fixtures do not share them.
void make(Fixture which, const QString& target)
{
    switch (which) {
    case Fixture::H264Aac:
        // The sine source is mono; -ac 2 makes the track stereo.
        run_ffmpeg(SMALL_VIDEO + SHORT_TONE
                   + QStringList{"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p",
                                 "-c:a", "aac", "-ac", "2", "-shortest", target});
        break;
    case Fixture::AudioOnly:
        run_ffmpeg(SHORT_TONE + QStringList{"-c:a", "aac", target});
        break;
    case Fixture::HevcMkv:
        // x265 prints its own log apart from ffmpeg's -loglevel, so it has to be quietened through
        // its own parameters.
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
        // The same cue file is opened twice, as inputs 2 and 3, to get two subtitle tracks. Only
        // the first is tagged with a language.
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
    case Fixture::Interlaced:
        // Real interlacing: tinterlace weaves the lines of two successive frames into one, so 50
        // frames become 25 whose fields show different moments. setfield marks the top field as
        // first, and the ilme and ildct flags make the encoder work on fields.
        run_ffmpeg(QStringList{"-f", "lavfi", "-i", "testsrc=size=320x240:rate=50:duration=1"}
                   + SHORT_TONE
                   + QStringList{"-vf", "tinterlace=mode=interleave_top,setfield=tff", "-c:v",
                                 "mpeg2video", "-flags", "+ilme+ildct", "-top", "1", "-b:v", "2M",
                                 "-c:a", "mp2", "-shortest", target});
        break;
    case Fixture::Surround:
        // pan copies the single tone channel into all six channels of 5.1. The filtered sound has
        // the label [a], so it is mapped by that and not as 1:a.
        run_ffmpeg(SMALL_VIDEO + SHORT_TONE
                   + QStringList{"-filter_complex",
                                 "[1:a]pan=5.1|c0=c0|c1=c0|c2=c0|c3=c0|c4=c0|c5=c0[a]", "-map",
                                 "0:v", "-map", "[a]", "-c:v", "libx264", "-preset", "ultrafast",
                                 "-pix_fmt", "yuv420p", "-c:a", "ac3", "-shortest", target});
        break;
    case Fixture::Chapters: {
        // The chapters come from a metadata file read as input 2. With a time base of 1/1000 the
        // marks are milliseconds: 0 to 1000 and 1000 to 2000, which fill the two-second clip.
        const QString meta = target + ".txt";
        QFile file(meta);
        file.open(QIODevice::WriteOnly);
        file.write(";FFMETADATA1\n[CHAPTER]\nTIMEBASE=1/1000\nSTART=0\nEND=1000\ntitle=One\n"
                   "[CHAPTER]\nTIMEBASE=1/1000\nSTART=1000\nEND=2000\ntitle=Two\n");
        file.close();
        run_ffmpeg(QStringList{"-f",
                               "lavfi",
                               "-i",
                               "testsrc=size=160x120:rate=25:duration=2",
                               "-f",
                               "lavfi",
                               "-i",
                               "sine=frequency=440:duration=2",
                               "-i",
                               meta,
                               "-map",
                               "0",
                               "-map",
                               "1",
                               "-map_chapters",
                               "2",
                               "-c:v",
                               "libx264",
                               "-preset",
                               "ultrafast",
                               "-pix_fmt",
                               "yuv420p",
                               "-c:a",
                               "aac",
                               target});
        QFile::remove(meta);
        break;
    }
    case Fixture::TenBit:
        run_ffmpeg(SMALL_VIDEO
                   + QStringList{"-c:v", "libx265", "-preset", "ultrafast", "-x265-params",
                                 "log-level=error", "-pix_fmt", "yuv420p10le", target});
        break;
    case Fixture::TenFps:
    case Fixture::SixtyFps:
        run_ffmpeg(QStringList{"-f", "lavfi", "-i",
                               which == Fixture::TenFps ? "testsrc=size=160x120:rate=10:duration=1"
                                                        : "testsrc=size=160x120:rate=60:duration=1",
                               "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p",
                               target});
        break;
    case Fixture::Portrait: {
        // The turn is written as the container's display matrix, on a copy.
        const QString plain = target + ".plain.mp4";
        // The pixel shape is set apart from the turn: 320x240 with pixels of 4/3 shows as about
        // 427x240, and after the quarter turn as about 240x427. The second command copies the
        // stream, so the coded frame stays 320x240.
        run_ffmpeg(QStringList{"-f", "lavfi", "-i", "testsrc=size=320x240:rate=25:duration=1",
                               "-vf", "setsar=4/3", "-c:v", "libx264", "-preset", "ultrafast",
                               "-pix_fmt", "yuv420p", plain});
        run_ffmpeg({"-i", plain, "-c", "copy", "-metadata:s:v:0", "rotate=90", target});
        QFile::remove(plain);
        break;
    }
    case Fixture::Webm:
        // WebM does not take H.264 or AAC, hence VP9 and Opus. The realtime deadline with
        // -cpu-used 8 trades quality for speed.
        run_ffmpeg(SMALL_VIDEO + SHORT_TONE
                   + QStringList{"-c:v", "libvpx-vp9", "-deadline", "realtime", "-cpu-used", "8",
                                 "-c:a", "libopus", "-shortest", target});
        break;
    case Fixture::MovText:
        with_english_subtitles(SMALL_VIDEO + SHORT_TONE,
                               "1\n00:00:00,000 --> 00:00:00,900\nHello\n\n", "mov_text",
                               {"-t", "1"}, target);
        break;
    case Fixture::LongCue:
    case Fixture::LongCueAss:
        // One cue from 0.5 s to 3.8 s covers most of the four seconds. Both fixtures share clip
        // and cue and differ in the subtitle codec and, through file_name(), in the container.
        with_english_subtitles({"-f", "lavfi", "-i", "testsrc=size=160x120:rate=25:duration=4",
                                "-f", "lavfi", "-i",
                                "sine=frequency=440:duration=4:sample_rate=48000"},
                               "1\n00:00:00,500 --> 00:00:03,800\nA long cue\n\n",
                               which == Fixture::LongCue ? "mov_text" : "ass", {}, target);
        break;
    case Fixture::Mpeg1Es:
        // The format is forced because the .mpg extension would give a program stream; this is the
        // bare video stream, with no container around it.
        run_ffmpeg(QStringList{"-f", "lavfi", "-i", "testsrc=size=160x120:rate=25:duration=3",
                               "-c:v", "mpeg1video", "-q:v", "4", "-f", "mpeg1video", target});
        break;
    case Fixture::Vfr:
        // Starts at 60 frames a second and thins them: all 60 stay in the first second, every
        // second one (30) in the next, every third one (20 a second) after that. -fps_mode vfr
        // keeps ffmpeg from filling the gaps with duplicates, and a timescale of 60 makes the
        // spacings whole ticks of 1, 2 and 3.
        run_ffmpeg(
            QStringList{"-f",
                        "lavfi",
                        "-i",
                        "testsrc=size=160x120:rate=60:duration=4",
                        "-f",
                        "lavfi",
                        "-i",
                        "sine=frequency=440:duration=4:sample_rate=48000",
                        "-vf",
                        "select='lt(t,1)+gte(t,2)*not(mod(n,3))+between(t,1,2)*not(mod(n,2))'",
                        "-fps_mode",
                        "vfr",
                        "-c:v",
                        "libx264",
                        "-preset",
                        "ultrafast",
                        "-pix_fmt",
                        "yuv420p",
                        "-c:a",
                        "aac",
                        "-video_track_timescale",
                        "60",
                        target});
        break;
    }
}

// The names must differ from each other, since made_once() finds a kept file by its name, and each
// extension must suit the codecs its recipe uses.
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
    case Fixture::Interlaced:
        return QStringLiteral("interlaced.mpg");
    case Fixture::Surround:
        return QStringLiteral("surround.mkv");
    case Fixture::Chapters:
        return QStringLiteral("chapters.mp4");
    case Fixture::TenBit:
        return QStringLiteral("ten_bit.mkv");
    case Fixture::TenFps:
        return QStringLiteral("ten_fps.mp4");
    case Fixture::SixtyFps:
        return QStringLiteral("sixty_fps.mp4");
    case Fixture::Portrait:
        return QStringLiteral("portrait.mp4");
    case Fixture::Webm:
        return QStringLiteral("vp9_opus.webm");
    case Fixture::MovText:
        return QStringLiteral("mov_text.mp4");
    case Fixture::LongCue:
        return QStringLiteral("long_cue.mp4");
    case Fixture::LongCueAss:
        return QStringLiteral("long_cue_ass.mkv");
    case Fixture::Vfr:
        return QStringLiteral("vfr.mp4");
    case Fixture::Mpeg1Es:
        return QStringLiteral("mpeg1_es.mpg");
    }
    return {};
}
} // namespace

// QFile::copy does not overwrite, so a file already at the path stays as it is.
QString put_fixture(const QString& path, Fixture which)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile::copy(fixture(which), path);
    return path;
}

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
    return made_once(file_name(which), [which](const QString& path) { make(which, path); });
}

// Checks for the file before and after taking the lock. The first check needs no lock because the
// final name appears only by a rename, once the content is complete. If the maker throws, the lock
// object releases the lock on its way out.
QString made_once(const QString& name, const std::function<void(const QString& path)>& make)
{
    const QDir dir(fixture_dir());
    const QString target = dir.filePath(name);
    if (QFileInfo::exists(target))
        return target;
    // Test programs run in parallel: one makes the file, the others wait for it.
    QLockFile lock(dir.filePath(name + QStringLiteral(".lock")));
    // By default a lock older than 30 seconds counts as stale and may be taken over, while a
    // single ffmpeg run may last two minutes. Zero turns the age limit off.
    lock.setStaleLockTime(0);
    lock.lock();
    // Another program may have made the file while this one waited.
    if (!QFileInfo::exists(target)) {
        // Named so that ffmpeg still picks the muxer by the extension.
        const QString partial = dir.filePath(QStringLiteral("partial-") + name);
        make(partial);
        // Both names are in the same folder, so the finished file appears in one step and no
        // reader meets half of it.
        QFile::rename(partial, target);
    }
    lock.unlock();
    return target;
}

} // namespace kestu::test

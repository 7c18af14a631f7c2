// The argument list encode_one_file really starts, recorded by a stand-in
// that writes its arguments and then runs the real ffmpeg: an option that
// stops reaching ffmpeg fails here, whatever the builder's own tests say.

#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>

#include <functional>

#include "app/my_app.h"
#include "encode/encoder.h"
#include "encode/engine_app.h"
#include "encode/output_names.h"
#include "support/media_checks.h"

using namespace kestu;
using namespace kestu::test;

namespace {
// Records the arguments of every encode (first argument "-y"), one a line.
QString recording_ffmpeg(const QString& args_file)
{
    return QStringLiteral("case \"$1\" in -y) printf '%s\\n' \"$0\" \"$@\" > '%1' ;; esac\n"
                          "exec '%2' \"$@\"")
        .arg(args_file, system_ffmpeg());
}

QStringList recorded(const QString& args_file)
{
    QFile file(args_file);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QStringList lines = QString::fromUtf8(file.readAll()).split(u'\n');
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}
} // namespace

TEST(EncodeArguments, EveryOptionReachesTheFfmpegThatRuns)
{
    struct Case {
        const char* name;
        std::function<void(EncodeSettings&)> set;
        QStringList before_input; // between "-y" and "-i"
        QStringList video;        // after the maps, up to the audio
        QStringList rest;         // after the video, up to the output
        int width = 160;          // of the output
        int channels = 2;
    };
    const QStringList x265{"-c:v", "libx265", "-preset",  "fast",
                           "-crf", "22",      "-pix_fmt", "yuv420p"};
    const QStringList aac{"-c:a", "aac", "-b:a", "96k", "-ar", "48000", "-ac", "2"};
    // What each option does to the list is the planner's table test's; here
    // the list planned is the one that runs, with every option at once.
    const std::vector<Case> cases = {
        {"defaults", {}, {}, x265, aac + QStringList{"-fps_mode", "vfr"}},
        {"every option",
         [](EncodeSettings& s) {
             s.clip_enabled.set(true);
             s.clip_start.set(0.2);
             s.clip_end.set(0.6);
             s.audio_codec.set(AudioCodec::Opus);
             s.audio_bitrate.set("128k");
             s.audio_channels.set("1");
             s.normalize_audio.set(true);
             s.audio_volume.set(1.5);
             s.upscale_mode.set(UpscaleMode::FfmpegBasic);
             s.resolution.set("320x240");
             s.upscale_sharpen.set(true);
             s.framerate.set("24");
             s.subtitle_mode.set(SubtitleMode::Remove);
             s.encoder.set("libx264");
             s.preset.set("ultrafast");
             s.quality.set(30);
         },
         {"-ss", "0.200", "-to", "0.600"},
         {"-c:v", "libx264", "-preset", "ultrafast", "-crf", "30", "-pix_fmt", "yuv420p"},
         // The 160x120 source, 25 fps, fits the box twice as large; 24 fps is a ceiling.
         {"-c:a", "libopus", "-b:a", "128k", "-ar", "48000", "-ac", "1", "-af",
          "loudnorm,volume=1.5", "-vf", "scale=320:240,setsar=1,unsharp=5:5:1.0:5:5:0.0",
          "-fps_mode", "vfr", "-r", "24", "-sn"},
         320,
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EngineApp e(recording_ffmpeg("/dev/null"));
        const QString args_file = e.work.file("args.txt");
        // The stand-in was written before the work folder existed: point it there.
        fake_tool::script(e.base.path(), "ffmpeg", recording_ffmpeg(args_file));
        const QString src = e.source(Fixture::H264Aac, "in/a.mp4");
        if (c.set)
            c.set(e.app->settings());
        const EncodeResult result = e.app->runner().encode_one_file(src, e.work.file("out"));
        const QString output =
            e.work.file("out/a." + extension_of(e.app->settings().output_format.get()));
        EXPECT_TRUE(result.success) << e.logs().join('\n').toStdString();

        QStringList expected{e.base.file("ffmpeg"), "-y"};
        expected << c.before_input << "-i" << src << "-map"
                 << "0:v:0?"
                 << "-map"
                 << "0:a?";
        // ffmpeg reports its progress on standard output, and writes beside
        // the output under a temporary name.
        expected << c.video << c.rest << "-progress"
                 << "pipe:1" << partial_output_path(output);
        EXPECT_EQ(recorded(args_file), expected);

        // And the file is what the list asks for.
        ASSERT_TRUE(result.output_path);
        const QJsonObject probe = probe_document(*result.output_path);
        EXPECT_EQ(streams_of_type(probe, "video")[0].toObject().value("width").toInt(), c.width);
        EXPECT_EQ(streams_of_type(probe, "audio")[0].toObject().value("channels").toInt(),
                  c.channels);
        EXPECT_EQ(decode_errors(*result.output_path), "");
    }
}

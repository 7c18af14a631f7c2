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
        bool remove_audio = false;
        bool succeeds = true;
    };
    const QStringList x265{"-c:v", "libx265", "-preset",  "fast",
                           "-crf", "22",      "-pix_fmt", "yuv420p"};
    const QStringList aac{"-c:a", "aac", "-b:a", "96k", "-ar", "48000", "-ac", "2"};
    const std::vector<Case> cases = {
        {"defaults", {}, {}, x265, aac},
        {"clip range",
         [](EncodeSettings& s) {
             s.clip_enabled.set(true);
             s.clip_start.set(0.2);
             s.clip_end.set(0.6);
         },
         {"-ss", "0.200", "-to", "0.600"},
         x265,
         aac},
        {"audio options and filters",
         [](EncodeSettings& s) {
             s.audio_codec.set(AudioCodec::Opus);
             s.audio_bitrate.set("128k");
             s.audio_channels.set("1");
             s.normalize_audio.set(true);
             s.audio_volume.set(1.5);
         },
         {},
         x265,
         {"-c:a", "libopus", "-b:a", "128k", "-ar", "48000", "-ac", "1", "-af",
          "loudnorm,volume=1.5"}},
        {"audio copy takes no audio option",
         [](EncodeSettings& s) {
             s.audio_codec.set(AudioCodec::Copy);
             s.sample_rate.set("44100");
         },
         {},
         x265,
         {"-c:a", "copy"}},
        {"video filters, frame rate and subtitles",
         [](EncodeSettings& s) {
             s.upscale_mode.set(UpscaleMode::FfmpegBasic);
             s.resolution.set("320x240");
             s.upscale_sharpen.set(true);
             s.framerate.set("24");
             s.subtitle_mode.set(SubtitleMode::Remove);
             s.encoder.set("libx264");
             s.preset.set("ultrafast");
             s.quality.set(30);
         },
         {},
         {"-c:v", "libx264", "-preset", "ultrafast", "-crf", "30", "-pix_fmt", "yuv420p"},
         // The 160x120 source, 25 fps, fits the box twice as large; 24 fps is a ceiling.
         aac
             + QStringList{"-vf", "scale=320:240,setsar=1,unsharp=5:5:1.0:5:5:0.0", "-r", "24",
                           "-sn"}},
        {"audio removed",
         [](EncodeSettings& s) { s.remove_audio.set(true); },
         {},
         x265,
         {"-an"},
         true},
        {"VP9 in WebM",
         [](EncodeSettings& s) {
             s.output_format.set(OutputFormat::Webm);
             s.encoder.set("libvpx-vp9");
             s.preset.set("ultrafast");
             s.audio_codec.set(AudioCodec::Opus);
         },
         {},
         {"-c:v", "libvpx-vp9", "-deadline", "realtime", "-cpu-used", "8", "-row-mt", "1", "-crf",
          "33", "-b:v", "0", "-pix_fmt", "yuv420p"},
         {"-c:a", "libopus", "-b:a", "96k", "-ar", "48000", "-ac", "2"}},
        // No GPU here: the list is what counts, the run itself fails.
        {"VAAPI device and upload",
         [](EncodeSettings& s) {
             s.encoder.set("h264_vaapi");
             s.preset.set("speed");
         },
         {"-vaapi_device", "/dev/dri/renderD128"},
         {"-c:v", "h264_vaapi", "-preset", "speed", "-crf", "22"},
         aac + QStringList{"-vf", "format=nv12,hwupload"},
         false,
         false},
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
        EXPECT_EQ(result.success, c.succeeds) << e.logs().join('\n').toStdString();

        QStringList expected{e.base.file("ffmpeg"), "-y"};
        expected << c.before_input << "-i" << src << "-map"
                 << "0:v:0?";
        if (!c.remove_audio)
            expected << "-map"
                     << "0:a?";
        // ffmpeg reports its progress on standard output, and writes beside
        // the output under a temporary name.
        expected << c.video << c.rest << "-progress"
                 << "pipe:1" << partial_output_path(output);
        EXPECT_EQ(recorded(args_file), expected);
    }
}

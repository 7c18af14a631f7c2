/*
 * Pins down the pure steps that turn encode settings into an ffmpeg argument list: the command
 * itself, the audio and scaling filter chains, the clip range, the rules for skipping a source and
 * the output path. No process is started; the tests compare strings and lists exactly, so a
 * changed order or number format fails them. The command cases start from one shared baseline and
 * alter it, while the other tests feed small tables straight into the function under test.
 */
#include <gtest/gtest.h>

#include <functional>

#include "base/settings.h"
#include "encode/command_builder.h"

using namespace kestu;

namespace {
// The baseline that command cases start from. A frame rate of Original and SubtitleMode::None add
// no arguments of their own, so the list it yields holds only what a plain encode needs.
EncodeCommand default_command()
{
    EncodeCommand c;
    c.ffmpeg_path = "/app/ffmpeg";
    c.src_file = "/x/videos/a.mkv";
    c.output_file = "/x/videos_converted/a.mp4";
    c.encoder = "libx265";
    c.preset = "fast";
    c.crf = "22";
    c.audio.codec = AudioCodec::Aac;
    c.audio.bitrate = "96k";
    c.audio.sample_rate = "48000";
    c.audio.channels = "2";
    c.framerate = "Original";
    c.subtitle_mode = SubtitleMode::None;
    return c;
}

// Order matters to ffmpeg: options before -i apply to the input, those after it to the output
// file, which comes last. The trailing ? in the maps lets a source without such a stream pass
// instead of failing.
const QStringList DEFAULT_LIST{"/app/ffmpeg",
                               "-y",
                               "-i",
                               "/x/videos/a.mkv",
                               "-map",
                               "0:v:0?",
                               "-map",
                               "0:a?",
                               "-c:v",
                               "libx265",
                               "-preset",
                               "fast",
                               "-crf",
                               "22",
                               "-c:a",
                               "aac",
                               "-b:a",
                               "96k",
                               "-ar",
                               "48000",
                               "-ac",
                               "2",
                               "-fps_mode",
                               "vfr",
                               "/x/videos_converted/a.mp4"};
} // namespace

TEST(EncodeCommand, DefaultSettingsGiveTheDocumentedList)
{
    EXPECT_EQ(build_encode_command(default_command()), DEFAULT_LIST);
}

// Compares the whole list in each case, so an optional part that lands in the wrong place fails
// just as a missing one does.
TEST(EncodeCommand, OptionalPartsAppearInTheirPlaces)
{
    struct Case {
        const char* name;
        // Edits a fresh default_command(), so a row states just its difference and nothing leaks
        // into the next one.
        std::function<void(EncodeCommand&)> change;
        QStringList expected;
    };
    const QString out = "/x/videos_converted/a.mp4";
    // Slices of the default list. Rows join them around the optional part, which makes its place
    // visible; out is kept apart because it has to stay last.
    const QStringList video{"-map", "0:v:0?"};
    const QStringList head{"/app/ffmpeg", "-y", "-i", "/x/videos/a.mkv"};
    const QStringList codec{"-c:v", "libx265", "-preset", "fast", "-crf", "22"};
    const QStringList audio{"-c:a", "aac", "-b:a", "96k", "-ar", "48000", "-ac", "2"};
    const QStringList amap{"-map", "0:a?"};
    const std::vector<Case> cases = {
        {"clip before the input",
         [](EncodeCommand& c) {
             // Ahead of -i these limit the reading of the input, so ffmpeg can seek to the start
             // instead of decoding and dropping all that comes before it.
             c.clip_args = {"-ss", "12.500", "-to", "20.000"};
         },
         QStringList{"/app/ffmpeg", "-y", "-ss", "12.500", "-to", "20.000", "-i", "/x/videos/a.mkv"}
             + video + amap + codec + audio + QStringList{"-fps_mode", "vfr", out}},
        {"audio filters after the audio options",
         [](EncodeCommand& c) { c.audio.filters = "loudnorm,volume=1.5"; },
         head + video + amap + codec + audio
             + QStringList{"-af", "loudnorm,volume=1.5", "-fps_mode", "vfr", out}},
        {"remove audio drops the map, the options and the filters",
         [](EncodeCommand& c) {
             // A filter is set as well to prove that it disappears: with -an there is no audio
             // output left for an -af to work on.
             c.remove_audio = true;
             c.audio.filters = "loudnorm";
         },
         head + video + codec + QStringList{"-an", "-fps_mode", "vfr", out}},
        {"video filters, frame rate and subtitles in that order",
         [](EncodeCommand& c) {
             c.video_filters = "scale=1280x720";
             // Any rate but Original is added as -r behind -fps_mode, which stays in the list.
             c.framerate = "29.97";
             c.subtitle_mode = SubtitleMode::Remove;
         },
         head + video + amap + codec + audio
             + QStringList{"-vf", "scale=1280x720", "-fps_mode", "vfr", "-r", "29.97", "-sn", out}},
        {"other subtitle modes change nothing",
         [](EncodeCommand& c) { c.subtitle_mode = SubtitleMode::Burn; }, DEFAULT_LIST},
        {"opus is encoded by libopus", [](EncodeCommand& c) { c.audio.codec = AudioCodec::Opus; },
         head + video + amap + codec
             + QStringList{"-c:a", "libopus", "-b:a", "96k", "-ar", "48000", "-ac", "2",
                           "-fps_mode", "vfr", out}},
        {"hardware encoders still get -preset and -crf",
         [](EncodeCommand& c) {
             c.encoder = "h264_nvenc";
             c.preset = "p4";
         },
         head + video + amap + QStringList{"-c:v", "h264_nvenc", "-preset", "p4", "-crf", "22"}
             + audio + QStringList{"-fps_mode", "vfr", out}},
        {"a thread count bounds the decoder, the filters and x265's pool",
         [](EncodeCommand& c) { c.threads = 2; },
         QStringList{"/app/ffmpeg", "-y", "-filter_threads", "2", "-threads", "2", "-i",
                     "/x/videos/a.mkv"}
             + video + amap + codec + QStringList{"-threads", "2", "-x265-params", "pools=2"}
             + audio + QStringList{"-fps_mode", "vfr", out}},
    };
    for (const Case& test : cases) {
        EncodeCommand command = default_command();
        test.change(command);
        EXPECT_EQ(build_encode_command(command), test.expected) << test.name;
    }
}

// Loudness normalisation comes before the volume change, so the user's gain acts on the levelled
// sound and is not evened out again. A volume of 1.0 changes nothing and adds no filter, which
// makes the chain empty when normalising is off too. Whole factors keep one decimal, 2.0 and not
// 2.
TEST(EncodeCommand, AudioFilterChain)
{
    const std::vector<std::tuple<bool, double, QString>> cases = {
        {false, 1.0, ""},
        {true, 1.0, "loudnorm"},
        {true, 1.5, "loudnorm,volume=1.5"},
        {false, 2.0, "volume=2.0"},
        {false, 0.25, "volume=0.25"},
    };
    for (const auto& [normalize, volume, chain] : cases)
        EXPECT_EQ(audio_filter_chain(normalize, volume), chain) << volume;
    EXPECT_EQ(audio_encoder_for(AudioCodec::Aac), "aac");
    EXPECT_EQ(audio_encoder_for(AudioCodec::Mp3), "mp3");
    EXPECT_EQ(audio_encoder_for(AudioCodec::Opus), "libopus");
    EXPECT_EQ(audio_encoder_for(AudioCodec::Copy), "copy");
}

// The chain depends on mode and boxes together. Without a target size it is empty, whatever is
// ticked. With one, scale and setsar=1 are always there; lanczos, denoise, deblock and deband need
// the enhanced mode; sharpening works in the basic and enhanced modes but not in None.
TEST(EncodeCommand, UpscaleFilterChain)
{
    UpscaleOptions all{UpscaleMode::FfmpegEnhanced, true, true, true, true, true};
    UpscaleOptions basic{UpscaleMode::FfmpegBasic, true, true, true, true, false};
    // Copied from basic with sharpening as the one difference, so the added unsharp can come from
    // nothing else.
    UpscaleOptions basic_sharp = basic;
    basic_sharp.sharpen = true;
    UpscaleOptions plain_enhanced{UpscaleMode::FfmpegEnhanced, false, false, false, false, false};
    UpscaleOptions none_sharp{UpscaleMode::None, false, false, false, false, true};
    const std::vector<std::tuple<UpscaleOptions, std::optional<QSize>, QString>> cases = {
        {basic, std::nullopt, ""}, // the size is kept: nothing to do
        {none_sharp, QSize(1280, 720), "scale=1280:720,setsar=1"}, // shrinking alone
        {UpscaleOptions{UpscaleMode::Ai}, QSize(1920, 1080), "scale=1920:1080,setsar=1"},
        {basic, QSize(1280, 720), "scale=1280:720,setsar=1"}, // the enhanced boxes do not apply
        {basic_sharp, QSize(640, 480), "scale=640:480,setsar=1,unsharp=5:5:1.0:5:5:0.0"},
        {plain_enhanced, QSize(1920, 1080), "scale=1920:1080,setsar=1"},
        {all, QSize(1920, 1080),
         "scale=1920:1080:flags=lanczos,setsar=1,hqdn3d=1.5:1.5:6:6,deblock=alpha=1.0:beta=1.0:"
         "block=20,deband,unsharp=5:5:1.0:5:5:0.0"},
    };
    for (const auto& [options, size, chain] : cases)
        EXPECT_EQ(build_upscale_filters(size, options), chain)
            << stored_text(options.mode).toStdString();
}

TEST(EncodeCommand, ClipRangeIsNormalisedWithoutTouchingTheSettings)
{
    struct Case {
        double start, end;
        ClipRange range;
        QStringList args;
    };
    const std::vector<Case> cases = {
        {12.5, 5, {12.5, 12.5}, {"-ss", "12.500"}},
        {-3, 10, {0, 10}, {"-to", "10.000"}},
        {0, 0, {0, 0}, {}},
        {1.23456, 0, {1.23456, 0}, {"-ss", "1.235"}},
        {2, 7.5, {2, 7.5}, {"-ss", "2.000", "-to", "7.500"}},
        {std::nan(""), 4, {0, 4}, {"-to", "4.000"}},
    };
    for (const Case& test : cases) {
        EncodeSettings settings;
        settings.clip_enabled.set(true);
        settings.clip_start.set(test.start);
        settings.clip_end.set(test.end);
        const std::optional<ClipRange> range = clip_range_of(settings.snapshot_encode());
        // The range is dereferenced below, which is undefined on an empty optional.
        ASSERT_TRUE(range.has_value());
        EXPECT_DOUBLE_EQ(range->start, test.range.start) << test.start << " " << test.end;
        EXPECT_DOUBLE_EQ(range->end, test.range.end) << test.start << " " << test.end;
        EXPECT_EQ(clip_args_for(range), test.args) << test.start << " " << test.end;
        // The attempt reads the settings; it never writes them.
        if (!std::isnan(test.start)) {
            // NaN is not equal to itself, so this comparison would fail for the NaN row even with
            // the setting untouched.
            EXPECT_DOUBLE_EQ(settings.clip_start.get(), test.start);
        }
        EXPECT_DOUBLE_EQ(settings.clip_end.get(), test.end);
    }

    // With clipping off there is no range at all, even for values that would need repair, and an
    // absent range gives no arguments.
    EncodeSettings off;
    off.clip_start.set(-3);
    off.clip_end.set(1);
    EXPECT_EQ(clip_range_of(off.snapshot_encode()), std::nullopt);
    EXPECT_TRUE(clip_args_for(clip_range_of(off.snapshot_encode())).isEmpty());
}

// A source is skipped only when at least one rule is ticked and every ticked rule holds. The flags
// stand for HEVC already, a low bit rate and an unchanged frame size, in that order. With all
// three ticked, hevc_1080 is skipped for 1920x1080 but encoded for 1280x720, since the size rule
// then fails.
TEST(EncodeCommand, SkipRules)
{
    const MediaSummary hevc_1080{"hevc", 1920, 1080, 800'000, "matroska,webm", std::nullopt, ""};
    const MediaSummary h264_fast{"h264", 1920, 1080, 5'000'000, "mov,mp4", std::nullopt, ""};
    const MediaSummary no_rate{"h264", 640, 480, 0, "avi", std::nullopt, ""};
    // A size of 0x0 means unknown. The size rule then does not hold even for Original, so the file
    // is encoded rather than skipped on a guess.
    const MediaSummary no_size{"hevc", 0, 0, 100, "mov", std::nullopt, ""};
    struct Case {
        MediaSummary probe;
        QString target;
        SkipRules rules;
        bool skip;
    };
    const std::vector<Case> cases = {
        {hevc_1080, "Original", {}, false},                   // no rule ticked
        {hevc_1080, "Original", {true, false, false}, true},  // hevc
        {h264_fast, "Original", {true, false, false}, false}, // not hevc
        {no_rate, "Original", {false, true, false}, true},    // rate 0 counts as low
        {h264_fast, "Original", {false, true, false}, false}, // fast enough
        {h264_fast, "Original", {false, false, true}, true},  // Original keeps the size
        {h264_fast, "1920x1080", {false, false, true}, true}, // same size
        {h264_fast, "1280x720", {false, false, true}, false}, // size changes
        {no_size, "Original", {false, false, true}, false},   // size unknown
        {hevc_1080, "1280x720", {true, true, true}, false},   // one of three fails
        {hevc_1080, "1920x1080", {true, true, true}, true},   // all three hold
        {h264_fast, "Original", {true, false, true}, false},  // hevc fails
    };
    // The rows have no names, so the index is what identifies a failing one.
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& test = cases[i];
        EXPECT_EQ(should_skip_encoding(test.probe, test.target, test.rules), test.skip)
            << "case " << i;
    }
}

// An explicit output folder wins over the suffix. Otherwise the suffix is trimmed and joined to
// the source folder's name, and a blank one falls back to _converted; with the suffix switched off
// the source folder itself is used.
TEST(EncodeCommand, OutputFolderAndName)
{
    EXPECT_EQ(destination_folder("/x/videos", "", true, "_converted"), "/x/videos_converted");
    EXPECT_EQ(destination_folder("/x/videos", "", true, "   "), "/x/videos_converted");
    EXPECT_EQ(destination_folder("/x/videos", "", true, " _small "), "/x/videos_small");
    EXPECT_EQ(destination_folder("/x/videos", "", false, "_converted"), "/x/videos");
    EXPECT_EQ(destination_folder("/x/videos", "/out", true, "_converted"), "/out");

    // Only the part after the last dot is replaced, so a.b.mkv becomes a.b.mp4. Leading dots
    // belong to the name: .hidden has no extension to cut and becomes .hidden.mkv. The suffix goes
    // before the new extension, trimmed, with _converted in place of a blank one.
    const std::vector<std::tuple<QString, bool, QString, QString, QString>> names = {
        {"a.mkv", false, "_converted", "mp4", "a.mp4"},
        {"a.b.mkv", false, "_converted", "mp4", "a.b.mp4"},
        {".hidden", false, "_converted", "mkv", ".hidden.mkv"},
        {"..hidden", false, "", "mkv", "..hidden.mkv"},
        {"noext", false, "", "mp4", "noext.mp4"},
        {"a.mkv", true, "", "mp4", "a_converted.mp4"},
        {"a.mkv", true, " _x ", "webm", "a_x.webm"},
        {".hidden.mov", true, "_c", "mp4", ".hidden_c.mp4"},
    };
    // from_stored gives an optional that is dereferenced unchecked, so the formats in the table
    // have to be ones it knows.
    for (const auto& [source, append, suffix, format, expected] : names)
        EXPECT_EQ(output_file_name(source, append, suffix, *from_stored<OutputFormat>(format)),
                  expected)
            << source.toStdString();
}

/*
 * Checks how container, video encoder and audio settings are reconciled before an encode, and the
 * ffmpeg arguments that follow from them. A request ends in one of three verdicts: refused with
 * advice, adjusted with a line for each change, or working and left as asked. The later tests
 * cover the output side, where encoder options, pixel format, filter chain and hardware device
 * have to agree with one another. Messages are compared word for word, so rewording one means
 * changing its row here.
 */
#include <gtest/gtest.h>

#include "encode/compat.h"
#include "media/capability.h"
#include "support/choice_values.h"

using namespace kestu;

namespace {
// The defaults, 48000 Hz in stereo without filters, suit all the codecs used here, so a row names
// only the values it is about. The bit rate is fixed at 96k, which the adjustment test relies on.
AudioOutput audio(const QString& codec, const QString& rate = "48000",
                  const QString& channels = "2", const QString& filters = {})
{
    return {test::choice<AudioCodec>(codec), "96k", rate, channels, filters};
}

// Leaves remove_audio and the AV1 encoder at their defaults; tests that need others set them
// afterwards. The source codecs matter when audio is copied, because then the container has to
// hold them as they are.
CompatRequest request(const QString& container, const QString& encoder, const AudioOutput& a,
                      const QStringList& source_audio = {})
{
    CompatRequest r;
    r.container = test::choice<OutputFormat>(container);
    r.encoder = encoder;
    r.audio = a;
    r.source_audio_codecs = source_audio;
    return r;
}
} // namespace

// A combination is refused when the container cannot hold the video, or cannot hold Opus that was
// asked for. AAC or MP3 in WebM is not a reason, since it can be turned into Opus.
TEST(Compatibility, RefusedCombinationsSayWhatToChooseInstead)
{
    struct Case {
        QString container, encoder, audio_codec, refusal;
    };
    // Suggested formats have to suit the whole request. HEVC with AAC in FLV is offered mp4, mkv
    // or mov; with Opus instead, mov drops out because it cannot hold Opus. WebM is still offered
    // for VP9 with AAC, as that audio would be converted.
    const std::vector<Case> cases = {
        {"flv", "libx265", "aac",
         "FLV cannot hold HEVC video from libx265. Choose the encoder libx264, or the format mp4, "
         "mkv or mov."},
        {"avi", "libx265", "mp3",
         "AVI cannot hold HEVC video from libx265. Choose the encoder libx264, libvpx-vp9 or "
         "libsvtav1, or the format mp4, mkv or mov."},
        {"webm", "libx264", "opus",
         "WebM cannot hold H.264 video from libx264. Choose the encoder libvpx-vp9 or libsvtav1, "
         "or the format mp4 or mkv."},
        {"webm", "libx265", "aac",
         "WebM cannot hold HEVC video from libx265. Choose the encoder libvpx-vp9 or libsvtav1, "
         "or the format mp4, mkv or mov."},
        {"mov", "libvpx-vp9", "aac",
         "MOV cannot hold VP9 video from libvpx-vp9. Choose the encoder libx264 or libx265, or "
         "the format mp4, mkv, webm or avi."},
        {"flv", "libsvtav1", "mp3",
         "FLV cannot hold AV1 video from libsvtav1. Choose the encoder libx264, or the format "
         "mp4, mkv, webm or avi."},
        {"mov", "libx264", "opus",
         "MOV cannot hold Opus audio. Choose the audio codec aac or mp3, or the format mp4 or "
         "mkv."},
        {"avi", "libvpx-vp9", "opus",
         "AVI cannot hold Opus audio. Choose the audio codec aac or mp3, or the format mp4, mkv "
         "or webm."},
        // A hardware encoder is offered its sibling from the same vendor.
        {"flv", "hevc_nvenc", "aac",
         "FLV cannot hold HEVC video from hevc_nvenc. Choose the encoder libx264 or h264_nvenc, "
         "or the format mp4, mkv or mov."},
        // Both wrong: both reasons, in one line.
        {"flv", "libx265", "opus",
         "FLV cannot hold HEVC video from libx265. Choose the encoder libx264, or the format mp4 "
         "or mkv. FLV cannot hold Opus audio. Choose the audio codec aac or mp3, or the format "
         "mp4 or mkv."},
    };
    for (const Case& c : cases) {
        const CompatDecision d =
            check_compatibility(request(c.container, c.encoder, audio(c.audio_codec)));
        EXPECT_EQ(d.verdict, Verdict::Refused) << c.refusal.toStdString();
        EXPECT_EQ(d.refusal, c.refusal);
        // The same question asked without a full request has to give the same words, so the two
        // entry points cannot drift apart.
        EXPECT_EQ(combination_refusal(test::choice<OutputFormat>(c.container), c.encoder, false,
                                      test::choice<AudioCodec>(c.audio_codec)),
                  c.refusal);
    }
    EXPECT_EQ(refusal_line("a.mp4", "X."), "❌ a.mp4: X.");
    // The suggestion names the AV1 encoder this ffmpeg has.
    CompatRequest aom = request("avi", "libx265", audio("aac"));
    // The rows above are offered libsvtav1 by default. Setting another encoder has to change the
    // advice, or the user would be told to choose one that their ffmpeg lacks.
    aom.av1_encoder = "libaom-av1";
    EXPECT_TRUE(check_compatibility(aom).refusal.contains("libvpx-vp9 or libaom-av1"));
}

// Besides the verdict, this checks that the codec, rate and channels come back as they went in and
// that no adjustment is reported, so a silent change fails as well.
TEST(Compatibility, WorkingCombinationsPassUnchanged)
{
    struct Case {
        QString container, encoder;
        AudioOutput audio;
        // Defaults to false so that rows with audio can leave it out. The one row that sets it
        // pairs MOV with Opus at 44100 Hz, which would be refused if the audio counted.
        bool remove_audio = false;
    };
    const std::vector<Case> cases = {
        {"mp4", "libx265", audio("opus")},
        {"mkv", "libx264", audio("mp3", "44100", "1")},
        {"webm", "libvpx-vp9", audio("opus", "48000", "6")},
        {"webm", "libaom-av1", audio("opus")},
        {"mov", "libx265", audio("mp3")},
        {"avi", "libsvtav1", audio("aac", "96000", "6")},
        {"flv", "libx264", audio("mp3", "44100")},
        {"mkv", "libx265", audio("copy")},
        // Without audio, no audio rule applies.
        {"mov", "libx264", audio("opus", "44100", "6", "loudnorm"), true},
        // Encoders the table does not know are left to ffmpeg.
        {"mp4", "mpeg4", audio("aac")},
    };
    for (const Case& c : cases) {
        CompatRequest r = request(c.container, c.encoder, c.audio);
        r.remove_audio = c.remove_audio;
        const CompatDecision d = check_compatibility(r);
        EXPECT_EQ(d.verdict, Verdict::Works)
            << c.container.toStdString() << " " << c.encoder.toStdString() << " "
            << d.refusal.toStdString();
        EXPECT_EQ(d.audio.codec, c.audio.codec);
        EXPECT_EQ(d.audio.sample_rate, c.audio.sample_rate);
        EXPECT_EQ(d.audio.channels, c.audio.channels);
        EXPECT_TRUE(d.adjustments.isEmpty());
    }
}

// The steps build on each other: the container settles the codec first, then the rate and channels
// are fitted to that codec. AAC at 44100 Hz in WebM becomes Opus, and only then is 44100 Hz
// unsuitable and raised to 48000 Hz, which gives two lines in that order.
TEST(Compatibility, AdjustmentsChangeTheAudioAndSayWhy)
{
    struct Case {
        CompatRequest request;
        AudioOutput expected;
        QStringList lines;
    };
    // Copied audio is never decoded, so filters cannot act on it: they are dropped, and the line
    // names just those that were set. Once a copy has to be encoded they apply again and are kept.
    // One unsuitable stream is enough for that: with AAC and Opus sources in MOV, the audio is
    // encoded as AAC because of the Opus.
    const std::vector<Case> cases = {
        {request("mkv", "libx264", audio("opus", "44100")),
         audio("opus"),
         {"Opus cannot encode at 44100 Hz, so the audio is encoded at 48000 Hz."}},
        {request("mp4", "libx265", audio("opus", "96000", "6")),
         audio("opus", "48000", "6"),
         {"Opus cannot encode at 96000 Hz, so the audio is encoded at 48000 Hz."}},
        {request("mkv", "libx264", audio("mp3", "96000", "6")),
         audio("mp3", "48000", "2"),
         {"MP3 cannot encode at 96000 Hz, so the audio is encoded at 48000 Hz.",
          "MP3 cannot encode 6 channels, so the audio is encoded in stereo."}},
        {request("webm", "libvpx-vp9", audio("aac", "44100", "2", "volume=1.5")),
         audio("opus", "48000", "2", "volume=1.5"),
         {"WebM cannot hold AAC audio, so it is encoded as Opus.",
          "Opus cannot encode at 44100 Hz, so the audio is encoded at 48000 Hz."}},
        {request("webm", "libsvtav1", audio("mp3", "48000", "6")),
         audio("opus", "48000", "6"),
         {"WebM cannot hold MP3 audio, so it is encoded as Opus."}},
        {request("mp4", "libx264", audio("copy", "44100", "6", "loudnorm,volume=2.0"), {"aac"}),
         audio("copy", "44100", "6"),
         {"The audio is copied unchanged, so volume and normalize cannot be applied."}},
        {request("mkv", "libx264", audio("copy", "48000", "2", "volume=0.5"), {"pcm_s16le"}),
         audio("copy"),
         {"The audio is copied unchanged, so volume cannot be applied."}},
        // A copy the container cannot hold is encoded, with the user's filters.
        {request("webm", "libvpx-vp9", audio("copy", "44100", "2", "loudnorm"), {"aac"}),
         audio("opus", "48000", "2", "loudnorm"),
         {"WebM cannot hold the source's AAC audio unchanged, so it is encoded as Opus.",
          "Opus cannot encode at 44100 Hz, so the audio is encoded at 48000 Hz."}},
        {request("mov", "libx264", audio("copy"), {"aac", "opus"}),
         audio("aac"),
         {"MOV cannot hold the source's Opus audio unchanged, so it is encoded as AAC."}},
    };
    for (const Case& c : cases) {
        const CompatDecision d = check_compatibility(c.request);
        EXPECT_EQ(d.verdict, Verdict::Adjusted) << c.lines.join(' ').toStdString();
        EXPECT_EQ(d.adjustments, c.lines);
        EXPECT_EQ(d.audio.codec, c.expected.codec);
        EXPECT_EQ(d.audio.sample_rate, c.expected.sample_rate);
        EXPECT_EQ(d.audio.channels, c.expected.channels);
        EXPECT_EQ(d.audio.filters, c.expected.filters);
        // No adjustment touches the bit rate, not even a change of codec.
        EXPECT_EQ(d.audio.bitrate, "96k");
    }
    EXPECT_EQ(adjustment_line("a.mp4", "X."), "⚠️ a.mp4: X.");
}

// Rate, channels, bit rate and filters all need an encoder, so for a copy they are left out even
// when the settings hold values for them.
TEST(Compatibility, CopyTakesNoAudioOptions)
{
    EXPECT_EQ(audio_output_args(audio("copy", "44100", "6", "volume=2.0")),
              QStringList({"-c:a", "copy"}));
    EXPECT_EQ(audio_output_args(audio("opus")),
              QStringList({"-c:a", "libopus", "-b:a", "96k", "-ar", "48000", "-ac", "2"}));
}

// The encoders share one set of speed names and one quality scale in the settings, and each gets
// its own form of them. x265 and NVENC take both as given. For VP9 and AV1 the speed becomes a
// number, and a name that is not known falls back to a middle one, 6 for SVT-AV1.
TEST(VideoOutput, EncoderArgumentsPerEncoder)
{
    struct Case {
        QString encoder, preset, crf;
        QStringList args;
    };
    // The converted quality values here are one and a half times the slider's, rounded up at the
    // half: 16 gives 24, 32 gives 48, and 17 gives 25.5 and so 26. The -b:v 0 for libvpx and
    // libaom makes -crf a constant quality target instead of a cap under a bit rate.
    const std::vector<Case> cases = {
        {"libx265", "fast", "22", {"-c:v", "libx265", "-preset", "fast", "-crf", "22"}},
        {"h264_nvenc", "p4", "30", {"-c:v", "h264_nvenc", "-preset", "p4", "-crf", "30"}},
        // VP9 and AV1 count quality on 0..63: the slider's 22 is their 33.
        {"libvpx-vp9",
         "fast",
         "22",
         {"-c:v", "libvpx-vp9", "-deadline", "good", "-cpu-used", "4", "-row-mt", "1", "-crf", "33",
          "-b:v", "0"}},
        {"libvpx-vp9",
         "ultrafast",
         "32",
         {"-c:v", "libvpx-vp9", "-deadline", "realtime", "-cpu-used", "8", "-row-mt", "1", "-crf",
          "48", "-b:v", "0"}},
        {"libsvtav1", "veryslow", "16", {"-c:v", "libsvtav1", "-preset", "2", "-crf", "24"}},
        {"libsvtav1", "not a speed", "17", {"-c:v", "libsvtav1", "-preset", "6", "-crf", "26"}},
        {"libaom-av1",
         "medium",
         "22",
         {"-c:v", "libaom-av1", "-usage", "good", "-cpu-used", "4", "-row-mt", "1", "-crf", "33",
          "-b:v", "0"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(video_encoder_args(c.encoder, c.preset, c.crf), c.args)
            << c.encoder.toStdString() << " " << c.preset.toStdString();
}

// Whatever the source's chroma layout, the output is 4:2:0. x265, VP9 and AV1 keep ten bits and
// bring deeper sources down to ten, so gbrp12le becomes yuv420p10le; x264 and NVENC go to eight.
TEST(VideoOutput, PixelFormatsAreFourTwoZero)
{
    struct Case {
        QString encoder, source, expected;
    };
    // The depth cannot be read from just any digits in the name: rgb565le has no more than eight
    // bits per channel and gives yuv420p. An unknown source format counts as eight bits. VAAPI
    // gets an empty result because its filter chain sets the format before the upload.
    const std::vector<Case> cases = {
        {"libx264", "yuv444p", "yuv420p"},
        {"libx264", "yuv420p10le", "yuv420p"},
        {"libx265", "yuv422p", "yuv420p"},
        {"libx265", "yuv422p10le", "yuv420p10le"},
        {"libvpx-vp9", "p010le", "yuv420p10le"},
        {"libsvtav1", "gbrp12le", "yuv420p10le"},
        {"libaom-av1", "rgb48be", "yuv420p10le"},
        {"libaom-av1", "rgb565le", "yuv420p"},
        {"libx265", "", "yuv420p"},
        {"hevc_nvenc", "yuv420p10le", "yuv420p"},
        {"h264_qsv", "yuv444p", "nv12"},
        {"hevc_vaapi", "yuv444p", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(output_pixel_format(c.encoder, c.source), c.expected)
            << c.encoder.toStdString() << " " << c.source.toStdString();
}

// 4:2:0 stores colour at half the width and height, so both have to be even. An odd side loses one
// pixel: 161x91 becomes 160x90. A size of 0x0 is unknown and adds no crop. The list holds
// deinterlacing, scaling and subtitles in that order, with empty entries left out of the chain.
TEST(VideoOutput, FilterChainMakesOddSizesEvenAndUploadsForVaapi)
{
    QString note;
    EXPECT_EQ(video_filter_chain({}, "libx264", 720, 405, &note), "crop=720:404");
    EXPECT_EQ(note, "Odd frame size 720x405: cropped to 720x404 for 4:2:0 output.");
    EXPECT_EQ(video_filter_chain({}, "libx264", 161, 91), "crop=160:90");
    // Emptied so that the check further down proves that none of the next three calls writes a
    // note.
    note.clear();
    EXPECT_EQ(video_filter_chain({}, "libx264", 160, 90, &note), "");
    EXPECT_EQ(video_filter_chain({}, "libx264", 0, 0, &note), "");
    // A chosen size replaces the crop.
    EXPECT_EQ(video_filter_chain({"", "scale=1280:720,setsar=1", ""}, "libx265", 721, 405, &note),
              "scale=1280:720,setsar=1");
    EXPECT_TRUE(note.isEmpty());
    // VAAPI encodes from frames in GPU memory, so the upload has to follow every filter that works
    // in main memory. The format step before it puts them into nv12.
    EXPECT_EQ(video_filter_chain({}, "h264_vaapi", 721, 406), "crop=720:406,format=nv12,hwupload");
    EXPECT_EQ(video_filter_chain({"", "scale=854:480,setsar=1", ""}, "hevc_vaapi", 720, 406),
              "scale=854:480,setsar=1,format=nv12,hwupload");
    // Deinterlacing comes first, burnt-in subtitles after the size, the upload last.
    EXPECT_EQ(video_filter_chain({"bwdif=mode=send_frame", "", "subtitles=filename=\\'a.srt\\'"},
                                 "h264_vaapi", 721, 406),
              "bwdif=mode=send_frame,crop=720:406,subtitles=filename=\\'a.srt\\',format=nv12,"
              "hwupload");
    EXPECT_EQ(hardware_device_args("h264_vaapi"),
              QStringList({"-vaapi_device", "/dev/dri/renderD128"}));
    EXPECT_TRUE(hardware_device_args("h264_nvenc").isEmpty());
}

// The device has to be named before -i, so that it is open by the time the hwupload filter needs
// it.
TEST(VideoOutput, CommandCarriesDeviceAndPixelFormat)
{
    EncodeCommand c;
    c.ffmpeg_path = "/app/ffmpeg";
    c.device_args = hardware_device_args("h264_vaapi");
    c.src_file = "/s.mkv";
    c.output_file = "/o.mp4";
    c.encoder = "h264_vaapi";
    c.preset = "speed";
    c.crf = "22";
    // Empty means that no -pix_fmt is written at all; format=nv12 in the chain already decides it
    // here.
    c.pix_fmt = "";
    c.remove_audio = true;
    // 160x90 is even already, so the chain holds the upload alone and the expected list shows no
    // crop.
    c.video_filters = video_filter_chain({}, c.encoder, 160, 90);
    c.framerate = "Original";
    EXPECT_EQ(build_encode_command(c), QStringList({"/app/ffmpeg",
                                                    "-y",
                                                    "-vaapi_device",
                                                    "/dev/dri/renderD128",
                                                    "-i",
                                                    "/s.mkv",
                                                    "-map",
                                                    "0:v:0?",
                                                    "-c:v",
                                                    "h264_vaapi",
                                                    "-preset",
                                                    "speed",
                                                    "-crf",
                                                    "22",
                                                    "-an",
                                                    "-vf",
                                                    "format=nv12,hwupload",
                                                    "-fps_mode",
                                                    "vfr",
                                                    "/o.mp4"}));

    // The command is reused, so the device and the filters of the VAAPI run have to be cleared or
    // they would turn up in the VP9 list. The quality of 22 is carried over on purpose and appears
    // as 33.
    c.device_args.clear();
    c.encoder = "libvpx-vp9";
    c.preset = "fast";
    c.pix_fmt = "yuv420p10le";
    c.video_filters.clear();
    EXPECT_EQ(build_encode_command(c),
              QStringList({"/app/ffmpeg", "-y",        "-i",         "/s.mkv",    "-map",
                           "0:v:0?",      "-c:v",      "libvpx-vp9", "-deadline", "good",
                           "-cpu-used",   "4",         "-row-mt",    "1",         "-crf",
                           "33",          "-b:v",      "0",          "-pix_fmt",  "yuv420p10le",
                           "-an",         "-fps_mode", "vfr",        "/o.mp4"}));
}

// SVT-AV1 is preferred wherever it stands in the list, here even behind libaom. Without it, and
// also for an empty list such as a failed query might leave, the answer is libaom-av1, so callers
// always get a name.
TEST(VideoOutput, Av1EncoderFollowsTheInstalledFfmpeg)
{
    EXPECT_EQ(av1_encoder_from_list(" V....D libaom-av1   libaom AV1\n"
                                    " V..... libsvtav1    SVT-AV1\n"),
              "libsvtav1");
    EXPECT_EQ(av1_encoder_from_list(" V....D libaom-av1   libaom AV1\n"), "libaom-av1");
    EXPECT_EQ(av1_encoder_from_list(""), "libaom-av1");
}

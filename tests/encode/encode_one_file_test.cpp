/*
 * Calls encode_one_file on a real application object and checks the returned EncodeResult against
 * what the attempt left behind: Status Log lines, debug lines, progress, history and files on
 * disk. Each test builds its own EngineApp, changes the live settings and then calls the runner
 * directly; the skip test also goes through the queue, because totals belong to a run. The
 * recorder keeps adding up over attempts, so a test that makes several either clears it in between
 * or looks at the last line.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>

#include "encode/attempt_planner.h"
#include "encode/encoder.h"
#include "encode/engine_app.h"
#include "media/probe.h"
#include "media/tool_runner.h"
#include "report/history.h"

using namespace kestu;
using namespace kestu::test;

namespace {
// No test here sets a delay, so the count is fixed at 0. Whole log lists are compared with this
// text, so it has to match the runner's line to the character.
QString waiting(const QString& file)
{
    return QStringLiteral("🕐 Waiting 0 seconds before encoding %1...").arg(file);
}
} // namespace

// With an empty destination the output folder is derived from the source's: videos/ gives
// videos_converted/ beside it.
TEST(EncodeOneFile, EncodesIntoTheSiblingFolderWithTheLiveSettings)
{
    EngineApp e;
    const QString src = e.source(Fixture::H264Aac, "videos/a.b.mp4");
    e.app->settings().output_format.set(OutputFormat::Mkv);
    e.app->settings().append_filename.set(true);
    // A suffix of nothing but blanks counts as none given, and the name gets "_converted". Only
    // the last extension is replaced, so a.b.mp4 becomes a.b_converted.mkv and the dot inside the
    // name survives.
    e.app->settings().filename_suffix.set("  ");
    e.app->settings().audio_codec.set(AudioCodec::Opus);

    const EncodeResult result = e.app->runner().encode_one_file(src, "");

    const QString expected = e.work.file("videos_converted/a.b_converted.mkv");
    EXPECT_EQ(result, EncodeResult::done(expected));
    const QJsonObject probe = system_probe().ffprobe_full_info(expected);
    const QJsonArray streams = probe.value("streams").toArray();
    // Fatal on a wrong count, since the checks below index both streams: video first, then audio.
    // The encoder setting is left alone, so hevc is what the defaults give, while opus was asked
    // for above.
    ASSERT_EQ(streams.size(), 2);
    EXPECT_EQ(streams[0].toObject().value("codec_name").toString(), "hevc");
    EXPECT_EQ(streams[1].toObject().value("codec_name").toString(), "opus");
    EXPECT_EQ(e.logs(), QStringList({waiting("a.b.mp4"), "🎬 Now encoding: a.b.mp4"}));
    // The quality measurement is a second step after the encode and replaces the text shown for
    // the current file.
    EXPECT_EQ(e.rec().texts("current_file"),
              QStringList({"Now encoding: a.b.mp4", "Measuring quality: a.b.mp4"}));
    EXPECT_EQ(e.rec().texts("file_progress_text").last(), "100.0%");
    // Every line of the tool went to the Debug Log.
    EXPECT_GT(e.rec().texts("debug").size(), 5);
}

// Four attempts that end before the encode is announced, in the order the runner makes its checks:
// force stop, missing file, no video stream, AI engine. They share one application object, so the
// flag and the recorder are reset between them.
TEST(EncodeOneFile, EarlyEndsAndTheirMessages)
{
    EngineApp e;
    const QString audio = e.source(Fixture::AudioOnly, "in/tone.mp4");
    const QString video = e.source(Fixture::H264Aac, "in/clip.mp4");
    RunControl& run = e.app->runner().run_control();

    // The flag is looked at even before the waiting line, so the stop message stands alone in the
    // log. It is put back by hand below, or the next case would not reach its own check.
    run.force_stopping = true;
    EXPECT_EQ(e.app->runner().encode_one_file(video, ""), EncodeResult::failed());
    EXPECT_EQ(e.logs(), QStringList({"❌ Force stop triggered."}));
    run.force_stopping = false;
    e.rec().clear();

    const QString missing = e.work.file("in/gone.mp4");
    EXPECT_EQ(e.app->runner().encode_one_file(missing, ""), EncodeResult::failed());
    EXPECT_EQ(e.logs(), QStringList({waiting("gone.mp4"), "❌ Missing file: " + missing}));
    e.rec().clear();

    // No retry can give a file a video stream.
    EXPECT_EQ(e.app->runner().encode_one_file(audio, ""), EncodeResult::refused());
    EXPECT_EQ(e.logs(), QStringList({waiting("tone.mp4"), "❌ tone.mp4: no video stream (audio "
                                                          "only); nothing to encode."}));
    EXPECT_FALSE(QFileInfo::exists(e.work.file("in_converted"))); // nothing created yet
    e.rec().clear();

    // The AI engine test comes before the skip rules.
    e.app->settings().upscale_mode.set(UpscaleMode::Ai);
    // The application folder holds only ffmpeg and ffprobe, so the AI engine is missing. A skip
    // rule is on as well to tell the order of the two checks from the result: refused, not
    // skipped.
    e.app->settings().skip_if_low_bitrate.set(true);
    EXPECT_EQ(e.app->runner().encode_one_file(video, ""), EncodeResult::refused());
    EXPECT_EQ(e.logs(), QStringList({waiting("clip.mp4"), ai_engine_missing_line()}));
}

// The source is HEVC and that is the one condition selected, so it matches all of them.
TEST(EncodeOneFile, SkipRulesCountAndWriteHistory)
{
    EngineApp e;
    const QString src = e.source(Fixture::HevcMkv, "in/h.mkv");
    const QString other = e.source(Fixture::HevcMkv, "in/i.mkv");
    e.app->settings().skip_if_hevc.set(true);
    const long long size = QFileInfo(src).size();

    const EncodeResult result = e.app->runner().encode_one_file(src, "");
    EXPECT_EQ(result, EncodeResult::skipped());
    // Equality with skipped() does not cover the size or the reason, so those fields need checks
    // of their own.
    EXPECT_EQ(result.source_size, size);
    EXPECT_EQ(e.logs().last(), "⏭ Skipping h.mkv – matches all selected skip conditions");
    EXPECT_EQ(e.rec().history(), QStringLiteral("h.mkv: ⏭ Skipped (%1)\n").arg(format_size(size)));

    // The run counts what its attempts skipped.
    e.app->queue().add_files({src, other}, "");
    ASSERT_TRUE(e.run_queue());
    // h.mkv was already skipped once by the direct call above, yet the total is 2 and not 3: only
    // the attempts of this run are in it.
    EXPECT_EQ(e.app->runner().totals().skipped_files, 2);
    EXPECT_EQ(e.app->runner().totals().skipped_size_total, size + QFileInfo(other).size());
}

// An output that is already there is a skip, never "done": nothing about it
// is known. A source that would be its own output is skipped too.
TEST(EncodeOneFile, ExistingOutputIsASkipWithItsReason)
{
    EngineApp e;
    // Both suffixes off and the source's own format: the output is the source.
    const QString src = e.source(Fixture::H264Aac, "in/same.mp4");
    e.app->settings().append_folder.set(false);
    // The whole content is kept, not just the size, so that even a rewrite of the same length
    // would show in the comparison after the attempt.
    const QByteArray before = [&] {
        QFile f(src);
        f.open(QIODevice::ReadOnly);
        return f.readAll();
    }();

    EncodeResult result = e.app->runner().encode_one_file(src, "");
    EXPECT_EQ(result, EncodeResult::skipped());
    EXPECT_EQ(result.skip_reason, "its own output");
    EXPECT_EQ(e.logs().last(), "⏭ Skipping same.mp4 – it would be its own output; choose a "
                               "suffix or another folder to encode it");
    QFile after(src);
    after.open(QIODevice::ReadOnly);
    EXPECT_EQ(after.readAll(), before);

    // A set destination is used as given; what is there stays.
    const QString dest = e.work.file("out/deep/er");
    const QString other = e.source(Fixture::H264Aac, "in/other.mp4");
    // Another format gives other.mkv for other.mp4, so this source is not its own output and the
    // attempt gets as far as the check for an existing file.
    e.app->settings().output_format.set(OutputFormat::Mkv);
    QDir().mkpath(dest);
    e.work.write("out/deep/er/other.mkv", "old");
    e.rec().clear();
    result = e.app->runner().encode_one_file(other, dest);
    EXPECT_EQ(result, EncodeResult::skipped());
    EXPECT_EQ(result.skip_reason, "output exists");
    EXPECT_EQ(e.logs().last(),
              "⚠️ Skipping other.mp4 – output exists: " + dest + "/other.mkv");
    EXPECT_EQ(e.rec().history(), QStringLiteral("other.mp4: ⏭ Skipped – output exists (%1)\n")
                                     .arg(format_size(QFileInfo(other).size())));
    // Still the three bytes of "old": the existing file was neither replaced nor emptied.
    EXPECT_EQ(QFileInfo(dest + "/other.mkv").size(), 3);
}

// The script hands every call that does not start with "-y" to the real ffmpeg, so only the encode
// itself fails. Its loop runs through all arguments and leaves the last one, the output path, in
// out.
TEST(EncodeOneFile, ToolFailureRemovesThePartialOutput)
{
    // Writes half a file, then fails.
    EngineApp e(QStringLiteral("case \"$1\" in -y) ;; *) exec '%1' \"$@\" ;; esac\n"
                               "for a; do out=$a; done\n"
                               "printf 'half' > \"$out\"\n"
                               "echo 'Conversion failed!'\n"
                               "exit 1")
                    .arg(system_ffmpeg()));
    const QString src = e.source(Fixture::H264Aac, "in/x.mp4");

    EXPECT_EQ(e.app->runner().encode_one_file(src, ""), EncodeResult::failed());
    // Nothing more telling than ffmpeg's generic last line was printed.
    EXPECT_EQ(e.logs().last(), "❌ Error during encoding: x.mp4 – Conversion failed!");
    EXPECT_TRUE(e.rec().texts("debug").contains("Conversion failed!"));
    // The encode writes under a temporary name beside the final one, so that is the file to be
    // removed; x.mp4 itself never came to be.
    EXPECT_TRUE(e.rec().texts("debug").contains(
        "Removed partial output: " + partial_output_path(e.work.file("in_converted/x.mp4"))));
    // The folder the attempt made goes with it; one that was there stays.
    EXPECT_FALSE(QFileInfo::exists(e.work.file("in_converted")));
    // The second attempt finds the folder already there and must leave it, but empty. Hidden
    // entries are counted too, so a leftover under a dotted name would fail the test.
    QDir().mkpath(e.work.file("in_converted"));
    EXPECT_EQ(e.app->runner().encode_one_file(src, ""), EncodeResult::failed());
    EXPECT_TRUE(QDir(e.work.file("in_converted"))
                    .isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot));
}

TEST(EncodeOneFile, ToolThatCannotStartIsAFatalError)
{
    EngineApp e;
    const QString src = e.source(Fixture::H264Aac, "in/x.mp4");
    // In the application folder ffmpeg is a link to the system's tool, and removing it leaves the
    // tool alone. It goes after start-up, so the loss is first met when the encode tries to start
    // it.
    QFile::remove(e.base.file("ffmpeg"));

    EXPECT_EQ(e.app->runner().encode_one_file(src, ""), EncodeResult::failed());
    // Only the beginning is compared, as the text after the colon is not fixed by this test.
    EXPECT_TRUE(e.logs().last().startsWith("❌ Fatal error in encode_one_file: "))
        << e.logs().last().toStdString();
}

// Progress is a share of the duration, so without one there is nothing to report between start and
// end.
TEST(EncodeOneFile, UnknownDurationGivesNoProgressAndItsMessageComesFirst)
{
    EngineApp e;
    // A bare H.264 stream has no container to tell its length.
    const QString src = e.work.file("in/d.h264");
    QDir().mkpath(e.work.file("in"));
    ToolOptions options;
    // With standard error merged in, made.out carries ffmpeg's complaint into the assertion
    // message below.
    options.merge_stderr = true;
    // The video is copied, not encoded again; the filter turns the MP4 packing of H.264 into the
    // start-code form a bare stream needs. It runs outside the application object, so none of its
    // lines reach the recorder.
    const ToolRun made = run_tool(system_ffmpeg(),
                                  {"-v", "error", "-i", fixture(Fixture::H264Aac), "-map", "0:v",
                                   "-c", "copy", "-bsf:v", "h264_mp4toannexb", "-f", "h264", src},
                                  options);
    ASSERT_TRUE(made.succeeded()) << made.out.toStdString();

    ASSERT_TRUE(e.app->runner().encode_one_file(src, "").success);

    const QStringList debug = e.rec().texts("debug");
    ASSERT_FALSE(debug.isEmpty());
    EXPECT_EQ(debug.first(), "ffprobe returned non-numeric duration for " + src + ": 'N/A'");
    EXPECT_TRUE(debug.filter("time=").size() > 0); // the tool did report progress
    // The only values are the 0.0 at the start and the 100.0 at the end; the text appears just for
    // the latter.
    EXPECT_EQ(e.rec().texts("file_progress"), QStringList({"0.0", "100.0"}));
    EXPECT_EQ(e.rec().texts("file_progress_text"), QStringList({"100.0%"}));
}

TEST(EncodeOneFile, ClipRangeShortensTheOutput)
{
    EngineApp e;
    const QString src = e.source(Fixture::H264Aac, "in/c.mp4");
    e.app->settings().clip_enabled.set(true);
    e.app->settings().clip_start.set(0.2);
    e.app->settings().clip_end.set(0.6);
    // Without audio the video stream alone decides the length the container reports.
    e.app->settings().remove_audio.set(true);

    const EncodeResult result = e.app->runner().encode_one_file(src, "");
    ASSERT_TRUE(result.success);
    const auto duration = system_probe().get_video_duration(*result.output_path);
    ASSERT_TRUE(duration);
    // From 0.2 to 0.6 is 0.4 seconds. The margin accepts 0.25 to 0.55, because a cut falls on
    // whole frames and not on the exact time.
    EXPECT_NEAR(*duration, 0.4, 0.15);
    const QJsonArray streams =
        system_probe().ffprobe_full_info(*result.output_path).value("streams").toArray();
    EXPECT_EQ(streams.size(), 1); // audio removed
}

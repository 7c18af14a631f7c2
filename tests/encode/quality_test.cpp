/*
 * Checks how output quality is measured, searched for and reported, from pure arithmetic up to
 * whole queue runs with real ffmpeg. The rule tests cover the choice of sample stretches, the
 * reading of ffmpeg's SSIM and PSNR lines, and the CRF search against a model source. The later
 * tests plan an attempt, run its samples, pick a CRF or skip the file, encode it and compare the
 * result with the source. Several of them also look into the folders afterwards, because samples
 * and claims must be gone however a run ends. Two use a shell script in place of ffmpeg to hold a
 * sample run still.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>

#include <cmath>
#include <future>
#include <thread>

#include "base/ordered_updates.h"
#include "base/setting_text.h"
#include "encode/attempt_planner.h"
#include "encode/crf_search.h"
#include "encode/encoder.h"
#include "encode/engine_app.h"
#include "encode/quality.h"
#include "media/tool_runner.h"
#include "report/history.h"
#include "support/media_checks.h"
#include "support/recording_updates.h"
#include "support/temp_folder.h"
#include "support/wait.h"

using namespace kestu;
using namespace kestu::test;

namespace {
// The readings of a comparison run straight through the tool runner.
std::optional<QualityReading> compare(const QStringList& cmd)
{
    ToolOptions options;
    // ffmpeg writes its log, with the SSIM and PSNR summaries, to stderr. Merged into the output,
    // those lines reach the parser below through run.out.
    options.merge_stderr = true;
    const ToolRun run = run_tool(cmd.first(), cmd.mid(1), options);
    EXPECT_TRUE(run.succeeded()) << run.out.toStdString();
    return parse_quality_lines(split_lines(run.out));
}

// Hidden files the attempt may have left in a folder: partial outputs,
// samples, claims.
QStringList leftovers(const QString& folder)
{
    // Hidden is needed because sample names begin with a dot. Visible files are listed too, so
    // callers name the finished output among the expected ones. A folder that does not exist gives
    // an empty list.
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System);
}

// The one real attempt environment of a test, outside any application.
struct Attempt {
    // The order of these members matters: ordered is built on rec, and env on run and ordered.
    // Members are initialized from top to bottom and destroyed in reverse, so what env was given
    // outlives it.
    RecordingUpdates rec;
    OrderedUpdates ordered{rec};
    RunControl run;
    EncodeEnv env{{system_ffmpeg(), system_ffprobe()}, run, ordered, [](const QString&) {}};
};

AttemptPlan plan_for(const EncodeSnapshot& snapshot, const QString& src)
{
    // The look at the source gets a log callback that drops its text; what the tests check is in
    // the returned plan.
    const LookTools look{system_ffprobe(), [](const QString&) {}, {}, {}};
    return preview_attempt(look, PlanTools{system_ffmpeg()}, snapshot, src, QString());
}
} // namespace

TEST(QualityRules, SampleStretchesCoverTheFileEvenly)
{
    struct Row {
        double length;
        std::vector<SampleWindow> receipt;
        std::vector<SampleWindow> search;
    };
    // The file is cut into equal shares with a window in the middle of each. At 20 s the two
    // shares are 10 s long with centres at 5 and 15, so a 2-s window starts at 4 and 14, and a 1-s
    // window at 4.5 and 14.5. At 15 s a fifth is 3 s, which leaves 1.5 s for each of the two
    // receipt windows.
    const std::vector<Row> rows{
        {0.0, {}, {}},
        // Short files are measured, and sampled, whole.
        {2.0, {{0.0, 2.0}}, {{0.0, 2.0}}},
        {20.0, {{4.0, 2.0}, {14.0, 2.0}}, {{4.5, 1.0}, {14.5, 1.0}}},
        // A fifth of the file at most for a receipt.
        {15.0, {{3.0, 1.5}, {10.5, 1.5}}, {{3.25, 1.0}, {10.75, 1.0}}},
        {600.0,
         {{48.5, 3.0}, {148.5, 3.0}, {248.5, 3.0}, {348.5, 3.0}, {448.5, 3.0}, {548.5, 3.0}},
         {{49.5, 1.0}, {149.5, 1.0}, {249.5, 1.0}, {349.5, 1.0}, {449.5, 1.0}, {549.5, 1.0}}},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(receipt_windows(row.length), row.receipt) << row.length;
        EXPECT_EQ(search_windows(row.length), row.search) << row.length;
    }

    // Moved onto key frames, each kept in its share of the file.
    const std::vector<SampleWindow> windows{{4.0, 2.0}, {14.0, 2.0}};
    // Two questions are asked per window: the key frame before its start, and the last one that
    // still leaves room for it in its share. Both times are moved back by 4.75 pictures, 0.158333
    // s at 30 fps. For the first window that gives 4 - 0.158333 = 3.841667 and 10 - 2 - 0.158333 =
    // 7.841667.
    const std::vector<double> asked = key_frame_questions(windows, 20.0, 30.0);
    const std::vector<double> expected_questions{3.841667, 7.841667, 13.841667, 17.841667};
    ASSERT_EQ(asked.size(), expected_questions.size());
    for (std::size_t i = 0; i < asked.size(); ++i)
        EXPECT_NEAR(asked[i], expected_questions[i], 1e-6);
    EXPECT_TRUE(key_frame_questions({{0.0, 2.0}}, 2.0, 30.0).empty()); // read from the start
    struct Keys {
        std::vector<std::optional<double>> answers;
        std::vector<SampleWindow> moved;
    };
    // Answers come in pairs, in the order of the questions. In the first row the second window's
    // share is 10 to 20, so 8.25 is passed over and 16.5 is taken, giving 16.658. In the fourth
    // row 17.9 is refused: 17.9 + 0.158 + 2 runs past 20. With no answers at all the windows stay
    // as they were.
    const std::vector<Keys> keys{
        // Back to the key frame before the start, or else the latest one
        // that leaves room in the share.
        // (a little after it, where ffmpeg's seek lands on it too: at
        // 30 fps a quarter of a picture before the fifth after it).
        {{0.0, 0.0, 8.25, 16.5}, {{0.158, 2.0}, {16.658, 2.0}}},
        {{3.5, 7.0, 12.0, 17.5}, {{3.658, 2.0}, {12.158, 2.0}}},
        // Unknown, or outside the share: the window stays.
        {{std::nullopt, std::nullopt, 9.0, 9.5}, {{4.0, 2.0}, {14.0, 2.0}}},
        {{std::nullopt, 0.0, std::nullopt, 17.9}, {{0.158, 2.0}, {14.0, 2.0}}},
        {{}, {{4.0, 2.0}, {14.0, 2.0}}},
    };
    for (const Keys& row : keys) {
        const std::vector<SampleWindow> moved = on_key_frames(windows, 20.0, row.answers, 30.0);
        ASSERT_EQ(moved.size(), row.moved.size());
        for (std::size_t i = 0; i < moved.size(); ++i) {
            EXPECT_NEAR(moved[i].start, row.moved[i].start, 1e-9);
            // Only the start may move. The length is compared exactly, since a changed length
            // would alter how much of the file is measured.
            EXPECT_EQ(moved[i].length, row.moved[i].length);
        }
    }
    EXPECT_EQ(samples_text(6, 3.0), QStringLiteral("6 × 3 s"));
    EXPECT_EQ(samples_text(1, 2.4), QStringLiteral("1 × 2.4 s"));
}

TEST(QualityRules, ReadsSsimAndPsnrFromTheLinesFfmpegEndsWith)
{
    const QStringList lines{
        "[Parsed_ssim_5 @ 0x55dcdd41ab80] SSIM Y:0.966418 (14.738889) U:0.961626 (14.159594) "
        "V:0.965861 (14.667526) All:0.965526 (14.625116)",
        "[Parsed_psnr_6 @ 0x55dcdd41b780] PSNR y:29.989568 u:26.527633 v:26.284943 "
        "average:28.443345 min:22.170303 max:46.986153"};
    // The figures for all planes together are taken, All for SSIM and average for PSNR, not those
    // of the Y plane that stand first in the lines.
    const std::optional<QualityReading> reading = parse_quality_lines(lines);
    ASSERT_TRUE(reading);
    EXPECT_DOUBLE_EQ(reading->ssim, 0.965526);
    EXPECT_DOUBLE_EQ(reading->psnr, 28.443345);

    // Here the PSNR line comes first and the filter numbers differ, so neither the order nor the
    // bracketed prefix may matter. Identical pictures have no error, which ffmpeg prints as inf
    // and which must arrive as a real infinity.
    const std::optional<QualityReading> same = parse_quality_lines(
        {"[Parsed_psnr_1 @ 0x1] PSNR y:inf u:inf v:inf average:inf min:inf max:inf",
         "[Parsed_ssim_0 @ 0x2] SSIM Y:1.000000 (inf) U:1.000000 (inf) V:1.000000 (inf) "
         "All:1.000000 (inf)"});
    ASSERT_TRUE(same);
    EXPECT_EQ(same->ssim, 1.0);
    EXPECT_TRUE(std::isinf(same->psnr));

    EXPECT_FALSE(parse_quality_lines({lines[0]})); // no PSNR: no reading
    EXPECT_FALSE(parse_quality_lines({"Conversion failed!"}));
}

TEST(QualityRules, SearchSettlesInFiveRoundsOnTheHighestCrfThatMeetsTheTarget)
{
    // Sources of different difficulty: SSIM's decibels fall in a straight
    // line with the CRF, from different heights and at different slopes,
    // with a little curvature.
    struct Source {
        double at_zero; // dB at CRF 0
        double slope;   // dB per CRF step
    };
    const CrfScale x26x = *crf_scale_of("libx264");
    for (const Source source : {Source{32.0, 0.45}, Source{26.0, 0.30}, Source{40.0, 0.7}}) {
        // Stands in for a sample encode and its measurement. For the first source at CRF 22 it
        // gives 32 - 9.9 - 0.968 = 21.132 dB. The decibels only fall as the CRF rises, so there is
        // one turning point to find for a target.
        const auto ssim_at = [&](double crf) {
            return ssim_from_decibels(source.at_zero - source.slope * crf - 0.002 * crf * crf);
        };
        // Starts above any CRF so that the first target passes, and starts over for each source,
        // since CRFs of different sources cannot be compared.
        double previous_crf = 1e9;
        for (const double target : {0.95, 0.97, 0.98, 0.99}) {
            std::vector<SampleRound> rounds;
            std::optional<double> crf = 22.0;
            // The search keeps no state of its own: next_crf sees all rounds so far and returns
            // nothing once it is done. That empty result is what ends this loop, and the number of
            // rounds is checked after it.
            while (crf) {
                rounds.push_back({*crf, ssim_at(*crf), 0});
                crf = next_crf(rounds, target, x26x);
            }
            ASSERT_LE(rounds.size(), static_cast<std::size_t>(MOST_SAMPLE_ROUNDS));
            const CrfChoice choice = choose_crf(rounds, target);
            const std::string where =
                "source " + std::to_string(source.at_zero) + ", target " + std::to_string(target);
            EXPECT_EQ(choice.rounds, static_cast<int>(rounds.size()));
            // The lowest CRF is the best the model can give. If even that misses the target, no
            // choice can meet it, and the checks below do not apply.
            if (ssim_at(x26x.min) < target) {
                // Out of reach: the best CRF tried, and said so.
                EXPECT_FALSE(choice.target_met) << where;
                continue;
            }
            EXPECT_TRUE(choice.target_met) << where;
            EXPECT_GE(choice.sample_ssim, target) << where;
            // Close to the target, or to the highest CRF that meets it.
            EXPECT_TRUE(choice.sample_ssim - target <= 0.004
                        || ssim_at(choice.crf + 3 * x26x.step) < target)
                << where;
            // The targets rise within a source, so the CRF may not. Equal is allowed, because
            // neighbouring targets can settle on the same CRF.
            EXPECT_LE(choice.crf, previous_crf) << where;
            previous_crf = choice.crf;
        }
    }
    // A scale of whole numbers is searched in whole numbers.
    const CrfScale vp9 = *crf_scale_of("libvpx-vp9");
    // A sample at CRF 33 read 0.96, short of 0.98, so the next round must go to a lower CRF, and
    // to a whole one on this scale.
    std::vector<SampleRound> rounds{{33.0, 0.96, 0}};
    const std::optional<double> next = next_crf(rounds, 0.98, vp9);
    ASSERT_TRUE(next);
    EXPECT_EQ(*next, std::round(*next));
    EXPECT_LT(*next, 33.0);
    // An encoder without a CRF scale gives an empty result. The scales above are dereferenced
    // unchecked because those two encoders are known to have one.
    EXPECT_FALSE(crf_scale_of("h264_nvenc"));
}

TEST(QualityReceipt, ReadsAKnownDegradation)
{
    // A copy of the source reads as the source itself.
    const QString source = fixture(Fixture::H264Aac);
    // Each side is a file, an offset in seconds and the stretches to compare. With the same file
    // on both sides the SSIM must be exactly 1 and the PSNR infinite, which shows that the
    // pictures are paired rightly.
    const std::optional<QualityReading> copy = compare(quality_command(
        system_ffmpeg(), {source, 0.0, {{0.0, 1.0}}}, {source, 0.0, {{0.0, 1.0}}}, {}));
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->ssim, 1.0);
    EXPECT_TRUE(std::isinf(copy->psnr));

    // Outputs at a low and a very high CRF, through the whole attempt: the
    // receipt of the high one reads lower, and neither changes the result.
    EngineApp e;
    const QString src = e.source(Fixture::H264Aac, "v/a.mp4");
    EncodeSettings& settings = e.app->settings();
    settings.encoder.set("libx264");
    std::optional<QualityReceipt> receipts[2];
    for (const int crf : {16, 32}) {
        settings.quality.set(crf);
        // Each CRF gets a folder of its own, so the check for leftovers further down sees the
        // files of one run.
        const QString dest = e.work.file(QStringLiteral("out%1").arg(crf));
        const EncodeResult result = e.app->runner().encode_one_file(src, dest);
        ASSERT_TRUE(result.success && result.output_path);
        EXPECT_EQ(decode_errors(*result.output_path), "");
        ASSERT_TRUE(result.quality.receipt) << result.quality.not_measured.toStdString();
        // The comparison serves as the index: CRF 16 goes to slot 0 and CRF 32 to slot 1.
        receipts[crf == 32] = result.quality.receipt;
        EXPECT_EQ(result.quality.receipt->samples, 1); // 1 s: measured whole
        EXPECT_NEAR(result.quality.receipt->sample_seconds, 1.0, 0.05);
        EXPECT_EQ(leftovers(dest), QStringList({"a.mp4"}));
    }
    // The margins of 0.01 and 2 dB ask for a clear gap, so that noise in the measurement cannot
    // pass for a difference between the two encodes.
    EXPECT_GT(receipts[0]->ssim, receipts[1]->ssim + 0.01);
    EXPECT_GT(receipts[0]->psnr, receipts[1]->psnr + 2.0);
    EXPECT_LT(receipts[0]->ssim, 1.0);

    // Measuring off: nothing measured, nothing said.
    settings.measure_quality.set(false);
    const EncodeResult unmeasured = e.app->runner().encode_one_file(src, e.work.file("plain"));
    ASSERT_TRUE(unmeasured.success);
    // The settings object is shared with the runs above, so this also shows that figures from an
    // earlier file do not carry over into the next result.
    EXPECT_EQ(unmeasured.quality, QualityFigures{});
}

TEST(QualityReceipt, InProcessComparisonReadsWhatFfmpegReads)
{
    // A 4-s source with a key frame each second, and outputs that differ
    // from it in size, frame rate, container and depth.
    TempFolder folder;
    const QString src = folder.file("src.mp4");
    // The ASSERT returns from the lambda, not from the test. If ffmpeg fails here the test goes
    // on, and the later comparisons fail as well.
    const auto make = [](const QStringList& args) {
        const ToolRun run = run_tool(system_ffmpeg(), QStringList{"-y", "-v", "error"} + args, {});
        ASSERT_TRUE(run.succeeded()) << run.err.toStdString();
    };
    // At 30 fps a group of 30 pictures puts a key frame at 0, 1, 2 and 3 s. The key frame checks
    // at the end of the test rely on this.
    make({"-f", "lavfi", "-i", "testsrc2=s=320x240:r=30:d=4", "-c:v", "libx264", "-g", "30", "-crf",
          "20", "-pix_fmt", "yuv420p", src});
    const QString small = folder.file("small.mkv");
    make({"-i", src, "-vf", "scale=160:120", "-c:v", "libx265", "-crf", "32", "-x265-params",
          "log-level=error", small});
    const QString rate = folder.file("rate.mp4");
    make({"-i", src, "-r", "25", "-c:v", "libx264", "-crf", "30", rate});
    // Samples: two stretches encoded end to end into one file.
    const QString joined = folder.file("joined.mkv");
    // Options before an input belong to that input, so the source is opened twice and cut to
    // 0.5-1.5 s and 2.5-3.5 s. These are the same stretches as in the list named two below; change
    // one and the other must follow.
    make({"-ss",
          "0.5",
          "-t",
          "1",
          "-i",
          src,
          "-ss",
          "2.5",
          "-t",
          "1",
          "-i",
          src,
          "-filter_complex",
          "[0:v:0][1:v:0]concat=n=2:v=1:a=0[v]",
          "-map",
          "[v]",
          "-c:v",
          "libx264",
          "-crf",
          "30",
          joined});
    const QString deep = folder.file("deep.mkv");
    make({"-i", src, "-c:v", "libx265", "-pix_fmt", "yuv420p10le", "-crf", "28", "-x265-params",
          "log-level=error", deep});

    struct Row {
        const char* what;
        CompareSide distorted;
        CompareSide reference;
        QualityRecipe recipe;
        // Where the grid is not the source's own, ffmpeg's fps filter pairs
        // a stretch's pictures by times that start off the grid; in process
        // each stretch starts with its first picture on both sides, so the
        // reading may only be higher.
        bool off_grid = false;
    };
    const std::vector<SampleWindow> two{{0.5, 1.0}, {2.5, 1.0}};
    // The rows ask for agreement between the two ways of measuring, not for a good reading. The
    // joined samples show that the stretches may be cut differently on each side: one of 2 s in
    // the sample file stands against two of 1 s in the source.
    const std::vector<Row> rows{
        {"copy", {src, 0.0, {{0.0, 4.0}}}, {src, 0.0, {{0.0, 4.0}}}, {{}, "30", false, 0}},
        {"smaller, whole",
         {small, 0.0, {{0.0, 4.0}}},
         {src, 0.0, {{0.0, 4.0}}},
         {{}, "30", false, 0}},
        {"smaller, two stretches", {small, 0.0, two}, {src, 0.0, two}, {{}, "30", false, 2}},
        {"a clip's part",
         {small, 0.0, {{0.0, 2.0}}},
         {src, 1.0, {{0.0, 2.0}}},
         {{}, "30", false, 0}},
        {"samples joined", {joined, 0.0, {{0.0, 2.0}}}, {src, 0.0, two}, {{}, "30", false, 0}},
        {"25 fps", {rate, 0.0, two}, {src, 0.0, two}, {{}, "25", false, 0}, true},
        {"10 bits", {deep, 0.0, {{1.0, 2.0}}}, {src, 0.0, {{1.0, 2.0}}}, {{}, "30", true, 0}},
        {"deinterlaced",
         {small, 0.0, {{0.0, 2.0}}},
         {src, 0.0, {{0.0, 2.0}}},
         {"bwdif=mode=send_frame", "30", false, 0}},
    };
    Attempt a;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // Both readings come from the same two sides and the same recipe, once as an ffmpeg
        // command and once in process, so a difference can only come from the way of measuring.
        const std::optional<QualityReading> tool =
            compare(quality_command(system_ffmpeg(), row.distorted, row.reference, row.recipe));
        const MeasureOutcome in_process =
            measure_quality(a.env, quality_comparison(row.distorted, row.reference, row.recipe));
        ASSERT_TRUE(tool);
        ASSERT_TRUE(in_process.reading) << in_process.problem.toStdString();
        if (row.off_grid) {
            EXPECT_GE(in_process.reading->ssim, tool->ssim - 0.0005);
            EXPECT_GE(in_process.reading->psnr, tool->psnr - 0.05);
            continue;
        }
        EXPECT_NEAR(in_process.reading->ssim, tool->ssim, 0.0005);
        // Infinity minus infinity is not a number, so no tolerance can express that two infinite
        // values agree. They are compared by kind instead.
        if (std::isinf(tool->psnr))
            EXPECT_TRUE(std::isinf(in_process.reading->psnr));
        else
            EXPECT_NEAR(in_process.reading->psnr, tool->psnr, 0.05);
    }
    // A copy whose muxer moved its pictures a little later (as copying
    // primed audio into Matroska does) reads as the source itself.
    const QString shifted = folder.file("shifted.mkv");
    // The shift of 21 ms is shorter than one picture at 30 fps, which lasts 33.3 ms. The copy
    // holds the same pictures, so pairing them by raw time could slip by one, and the SSIM would
    // then fall below 1.
    make({"-i", src, "-c", "copy", "-output_ts_offset", "0.021", shifted});
    for (const std::vector<SampleWindow>& windows : {std::vector<SampleWindow>{{0.0, 4.0}}, two}) {
        const MeasureOutcome copy = measure_quality(
            a.env, quality_comparison({shifted, 0.0, windows}, {src, 0.0, windows}, {{}, "30"}));
        ASSERT_TRUE(copy.reading) << copy.problem.toStdString();
        EXPECT_EQ(copy.reading->ssim, 1.0);
    }

    // The clip's part compared with another part reads far lower.
    const MeasureOutcome elsewhere = measure_quality(
        a.env, quality_comparison({small, 0.0, {{0.0, 2.0}}}, {src, 2.0, {{0.0, 2.0}}}, {}));
    ASSERT_TRUE(elsewhere.reading);
    EXPECT_LT(elsewhere.reading->ssim, 0.9);

    // A paused run holds the comparison until it resumes.
    a.run.set_paused(true);
    // The measurement blocks while paused, so it needs a thread of its own. The async policy is
    // required: a deferred task would not start, and wait_for would report that instead of a
    // timeout. Resuming must come before get, which waits for the result.
    std::future<MeasureOutcome> held = std::async(std::launch::async, [&] {
        return measure_quality(a.env, quality_comparison({small, 0.0, two}, {src, 0.0, two}, {}));
    });
    EXPECT_EQ(held.wait_for(std::chrono::milliseconds(400)), std::future_status::timeout);
    a.run.set_paused(false);
    EXPECT_TRUE(held.get().reading);

    // A file that is not there, and a force stop: no reading, and why.
    const MeasureOutcome missing = measure_quality(
        a.env, quality_comparison({folder.file("none.mkv"), 0.0, two}, {src, 0.0, two}, {}));
    EXPECT_FALSE(missing.reading);
    EXPECT_TRUE(missing.problem.contains("none.mkv")) << missing.problem.toStdString();
    // This flag stays set on the shared run control, so measurements through the same environment
    // have to come before it. The killed mark tells a stop on request from a comparison that
    // failed.
    a.run.set_force_stopping(true);
    const MeasureOutcome stopped =
        measure_quality(a.env, quality_comparison({small, 0.0, two}, {src, 0.0, two}, {}));
    EXPECT_FALSE(stopped.reading);
    EXPECT_TRUE(stopped.killed);

    // Where seeks land: the key frame each second, in the file's own time.
    const std::vector<std::optional<double>> keys =
        key_frames_before(src, {0.0, 1.5, 2.0, 3.99}, std::chrono::seconds(5));
    ASSERT_EQ(keys.size(), 4u);
    for (std::size_t i = 0; i < keys.size(); ++i)
        ASSERT_TRUE(keys[i]) << i;
    EXPECT_NEAR(*keys[0], 0.0, 0.001);
    EXPECT_NEAR(*keys[1], 1.0, 0.001);
    EXPECT_NEAR(*keys[2], 2.0, 0.001);
    EXPECT_NEAR(*keys[3], 3.0, 0.001);
}

TEST(QualityReceipt, ReferenceFollowsTheClipRangeAndTheOutputsSize)
{
    // The output is a scaled-down middle part of the source: compared with
    // that same part, brought to its size, it reads close; compared with
    // another part it would not.
    EngineApp e;
    const QString src = e.source(Fixture::Chapters, "v/c.mp4");
    EncodeSettings& settings = e.app->settings();
    settings.encoder.set("libx264");
    settings.quality.set(18);
    settings.upscale_mode.set(UpscaleMode::FfmpegBasic);
    // The box allows a factor of 854 / 160 = 5.34 in width but 480 / 120 = 4 in height. The
    // smaller one holds, so the source must be enlarged fourfold before the two can be compared.
    settings.resolution.set("854x480"); // a box: the 160x120 picture is enlarged to 640x480
    settings.clip_enabled.set(true);
    // The output's first picture is the source's picture at 1 s. The reference has to be read from
    // that offset, or different pictures would be compared.
    settings.clip_start.set(1.0);
    const EncodeResult result = e.app->runner().encode_one_file(src, "");
    ASSERT_TRUE(result.success && result.output_path);
    ASSERT_TRUE(result.quality.receipt) << result.quality.not_measured.toStdString();
    EXPECT_GT(result.quality.receipt->ssim, 0.9);
}

TEST(QualityTarget, SearchPicksAMonotoneCrfAcrossTargets)
{
    TempFolder work;
    const QString src = work.file("v/a.mp4");
    // The samples are run directly here, without the runner around them, so the output folder is
    // made by hand. The source's folder must exist too, because QFile::copy does not create it.
    QDir().mkpath(work.file("v_converted"));
    QDir().mkpath(work.file("v"));
    QFile::copy(fixture(Fixture::H264Aac), src);
    EncodeSettings settings;
    settings.encoder.set("libx264");
    settings.rate_control.set(RateControl::TargetQuality);
    Attempt attempt;
    double previous = 1e9;
    for (const double target : {0.90, 0.95, 0.99}) {
        settings.target_ssim.set(target);
        const AttemptPlan plan = plan_for(settings.snapshot_encode(), src);
        ASSERT_EQ(plan.action, AttemptAction::Encode);
        // Samples can be planned for the size limit alone, so the target inside the plan is
        // checked as well before the search is run.
        ASSERT_TRUE(plan.samples && plan.samples->target_ssim);
        const SampleOutcome outcome = run_samples(attempt.env, *plan.samples, plan.file);
        ASSERT_EQ(outcome.verdict, SampleOutcome::Verdict::Encode);
        ASSERT_TRUE(outcome.choice);
        EXPECT_TRUE(outcome.choice->target_met) << target;
        EXPECT_GE(outcome.choice->sample_ssim, target);
        EXPECT_LE(outcome.choice->rounds, MOST_SAMPLE_ROUNDS);
        // Stricter than the model test above: the three targets lie far enough apart that the CRF
        // must really fall from one to the next.
        EXPECT_LT(outcome.choice->crf, previous) << target;
        previous = outcome.choice->crf;
        // Checked after each search, so a sample left by one target cannot hide behind the next.
        EXPECT_EQ(leftovers(work.file("v_converted")), QStringList());
    }
}

TEST(QualityTarget, WholeRunFindsTheCrfAndWritesItWithTheReceipt)
{
    EngineApp e;
    EncodeSettings& settings = e.app->settings();
    settings.rate_control.set(RateControl::TargetQuality);
    settings.target_ssim.set(0.95);
    settings.encoder.set("libvpx-vp9"); // its own CRF scale, to 63
    settings.output_format.set(OutputFormat::Webm);
    settings.audio_codec.set(AudioCodec::Opus);
    const auto items = e.app->queue().add_files({e.source(Fixture::H264Aac, "v/a.mp4")}, "");
    ASSERT_TRUE(e.run_queue());

    const QueueItem item = e.app->queue().snapshot(items[0]);
    ASSERT_EQ(item.status, ItemStatus::Done);
    const QString output = e.work.file("v_converted/a.webm");
    EXPECT_EQ(decode_errors(output), "");
    const QJsonArray video = streams_of_type(probe_document(output), "video");
    ASSERT_EQ(video.size(), 1);
    EXPECT_EQ(video[0].toObject().value("codec_name").toString(), "vp9");
    ASSERT_TRUE(item.quality.crf && item.quality.receipt);
    EXPECT_TRUE(item.quality.crf->target_met);
    // The VP9 scale has whole steps, so the CRF found must equal its own rounded value.
    EXPECT_EQ(item.quality.crf->crf, std::round(item.quality.crf->crf));
    // A 1-s file is sampled whole: the output reads what its samples read.
    EXPECT_NEAR(item.quality.receipt->ssim, item.quality.crf->sample_ssim, 0.002);

    const QString history = e.rec().texts("history").join(QString());
    // The CRF in the history is built from the item's own figure, so the text and the stored
    // result cannot drift apart unnoticed.
    EXPECT_TRUE(history.contains(QStringLiteral("  CRF: %1 for SSIM 0.950, found on samples in ")
                                     .arg(crf_value_text(item.quality.crf->crf))))
        << history.toStdString();
    // The figures depend on the encoder build, so only their form is fixed: three decimals for
    // SSIM, one for each decibel value. The line breaks at both ends make it a whole line.
    const QRegularExpression receipt_line(
        QStringLiteral("\n  Quality: SSIM 0\\.\\d{3} \\(\\d+\\.\\d dB\\), PSNR \\d+\\.\\d dB, "
                       "measured on 1 × 1 s\n"));
    EXPECT_TRUE(receipt_line.match(history).hasMatch()) << history.toStdString();
    EXPECT_TRUE(e.rec().texts("stats").last().contains(
        QStringLiteral(" · lowest SSIM %1 (a.mp4)").arg(item.quality.receipt->ssim, 0, 'f', 3)));
    EXPECT_EQ(leftovers(e.work.file("v_converted")), QStringList({"a.webm"}));
}

TEST(QualityTarget, SkipWhenLargerSkipsWithoutAFullEncode)
{
    // A source already smaller than any output at CRF 16 would be.
    EngineApp e;
    const QString src = e.work.file("v/tight.mp4");
    QDir().mkpath(e.work.file("v"));
    ToolOptions quiet;
    // CRF 45 without audio makes the source very small. An encode at CRF 16 spends far more bits
    // on the same pictures, so the samples foresee an output well past the limit.
    ASSERT_TRUE(run_tool(system_ffmpeg(),
                         {"-v", "error", "-y", "-i", fixture(Fixture::H264Aac), "-c:v", "libx264",
                          "-crf", "45", "-an", src},
                         quiet)
                    .succeeded());
    EncodeSettings& settings = e.app->settings();
    settings.quality.set(16);
    settings.remove_audio.set(true);
    settings.skip_if_larger.set(true);
    const auto items = e.app->queue().add_files({src}, "");
    ASSERT_TRUE(e.run_queue());

    const QueueItem item = e.app->queue().snapshot(items[0]);
    EXPECT_EQ(item.status, ItemStatus::Skipped);
    ASSERT_TRUE(item.skip_reason);
    // The text stops at the bracket because the estimate that follows depends on the encoder. The
    // 80% is the setting's default, which this test leaves alone.
    EXPECT_TRUE(item.skip_reason->startsWith("output would be larger than 80% of the source ("))
        << item.skip_reason->toStdString();
    const QStringList logs = e.logs();
    // This line is logged when the full encode starts. Its absence shows that the file was skipped
    // on its samples, not after being encoded whole.
    EXPECT_FALSE(logs.contains("🎬 Now encoding: tight.mp4"));
    EXPECT_TRUE(std::any_of(logs.begin(), logs.end(), [](const QString& line) {
        return line.startsWith("⏭ Skipping tight.mp4 – its samples foresee an output of ");
    })) << logs.join('\n').toStdString();
    EXPECT_TRUE(e.rec().texts("history").join(QString()).contains(
        "tight.mp4: ⏭ Skipped – output would be larger than 80% of the source ("));
    // Nothing written, not even the folder made for the samples.
    EXPECT_FALSE(QFileInfo::exists(e.work.file("v_converted")));
    EXPECT_TRUE(e.rec().texts("stats").last().contains("⏭️ Total Skipped Files: 1"));

    // Allowed a larger output, it is encoded at the CRF setting.
    settings.skip_if_larger_percent.set(1000);
    // The first run left the item Skipped; it is put back to Pending so that the second run takes
    // it up.
    e.app->queue().with_item(items[0], [](QueueItem& it) { it.status = ItemStatus::Pending; });
    e.rec().clear();
    ASSERT_TRUE(e.run_queue());
    EXPECT_EQ(e.app->queue().snapshot(items[0]).status, ItemStatus::Done);
    EXPECT_EQ(decode_errors(e.work.file("v_converted/tight.mp4")), "");
}

TEST(QualityTarget, ForceStopDuringASampleRoundLeavesNothingBehind)
{
    // Sample runs hang until killed, having written their file.
    TempFolder state;
    // Calls whose arguments name a sample file fall through to the hanging part; others go to the
    // real ffmpeg. The loop leaves the last argument in out, which is where the command names its
    // output. Because of exec, sleep keeps the process id that was written, so the test watches
    // the process that the app has to kill.
    const QString hang = QStringLiteral("case \"$*\" in *kestu-partial*-sample*) ;; *) exec '%1' "
                                        "\"$@\" ;; esac\n"
                                        "echo $$ > '%2'\n"
                                        "for a; do out=$a; done\n"
                                        "printf 'sample' > \"$out\"\n"
                                        "exec sleep 1000\n")
                             .arg(system_ffmpeg(), state.file("pid"));
    EngineApp e(hang);
    EncodeSettings& settings = e.app->settings();
    settings.rate_control.set(RateControl::TargetQuality);
    settings.skip_if_larger.set(true);
    const auto items = e.app->queue().add_files({e.source(Fixture::H264Aac, "v/a.mp4")}, "");
    e.app->start_queue_thread();
    ASSERT_TRUE(wait_until([&] { return read_pid(state.file("pid")) > 0; }));
    const long long pid = read_pid(state.file("pid"));
    // The script writes its process id before the sample, so seeing the id does not mean that the
    // file is there yet. The count is waited for separately.
    ASSERT_TRUE(wait_until([&] { return leftovers(e.work.file("v_converted")).size() == 2; }))
        << leftovers(e.work.file("v_converted")).join(' ').toStdString(); // sample and claim

    // The answer must be in place before force_stop is called, as the stop asks for confirmation
    // first.
    e.shell.script.yes_no = {true};
    e.app->force_stop();
    // The clean-up belongs to the queue's thread. Looking at the folders before the run has ended
    // would race with it.
    ASSERT_TRUE(e.rec().wait_for_run_end());
    EXPECT_TRUE(wait_until([&] { return process_state(pid) == '?'; }));
    EXPECT_TRUE(e.logs().contains("💥 Force stop! Killing ffmpeg."));
    // A stopped file goes back to Pending, neither failed nor skipped, so a later run can take it
    // up again.
    EXPECT_EQ(e.app->queue().snapshot(items[0]).status, ItemStatus::Pending);
    EXPECT_FALSE(QFileInfo::exists(e.work.file("v_converted")));
    EXPECT_EQ(leftovers(e.work.file("v")), QStringList({"a.mp4"}));
}

TEST(QualityTarget, PauseSuspendsASilentSampleRun)
{
    TempFolder state;
    // Unlike the script above, this one writes no output and no file, so the pause has to reach
    // the process itself without waiting for a line from it.
    const QString silent = QStringLiteral("case \"$*\" in *kestu-partial*-sample*) ;; *) exec '%1' "
                                          "\"$@\" ;; esac\n"
                                          "echo $$ > '%2'\n"
                                          "exec sleep 1000\n")
                               .arg(system_ffmpeg(), state.file("pid"));
    EngineApp e(silent);
    e.app->settings().skip_if_larger.set(true);
    e.app->queue().add_files({e.source(Fixture::H264Aac, "v/a.mp4")}, "");
    e.app->start_queue_thread();
    ASSERT_TRUE(wait_until([&] { return read_pid(state.file("pid")) > 0; }));
    const long long pid = read_pid(state.file("pid"));
    e.app->run().toggle_pause();
    // T is the state of a stopped process and S that of a sleeping one. The second toggle must
    // bring S back, which shows that the process was suspended and resumed, not killed and started
    // anew.
    EXPECT_TRUE(wait_until([&] { return process_state(pid) == 'T'; }));
    e.app->run().toggle_pause();
    EXPECT_TRUE(wait_until([&] { return process_state(pid) == 'S'; }));
    e.shell.script.yes_no = {true};
    // The script would sleep for 1000 seconds, so the run is ended by force, and its end awaited
    // before the app goes out of scope.
    e.app->force_stop();
    ASSERT_TRUE(e.rec().wait_for_run_end());
}

TEST(QualityPlan, DryRunShowsTheSamplePlanWithTheCommandsItWillRun)
{
    TempFolder work;
    const QString src = work.file("v/a.mp4");
    QDir().mkpath(work.file("v"));
    QFile::copy(fixture(Fixture::Chapters), src); // 2 s
    EncodeSettings settings;
    settings.encoder.set("libsvtav1");
    settings.output_format.set(OutputFormat::Mkv);
    settings.quality.set(22);
    settings.rate_control.set(RateControl::TargetQuality);
    settings.target_ssim.set(0.97);
    settings.skip_if_larger.set(true);
    settings.skip_if_larger_percent.set(70);
    const AttemptPlan plan = plan_for(settings.snapshot_encode(), src);
    ASSERT_EQ(plan.action, AttemptAction::Encode);
    EXPECT_TRUE(plan.lines.contains(
        "🎯 a.mp4: the CRF is searched for SSIM 0.970 on 1 × 2 s samples (at most 5 rounds, "
        "libsvtav1 CRF 1–63), then the whole file is encoded with it"))
        << plan.lines.join('\n').toStdString();
    EXPECT_TRUE(std::any_of(plan.lines.begin(), plan.lines.end(), [](const QString& line) {
        return line.startsWith("📏 a.mp4: skipped if 1 × 2 s samples foresee an output larger "
                               "than 70% of the source (");
    }));
    ASSERT_TRUE(plan.samples);
    const SamplePlan& samples = *plan.samples;
    // The search starts at the slider's CRF on SVT-AV1's own scale, in the
    // full command too, where the CRF found will stand.
    EXPECT_EQ(samples.search_start, 33.0);
    // crf_index points at the value, one place after the -crf option. This lets the CRF found by
    // the search replace the 33 without building the command again, so both places must stay in
    // step.
    EXPECT_EQ(plan.cmd.value(plan.crf_index - 1), "-crf");
    EXPECT_EQ(plan.cmd.value(plan.crf_index), "33");
    EXPECT_EQ(samples.encode_cmd.value(samples.crf_index - 1), "-crf");
    EXPECT_EQ(samples.encode_cmd.last(), samples.sample_file);
    EXPECT_TRUE(QFileInfo(samples.sample_file).fileName().startsWith(".a.kestu-partial-"));
    // The name must be recognized as a partial file of this very output, since that is how a
    // sample can be told from the user's own files.
    EXPECT_TRUE(is_partial_output_of(QFileInfo(samples.sample_file).fileName(), plan.output_file));
    EXPECT_EQ(samples.measure.distorted.file, samples.sample_file);
    // The limit is worked out in whole bytes, multiplied before it is divided: a source of 12345
    // bytes gives 864150 / 100 = 8641, rounded down. Dividing first would lose up to 99 bytes
    // before the percentage is taken.
    EXPECT_EQ(samples.size_limit, QFileInfo(src).size() * 70 / 100);
    ASSERT_TRUE(plan.receipt);

    // The command line's dry run prints the same lines.
    const QStringList dry =
        preview_attempt({system_ffprobe(), [](const QString&) {}, {}, {}},
                        PlanTools{system_ffmpeg()}, settings.snapshot_encode(), src, QString())
            .lines;
    EXPECT_EQ(dry, plan.lines);

    // Hardware encoders have no CRF to search: said, and the CRF setting used.
    settings.encoder.set("h264_nvenc");
    // The size limit calls for samples of its own. It is switched off so that the missing sample
    // plan below can be traced to the encoder alone.
    settings.skip_if_larger.set(false);
    const AttemptPlan hardware = plan_for(settings.snapshot_encode(), src);
    EXPECT_FALSE(hardware.samples);
    EXPECT_TRUE(hardware.lines.contains("⚠️ a.mp4: A quality target needs a software encoder's "
                                        "CRF; h264_nvenc encodes at the CRF setting (22)."))
        << hardware.lines.join('\n').toStdString();
}

TEST(QualitySettings, TargetAndLimitAreReadFromText)
{
    EncodeSettings settings;
    EXPECT_TRUE(settings.measure_quality.get());
    EXPECT_EQ(settings.rate_control.get(), RateControl::Crf);
    EXPECT_FALSE(settings.skip_if_larger.get());
    EXPECT_EQ(settings.skip_if_larger_percent.get(), 80);
    struct Row {
        const char* name;
        const char* text;
        bool accepted;
    };
    // The order of the rows matters, because they all write to the same settings. Each refused
    // text follows an accepted one for the same setting, which lets the snapshot below show that a
    // refusal leaves the earlier value in place.
    for (const Row& row :
         {Row{"measure_quality", "false", true}, Row{"rate_control", "Target quality", true},
          Row{"rate_control", "VBR", false}, Row{"target_ssim", "0.985", true},
          Row{"target_ssim", "1", false}, Row{"target_ssim", "-0.5", false},
          Row{"skip_if_larger_percent", "120", true}, Row{"skip_if_larger_percent", "0", false}}) {
        // An empty result means that the text was accepted; a value means that it was refused.
        // Hence the negation before the comparison.
        EXPECT_EQ(!set_setting_from_text(settings, row.name, row.text).has_value(), row.accepted)
            << row.name << "=" << row.text;
    }
    const EncodeSnapshot snapshot = settings.snapshot_encode();
    EXPECT_FALSE(snapshot.measure_quality);
    EXPECT_EQ(snapshot.rate_control, RateControl::TargetQuality);
    // Still 0.985, although 1 and -0.5 were tried after it. In the same way the rate control has
    // outlasted VBR, and the limit of 120 the refused 0.
    EXPECT_EQ(snapshot.target_ssim, 0.985);
    EXPECT_EQ(snapshot.skip_if_larger_percent, 120);
}

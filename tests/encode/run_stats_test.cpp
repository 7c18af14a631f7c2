#include <gtest/gtest.h>

#include "base/text_format.h"
#include "encode/command_builder.h"
#include "encode/engine_app.h"
#include "encode/run_stats.h"
#include "support/run_clock.h"

using namespace kestu;
using namespace kestu::test;
using namespace std::chrono_literals;

namespace {

// A block of the tool's progress report, as ProgressReport reads it.
ProgressReading report(std::optional<double> out_time, std::optional<double> fps = std::nullopt,
                       std::optional<double> speed = std::nullopt)
{
    return {out_time, fps, speed};
}

void expect_near(const std::optional<double>& value, std::optional<double> expected,
                 const char* what)
{
    ASSERT_EQ(value.has_value(), expected.has_value()) << what;
    if (value) {
        EXPECT_NEAR(*value, *expected, 1e-6) << what;
    }
}
} // namespace

TEST(RunStats, EncodedLengthFollowsTheClipRange)
{
    struct Case {
        std::optional<double> duration;
        bool clip;
        double start, end;
        std::optional<double> length;
    };
    const std::vector<Case> cases = {
        {600, false, 30, 90, 600},
        {600, true, 30, 90, 60},
        {600, true, 30, 0, 570}, // no end: to the source's end
        {60, true, 30, 900, 30}, // an end past the source stops at its end
        {60, true, 90, 120, 0},  // a range after the end writes nothing
        {std::nullopt, true, 0, 10, std::nullopt},
        {0, false, 0, 0, std::nullopt},
    };
    for (const Case& c : cases) {
        const std::optional<ClipRange> clip =
            c.clip ? std::optional(ClipRange{c.start, c.end}) : std::nullopt;
        expect_near(encoded_length(c.duration, clip), c.length,
                    QStringLiteral("%1 %2-%3")
                        .arg(c.duration.value_or(-1))
                        .arg(c.start)
                        .arg(c.end)
                        .toUtf8()
                        .constData());
    }
}

TEST(RunStats, ClockText)
{
    const std::vector<std::pair<double, QString>> cases = {
        {0, "0:00"},
        {7.9, "0:07"},
        {59, "0:59"},
        {60, "1:00"},
        {754, "12:34"},
        {3600, "1:00:00"},
        {3723, "1:02:03"},
        {-5, "0:00"},
        {360000, "100:00:00"},
        {std::nan(""), "0:00"},
        {1e300, "277777:46:40"},
    };
    for (const auto& [seconds, text] : cases)
        EXPECT_EQ(format_clock(seconds), text) << seconds;
}

TEST(RunStats, SpeedAndTimeLeftOfFileAndQueue)
{
    RunStats stats;
    stats.begin_run(at(0));
    EXPECT_EQ(stats.status(at(0)).phase, RunPhase::Running);

    // Behind the first item: one of 10 s, one of unknown length, one of 20 s.
    stats.begin_item(at(0), {10.0, std::nullopt, 20.0});
    stats.begin_file("a.mp4", 10.0, at(1));
    EXPECT_FALSE(stats.on_progress(report(std::nullopt, 5.5), at(1))); // no position yet
    // Nothing measured yet: no estimate at all.
    EXPECT_TRUE(stats.on_progress(report(0.0), at(1)));
    RunStatus status = stats.status(at(1.2));
    EXPECT_EQ(status.file, "a.mp4");
    EXPECT_EQ(status.remaining, 3);
    EXPECT_FALSE(status.file_eta);
    EXPECT_FALSE(status.queue_eta);

    ASSERT_TRUE(stats.on_progress(report(5.0, 50.0, 2.0), at(3.5)));
    status = stats.status(at(3.5));
    expect_near(status.fps, 50.0, "fps");
    expect_near(status.speed, 2.0, "speed");
    expect_near(status.file_eta, 2.5, "file eta"); // 5 s of media left at 2×
    // The unknown item counts as long as the average known one: (10 + 20 + 10) / 3.
    expect_near(status.queue_eta, 2.5 + (30.0 + 40.0 / 3.0) / 2.0, "queue eta");
    EXPECT_NEAR(status.elapsed, 3.5, 1e-6);

    stats.on_progress(report(10.0, 50.0, 2.0), at(5.9));
    stats.end_item(ItemOutcome::Done, at(6));
    status = stats.status(at(6));
    EXPECT_EQ(status.done, 1);
    EXPECT_TRUE(status.file.isEmpty());
    EXPECT_FALSE(status.fps);
    EXPECT_FALSE(status.file_eta);
    // From now on the pace of whole items counts: 10 s of media in 6 s.
    expect_near(status.queue_eta, (30.0 + 15.0) / (10.0 / 6.0), "queue eta between items");

    // No length and no speed from the tool: the file's own pace stands in.
    stats.begin_item(at(6), {std::nullopt, 20.0});
    stats.begin_file("b.mkv", std::nullopt, at(7));
    stats.on_progress(report(2.0, 25.0), at(9));
    status = stats.status(at(9));
    expect_near(status.speed, 1.0, "derived speed");
    EXPECT_FALSE(status.file_eta);
    expect_near(status.queue_eta, 40.0 / (10.0 / 6.0), "queue eta with unknown lengths");
    EXPECT_EQ(status.remaining, 2);

    stats.set_paused(true);
    EXPECT_EQ(stats.status(at(10)).phase, RunPhase::Paused);
    stats.set_paused(false);
    EXPECT_EQ(stats.status(at(10)).phase, RunPhase::Running);

    stats.end_item(ItemOutcome::Retry, at(11)); // goes back to pending: not failed yet
    EXPECT_EQ(stats.status(at(11)).failed, 0);
    stats.begin_item(at(11), {20.0});
    stats.end_item(ItemOutcome::Failed, at(12));
    stats.begin_item(at(12), {});
    stats.end_item(ItemOutcome::Skipped, at(12.5));

    stats.set_paused(true); // a pause left on does not outlive the run
    stats.finish(at(30));
    status = stats.status(at(100));
    EXPECT_EQ(status.phase, RunPhase::Finished);
    EXPECT_EQ(status.done, 1);
    EXPECT_EQ(status.failed, 1);
    EXPECT_EQ(status.skipped, 1);
    EXPECT_NEAR(status.elapsed, 30.0, 1e-6);
    EXPECT_TRUE(status.file.isEmpty());
    EXPECT_EQ(status.remaining, 0);

    // A new run starts from nothing.
    stats.begin_run(at(200));
    status = stats.status(at(200));
    EXPECT_EQ(status.phase, RunPhase::Running);
    EXPECT_EQ(status.done + status.failed + status.skipped, 0);
    EXPECT_FALSE(status.queue_eta);
}

TEST(RunStats, OutputThatAlreadyExistedDoesNotSetThePace)
{
    RunStats stats;
    stats.begin_run(at(0));
    stats.begin_item(at(0), {100.0});
    stats.end_item(ItemOutcome::Done, at(0.01)); // no tool ran
    EXPECT_FALSE(stats.status(at(0.01)).queue_eta);
}

TEST(RunStats, WorkerReportsEachItemAndSumsUpTheRun)
{
    const TempFolder pids;
    EngineApp e(slow_ffmpeg_script(pids.file("pid"), 3, "0.01"));
    e.app->settings().max_retries.set(0);
    e.app->settings().skip_if_hevc.set(true);
    e.app->queue().add_files({e.source(Fixture::H264Aac, "v/one.mp4"), e.work.file("v/gone.mp4"),
                              e.source(Fixture::HevcMkv, "v/two.mkv")},
                             "");
    ASSERT_TRUE(e.run_queue());
    ASSERT_TRUE(e.rec().wait_for_status(
        [](const RunStatus& status) { return status.phase == RunPhase::Finished; }));

    const std::vector<RunStatus> statuses = e.rec().statuses();
    ASSERT_FALSE(statuses.empty());
    EXPECT_EQ(statuses.front().phase, RunPhase::Running);
    // While the first file encodes: its name, the fake tool's pace and what is left.
    const auto first_file = std::find_if(statuses.begin(), statuses.end(), [](const auto& s) {
        return s.file == "one.mp4" && s.fps && s.file_eta;
    });
    ASSERT_NE(first_file, statuses.end());
    EXPECT_EQ(*first_file->fps, 1.0);
    EXPECT_EQ(*first_file->speed, 1.0);
    EXPECT_NEAR(*first_file->file_eta, 1.0, 0.05); // a 1-second source at 1×
    EXPECT_EQ(first_file->remaining, 2);

    const RunStatus& last = statuses.back();
    EXPECT_EQ(last.phase, RunPhase::Finished);
    EXPECT_EQ(last.done, 1);
    EXPECT_EQ(last.failed, 1);
    EXPECT_EQ(last.skipped, 1);
    EXPECT_GT(last.elapsed, 0.0);
    EXPECT_TRUE(last.file.isEmpty());
    // Exactly one end per run.
    EXPECT_EQ(std::count_if(statuses.begin(), statuses.end(),
                            [](const auto& s) { return s.phase == RunPhase::Finished; }),
              1);
}

TEST(RunStats, WorkerShowsAPauseBetweenItems)
{
    EngineApp e;
    e.app->queue().add_file(e.source(Fixture::H264Aac, "v/one.mp4"), "");
    // Paused while the worker waits out the delay before the file (a pause
    // asked for before a run starts is not carried into it).
    e.app->settings().delay.set(5);
    e.app->start_queue_thread();
    e.app->run().toggle_pause();
    ASSERT_TRUE(e.rec().wait_for_status(
        [](const RunStatus& status) { return status.phase == RunPhase::Paused; }));
    e.app->run().toggle_pause();
    ASSERT_TRUE(e.rec().wait_for_status(
        [](const RunStatus& status) { return status.phase == RunPhase::Finished; }));
    EXPECT_EQ(e.rec().statuses().back().done, 1);
}

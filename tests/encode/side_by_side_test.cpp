/*
 * Runs the engine's queue with several encodes at once and checks that they overlap, that outputs,
 * log lines and History records stay whole, and that both kinds of stop leave the items in the
 * right state. A shell script takes ffmpeg's place: encodes meet through marker files in a
 * temporary folder, and a file named overlap there proves that two ran together. The queue tests
 * choose the jobs setting and add files before the run starts, then read item snapshots, logs and
 * outputs once it has ended.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>

#include "encode/engine_app.h"
#include "encode/queue_runner.h"
#include "support/media_checks.h"
#include "support/wait.h"

using namespace kestu;
using namespace kestu::test;

namespace {
// A stand-in for ffmpeg's encodes that marks itself running in `dir`, waits
// (at most two seconds) for a second encode to run beside it, notes in
// dir/overlap when one did, and then runs the real ffmpeg. With `endless`
// it writes a partial output and prints progress until killed instead.
QString meeting_ffmpeg_script(const QString& dir, bool endless = false)
{
    // Calls whose first argument is not -y go straight to the real ffmpeg through exec, so they
    // leave no marker and cannot pass for an encode. $$ is the shell's process id, which gives
    // each encode a marker of its own. The wait is 40 rounds of 0.05 s, after which an encode
    // without a partner goes on alone.
    QString body = QStringLiteral("case \"$1\" in -y) ;; *) exec '%1' \"$@\" ;; esac\n"
                                  "d='%2'\n"
                                  "touch \"$d/run.$$\"\n"
                                  "running() { ls \"$d\" | grep -c '^run\\.'; }\n"
                                  "i=0\n"
                                  "while [ $(running) -lt 2 ] && [ $i -lt 40 ]; do\n"
                                  "  sleep 0.05; i=$((i+1))\n"
                                  "done\n"
                                  "[ $(running) -ge 2 ] && touch \"$d/overlap\"\n")
                       .arg(system_ffmpeg(), dir);
    // The loop over the arguments leaves the last one, the output path, in out. The partial file
    // is written before the first progress line, so an encode that has shown progress already has
    // something on disk to clean up.
    if (endless)
        return body
               + QStringLiteral("for a; do out=$a; done\n"
                                "printf 'partial' > \"$out\"\n"
                                "while :; do\n"
                                "  printf 'frame=1 fps=1 size=1kB time=00:00:00.50 "
                                "speed=1x\\r' >&2\n"
                                "  sleep 0.05\n"
                                "done\n");
    // ffmpeg runs as a child here, not through exec, so that the shell is still there to remove
    // its marker. The exit status is saved in s first, because rm would replace it.
    return body
           + QStringLiteral("'%1' \"$@\"; s=$?\nrm -f \"$d/run.$$\"\nexit $s\n")
                 .arg(system_ffmpeg());
}

// Whether the Status Log lines of each file form one block: once a file's
// first line has passed, no other file's line comes before its last one.
bool lines_of_each_item_together(const QStringList& logs, const QStringList& names)
{
    QStringList order; // the file each line is about, in turn
    for (const QString& line : logs) {
        for (const QString& name : names) {
            if (line.contains(name))
                order << name;
        }
    }
    QStringList seen;
    for (int i = 0; i < order.size(); ++i) {
        // A file that comes back after another one breaks its block: one, one, two, one fails at
        // the last entry, while one, one, two, two passes.
        if (i > 0 && order[i] != order[i - 1] && seen.contains(order[i]))
            return false;
        seen << order[i];
    }
    return true;
}

// Lists files, hidden ones included, that are not among the expected outputs; subfolders are not
// listed. A folder that does not exist gives an empty list too.
QStringList leftovers(const QString& folder, const QStringList& outputs)
{
    QStringList left = QDir(folder).entryList(QDir::Files | QDir::Hidden);
    for (const QString& output : outputs)
        left.removeAll(output);
    return left;
}
} // namespace

// A number is taken as written, even beyond the processor count: 4 on one processor still gives 4
// lanes. Auto follows the processors but gives only 8 lanes for 64 of them, and text that is
// neither falls back to one lane, not marked automatic.
TEST(SideBySide, EncodesAtOnceIsReadAsLanes)
{
    struct Case {
        QString text;
        int processors;
        int lanes;
        bool automatic;
    };
    for (const Case& c : std::vector<Case>{{"1", 2, 1, false},
                                           {"2", 2, 2, false},
                                           {"4", 1, 4, false},
                                           {"Auto", 2, 2, true},
                                           {"Auto", 1, 1, true},
                                           {"Auto", 64, 8, true},
                                           {"nonsense", 4, 1, false}}) {
        const JobsPlan plan = jobs_plan(c.text, c.processors);
        EXPECT_EQ(plan.lanes, c.lanes) << c.text.toStdString() << " " << c.processors;
        EXPECT_EQ(plan.automatic, c.automatic) << c.text.toStdString();
    }
    // Short: a known length of two minutes at most, or an unknown one of a
    // small file; never in AI mode.
    EXPECT_TRUE(short_for_jobs(2.0, 1LL << 40, false));
    // The limit itself still counts as short: 120 s passes and 121 s does not. A known length
    // outweighs the size, as 2 s with 1 TiB above shows.
    EXPECT_TRUE(short_for_jobs(120.0, 0, false));
    EXPECT_FALSE(short_for_jobs(121.0, 0, false));
    EXPECT_TRUE(short_for_jobs(std::nullopt, 10LL << 20, false));
    EXPECT_FALSE(short_for_jobs(std::nullopt, 60LL << 20, false));
    EXPECT_FALSE(short_for_jobs(2.0, 0, true));
}

TEST(SideBySide, TwoItemsRunAtOnceAndEachComesOutWholeWithItsLinesTogether)
{
    // Declared before the engine and so destroyed after it, which keeps the marker folder in place
    // for as long as the engine exists.
    TempFolder state;
    EngineApp e(meeting_ffmpeg_script(state.path()));
    e.app->settings().jobs.set("2");
    const QStringList sources{e.source(Fixture::H264Aac, "v/one.mp4"),
                              e.source(Fixture::HevcMkv, "v/two.mkv"),
                              e.source(Fixture::H264Aac, "v/three.mp4")};
    const auto items = e.app->queue().add_files(sources, "");
    ASSERT_TRUE(e.run_queue());

    EXPECT_TRUE(QFileInfo::exists(state.file("overlap"))) << "no two encodes ran at once";
    const QStringList outputs{"one.mp4", "two.mp4", "three.mp4"};
    for (int i = 0; i < 3; ++i) {
        const QueueItem item = e.app->queue().snapshot(items[i]);
        const QString out = e.work.file("v_converted/" + outputs[i]);
        EXPECT_EQ(item.status, ItemStatus::Done) << i;
        EXPECT_EQ(item.output_path, out);
        EXPECT_FALSE(item.progress);
        const QJsonObject document = probe_document(out);
        EXPECT_EQ(streams_of_type(document, "video").size(), 1) << i;
        EXPECT_EQ(streams_of_type(document, "video")[0].toObject().value("codec_name"), "hevc");
        EXPECT_NEAR(document.value("format").toObject().value("duration").toString().toDouble(),
                    probe_document(sources[i])
                        .value("format")
                        .toObject()
                        .value("duration")
                        .toString()
                        .toDouble(),
                    0.1);
        EXPECT_EQ(decode_errors(out), "");
    }
    EXPECT_TRUE(leftovers(e.work.file("v_converted"), outputs).isEmpty())
        << leftovers(e.work.file("v_converted"), outputs).join(", ").toStdString();

    const QStringList names{"one.mp4", "two.mkv", "three.mp4"};
    EXPECT_TRUE(lines_of_each_item_together(e.logs(), names)) << e.logs().join("\n").toStdString();
    // Each item's History record is whole, one after another.
    const QString history = e.rec().history();
    for (const QString& name : names) {
        const qsizetype at = history.indexOf(name + ":\n");
        ASSERT_GE(at, 0) << name.toStdString();
        // The record is cut at the first blank line after its heading, so records written into
        // each other would lose one of the lines looked for.
        const QString record = history.mid(at, history.indexOf("\n\n", at) - at);
        EXPECT_TRUE(record.contains("  Size: ")) << record.toStdString();
        EXPECT_TRUE(record.contains("  Subtitles: ")) << record.toStdString();
    }
    EXPECT_TRUE(history.contains("💾 Total Savings: "));
    EXPECT_EQ(e.app->runner().totals().completed_videos, 3);
    EXPECT_EQ(e.logs().last(), "🎉 Queue finished.");
    EXPECT_EQ(e.rec().texts("total_progress").last(), "100|100%");
}

TEST(SideBySide, AutoRunsShortSourcesAtOnceAndALongOneAlone)
{
    // Each round needs a fresh folder, because the script never removes overlap and the first
    // round's file would spoil the second.
    for (const bool with_long : {false, true}) {
        TempFolder state;
        EngineApp e(meeting_ffmpeg_script(state.path()));
        e.app->settings().jobs.set("Auto");
        const auto items = e.app->queue().add_files(
            {e.source(Fixture::H264Aac, "v/a.mp4"), e.source(Fixture::H264Aac, "v/b.mp4")}, "");
        // The lengths an add would have probed; one of an hour when a long
        // source is among them.
        for (int i = 0; i < 2; ++i)
            e.app->queue().with_item(items[i], [&](QueueItem& it) {
                SourceInfo info;
                // The files themselves are short; only this noted length makes the first one long,
                // 3600 s against the 120 s that still count as short.
                info.duration = with_long && i == 0 ? 3600.0 : 2.0;
                it.src_info = info;
            });
        ASSERT_TRUE(e.run_queue());
        for (const auto& item : items)
            EXPECT_EQ(e.app->queue().snapshot(item).status, ItemStatus::Done) << with_long;
        // With one processor Auto gives a single lane, so overlap could not appear in either
        // round.
        if (usable_cpu_count() > 1) {
            EXPECT_EQ(QFileInfo::exists(state.file("overlap")), !with_long) << with_long;
        }
    }
}

TEST(SideBySide, ForceStopEndsBothEncodesAndLeavesNothingBehind)
{
    TempFolder state;
    EngineApp e(meeting_ffmpeg_script(state.path(), true));
    e.app->settings().jobs.set("2");
    const auto items = e.app->queue().add_files({e.source(Fixture::H264Aac, "v/f.mp4"),
                                                 e.source(Fixture::H264Aac, "v/g.mp4"),
                                                 e.source(Fixture::H264Aac, "v/h.mp4")},
                                                "");
    e.app->start_queue_thread();
    ASSERT_TRUE(wait_until([&] { return QFileInfo::exists(state.file("overlap")); }));
    // Waiting for progress from both makes sure that both partial outputs exist before the stop,
    // since the script writes them first.
    ASSERT_TRUE(wait_until([&] {
        return e.app->queue().snapshot(items[0]).progress
               && e.app->queue().snapshot(items[1]).progress;
    })) << "each running item shows its progress in its row";

    e.shell.script.yes_no = {true};
    e.app->force_stop();
    ASSERT_TRUE(e.rec().wait_for_run_end());

    // No partial output, no claim, no folder content of either attempt.
    EXPECT_TRUE(leftovers(e.work.file("v_converted"), {}).isEmpty())
        << leftovers(e.work.file("v_converted"), {}).join(", ").toStdString();
    // The stopped attempt still counts, although the item goes back to Pending. The third item has
    // none, as the two endless encodes held both lanes.
    for (int i = 0; i < 2; ++i) {
        const QueueItem item = e.app->queue().snapshot(items[i]);
        EXPECT_EQ(item.status, ItemStatus::Pending) << i;
        EXPECT_EQ(item.attempts, 1) << i;
        EXPECT_FALSE(item.progress);
    }
    EXPECT_EQ(e.app->queue().snapshot(items[2]).attempts, 0);
    EXPECT_EQ(e.logs().filter("💥 Force stop triggered.").size(), 1);
    EXPECT_EQ(e.logs().last(), "💥 Queue stopped at once.");
    EXPECT_FALSE(e.app->queue_running());
}

TEST(SideBySide, SoftStopLetsBothRunningItemsFinishAndTakesNoMore)
{
    TempFolder state;
    EngineApp e(meeting_ffmpeg_script(state.path()));
    e.app->settings().jobs.set("2");
    const auto items = e.app->queue().add_files({e.source(Fixture::H264Aac, "v/f.mp4"),
                                                 e.source(Fixture::H264Aac, "v/g.mp4"),
                                                 e.source(Fixture::H264Aac, "v/h.mp4")},
                                                "");
    e.app->start_queue_thread();
    // The stop must come when both lanes are taken; any earlier, the second item might not have
    // started and would rightly stay Pending.
    ASSERT_TRUE(wait_until([&] {
        return e.app->queue().snapshot(items[0]).status == ItemStatus::Running
               && e.app->queue().snapshot(items[1]).status == ItemStatus::Running;
    }));
    e.app->soft_stop();
    ASSERT_TRUE(e.rec().wait_for_run_end());
    EXPECT_EQ(e.app->queue().snapshot(items[0]).status, ItemStatus::Done);
    EXPECT_EQ(e.app->queue().snapshot(items[1]).status, ItemStatus::Done);
    EXPECT_EQ(e.app->queue().snapshot(items[2]).status, ItemStatus::Pending);
    EXPECT_EQ(e.logs().filter("🛑 Soft stop: will exit after this item.").size(), 1);
    EXPECT_EQ(e.logs().last(), "🛑 Queue stopped.");
}

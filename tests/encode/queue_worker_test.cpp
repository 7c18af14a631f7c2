/*
 * Drives whole queue runs through the app and checks what they leave behind: item states and
 * attempts, log lines, history, totals and files on disk. A test builds an EngineApp, puts items
 * in its queue, then either calls run_queue and inspects the result, or calls start_queue_thread
 * and waits on the recorder so that it can pause, stop, remove or quit while the tool is running.
 * The recorder keeps the events in the order they came, which lets a test compare whole lists.
 * Where a tool must fail, crawl or hang, EngineApp is given a shell script to run in its place,
 * and the script hands the other calls on to the real program.
 */
#include <gtest/gtest.h>

#include <QFileInfo>
#include <QJsonArray>

#include <thread>

#include "encode/engine_app.h"
#include "media/probe.h"
#include "online/usage_report.h"
#include "queue/folder_add.h"
#include "queue/queue_store.h"
#include "report/details.h"
#include "report/history.h"
#include "support/wait.h"

using namespace kestu;
using namespace kestu::test;

namespace {
// Reads through snapshot, not from the item itself, because tests also call this while the worker
// thread is still changing the item.
QString status_of(MyApp& app, const QueueItemPtr& item)
{
    return status_text(app.queue().snapshot(item).status);
}

// The History record the recorder is expected to write for one done item:
// a 25 fps source, its audio (of `channels`) and subtitles kept, then its
// quality as measured.
QString expected_record(const QString& src, const QString& out, const QualityFigures& quality,
                        int channels = 2, const QString& subtitles = QStringLiteral("None"))
{
    // Precondition: both files are readable media, src because the optional is dereferenced at
    // once, out because its first stream must be the video and its second the audio.
    const MediaProbe probe = system_probe();
    const MediaSummary source = *probe.ffprobe_info(src);
    const QJsonArray streams = probe.ffprobe_full_info(out).value("streams").toArray();
    // ffprobe writes bit_rate as a JSON string, hence toString() before toLongLong() below. The
    // division by 1000 is on integers and drops the rest: 128900 is expected as 128 kbps, not 129.
    const QJsonObject video = streams[0].toObject();
    const QJsonObject audio = streams[1].toObject();
    // Given three strings at once, arg() replaces the markers in a single pass, so a file name
    // that itself holds "%2" stays as it is. The format name may be a comma-separated list, of
    // which the first entry is taken. Size and frame rate are written out as constants, so a
    // source that is not 160x120 at 25 fps needs them turned into parameters.
    return QStringLiteral("%1:\n  Size: %2 → %3\n")
               .arg(QFileInfo(src).fileName(), format_size(QFileInfo(src).size()),
                    format_size(QFileInfo(out).size()))
           + QStringLiteral("  Format: %1 → mp4\n")
                 .arg(container_alias(source.format.section(',', 0, 0)))
           + QStringLiteral("  Codec: %1 → hevc\n").arg(source.codec)
           + QStringLiteral("  Resolution: 160x120 → 160x120\n")
           + QStringLiteral("  Frame rate: 25 → 25\n")
           + QStringLiteral("  Bitrate: %1 kbps → %2 kbps\n")
                 .arg(source.bitrate / 1000)
                 .arg(video.value("bit_rate").toString().toLongLong() / 1000)
           + QStringLiteral("  Audio: aac @ %1 kbps %2ch\n")
                 .arg(audio.value("bit_rate").toString().toLongLong() / 1000)
                 .arg(channels)
           + QStringLiteral("  Subtitles: %1\n").arg(subtitles) + quality_lines(quality).join(u'\n')
           + QStringLiteral("\n\n");
}
} // namespace

// Sizes, bit rates and growth are worked out again from the files on disk, so the test does not
// depend on what a given encoder build produces. Only the wording, the order and the sums are
// fixed here.
TEST(QueueWorker, ThreeItemsEndDoneWithHistoryAndProgress)
{
    EngineApp e;
    const QStringList sources{e.source(Fixture::H264Aac, "videos/one.mp4"),
                              e.source(Fixture::HevcMkv, "videos/two.mkv"),
                              e.source(Fixture::SubtitleMkv, "videos/three.mkv")};
    // The handles come back in the order of the paths, which is what lets items[i] and sources[i]
    // be paired in the loop below.
    const auto items = e.app->queue().add_files(sources, "");

    ASSERT_TRUE(e.run_queue());

    long long original = 0, final_size = 0;
    QString history;
    for (int i = 0; i < 3; ++i) {
        const QueueItem item = e.app->queue().snapshot(items[i]);
        // Outputs land in a folder beside the source's own, named after it with "_converted"
        // added: videos/two.mkv becomes videos_converted/two.mp4. completeBaseName() cuts only the
        // last suffix.
        const QString out =
            e.work.file("videos_converted/" + QFileInfo(sources[i]).completeBaseName() + ".mp4");
        EXPECT_EQ(item.status, ItemStatus::Done);
        EXPECT_EQ(item.attempts, 1);
        EXPECT_EQ(item.output_path, out);
        EXPECT_FALSE(item.last_error);
        original += QFileInfo(sources[i]).size();
        final_size += QFileInfo(out).size();
        // The second and third have a mono track, kept mono (two channels
        // at most, never more than the source's); the third's two subtitle
        // tracks are kept too.
        // Each output measured whole (1 s), close to its source.
        ASSERT_TRUE(item.quality.receipt);
        EXPECT_EQ(item.quality.receipt->samples, 1);
        EXPECT_GT(item.quality.receipt->ssim, 0.95);
        // The quality figures are taken from the item itself, so the comparison shows that the
        // record repeats what was measured. The SSIM floor above is what checks the measurement.
        history +=
            i == 0   ? expected_record(sources[i], out, item.quality)
            : i == 1 ? expected_record(sources[i], out, item.quality, 1)
                     : expected_record(sources[i], out, item.quality, 1, "2 stream(s) [eng, und]");
    }
    // The savings text brings a newline of its own, after the blank line that closes the last
    // record. It is expected only because all three items are done.
    history += "\n💾 Total Savings: " + format_size(original - final_size) + "\n";
    EXPECT_EQ(e.rec().history(), history);

    const RunTotals& totals = e.app->runner().totals();
    EXPECT_EQ(totals.total_videos, 3);
    EXPECT_EQ(totals.completed_videos, 3);
    EXPECT_EQ(totals.original_size_total, original);
    EXPECT_EQ(totals.final_size_total, final_size);
    // The last stats event has to agree with the totals as they stand after the run; a stats line
    // sent before the last item was added in would differ.
    EXPECT_EQ(e.rec().texts("stats").last(), stats_text(totals));
    EXPECT_EQ(e.rec().texts("stats").last().section('\n', 0, 0),
              "🗂️ Total Files Encoded: 3/3");
    // One event at the start, then two for each item, one when its encode is through and one when
    // the item is closed: 1 + 2 * 3 = 7. Percentages are cut, not rounded, so two of three items
    // show 66 and not 67.
    EXPECT_EQ(e.rec().texts("total_progress"), QStringList({"0|0%", "33|33%", "33|33%", "66|66%",
                                                            "66|66%", "100|100%", "100|100%"}));
    // Growth relative to the source with one decimal: 20000 bytes growing to 21100 gives "+5.5%".
    // The output is always two.mp4, so only index 1 makes a matching pair.
    const auto growth = [&](int i) {
        const double from = static_cast<double>(QFileInfo(sources[i]).size());
        const double to =
            static_cast<double>(QFileInfo(e.work.file("videos_converted/two.mp4")).size());
        return QStringLiteral("+%1%").arg(QString::number((to - from) / from * 100.0, 'f', 1));
    };
    // Comparing the complete list also shows what is absent: one.mp4 and three.mkv raise no size
    // warning, and no item is announced twice.
    EXPECT_EQ(
        e.logs(),
        QStringList({"🚚 Queue started.", "🕐 Waiting 0 seconds before encoding one.mp4...",
                     "🎬 Now encoding: one.mp4", "🕐 Waiting 0 seconds before encoding two.mkv...",
                     "🎬 Now encoding: two.mkv",
                     // The small HEVC source comes back bigger as HEVC/AAC in MP4; it is said.
                     "⚠️ two.mkv: the output is larger than the source (" + growth(1) + ")",
                     "🕐 Waiting 0 seconds before encoding three.mkv...",
                     "🎬 Now encoding: three.mkv", "🎉 Queue finished."}));
}

// Pins the sequence a listener may rely on for a single item: announcement, encode, measurement,
// history, stats, and the row's last refresh before the run's closing lines.
TEST(QueueWorker, UpdatesOfOneItemArriveInTheOrderIssued)
{
    EngineApp e;
    const auto item = e.app->queue().add_file(e.source(Fixture::H264Aac, "v/a.mp4"), "");
    ASSERT_TRUE(e.run_queue());

    // Everything but the tool's lines and the progress in between (the bar,
    // and the row showing its percent while the tool runs).
    QStringList seen;
    for (const UpdateEvent& event : e.rec().events()) {
        if (event.kind == "debug" || event.kind.startsWith("file_progress"))
            continue;
        // Drops a refresh only while the last line kept is the "Now encoding" log, that is, while
        // the tool runs. The refresh before the encode and the one after the history stay in the
        // list. The isEmpty() test comes first because last() needs a non-empty list.
        if (event.kind == "refresh" && !seen.isEmpty()
            && seen.last().startsWith("log: 🎬 Now encoding"))
            continue;
        // Cuts each text to its first line, so the stats block counts as one entry. The savings
        // text starts with a newline and is therefore cut to nothing: it is the bare "history: "
        // just before "Queue finished."
        seen << event.kind + ": " + event.text.section('\n', 0, 0);
    }
    const QString id = QString::number(item->id);
    // History arrives line by line, so index 1 of its events is the size, 6 the bitrate and 7 the
    // audio line. These vary with the encoder and are taken back from the recorder: their place
    // and their two-space indent are checked here, not their figures. The id in the refresh
    // entries shows that the row refreshed is this item's.
    EXPECT_EQ(seen,
              QStringList({
                  "log: 🚚 Queue started.",
                  "total_progress: 0|0%",
                  "refresh: " + id,
                  "log: 🕐 Waiting 0 seconds before encoding a.mp4...",
                  "current_file: Now encoding: a.mp4",
                  "log: 🎬 Now encoding: a.mp4",
                  "current_file: Measuring quality: a.mp4",
                  "total_progress: 100|100%",
                  "history: a.mp4:",
                  "history:   Size: " + e.rec().texts("history")[1].section("Size: ", 1).trimmed(),
                  "history:   Format: mp4 → mp4",
                  "history:   Codec: h264 → hevc",
                  "history:   Resolution: 160x120 → 160x120",
                  "history:   Frame rate: 25 → 25",
                  "history: " + e.rec().texts("history")[6].trimmed().prepend("  "),
                  "history: " + e.rec().texts("history")[7].trimmed().prepend("  "),
                  "history:   Subtitles: None",
                  "history: " + quality_lines(e.app->queue().snapshot(item).quality).value(0),
                  "stats: 🗂️ Total Files Encoded: 1/1",
                  "history: ",
                  "refresh: " + id,
                  "total_progress: 100|100%",
                  "history: ",
                  "log: 🎉 Queue finished.",
              }));
    // The per-file bar starts at 0 and ends at 100 after the encode.
    const QStringList bar = e.rec().texts("file_progress");
    EXPECT_EQ(bar.first(), "0.0");
    EXPECT_EQ(bar.last(), "100.0");
}

// The script looks at "$*", all arguments joined, so any ffmpeg call that names broken.mp4 fails
// with exit code 1, whatever its purpose. Calls for good.mp4 reach the real tool through exec with
// their arguments unchanged.
TEST(QueueWorker, FailingItemIsTriedMaxRetriesPlusOneTimesThenTheNextIsEncoded)
{
    // The encode of "broken.mp4" fails as a tool may, for a reason another
    // try might not meet again.
    EngineApp e(QStringLiteral("case \"$*\" in *broken.mp4*) echo 'Error while decoding' >&2; "
                               "exit 1 ;; esac\nexec '%1' \"$@\"\n")
                    .arg(system_ffmpeg()));
    const QString bad = e.source(Fixture::H264Aac, "v/broken.mp4");
    const QString good = e.source(Fixture::H264Aac, "v/good.mp4");
    const auto items = e.app->queue().add_files({bad, good}, "");

    // A failed item does not make the run itself a failure: run_queue still has to return true,
    // and the next item still gets its turn.
    ASSERT_TRUE(e.run_queue());

    const QueueItem failed = e.app->queue().snapshot(items[0]);
    EXPECT_EQ(failed.status, ItemStatus::Failed);
    // max_retries counts the tries after the first one: with a setting of 2 an item gets 1 + 2 = 3
    // attempts.
    EXPECT_EQ(failed.attempts, 3);
    EXPECT_EQ(failed.last_error, "Encode failed");
    EXPECT_EQ(status_of(*e.app, items[1]), "done");
    // Three attempts in a row, then the good item.
    QStringList order;
    for (const QString& line : e.logs()) {
        // A waiting line is logged before each attempt, so these lines give the order of attempts.
        // The last word is the file name with the dots still on it, as in "broken.mp4...".
        if (line.startsWith("🕐"))
            order << line.section(' ', -1);
    }
    EXPECT_EQ(order,
              QStringList({"broken.mp4...", "broken.mp4...", "broken.mp4...", "good.mp4..."}));
    // Only the item that produced an output counts in the sizes; no savings
    // line when not everything is done.
    EXPECT_EQ(e.app->runner().totals().original_size_total, QFileInfo(good).size());
    EXPECT_FALSE(e.rec().history().contains("💾 Total Savings"));

    // max_retries 0: one attempt only.
    e.rec().clear();
    e.app->settings().max_retries.set(0);
    // Puts the failed item back in line. Its count must start afresh: one attempt is expected
    // after this run, not a fourth on top of the earlier three.
    e.app->queue().retry_failed();
    ASSERT_TRUE(e.run_queue());
    EXPECT_EQ(e.app->queue().snapshot(items[0]).attempts, 1);
    EXPECT_EQ(status_of(*e.app, items[0]), "failed");

    // A file ffprobe reads and refuses is refused at once: no try can mend it.
    e.rec().clear();
    // Retries are allowed again on purpose: the single attempt expected below then comes from the
    // refusal by ffprobe and not from the limit.
    e.app->settings().max_retries.set(2);
    const auto garbage =
        e.app->queue().add_file(e.work.write("v/garbage.mp4", QByteArray(4000, '\x42')), "");
    ASSERT_TRUE(e.run_queue());
    EXPECT_EQ(e.app->queue().snapshot(garbage).attempts, 1);
    EXPECT_EQ(status_of(*e.app, garbage), "failed");
    EXPECT_TRUE(e.logs().contains(
        "❌ garbage.mp4: ffprobe cannot read it: Invalid data found when processing input"))
        << e.logs().join('\n').toStdString();
}

TEST(QueueWorker, RetryAfterAFailedAttemptEncodesAgain)
{
    // The first run of the tool writes a broken file and fails; later runs are real.
    TempFolder state;
    // Encode calls are told apart by their first argument, -y; other calls go straight to the real
    // ffmpeg. The marker file in the state folder remembers that the first encode has failed. The
    // loop over the arguments leaves the last one in "out", which is the path the tool was asked
    // to write, so the broken bytes land exactly where a real encode would have left them.
    EngineApp e(QStringLiteral("case \"$1\" in -y) ;; *) exec '%1' \"$@\" ;; esac\n"
                               "if [ ! -e '%2' ]; then\n"
                               "  : > '%2'\n"
                               "  for a; do out=$a; done\n"
                               "  printf 'broken' > \"$out\"\n"
                               "  exit 1\n"
                               "fi\n"
                               "exec '%1' \"$@\"")
                    .arg(system_ffmpeg(), state.file("failed-once")));
    const QString src = e.source(Fixture::H264Aac, "v/a.mp4");
    const auto item = e.app->queue().add_file(src, "");

    ASSERT_TRUE(e.run_queue());

    const QueueItem done = e.app->queue().snapshot(item);
    EXPECT_EQ(done.status, ItemStatus::Done);
    EXPECT_EQ(done.attempts, 2);
    EXPECT_EQ(done.last_error, "Encode failed"); // kept after the later success
    // What the failed attempt left on disk must not be taken for a finished output, or the second
    // attempt would skip the encode.
    EXPECT_FALSE(e.logs().join('\n').contains("output exists"));
    // Probing the output shows that the real encode took the place of the broken bytes; the status
    // alone would not tell.
    const auto summary = system_probe().ffprobe_info(*done.output_path);
    ASSERT_TRUE(summary);
    EXPECT_EQ(summary->codec, "hevc");
    EXPECT_EQ(e.app->runner().totals().original_size_total, QFileInfo(src).size()); // counted once
    EXPECT_TRUE(e.rec().history().contains("💾 Total Savings"));
}

TEST(QueueWorker, SkippedItemsAreReportedAtTheEnd)
{
    EngineApp e;
    const QString hevc = e.source(Fixture::HevcMkv, "v/h.mkv");
    e.app->queue().add_file(hevc, "");
    // Switched on after the item was added and still expected to apply, so the decision to skip
    // belongs to the run and not to the add.
    e.app->settings().skip_if_hevc.set(true);

    ASSERT_TRUE(e.run_queue());

    const QString size = format_size(QFileInfo(hevc).size());
    // A skipped item gets a one-line record in place of the full block, and the closing summary
    // counts the skipped files and their size instead of savings.
    EXPECT_EQ(e.rec().history(), "h.mkv: ⏭ Skipped (" + size
                                     + ")\n\n⏭ Skipped Files: 1\n"
                                       "🚫 Skipped Total Size: "
                                     + size + "\n");
    // A skipped item is left out of the encoded count altogether, hence 0/0 and not 0/1. With an
    // original size of zero the savings must still come out as 0.00%, so that case needs handling
    // without a division.
    EXPECT_EQ(e.rec().texts("stats").last(), "🗂️ Total Files Encoded: 0/0\n"
                                             "⏭️ Total Skipped Files: 1\n"
                                             "💾 Total Original Size: 0.00 B\n"
                                             "📦 Total Final Size: 0.00 B\n"
                                             "✅ Total Savings: 0.00 B (0.00%)");
    EXPECT_EQ(e.app->queue().items()[0]->status, ItemStatus::Skipped);
}

TEST(QueueWorker, StartWithEmptyQueueOrNothingPending)
{
    EngineApp e;
    e.app->start_queue_thread();
    // Read without waiting, so the warning has to be logged before start_queue_thread returns.
    // "Queue started." must not appear, which sets this case apart from the one below.
    EXPECT_EQ(e.logs(), QStringList({"⚠️ Queue is empty."}));
    EXPECT_FALSE(e.app->queue_running());

    // No file is ever written at this path. The item is marked Done right away, so the run has no
    // reason to open it.
    const auto item = e.app->queue().add_file(e.work.file("x.mp4"), "");
    e.app->queue().with_item(item, [](QueueItem& it) { it.status = ItemStatus::Done; });
    // An arbitrary count that shows whether the totals were reset: a run that finds nothing to do
    // must leave the figures of the previous run standing.
    e.app->runner().totals().completed_videos = 7;
    e.rec().clear();
    e.app->start_queue_thread();
    // Here the queue is not empty, so the start goes through and the answer comes later, from the
    // run. Hence a wait, where the empty queue could be checked at once.
    ASSERT_TRUE(e.rec().wait_for_log("⚠️ Nothing to do (no pending items)."));
    EXPECT_EQ(e.logs(),
              QStringList({"🚚 Queue started.", "⚠️ Nothing to do (no pending items)."}));
    EXPECT_EQ(e.app->runner().totals().completed_videos, 7);
    EXPECT_TRUE(e.rec().texts("total_progress").isEmpty());
}

TEST(QueueWorker, SoftStopEndsAfterTheCurrentItemAndASecondStartIsRefused)
{
    TempFolder state;
    EngineApp e(slow_ffmpeg_script(state.file("pid"), 15, "0.1"));
    const auto items = e.app->queue().add_files({e.source(Fixture::H264Aac, "v/1.mp4"),
                                                 e.source(Fixture::H264Aac, "v/2.mp4"),
                                                 e.source(Fixture::H264Aac, "v/3.mp4")},
                                                "");
    e.app->start_queue_thread();
    // The stop must arrive while the first item is being encoded. Progress from the tool is the
    // sign that the encode has really begun.
    ASSERT_TRUE(e.rec().wait_for_tool_progress());

    e.app->soft_stop();
    // Issued after the soft stop on purpose: if a refused start cleared the stop request, the
    // second and third items would be encoded and the checks for "pending" below would fail.
    e.app->start_queue_thread(); // refused: no second worker, flags untouched
    ASSERT_TRUE(e.rec().wait_for_run_end());

    const QStringList logs = e.logs();
    EXPECT_EQ(logs.filter("⚠️ Queue is already running.").size(), 1);
    EXPECT_EQ(logs.filter("🚚 Queue started.").size(), 1);
    // The last two lines must be these, so the run ends with "Queue stopped." and not with the
    // "Queue finished." of a complete run.
    EXPECT_EQ(logs.mid(logs.size() - 2),
              QStringList({"🛑 Soft stop: will exit after this item.", "🛑 Queue stopped."}));
    EXPECT_EQ(status_of(*e.app, items[0]), "done");
    EXPECT_EQ(status_of(*e.app, items[1]), "pending");
    EXPECT_EQ(status_of(*e.app, items[2]), "pending");
    EXPECT_FALSE(e.rec().history().contains("💾 Total Savings"));
}

TEST(QueueWorker, PauseSuspendsTheToolAndResumeFinishesIt)
{
    TempFolder state;
    EngineApp e(slow_ffmpeg_script(state.file("pid"), 20, "0.1"));
    const auto item = e.app->queue().add_file(e.source(Fixture::H264Aac, "v/p.mp4"), "");
    e.app->start_queue_thread();
    ASSERT_TRUE(e.rec().wait_for_tool_progress());
    const long long pid = read_pid(state.file("pid"));
    // Without a real process id the state checks below would say nothing about the tool.
    ASSERT_GT(pid, 0);

    e.app->run().toggle_pause();
    // 'T' is the state Linux reports for a stopped process. The signal takes effect a little after
    // the call, so the state is polled.
    ASSERT_TRUE(wait_until([&] { return process_state(pid) == 'T'; }));
    // Counts the tool's output so far. After the resume the count must have grown, which shows
    // that the same encode went on and was not simply declared finished.
    const std::size_t lines_when_stopped = e.rec().texts("debug").size();
    EXPECT_EQ(status_of(*e.app, item), "running");

    e.app->run().toggle_pause();
    ASSERT_TRUE(e.rec().wait_for_run_end());
    EXPECT_GT(static_cast<std::size_t>(e.rec().texts("debug").size()), lines_when_stopped);
    EXPECT_EQ(status_of(*e.app, item), "done");
    EXPECT_TRUE(e.logs().contains("⏸️ Paused"));
    EXPECT_TRUE(e.logs().contains("▶️ Resumed"));
}

TEST(QueueWorker, PauseAskedForWhileNothingRunsIsNotCarriedIntoTheRun)
{
    EngineApp e;
    const auto item = e.app->queue().add_file(e.source(Fixture::H264Aac, "v/a.mp4"), "");
    // Toggled before any run exists. If the request were kept, the run would pause itself before
    // its first encode and the wait for its end would fail.
    e.app->run().toggle_pause();
    e.app->start_queue_thread();
    ASSERT_TRUE(e.rec().wait_for_log("🚚 Queue started."));
    // The run goes ahead: a start that then waits for a Resume nobody knows
    // is needed looks like a run that never starts.
    ASSERT_TRUE(e.rec().wait_for_run_end());
    EXPECT_EQ(status_of(*e.app, item), "done");
    EXPECT_FALSE(e.app->runner().run_control().paused);
}

TEST(QueueWorker, ForceStopKillsTheToolRemovesItsOutputAndEndsTheRun)
{
    TempFolder state;
    EngineApp e(slow_ffmpeg_script(state.file("pid"), -1, "0.05", true));
    const auto items = e.app->queue().add_files(
        {e.source(Fixture::H264Aac, "v/f.mp4"), e.source(Fixture::H264Aac, "v/g.mp4")}, "");
    e.app->start_queue_thread();
    ASSERT_TRUE(e.rec().wait_for_tool_progress());
    // The tool writes to a partial path derived from the final one. Both are checked after the
    // stop, since neither a half-written file nor a finished name may remain.
    const QString partial = partial_output_path(e.work.file("v_converted/f.mp4"));
    ASSERT_TRUE(QFileInfo::exists(partial));
    const long long pid = read_pid(state.file("pid"));

    // Scripted answers for the confirmation box. The refusal is tried first, while the tool is
    // running, so the same run then serves for the accepted stop.
    e.shell.script.yes_no = {false};
    e.app->force_stop(); // answered no: nothing changes
    EXPECT_FALSE(e.app->runner().run_control().force_stopping);
    e.shell.script.yes_no = {true};
    e.app->force_stop();
    EXPECT_EQ(e.shell.script.shown.last(),
              "yes_no|Force Stop|Are you sure you want to force stop immediately?");

    ASSERT_TRUE(e.rec().wait_for_run_end());
    // process_state gives '?' once the process is gone. Polled, because the process may disappear
    // slightly after the run has ended.
    EXPECT_TRUE(wait_until([&] { return process_state(pid) == '?'; }));
    EXPECT_FALSE(QFileInfo::exists(partial));
    EXPECT_FALSE(QFileInfo::exists(e.work.file("v_converted/f.mp4")));
    const QStringList logs = e.logs();
    EXPECT_EQ(logs.mid(logs.size() - 4),
              QStringList({"💥 Force stopping immediately...", "💥 Force stop! Killing ffmpeg.",
                           "💥 Force stop triggered.", "💥 Queue stopped at once."}));
    const QueueItem first = e.app->queue().snapshot(items[0]);
    // The stop uses up the attempt but does not make the item Failed: with one attempt of the
    // allowed number spent it goes back to Pending, so a later run takes it again.
    EXPECT_EQ(first.status, ItemStatus::Pending); // a failed attempt with retries left
    EXPECT_EQ(first.attempts, 1);
    EXPECT_EQ(status_of(*e.app, items[1]), "pending");
    EXPECT_EQ(e.app->queue().snapshot(items[1]).attempts, 0);
}

TEST(QueueWorker, ForceStopEndsAToolThatHasGoneSilent)
{
    // An encoder can hang without a word (SVT-AV1 does after a late output
    // error): the force stop must not wait for a line that never comes.
    TempFolder state;
    // The shell writes its own pid, and exec then turns that same process into sleep, so the pid
    // file names the process that hangs. One progress line, ended by a carriage return as ffmpeg
    // does, lets the test see the encode start; after it nothing more is printed.
    const QString hung = QStringLiteral("case \"$1\" in -y) ;; *) exec '%1' \"$@\" ;; esac\n"
                                        "echo $$ > '%2'\n"
                                        "for a; do out=$a; done\n"
                                        "printf 'partial' > \"$out\"\n"
                                        "printf 'frame=1 fps=1 time=00:00:00.10 speed=1x\\r'\n"
                                        "exec sleep 1000\n")
                             .arg(system_ffmpeg(), state.file("pid"));
    EngineApp e(hung);
    e.app->queue().add_file(e.source(Fixture::H264Aac, "v/h.mp4"), "");
    e.app->start_queue_thread();
    ASSERT_TRUE(e.rec().wait_for_tool_progress());
    const long long pid = read_pid(state.file("pid"));
    ASSERT_GT(pid, 0);

    e.shell.script.yes_no = {true};
    e.app->force_stop();
    ASSERT_TRUE(e.rec().wait_for_run_end());
    EXPECT_TRUE(wait_until([&] { return process_state(pid) == '?'; }));
    EXPECT_TRUE(e.logs().contains("💥 Force stop! Killing ffmpeg."));
    EXPECT_FALSE(QFileInfo::exists(partial_output_path(e.work.file("v_converted/h.mp4"))));
    EXPECT_FALSE(QFileInfo::exists(e.work.file("v_converted/h.mp4")));
}

TEST(QueueWorker, ItemRemovedWhileRunningCompletesAndIsNotTakenAgain)
{
    TempFolder state;
    EngineApp e(slow_ffmpeg_script(state.file("pid"), 8, "0.1"));
    const auto items = e.app->queue().add_files(
        {e.source(Fixture::H264Aac, "v/r.mp4"), e.source(Fixture::H264Aac, "v/s.mp4")}, "");
    e.app->start_queue_thread();
    ASSERT_TRUE(e.rec().wait_for_tool_progress());
    // Taken out of the list while its encode is under way. The handle in items[0] is still good
    // for a snapshot, which is how its end is followed below.
    e.app->queue().remove_ids({items[0]->id});

    ASSERT_TRUE(e.rec().wait_for_run_end());
    const QueueItem removed = e.app->queue().snapshot(items[0]);
    EXPECT_EQ(removed.status, ItemStatus::Done);
    EXPECT_EQ(removed.attempts, 1);
    EXPECT_EQ(status_of(*e.app, items[1]), "done");
    // The removed item still counts as completed, so the total is 2 and not 1.
    EXPECT_EQ(e.app->runner().totals().completed_videos, 2);
    EXPECT_EQ(e.logs().filter("🎬 Now encoding: r.mp4").size(), 1);
}

TEST(QueueWorker, ApplicationGoesAwayWhileAPausedRunWaits)
{
    TempFolder state;
    // Held by pointer so that the whole application can be destroyed in the middle of the test,
    // while the state folder lives on.
    auto e = std::make_unique<EngineApp>(slow_ffmpeg_script(state.file("pid"), -1, "0.05", true));
    e->app->queue().add_file(e->source(Fixture::H264Aac, "v/z.mp4"), "");
    e->app->start_queue_thread();
    ASSERT_TRUE(e->rec().wait_for_tool_progress());
    const long long pid = read_pid(state.file("pid"));
    e->app->run().toggle_pause();
    // The tool has to be stopped before the application goes. A stopped process does not act on an
    // ordinary termination request until it is continued, which makes this harder than ending a
    // running one.
    ASSERT_TRUE(wait_until([&] { return process_state(pid) == 'T'; }));

    e.reset(); // joins the worker; the tool is killed
    EXPECT_TRUE(wait_until([&] { return process_state(pid) == '?'; }));
}

// Start Queue pressed while Add Folder is still probing: the run waits for the
// items and takes them all, and its total counts them all, so the bar ends at
// 100% and the savings line is written.
TEST(QueueWorker, RunStartedDuringAnAddCountsTheItemsStillArriving)
{
    // The add's probe of a file with a ".slow" marker beside it takes half a
    // second; later probes of that file do not wait.
    EngineApp e({}, QStringLiteral("for a; do f=$a; done\n"
                                   "if [ -e \"$f.slow\" ]; then rm -f \"$f.slow\"; sleep 0.5; fi\n"
                                   "exec '%1' \"$@\"\n")
                        .arg(system_ffprobe()));
    const QStringList sources{e.source(Fixture::H264Aac, "videos/a.mp4"),
                              e.source(Fixture::H264Aac, "videos/b.mp4"),
                              e.source(Fixture::H264Aac, "videos/c.mp4")};
    // Only b and c get a marker, so a is probed at once and the other two arrive late. The markers
    // lie in the very folder being added, yet the total below has to be 3.
    e.work.write("videos/b.mp4.slow");
    e.work.write("videos/c.mp4.slow");

    AddRequest request;
    request.paths = {e.work.file("videos")};
    request.from_folder = true;
    request.plan = e.app->snapshot_plan();
    e.app->adds().adder().add(request);
    // Makes sure the add is still going on; otherwise the test would only show an ordinary run.
    ASSERT_TRUE(e.app->adds().adding());
    // The run now waits for items that are delivered on this thread, so the thread has to keep
    // turning in wait_until. Blocking it here would hold back the items the run is waiting for.
    e.app->start_queue_thread();

    // The adder delivers its items on this thread.
    ASSERT_TRUE(wait_until([&] { return !e.app->queue_running(); }));
    ASSERT_TRUE(e.rec().wait_for_run_end());

    const RunTotals& totals = e.app->runner().totals();
    EXPECT_EQ(totals.completed_videos, 3);
    EXPECT_EQ(totals.total_videos, 3);
    EXPECT_EQ(e.rec().texts("total_progress").last(), "100|100%");
    EXPECT_TRUE(e.rec().history().contains("💾 Total Savings: "));
    for (const QString& source : sources) {
        const QString out = e.work.file("videos_converted/" + QFileInfo(source).fileName());
        const std::optional<MediaSummary> summary = system_probe().ffprobe_info(out);
        ASSERT_TRUE(summary.has_value()) << out.toStdString();
        EXPECT_EQ(summary->codec, "hevc");
        ASSERT_TRUE(summary->duration.has_value());
        // A length above half a second tells a real encode from an empty or badly cut file.
        EXPECT_GT(*summary->duration, 0.5);
    }
}

// Quitting mid-encode: the question comes first and "No" leaves the run alone;
// "Yes" ends it with no tool left, nothing at the output's path, and the
// item kept on disk as still to do.
TEST(QueueWorker, QuitDuringAnEncodeLeavesNoToolNoOutputAndKeepsTheItem)
{
    TempFolder state;
    EngineApp e(slow_ffmpeg_script(state.file("pid"), -1, "0.05", true));
    const QString source = e.source(Fixture::H264Aac, "v/q.mp4");
    e.app->queue().add_file(source, "");
    e.app->start_queue_thread();
    ASSERT_TRUE(e.rec().wait_for_tool_progress());
    const long long pid = read_pid(state.file("pid"));
    const QString partial = partial_output_path(e.work.file("v_converted/q.mp4"));
    ASSERT_TRUE(QFileInfo::exists(partial));

    e.shell.script.yes_no = {false};
    EXPECT_FALSE(e.app->run().confirm_quit());
    EXPECT_EQ(e.shell.script.shown.last(), "yes_no|Exit|An encode is running. Stop it and quit?");
    EXPECT_TRUE(e.app->queue_running());
    // The process must still exist after "No": asking the question may not already have ended the
    // encode.
    EXPECT_NE(process_state(pid), '?');

    e.shell.script.yes_no = {true};
    ASSERT_TRUE(e.app->run().confirm_quit());
    e.app->shutdown();
    // Read straight after shutdown with no wait, so shutdown may return only once the worker is
    // finished.
    EXPECT_FALSE(e.app->queue_running());
    EXPECT_TRUE(wait_until([&] { return process_state(pid) == '?'; }));
    EXPECT_FALSE(QFileInfo::exists(partial));
    EXPECT_FALSE(QFileInfo::exists(e.work.file("v_converted/q.mp4")));

    const std::optional<QString> config = get_config_dir(e.app->platform());
    ASSERT_TRUE(config.has_value());
    // Reads the saved queue back from disk, since that file, not the memory of the closing
    // application, is what a next start can use.
    QFile kept(QDir(*config).filePath(SAVED_QUEUE_FILE));
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    const std::vector<SavedItem> items = parse_saved_queue(kept.readAll());
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].src_path, source);
    EXPECT_TRUE(is_unfinished(items[0]));
}

// What the tool said last in a failed attempt stays with the item, and its
// details show it.
TEST(QueueWorker, AFailedItemKeepsTheToolsLastLinesForItsDetails)
{
    EngineApp e(QStringLiteral("case \"$1\" in -y) ;; *) exec '%1' \"$@\" ;; esac\n"
                               "echo 'Input #0, mov,mp4: stream 0 looks fine' >&2\n"
                               "printf 'frame=1 fps=1 time=00:00:00.10 speed=1x\\r' >&2\n"
                               "echo 'Error while decoding stream #0:0: Invalid data' >&2\n"
                               "exit 1\n")
                    .arg(system_ffmpeg()));
    // With one attempt only, the lines kept can come from no other try.
    e.app->settings().max_retries.set(0);
    const auto item = e.app->queue().add_file(e.source(Fixture::H264Aac, "v/a.mp4"), "");

    ASSERT_TRUE(e.run_queue());

    const QueueItem failed = e.app->queue().snapshot(item);
    EXPECT_EQ(failed.status, ItemStatus::Failed);
    // Progress lines are not worth keeping.
    EXPECT_EQ(failed.last_output, QStringList({"Input #0, mov,mp4: stream 0 looks fine",
                                               "Error while decoding stream #0:0: Invalid data"}));
    // endsWith also fixes the place: the tool's output is the last section of the details, each
    // line indented by two spaces.
    const QString details = format_details_text(failed, {});
    EXPECT_TRUE(details.endsWith("Last tool output:\n"
                                 "  Input #0, mov,mp4: stream 0 looks fine\n"
                                 "  Error while decoding stream #0:0: Invalid data"))
        << details.toStdString();
}

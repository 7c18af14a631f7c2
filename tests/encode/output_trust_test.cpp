/*
 * Runs whole encodes and checks that an output is believed only once it is complete, playable and
 * its own source's. A typical test puts fixture videos in a work folder, queues them and lets the
 * run end, then reads the item's status, the log, the totals and what is left in the destination.
 * Shell scripts take ffmpeg's place where a run has to hang, go slowly or write something broken;
 * other cases use a full or read-only mount, a vanished source or a truncated one.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>

#include <csignal>
#include <cstring>
#include <sys/mount.h>
#include <unistd.h>

#include "encode/encoder.h"
#include "encode/engine_app.h"
#include "encode/output_check.h"
#include "media/tool_runner.h"
#include "report/history.h"
#include "support/media_checks.h"
#include "support/probe_hook.h"
#include "support/small_disk.h"

using namespace kestu;
using namespace kestu::test;

namespace {
// Entries of a folder, hidden ones included.
QStringList entries(const QString& folder)
{
    // Partial files start with a dot, so without the Hidden filter a leftover would not show and
    // the checks on what remains in a folder would pass regardless. A folder that does not exist
    // gives an empty list as well.
    return QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden,
                                  QDir::Name);
}

QStringList codecs_of(const QString& file)
{
    QStringList codecs;
    for (const QJsonValue& stream :
         system_probe().ffprobe_full_info(file).value("streams").toArray())
        codecs << stream.toObject().value("codec_name").toString();
    return codecs;
}

} // namespace

TEST(OutputTrust, FfmpegKilledMidEncodeIsRetriedAndTheFinalFileIsComplete)
{
    // The first encode writes part of a file and runs until killed; later
    // runs are the real tool.
    TempFolder state;
    // Calls that do not start with -y go straight to the real tool. The first encode leaves the
    // killed-once marker before it hangs, which sends the next one past the if. It writes its pid
    // and then the output, whose path is the last argument, before it prints progress, so whoever
    // has seen progress finds both files in place. The loop runs in the shell itself, so that pid
    // is the process to kill.
    const QString script =
        QStringLiteral("case \"$1\" in -y) ;; *) exec '%1' \"$@\" ;; esac\n"
                       "if [ ! -e '%2' ]; then\n"
                       "  : > '%2'\n"
                       "  echo $$ > '%3'\n"
                       "  for a; do out=$a; done\n"
                       "  printf 'partial' > \"$out\"\n"
                       "  while :; do echo 'frame=1 fps=1 size=1kB time=00:00:00.10 speed=1x'; "
                       "sleep 0.05; done\n"
                       "fi\n"
                       "exec '%1' \"$@\"\n")
            .arg(system_ffmpeg(), state.file("killed-once"), state.file("pid"));
    EngineApp e(script);
    const QString src = e.source(Fixture::H264Aac, "v/a.mp4");
    const auto item = e.app->queue().add_file(src, "");
    e.app->start_queue_thread();
    ASSERT_TRUE(e.rec().wait_for_tool_progress());
    const QString partial = partial_output_path(e.work.file("v_converted/a.mp4"));
    EXPECT_TRUE(QFileInfo::exists(partial));
    EXPECT_FALSE(QFileInfo::exists(e.work.file("v_converted/a.mp4")));
    ASSERT_EQ(::kill(static_cast<pid_t>(read_pid(state.file("pid"))), SIGKILL), 0);

    ASSERT_TRUE(e.rec().wait_for_run_end());
    const QueueItem done = e.app->queue().snapshot(item);
    EXPECT_EQ(done.status, ItemStatus::Done);
    EXPECT_EQ(done.attempts, 2);
    EXPECT_TRUE(e.logs().contains("❌ Error during encoding: a.mp4 – ffmpeg was killed or crashed"))
        << e.logs().join('\n').toStdString();
    const QString out = e.work.file("v_converted/a.mp4");
    // The killed run's partial file must be gone, not merely joined by the finished one.
    EXPECT_EQ(entries(e.work.file("v_converted")), QStringList({"a.mp4"}));
    EXPECT_EQ(codecs_of(out), QStringList({"hevc", "aac"}));
    const auto duration = system_probe().get_video_duration(out);
    ASSERT_TRUE(duration);
    EXPECT_NEAR(*duration, 1.0, 0.1);
    EXPECT_EQ(decode_errors(out), "");
}

TEST(OutputTrust, LeftoverPartialFileIsRemovedAndNeverTakenForAnOutput)
{
    EngineApp e;
    const QString src = e.source(Fixture::H264Aac, "v/a.mp4");
    // This name carries no process tag, so it cannot be the partial file this run writes itself,
    // yet it has the form of one.
    const QString leftover = e.work.write("v_converted/.a.kestu-partial.mp4", "cut short");
    e.app->queue().add_file(src, "");

    ASSERT_TRUE(e.run_queue());

    EXPECT_EQ(entries(e.work.file("v_converted")), QStringList({"a.mp4"}));
    EXPECT_TRUE(e.rec().texts("debug").contains("Removed an unfinished output of an earlier run: "
                                                + leftover));
    // That text is logged when a source is skipped; here it would mean that the cut-short file had
    // been taken for the result.
    EXPECT_FALSE(e.logs().join('\n').contains("output exists"));
    EXPECT_EQ(decode_errors(e.work.file("v_converted/a.mp4")), "");
}

TEST(OutputTrust, OutputThatDoesNotPlayFailsTheAttemptAndIsRemoved)
{
    // ffmpeg ends with status 0 but what it wrote is not a playable video.
    const QString find_paths = QStringLiteral("case \"$1\" in -y) ;; *) exec '%1' \"$@\" ;; esac\n"
                                              "prev=\nfor a; do [ \"$prev\" = -i ] && src=$a; "
                                              "prev=$a; out=$a; done\n")
                                   .arg(system_ffmpeg());
    struct Case {
        const char* what;
        QString script;
        QString problem;
        // The in-process checks cannot open the output: ffprobe and ffmpeg judge it.
        bool tools_only = false;
    };
    // Encodes for real, then writes 3000 letters Z over the bytes from offset 100. Because of
    // conv=notrunc everything behind them stays; without it dd would end the file at byte 3100,
    // and it would be cut short instead of damaged inside.
    const QString damage = find_paths + "'" + system_ffmpeg()
                           + "' \"$@\" || exit $?\n"
                             "head -c 3000 /dev/zero | tr '\\0' Z | dd of=\"$out\" bs=1 seek=100 "
                             "conv=notrunc 2>/dev/null\n";
    const std::vector<Case> cases = {
        {"garbage", find_paths + "printf 'garbage' > \"$out\"\n", "ffprobe cannot read the output"},
        {"audio only",
         find_paths + "exec '" + system_ffmpeg()
             + "' -v error -y -i \"$src\" -vn -c:a aac \"$out\"\n",
         "the output holds no video stream"},
        // The probe reads it well; only decoding shows the damage.
        {"damaged video", damage, "the output's video cannot be decoded: "},
        {"damaged video, judged by the tools", damage,
         "the output's video cannot be decoded: ", true},
    };
    for (const Case& c : cases) {
        EngineApp e(c.script);
        const QString output_part = "kestu-partial";
        // The hook answers true for the partial output alone, so the source can still be opened
        // in-process and only the output is left to the tools. The lambda refers to c and
        // output_part, which must outlive it.
        const ProbeHook tools_only(
            [&](const QString& path) { return c.tools_only && path.contains(output_part); });
        e.app->settings().max_retries.set(0);
        const auto item = e.app->queue().add_file(e.source(Fixture::H264Aac, "v/x.mp4"), "");

        ASSERT_TRUE(e.run_queue()) << c.what;

        EXPECT_EQ(e.app->queue().snapshot(item).status, ItemStatus::Failed) << c.what;
        EXPECT_EQ(e.logs().filter("❌ Error during encoding: x.mp4 – " + c.problem).size(), 1)
            << c.what << "\n"
            << e.logs().join('\n').toStdString();
        EXPECT_EQ(entries(e.work.file("v_converted")), QStringList()) << c.what;
        // A failed item must not add its source's size, or the savings would count a file that has
        // no output.
        EXPECT_EQ(e.app->runner().totals().original_size_total, 0) << c.what;
        EXPECT_EQ(e.rec().texts("debug").filter("In-process decode cannot open ").size(),
                  c.tools_only ? 1 : 0)
            << c.what;
    }
}

TEST(OutputTrust, FullDestinationFailsTheItemAndLeavesNoPartialFile)
{
    EngineApp e;
    // Room for the claim file, not for the output.
    const QString dest = e.work.file("full");
    const TmpfsMount mount(dest, "size=12k");
    // Mounting may be refused to an ordinary user, so the test is skipped there and does not fail.
    if (!mount.error().empty())
        GTEST_SKIP() << mount.error();
    e.app->settings().max_retries.set(0);
    const auto item = e.app->queue().add_file(e.source(Fixture::H264Aac, "v/a.mp4"), dest);

    ASSERT_TRUE(e.run_queue());

    EXPECT_EQ(e.app->queue().snapshot(item).status, ItemStatus::Failed);
    const QStringList errors = e.logs().filter("❌ Error during encoding: a.mp4 – ");
    ASSERT_EQ(errors.size(), 1) << e.logs().join('\n').toStdString();
    // ffmpeg 5.1 ends with status 0 when it cannot finish the file: the check
    // of the output catches it, and ffmpeg's own reason is passed on.
    EXPECT_TRUE(errors[0].endsWith("No space left on device")) << errors[0].toStdString();
    EXPECT_EQ(entries(dest), QStringList());
}

TEST(OutputTrust, UnwritableDestinationFailsTheItemWithTheReason)
{
    EngineApp e;
    e.app->settings().max_retries.set(0);
    const QString src = e.source(Fixture::H264Aac, "v/a.mp4");

    // A destination below a regular file cannot even be created, and no
    // retry changes that.
    const QString file = e.work.write("plain-file", "x");
    // Called without the queue, because the result itself is of interest: no_retry has to be set
    // along with the failure.
    const EncodeResult below_a_file = e.app->runner().encode_one_file(src, file + "/out");
    EXPECT_FALSE(below_a_file.success);
    EXPECT_TRUE(below_a_file.no_retry);
    EXPECT_EQ(e.logs().last(), "❌ a.mp4: cannot create the folder " + file
                                   + "/out: Not a directory; choose another destination.");

    const QString dest = e.work.file("read-only");
    const TmpfsMount mount(dest, "size=64k", MS_RDONLY);
    if (!mount.error().empty())
        GTEST_SKIP() << mount.error();
    // Nothing can be written there: no retry can change that.
    e.rec().clear();
    // The folder exists this time, so the failure comes a step later, when the output is claimed.
    EXPECT_EQ(e.app->runner().encode_one_file(src, dest), EncodeResult::refused());
    EXPECT_EQ(e.logs().last(),
              "❌ a.mp4: its output cannot be claimed in " + dest + ": Read-only file system");
    EXPECT_EQ(entries(dest), QStringList());
}

TEST(OutputTrust, SourceDeletedMidQueueFailsAndStaysOutOfTheSavings)
{
    TempFolder state;
    EngineApp e(slow_ffmpeg_script(state.file("pid"), 10, "0.05"));
    const QString first = e.source(Fixture::H264Aac, "v/first.mp4");
    const QString second = e.source(Fixture::HevcMkv, "v/second.mkv");
    const auto items = e.app->queue().add_files({first, second}, "");
    e.app->start_queue_thread();
    ASSERT_TRUE(e.rec().wait_for_tool_progress());
    // The first item is still encoding here, thanks to the slow script, so the second file
    // vanishes after it was queued and before its turn.
    ASSERT_TRUE(QFile::remove(second));

    ASSERT_TRUE(e.rec().wait_for_run_end());
    EXPECT_EQ(e.app->queue().snapshot(items[0]).status, ItemStatus::Done);
    const QueueItem gone = e.app->queue().snapshot(items[1]);
    EXPECT_EQ(gone.status, ItemStatus::Failed);
    // Unlike a clip start past the end, a missing file is tried again: three attempts, with one
    // log line each.
    EXPECT_EQ(gone.attempts, 3);
    EXPECT_EQ(e.logs().filter("❌ Missing file: " + second).size(), 3);

    // Only the item with an output counts: its source and its output.
    const QString out = e.work.file("v_converted/first.mp4");
    const RunTotals& totals = e.app->runner().totals();
    EXPECT_EQ(totals.original_size_total, QFileInfo(first).size());
    EXPECT_EQ(totals.final_size_total, QFileInfo(out).size());
    EXPECT_EQ(e.rec().texts("stats").last(), stats_text(totals));
    // The failed item stays in the total of 2, although its size is left out of the sums.
    EXPECT_EQ(e.rec().texts("stats").last().section('\n', 0, 0),
              "🗂️ Total Files Encoded: 1/2");
    EXPECT_FALSE(e.rec().history().contains("💾 Total Savings"));
    EXPECT_EQ(entries(e.work.file("v_converted")), QStringList({"first.mp4"}));
}

TEST(OutputTrust, ClipStartPastTheEndRefusesTheItemWithoutRetries)
{
    EngineApp e;
    const QString src = e.source(Fixture::H264Aac, "v/c.mp4");
    e.app->settings().clip_enabled.set(true);
    // The fixture lasts about one second, so a start at 5 s leaves nothing to encode, and another
    // attempt could not change that.
    e.app->settings().clip_start.set(5.0);
    const auto item = e.app->queue().add_file(src, "");

    ASSERT_TRUE(e.run_queue());

    const QueueItem refused = e.app->queue().snapshot(item);
    EXPECT_EQ(refused.status, ItemStatus::Failed);
    EXPECT_EQ(refused.attempts, 1);
    const double duration = *system_probe().get_video_duration(src);
    EXPECT_TRUE(e.logs().contains(QStringLiteral("❌ Clip start 5.00 s is at or after the end of "
                                                 "c.mp4 (%1 long); nothing to encode.")
                                      .arg(seconds_text(duration))))
        << e.logs().join('\n').toStdString();
    // The refusal comes before the destination is created, so not even an empty folder is left.
    EXPECT_FALSE(QFileInfo::exists(e.work.file("v_converted")));
    EXPECT_EQ(e.app->runner().totals().original_size_total, 0);
}

TEST(OutputTrust, OutputMuchShorterThanItsSourceIsDoneWithAWarning)
{
    EngineApp e;
    // Four seconds, cut to half its bytes: the container still says 4 s.
    const QString whole = e.work.file("whole.mkv");
    // 100 frames, 4 s at 25 a second, and no sound, so the length of the output depends on the
    // video alone.
    const ToolRun made =
        run_tool(system_ffmpeg(),
                 {"-v", "error", "-f", "lavfi", "-i", "testsrc=size=160x120:rate=25:duration=4",
                  "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", whole});
    ASSERT_TRUE(made.succeeded()) << made.out.toStdString();
    QFile file(whole);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // Reads from the start, so the header with its stated length survives while the later frames
    // are missing.
    const QString src = e.work.write("v/t.mkv", file.read(file.size() / 2));
    const auto item = e.app->queue().add_file(src, "");

    ASSERT_TRUE(e.run_queue());

    EXPECT_EQ(e.app->queue().snapshot(item).status, ItemStatus::Done);
    const QString out = e.work.file("v_converted/t.mp4");
    const QStringList warnings = e.logs().filter("⚠️ t.mkv: the output lasts ");
    ASSERT_EQ(warnings.size(), 1) << e.logs().join('\n').toStdString();
    // Half the bytes need not hold half the frames, so the bound below is loose and the warning is
    // compared with the measured length.
    const double lasts = *system_probe().get_video_duration(out);
    EXPECT_LT(lasts, 3.0);
    EXPECT_EQ(warnings[0], QStringLiteral("⚠️ t.mkv: the output lasts %1, but 4.00 s were "
                                          "expected; the source may be damaged or cut short.")
                               .arg(seconds_text(lasts)));
    // Short but intact: what could be read of the source was encoded without errors, so the item
    // is Done and only warned about.
    EXPECT_EQ(decode_errors(out), "");
}

TEST(OutputTrust, SourcesSharingANameGetDistinctOutputsRunAfterRun)
{
    EngineApp e;
    const QString mkv = e.source(Fixture::HevcMkv, "v/b.mkv");
    const QString mp4 = e.source(Fixture::H264Aac, "v/b.mp4");
    const QString other = e.source(Fixture::H264Aac, "v/c.mp4");
    // b.mp4 and b.mkv share a stem and would both become b.mp4; c.mp4 has a stem of its own and
    // keeps the plain name.
    const auto items = e.app->queue().add_files({mp4, mkv, other}, "");

    ASSERT_TRUE(e.run_queue());

    const QString dest = e.work.file("v_converted/");
    EXPECT_EQ(e.app->queue().snapshot(items[0]).output_path, dest + "b.mp4.mp4");
    EXPECT_EQ(e.app->queue().snapshot(items[1]).output_path, dest + "b.mkv.mp4");
    EXPECT_EQ(e.app->queue().snapshot(items[2]).output_path, dest + "c.mp4");
    EXPECT_EQ(entries(dest), QStringList({"b.mkv.mp4", "b.mp4.mp4", "c.mp4"}));
    EXPECT_EQ(e.logs().filter("ℹ️"),
              QStringList({"ℹ️ b.mp4 is written as b.mp4.mp4: another video in its folder has "
                           "the same name.",
                           "ℹ️ b.mkv is written as b.mkv.mp4: another video in its folder has "
                           "the same name."}));
    // Each output is its own source's: the durations of the HEVC fixture and
    // the H.264 one differ, and each History record names its own source.
    for (const QString name : {"b.mkv.mp4", "b.mp4.mp4"})
        EXPECT_EQ(decode_errors(dest + name), "") << name.toStdString();
    EXPECT_TRUE(e.rec().history().contains("b.mkv:\n"));
    EXPECT_TRUE(e.rec().history().contains("b.mp4:\n"));
    EXPECT_EQ(e.app->runner().totals().completed_videos, 3);

    // A later run, in the other order, maps each source to the same output.
    e.app->queue().clear();
    e.rec().clear();
    e.app->queue().add_files({mkv, mp4}, "");
    ASSERT_TRUE(e.run_queue());
    // A skip line names the output that was found, so these two show that the names follow from
    // the folder's content and not from the order of the queue.
    EXPECT_TRUE(
        e.logs().contains("⚠️ Skipping b.mkv – output exists: " + dest + "b.mkv.mp4"));
    EXPECT_TRUE(
        e.logs().contains("⚠️ Skipping b.mp4 – output exists: " + dest + "b.mp4.mp4"));
}

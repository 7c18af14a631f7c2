#include <gtest/gtest.h>

#include <QFile>

#include <future>
#include <mutex>
#include <thread>

#include "base/ordered_updates.h"
#include "encode/details_prefetch.h"
#include "encode/engine_app.h"
#include "report/history.h"
#include "support/probe_hook.h"
#include "support/wait.h"

using namespace kestu;
using namespace kestu::test;

namespace {
// Everything but the tool's lines, the per-file progress and the run status.
QStringList pane_sequence(RecordingUpdates& rec)
{
    QStringList seen;
    for (const UpdateEvent& event : rec.events()) {
        if (event.kind == "debug" || event.kind.startsWith("file_progress"))
            continue;
        seen << event.kind + ": " + event.text.section('\n', 0, 0);
    }
    return seen;
}
} // namespace

// A record whose probes were not taken by the encode probes in the
// background: the worker goes on at once, and whatever it writes meanwhile
// comes after the whole record, as if the record had been written at once.
TEST(ProbeOverlap, HistoryProbesRunAheadAndNoLineMoves)
{
    const TempFolder dir;
    // Each probe is held until the call that asked for the record has
    // returned; a call that waited for its probes would hold them up to the
    // time-out, and they would say so.
    std::promise<void> returned;
    const std::shared_future<void> call_returned = returned.get_future().share();
    std::mutex lock;
    std::vector<bool> held_until_returned;
    const ProbeHook held([&](const QString&) {
        const bool released =
            call_returned.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
        std::lock_guard guard(lock);
        held_until_returned.push_back(released);
        return false;
    });
    const QString source = dir.file("a.mp4");
    const QString output = dir.file("a_out.mp4");
    ASSERT_TRUE(QFile::copy(fixture(Fixture::H264Aac), source));
    ASSERT_TRUE(QFile::copy(fixture(Fixture::HevcMkv), output));
    RecordingUpdates rec;
    OrderedUpdates ordered(rec);
    RunTotals totals;
    totals.total_videos = 2;
    totals.completed_videos = 1;
    HistoryRecord record;
    record.src_file = source;
    record.output_file = output;
    record.orig_size = record.source_size = QFileInfo(source).size();
    record.output_format = "mp4";

    record_history_and_stats(ordered, system_ffprobe(), {}, totals, record);
    returned.set_value();
    ordered.log("next item");
    ordered.settle();

    std::lock_guard guard(lock);
    // The output's and the source's, both let go by the call's return.
    EXPECT_EQ(held_until_returned, std::vector<bool>({true, true}));
    const QStringList seen = pane_sequence(rec);
    ASSERT_FALSE(seen.isEmpty());
    EXPECT_EQ(seen.last(), "log: next item");
    EXPECT_TRUE(seen.contains("history:   Codec: h264 → hevc")) << seen.join('\n').toStdString();
    EXPECT_EQ(seen.filter("stats: ").size(), 1);
}

TEST(ProbeOverlap, HeldUpdatesFollowTheStepAndOtherThreadsPassStraightThrough)
{
    RecordingUpdates rec;
    OrderedUpdates ordered(rec);
    std::promise<void> go;
    std::shared_future<void> gate = go.get_future().share();

    ordered.run_ahead([&ordered, gate] {
        gate.wait();
        ordered.append_history("record\n");
    });
    ordered.log("next item"); // this thread started the step: held
    std::thread([&ordered] { ordered.log("from the window"); }).join();
    EXPECT_EQ(rec.texts("log"), QStringList({"from the window"}));

    go.set_value();
    // A question cannot wait in a queue: the step is waited for first.
    ordered.show_warning_and_wait("AI Engine", "missing");
    std::vector<UpdateEvent> expected{{"log", "from the window"},
                                      {"history", "record\n"},
                                      {"log", "next item"},
                                      {"warning", "AI Engine|missing"}};
    EXPECT_EQ(rec.events(), expected);

    ordered.log("after"); // nothing held any more
    EXPECT_EQ(rec.texts("log").last(), "after");
}

TEST(ProbeOverlap, DetailsProbedAheadAreUsedOnlyForTheirOwnUnchangedFile)
{
    const TempFolder dir;
    const ProbeHook probes;
    const QString ffprobe = system_ffprobe();
    const auto call_count = [&] { return probes.opened().size(); };
    const QString a = dir.file("a.mp4");
    const QString b = dir.file("b.mkv");
    ASSERT_TRUE(QFile::copy(fixture(Fixture::H264Aac), a));
    ASSERT_TRUE(QFile::copy(fixture(Fixture::HevcMkv), b));
    QStringList debug;
    const DebugFn to_debug = [&debug](const QString& line) { debug << line; };
    const MediaProbe probe(ffprobe, to_debug);
    const DetailsProbe a_now = probe.probe_details(a);
    ASSERT_TRUE(a_now.details);

    DetailsPrefetch prefetch;
    prefetch.start(ffprobe, a);
    // Another file first: probed now, and the one ahead is kept for later.
    EXPECT_EQ(prefetch.take(probe, b, to_debug).details->summary->codec, "hevc");
    EXPECT_EQ(prefetch.take(probe, a, to_debug).details, a_now.details);
    EXPECT_EQ(call_count(), 3); // a now, a ahead, b: none twice

    // A file rewritten after its probe ahead is probed again.
    prefetch.start(ffprobe, a);
    QFile::remove(a);
    ASSERT_TRUE(QFile::copy(fixture(Fixture::HevcMkv), a));
    EXPECT_EQ(prefetch.take(probe, a, to_debug).details->summary->codec, "hevc");
    EXPECT_EQ(call_count(), 5);

    // The error line of a failed probe ahead comes when the details are taken.
    const QString broken = dir.write("text.mp4", "not a video at all");
    prefetch.start(ffprobe, broken);
    ASSERT_TRUE(wait_until([&] { return probes.opened().contains(broken); }));
    EXPECT_TRUE(debug.isEmpty());
    const DetailsProbe failed = prefetch.take(probe, broken, to_debug);
    EXPECT_FALSE(failed.details);
    EXPECT_TRUE(failed.final);
    EXPECT_EQ(failed.failure, "Invalid data found when processing input");
    ASSERT_EQ(without_fallback_lines(debug).size(), 1) << debug.join('\n').toStdString();
    EXPECT_TRUE(without_fallback_lines(debug)[0].startsWith("probe_details error: "));
}

TEST(ProbeOverlap, EachSourceIsProbedOnceAheadOfItsEncodeAndNeverAgain)
{
    const ProbeHook probes;
    EngineApp e;
    const QStringList names{"v/a.mp4", "v/b.mp4", "v/c.mp4"};
    QStringList sources;
    for (const QString& name : names)
        sources << e.source(Fixture::H264Aac, name);
    e.app->queue().add_files(sources, "");
    ASSERT_TRUE(e.run_queue());

    // The details of b and c were probed while the item before them
    // encoded, and that probe was the one used, by the encode and by History
    // alike; their lengths came with them.
    const QStringList opened = probes.opened();
    for (const QString& source : sources)
        EXPECT_EQ(opened.count(source), 1) << opened.join('\n').toStdString();
    // The output of each was opened by its check only: its probe (which
    // History takes over) and its first frame.
    EXPECT_EQ(opened.size(), 3 * 3) << opened.join('\n').toStdString();
}

TEST(ProbeOverlap, TheAddsProbeServesTheEncodeUntilTheFileChanges)
{
    const ProbeHook probes;
    EngineApp e;
    QStringList sources;
    for (const char* name : {"v/a.mp4", "v/b.mp4", "v/c.mp4"}) {
        sources << e.source(Fixture::H264Aac, name);
        e.app->adds().add_item(sources.last(), "", true);
    }
    // c is replaced by another video after its add.
    ASSERT_TRUE(QFile::remove(sources[2]));
    ASSERT_TRUE(QFile::copy(fixture(Fixture::HevcMkv), sources[2]));
    ASSERT_TRUE(e.run_queue());

    const QStringList opened = probes.opened();
    EXPECT_EQ(opened.count(sources[0]), 1);
    EXPECT_EQ(opened.count(sources[1]), 1);
    EXPECT_EQ(opened.count(sources[2]), 2);
    const QStringList history = e.rec().texts("history");
    // c's record describes the new file.
    EXPECT_EQ(history.join("").count("Codec: h264 → "), 2) << qPrintable(history.join(""));
    EXPECT_EQ(history.join("").count("Codec: hevc → "), 1) << qPrintable(history.join(""));
}

#include <gtest/gtest.h>

#include <QDateTime>

#include <QFile>

#include <future>
#include <mutex>
#include <thread>

#include "base/ordered_updates.h"
#include "encode/details_prefetch.h"
#include "encode/engine_app.h"
#include "report/history.h"
#include "support/probe_hook.h"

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
    // Each probe takes a while, and notes when it is well under way.
    std::mutex lock;
    std::vector<long long> ends;
    const ProbeHook slow([&](const QString&) {
        std::this_thread::sleep_for(std::chrono::milliseconds(600));
        std::lock_guard guard(lock);
        ends.push_back(QDateTime::currentMSecsSinceEpoch());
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
    const long long returned = QDateTime::currentMSecsSinceEpoch();
    ordered.log("next item");
    ordered.settle();

    std::lock_guard guard(lock);
    ASSERT_EQ(ends.size(), 2u); // the output's and the source's
    EXPECT_LT(returned, ends.front());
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
    std::this_thread::sleep_for(std::chrono::milliseconds(0));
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

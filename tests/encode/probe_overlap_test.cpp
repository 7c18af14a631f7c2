#include <gtest/gtest.h>

#include <QFile>

#include <future>
#include <thread>

#include "base/ordered_updates.h"
#include "encode/engine_app.h"
#include "encode/details_prefetch.h"

using namespace kestu;
using namespace kestu::test;

namespace {
// Nanosecond time stamps a fake tool wrote, one a line.
std::vector<long long> stamps(const QString& path)
{
    QFile file(path);
    std::vector<long long> values;
    if (!file.open(QIODevice::ReadOnly))
        return values;
    for (const QByteArray& line : file.readAll().split('\n')) {
        if (!line.trimmed().isEmpty())
            values.push_back(line.trimmed().toLongLong());
    }
    return values;
}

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

TEST(ProbeOverlap, NextItemStartsWhileTheHistoryProbesRunAndNoLineMoves)
{
    const TempFolder logs;
    const QString encode_starts = logs.file("encode_starts");
    const QString record_probe_ends = logs.file("record_probe_ends");
    // The first item's output is already there, so its History record has
    // to probe it, slowly. Encodes note when they start.
    const QString ffprobe =
        QStringLiteral("case \" $* \" in *' -show_streams '*_converted/a.mp4' ')\n"
                       "  sleep 0.6; '%1' \"$@\"; rc=$?\n"
                       "  date +%s%N >> '%2'; exit $rc ;;\n"
                       "esac\n"
                       "exec '%1' \"$@\"\n")
            .arg(system_ffprobe(), record_probe_ends);
    const QString ffmpeg = QStringLiteral("[ \"$1\" = -y ] && date +%s%N >> '%2'\n"
                                          "exec '%1' \"$@\"\n")
                               .arg(system_ffmpeg(), encode_starts);
    EngineApp e(ffmpeg, ffprobe);
    const auto items = e.app->queue().add_files(
        {e.source(Fixture::H264Aac, "v/a.mp4"), e.source(Fixture::H264Aac, "v/b.mp4")}, "");
    const QString a_output = e.source(Fixture::H264Aac, "v_converted/a.mp4");
    ASSERT_TRUE(e.run_queue());

    // The second encode started before the first item's record had its probe.
    const std::vector<long long> starts = stamps(encode_starts);
    const std::vector<long long> probed = stamps(record_probe_ends);
    ASSERT_EQ(starts.size(), 1u);
    ASSERT_EQ(probed.size(), 1u);
    EXPECT_LT(starts[0], probed[0]);

    // Yet every pane reads as if each record had been written at once.
    const QString a = QString::number(items[0]->id);
    const QString b = QString::number(items[1]->id);
    const QStringList history = e.rec().texts("history");
    ASSERT_EQ(history.size(), 19); // two records of eight lines and a blank, the savings
    const auto record = [&](const QString& file, int first, const QString& done_of) {
        QStringList lines{"history: " + file + ":"};
        for (int i = first + 1; i < first + 8; ++i)
            lines << "history: " + history[i].section('\n', 0, 0);
        lines << "stats: 🗂️ Total Files Encoded: " + done_of << "history: ";
        return lines;
    };
    const QStringList expected =
        QStringList{"log: 🚚 Queue started.",
                    "total_progress: 0|0%",
                    "refresh: " + a,
                    "log: 🕐 Waiting 0 seconds before encoding a.mp4...",
                    "log: ⚠️ Skipping a.mp4 – output exists: " + a_output,
                    "total_progress: 50|50%"}
        + record("a.mp4", 0, "1/2")
        + QStringList{"refresh: " + a,
                      "total_progress: 50|50%",
                      "refresh: " + b,
                      "log: 🕐 Waiting 0 seconds before encoding b.mp4...",
                      "current_file: Now encoding: b.mp4",
                      "log: 🎬 Now encoding: b.mp4",
                      "total_progress: 100|100%"}
        + record("b.mp4", 9, "2/2")
        + QStringList{"refresh: " + b, "total_progress: 100|100%",
                      "history: ", "log: 🎉 Queue finished."};
    EXPECT_EQ(pane_sequence(e.rec()), expected);
    for (const auto& item : items)
        EXPECT_EQ(e.app->queue().snapshot(item).status, ItemStatus::Done);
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

TEST(ProbeOverlap, SummaryProbedAheadIsUsedOnlyForItsOwnUnchangedFile)
{
    const TempFolder dir;
    const QString calls = dir.file("calls");
    const QString ffprobe = fake_tool::script(
        dir.path(), "ffprobe",
        QStringLiteral("echo \"$*\" >> '%1'\nexec '%2' \"$@\"\n").arg(calls, system_ffprobe()));
    const auto call_count = [&] {
        QFile file(calls);
        return file.open(QIODevice::ReadOnly) ? file.readAll().count('\n') : 0;
    };
    const QString a = dir.file("a.mp4");
    const QString b = dir.file("b.mkv");
    ASSERT_TRUE(QFile::copy(fixture(Fixture::H264Aac), a));
    ASSERT_TRUE(QFile::copy(fixture(Fixture::HevcMkv), b));
    QStringList debug;
    const DebugFn to_debug = [&debug](const QString& line) { debug << line; };
    const MediaProbe probe(ffprobe, to_debug);
    const std::optional<MediaSummary> a_now = probe.ffprobe_info(a);
    ASSERT_TRUE(a_now);

    DetailsPrefetch prefetch;
    prefetch.start(ffprobe, a);
    // Another file first: probed now, and the one ahead is kept for later.
    EXPECT_EQ(prefetch.take(probe, b, to_debug)->codec, "hevc");
    EXPECT_EQ(prefetch.take(probe, a, to_debug), a_now);
    EXPECT_EQ(call_count(), 3); // a now, a ahead, b: none twice

    // A file rewritten after its probe ahead is probed again.
    prefetch.start(ffprobe, a);
    QFile::remove(a);
    ASSERT_TRUE(QFile::copy(fixture(Fixture::HevcMkv), a));
    EXPECT_EQ(prefetch.take(probe, a, to_debug)->codec, "hevc");
    EXPECT_EQ(call_count(), 5);

    // The error line of a failed probe ahead comes when the summary is taken.
    const QString broken = dir.file("sound.mp4"); // no video stream
    ASSERT_TRUE(QFile::copy(fixture(Fixture::AudioOnly), broken));
    prefetch.start(ffprobe, broken);
    std::this_thread::sleep_for(std::chrono::milliseconds(0));
    EXPECT_TRUE(debug.isEmpty());
    EXPECT_FALSE(prefetch.take(probe, broken, to_debug));
    ASSERT_EQ(debug.size(), 1);
    EXPECT_TRUE(debug[0].startsWith("ffprobe_info error: "));
}

TEST(ProbeOverlap, EachSourceIsSummaryProbedOnceAheadOfItsEncodeAndNeverAgain)
{
    const TempFolder logs;
    const QString calls = logs.file("calls");
    const QString ffprobe =
        QStringLiteral("echo \"$*\" >> '%1'\nexec '%2' \"$@\"\n").arg(calls, system_ffprobe());
    EngineApp e({}, ffprobe);
    const QStringList names{"v/a.mp4", "v/b.mp4", "v/c.mp4"};
    QStringList sources;
    for (const QString& name : names)
        sources << e.source(Fixture::H264Aac, name);
    e.app->queue().add_files(sources, "");
    ASSERT_TRUE(e.run_queue());

    QFile file(calls);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString all = QString::fromUtf8(file.readAll());
    // The summary of b and c was probed while the item before them encoded,
    // and that probe was the one used, by the encode and by History alike.
    for (const QString& source : sources) {
        const qsizetype summaries = all.split('\n').filter("-select_streams").filter(source).size();
        EXPECT_EQ(summaries, 1) << qPrintable(source);
    }
    // Their lengths came with them.
    EXPECT_FALSE(all.contains("format=duration")) << qPrintable(all);
}

TEST(ProbeOverlap, TheAddsSummaryServesTheEncodeUntilTheFileChanges)
{
    const TempFolder logs;
    const QString calls = logs.file("calls");
    const QString ffprobe =
        QStringLiteral("echo \"$*\" >> '%1'\nexec '%2' \"$@\"\n").arg(calls, system_ffprobe());
    EngineApp e({}, ffprobe);
    QStringList sources;
    for (const char* name : {"v/a.mp4", "v/b.mp4", "v/c.mp4"}) {
        sources << e.source(Fixture::H264Aac, name);
        e.app->add_queue_item(sources.last(), "", true);
    }
    // c is replaced by another video after its add.
    ASSERT_TRUE(QFile::remove(sources[2]));
    ASSERT_TRUE(QFile::copy(fixture(Fixture::HevcMkv), sources[2]));
    ASSERT_TRUE(e.run_queue());

    QFile file(calls);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QStringList summaries =
        QString::fromUtf8(file.readAll()).split('\n').filter("-select_streams");
    EXPECT_EQ(summaries.filter(sources[0]).size(), 1);
    EXPECT_EQ(summaries.filter(sources[1]).size(), 1);
    EXPECT_EQ(summaries.filter(sources[2]).size(), 2);
    const QStringList history = e.rec().texts("history");
    // c's record describes the new file.
    EXPECT_EQ(history.join("").count("Codec: h264 → "), 2) << qPrintable(history.join(""));
    EXPECT_EQ(history.join("").count("Codec: hevc → "), 1) << qPrintable(history.join(""));
}
